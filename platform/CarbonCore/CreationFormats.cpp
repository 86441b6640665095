/*
 * Converts between Unix and NT times and reads, patches or builds DOSATTRIB blobs, going through
 * two small little-endian helpers. The helpers do no bounds checks, so callers must establish
 * lengths first. Parsing records the offsets of the flags and the create time, and patching later
 * writes at those same offsets, so a DosAttrib belongs with the blob it was parsed from.
 */
#include "CarbonCore/CreationFormats.h"

#include <cstring>
#include <limits>

namespace hx::carbon {

namespace {

constexpr int64_t k1601To1970 = 11644473600;  // seconds
constexpr int64_t kTicksPerSecond = 10000000;  // 100 ns

uint64_t readLE(std::string_view in, size_t at, int bytes)
{
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v |= uint64_t(static_cast<uint8_t>(in[at + i])) << (8 * i);
    return v;
}

void writeLE(std::string &out, size_t at, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Rounds at up to a multiple of to, which must not be 0: (5, 4) gives 8, and (8, 4) stays 8.
size_t alignUp(size_t at, size_t to)
{
    return (at + to - 1) / to * to;
}

}  // namespace

bool ntTimeFromUnix(int64_t seconds, uint32_t nanoseconds, uint64_t &nt)
{
    // The last 1 taken off keeps a whole second free, so adding the fraction below cannot
    // overflow.
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max() / kTicksPerSecond - k1601To1970 - 1;
    if (seconds < -k1601To1970 || seconds > kMax || nanoseconds >= 1000000000u)
        return false;
    // Second 0 gives 116444736000000000. Fractions below 100 ns are cut off: 199 ns adds one tick.
    nt = static_cast<uint64_t>((seconds + k1601To1970) * kTicksPerSecond + nanoseconds / 100);
    return true;
}

void unixFromNtTime(uint64_t nt, int64_t &seconds, uint32_t &nanoseconds)
{
    // Clearing the top bit keeps ticks non-negative, so the remainder below is too.
    int64_t ticks = static_cast<int64_t>(nt & 0x7FFFFFFFFFFFFFFFull);
    seconds = ticks / kTicksPerSecond - k1601To1970;
    nanoseconds = static_cast<uint32_t>(ticks % kTicksPerSecond) * 100;
}

bool ntTimeFromBytes(std::string_view bytes, uint64_t &nt)
{
    if (bytes.size() != 8)
        return false;
    nt = readLE(bytes, 0, 8);
    return true;
}

std::string bytesOfNtTime(uint64_t nt)
{
    std::string out(8, '\0');
    writeLE(out, 0, nt, 8);
    return out;
}

bool parseDosAttrib(std::string_view blob, DosAttrib &out)
{
    size_t nul = blob.find('\0');
    if (nul == std::string_view::npos)
        return false;
    // With an empty string the NUL is at 0, so the version is at 2, the level at 4 and the record
    // at 8.
    size_t at = alignUp(nul + 1, 2);
    if (at + 4 > blob.size())
        return false;
    DosAttrib d;
    d.version = static_cast<uint16_t>(readLE(blob, at, 2));
    if (readLE(blob, at + 2, 2) != d.version)
        return false;  // the union's level must repeat the version
    at = alignUp(at + 4, 4);
    // Sizes of each version's record up to and including what is read here.
    size_t need = 0, createOffset = 0;
    bool flags = false;
    switch (d.version) {
    case 0xFFFF: need = 4; break;                                     // attrib
    case 1: need = 4; break;                                          // attrib, then unused sizes
    case 2: need = 8; d.attrib = 0; break;                            // flags, attrib, ...
    case 3: need = 36; createOffset = 28; flags = true; break;        // flags, attrib, ea_size, size, alloc, create
    case 4: need = 24; createOffset = 16; flags = true; break;        // flags, attrib, itime, create
    case 5: need = 16; createOffset = 8; flags = true; break;         // flags, attrib, create
    default: return false;
    }
    if (at + need > blob.size())
        return false;
    // Versions 0xFFFF and 1 start with attrib; the others have four bytes of flags before it.
    d.attrib = static_cast<uint32_t>(readLE(blob, at + (d.version == 2 || flags ? 4 : 0), 4));
    if (flags) {
        d.flagsAt = at;
        // Set even when the stored time is not valid, so that a time can still be written there.
        d.createAt = at + createOffset;
        d.createTime = readLE(blob, d.createAt, 8);
        uint32_t valid = static_cast<uint32_t>(readLE(blob, at, 4));
        d.createValid = (valid & kDosInfoCreateTime) && d.createTime != 0 && d.createTime != ~uint64_t(0);
    }
    // Assigned only here, so a failed parse leaves out untouched.
    out = d;
    return true;
}

std::string dosAttribWithCreateTime(std::string_view blob, const DosAttrib &parsed, uint64_t nt)
{
    std::string out(blob);
    writeLE(out, parsed.createAt, nt, 8);
    uint32_t valid = static_cast<uint32_t>(readLE(out, parsed.flagsAt, 4));
    // OR keeps the flags already set.
    writeLE(out, parsed.flagsAt, valid | kDosInfoCreateTime, 4);
    return out;
}

std::string newDosAttrib(uint32_t attrib, uint64_t nt)
{
    // 8 bytes up to the record, then 16 for version 5: flags, attrib, create time.
    std::string out(24, '\0');
    // out[0]: the empty attribute string; out[1]: padding
    writeLE(out, 2, 5, 2);
    writeLE(out, 4, 5, 2);
    writeLE(out, 8, kDosInfoAttrib | kDosInfoCreateTime, 4);
    writeLE(out, 12, attrib, 4);
    writeLE(out, 16, nt, 8);
    return out;
}

}  // namespace hx::carbon
