// Alias records: an object's path and identity, found again by path.
//
// The record (all integers little-endian):
//   0  'HxAl'       4 bytes, the bytes 'H' 'x' 'A' 'l'
//   4  version      UInt16, 1
//   6  flags        UInt16, bit 0: the birth time is known
//   8  length       UInt32, the whole record's size in bytes
//   12 device       UInt32 (major << 20 | minor)
//   16 inode        UInt64
//   24 birth        SInt64, nanoseconds since 1970
//   32 path length  UInt32
//   36 path bytes   absolute, no NUL
#include "CarbonCore/FilesInternal.h"

#include <Carbon/Aliases.h>
#include <Carbon/MacMemory.h>
#include <HorlixPlatform/Platform.h>

#include <bit>
#include <cstring>

using namespace hx::carbon;

namespace {

constexpr char kAliasMagic[4] = {'H', 'x', 'A', 'l'};
constexpr UInt16 kAliasVersion = 1;
constexpr size_t kAliasHeader = 36;

// Writes v little-endian at out; returns the byte after it.
UInt8 *put(UInt8 *out, uint64_t v, int bytes)
{
    if constexpr (std::endian::native == std::endian::little) {
        memcpy(out, &v, static_cast<size_t>(bytes));
        return out + bytes;
    }
    for (int i = 0; i < bytes; ++i)
        *out++ = static_cast<UInt8>((v >> (8 * i)) & 0xFF);
    return out;
}

uint64_t get(const UInt8 *in, int bytes)
{
    uint64_t v = 0;
    if constexpr (std::endian::native == std::endian::little) {
        memcpy(&v, in, static_cast<size_t>(bytes));
        return v;
    }
    for (int i = 0; i < bytes; ++i)
        v |= uint64_t(in[i]) << (8 * i);
    return v;
}


}  // namespace

// A new alias of target in *inAlias, which the caller disposes of with DisposeHandle; NULL on
// failure. fromFile must be NULL: these aliases carry no relative path.
OSErr FSNewAlias(const FSRef *fromFile, const FSRef *target, AliasHandle *inAlias)
{
    if (!inAlias)
        return paramErr;
    *inAlias = NULL;
    if (fromFile || !target)
        return paramErr;
    Item item;
    static std::string path;  // its room kept from call to call: one alias is made per touched item
    OSErr err = locateWithPath(target, item, path);
    if (err)
        return err;
    Identity id = identityOf(item.st);
    size_t size = kAliasHeader + path.size();
    Handle h = NewHandle(static_cast<Size>(size));
    if (!h)
        return memFullErr;
    auto *out = reinterpret_cast<UInt8 *>(*h);
    memcpy(out, kAliasMagic, sizeof kAliasMagic);
    out = put(out + sizeof kAliasMagic, kAliasVersion, 2);
    out = put(out, id.hasBirth ? 1 : 0, 2);
    out = put(out, size, 4);
    out = put(out, id.dev, 4);
    out = put(out, id.ino, 8);
    out = put(out, static_cast<uint64_t>(id.birthNs), 8);
    out = put(out, path.size(), 4);
    memcpy(out, path.data(), path.size());
    *inAlias = reinterpret_cast<AliasHandle>(h);
    return noErr;
}

namespace {

// The object a record of size bytes names, found at the record's path (kept in path) and checked
// to be that object: fnfErr when the path now names another one, paramErr for bytes that are no
// valid alias record.
OSErr findAliasTarget(const UInt8 *p, size_t size, std::string &path, Item &item)
{
    if (!p || size < kAliasHeader)
        return paramErr;
    size_t pathLen = get(p + 32, 4);
    if (memcmp(p, kAliasMagic, sizeof kAliasMagic) != 0 || get(p + 4, 2) != kAliasVersion ||
        (get(p + 6, 2) & ~uint64_t(1)) != 0 || get(p + 8, 4) != static_cast<uint64_t>(size) ||
        pathLen != size - kAliasHeader || pathLen == 0 || p[kAliasHeader] != '/' ||
        memchr(p + kAliasHeader, 0, pathLen))
        return paramErr;
    Identity want;
    want.hasBirth = get(p + 6, 2) & 1;
    want.dev = static_cast<uint32_t>(get(p + 12, 4));
    want.ino = get(p + 16, 8);
    want.birthNs = static_cast<int64_t>(get(p + 24, 8));
    path.assign(reinterpret_cast<const char *>(p + kAliasHeader), pathLen);

    if (!locateKnownPath(path, want, item)) {
        OSErr err = locatePath(path, item);
        if (err)
            return err;
    }
    if (!want.sameObject(identityOf(item.st)))
        return fnfErr;  // another object now has the path
    return noErr;
}

}  // namespace

// The object the alias names, found by its path and checked to be the same object (fnfErr when
// the path now names another one, paramErr for a record that is not a valid alias). fromFile is
// not used; *wasChanged (optional) is always false: the record is never updated.
OSErr FSResolveAlias(const FSRef *, AliasHandle alias, FSRef *target, Boolean *wasChanged)
{
    if (!alias || !target)
        return paramErr;
    Handle h = reinterpret_cast<Handle>(alias);
    Size size = GetHandleSize(h);
    if (MemError() != noErr || size < 0)
        return paramErr;
    static std::string path;  // as in FSNewAlias
    Item item;
    OSErr err = findAliasTarget(reinterpret_cast<const UInt8 *>(*h), static_cast<size_t>(size), path, item);
    if (err)
        return err;
    makeRef(item, target);
    if (wasChanged)
        *wasChanged = false;
    return noErr;
}

OSErr hx::ResolveAliasRecordToPath(const void *record, size_t size, std::string &path)
{
    static std::string found;  // as in FSNewAlias
    Item item;
    OSErr err = findAliasTarget(static_cast<const UInt8 *>(record), size, found, item);
    if (err)
        return err;
    path.assign(found);  // the object was found at the record's path, no link on the way
    return noErr;
}
