// The creation-date formats of other systems that Linux shows as attributes: NT times (NTFS,
// SMB) and Samba's user.DOSATTRIB. Pure functions of bytes, so that they can be tested alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace hx::carbon {

// An NT time counts 100 ns since 1601-01-01T00:00:00Z as a signed 64-bit number.
// false: the time is after the last one an NT time can hold (the year 30828).
bool ntTimeFromUnix(int64_t seconds, uint32_t nanoseconds, uint64_t &nt);
void unixFromNtTime(uint64_t nt, int64_t &seconds, uint32_t &nanoseconds);
// The 8 little-endian bytes ntfs-3g's system.ntfs_crtime and the SMB client's
// user.cifs.creationtime hold; false for any other length.
bool ntTimeFromBytes(std::string_view bytes, uint64_t &nt);
std::string bytesOfNtTime(uint64_t nt);

// Samba's xattr_DOSATTRIB (librpc/idl/xattr.idl), NDR little-endian: a NUL-terminated ASCII
// attribute string, the version (uint16, 2-aligned), the union's level (the version again),
// then the version's record, 4-aligned. Versions 3, 4 and 5 carry valid_flags and a
// create_time that Samba and ksmbd read; other versions are recognised but carry none that
// they use.
struct DosAttrib {
    uint16_t version = 0;
    uint32_t attrib = 0;
    size_t flagsAt = 0;   // offset of valid_flags (versions 3 to 5)
    size_t createAt = 0;  // offset of create_time, 0 when the version has none that is read
    uint64_t createTime = 0;
    // create_time is what Samba shows: the flag set and the time neither 0 nor all ones.
    bool createValid = false;
};
inline constexpr uint32_t kDosInfoAttrib = 0x01;
inline constexpr uint32_t kDosInfoCreateTime = 0x10;

// false: not a blob Samba would read.
bool parseDosAttrib(std::string_view blob, DosAttrib &out);
// blob with its create_time set to nt and the create-time flag set; every other byte as it was.
// Only for a parsed blob whose createAt is not 0.
std::string dosAttribWithCreateTime(std::string_view blob, const DosAttrib &parsed, uint64_t nt);
// A new version-5 blob, as Samba 4.17 writes it: no attribute string, valid_flags for the
// attribute bits and the create time.
std::string newDosAttrib(uint32_t attrib, uint64_t nt);

}  // namespace hx::carbon
