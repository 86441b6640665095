// Helpers for the File Manager tests: references, dates and raw file status.
#pragma once

#include "common/TestSupport.h"

#include <Carbon/Carbon.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace filestest {

// The inotify queues this process holds (in /proc/self/fd), and the watches of all of them (as
// their fdinfo lists them).
struct InotifyHeld {
    int queues = 0;
    int watches = 0;
};
// Walks the process's own descriptors, so queues opened by libraries in the test process count
// too. A test should compare two readings rather than expect zero.
inline InotifyHeld inotifyHeld()
{
    InotifyHeld held;
    std::error_code ec;
    // With the error_code overload, a directory that cannot be opened gives an end iterator, and
    // the result is zero queues and zero watches.
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        std::error_code linkEc;
        // A link that cannot be read yields an empty path, which does not match, so that entry is
        // skipped.
        if (std::filesystem::read_symlink(entry.path(), linkEc).string() != "anon_inode:inotify")
            continue;
        ++held.queues;
        std::ifstream info("/proc/self/fdinfo/" + entry.path().filename().string());
        std::string line;
        // rfind at position 0 matches only a prefix: a line "inotify wd:1 ino:..." adds 1, the
        // "pos:" and "flags:" lines add 0.
        while (std::getline(info, line))
            held.watches += line.rfind("inotify wd:", 0) == 0;
    }
    return held;
}

// Seconds between the two epochs: 66 years with 17 leap days are 24107 days, times 86400.
constexpr int64_t k1904To1970 = 2082844800;
constexpr char kCreationAttr[] = "user.horlix.creationdate";

// Splits the seconds since 1904 into 16 high and 32 low bits. Unix 0 gives high 0 and low
// 2082844800; Unix 2212122496 is exactly 2^32 seconds after 1904 and gives high 1, low 0. The
// inverse, unixOf, reads the high half as unsigned, so only dates from 1904 on survive the round
// trip.
inline UTCDateTime utc(int64_t unixSeconds, UInt16 fraction = 0)
{
    int64_t s = unixSeconds + k1904To1970;
    UTCDateTime d;
    d.highSeconds = static_cast<UInt16>(s >> 32);
    d.lowSeconds = static_cast<UInt32>(s);
    d.fraction = fraction;
    return d;
}

inline int64_t unixOf(const UTCDateTime &d)
{
    UInt16 high = d.highSeconds;
    UInt32 low = d.lowSeconds;
    return ((int64_t(high) << 32) | low) - k1904To1970;
}

inline UInt16 fractionOf(const UTCDateTime &d)
{
    UInt16 f = d.fraction;
    return f;
}

// The object at path itself (no link followed); fails the test when there is none.
inline FSRef refFor(const std::string &path)
{
    // EXPECT rather than ASSERT, because ASSERT needs a function returning void; after a failure
    // the caller goes on with this ref.
    FSRef ref {};
    OSStatus err = FSPathMakeRef(reinterpret_cast<const UInt8 *>(path.c_str()), &ref, nullptr);
    EXPECT_EQ(err, noErr) << path;
    return ref;
}

// Hands the status back and records no test failure, for paths that are expected to fail.
inline OSStatus makeRef(const std::string &path, FSRef *ref)
{
    return FSPathMakeRef(reinterpret_cast<const UInt8 *>(path.c_str()), ref, nullptr);
}

inline struct statx statxOf(const std::string &path, int dirfd = AT_FDCWD)
{
    struct statx st {};
    // dirfd matters only for a relative path. Whether the file system supplied a birth time is
    // told by STATX_BTIME in stx_mask, not by the return code.
    int rc = statx(dirfd, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &st);
    EXPECT_EQ(rc, 0) << path << ": " << strerror(errno);
    return st;
}

// nsec goes into both times. A failed ASSERT leaves only this helper, and the calling test runs
// on.
inline void setTimes(const std::string &path, int64_t atime, int64_t mtime, long nsec = 0)
{
    struct timespec ts[2] = {{atime, nsec}, {mtime, nsec}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// The value of attr on path itself, or "<none>".
inline std::string xattrOf(const std::string &path, const std::string &attr)
{
    char buf[256];
    ssize_t n = lgetxattr(path.c_str(), attr.c_str(), buf, sizeof buf);
    return n < 0 ? std::string("<none>") : std::string(buf, static_cast<size_t>(n));
}

// The names come back as the kernel lists them, each ended by a NUL, so the string has NULs inside
// it and must be searched by length. No attributes and a failed call both give an empty string.
inline std::string xattrNames(const std::string &path)
{
    char buf[4096];
    ssize_t n = llistxattr(path.c_str(), buf, sizeof buf);
    return n <= 0 ? std::string() : std::string(buf, static_cast<size_t>(n));
}

// The four dates FSGetCatalogInfo gives, as Unix seconds.
struct Dates {
    int64_t create = 0, mod = 0, attrMod = 0, access = 0;
    UInt16 createFraction = 0, modFraction = 0, accessFraction = 0;
};

// out is written only on success; after an error it keeps what the caller had in it.
inline OSErr readDates(const FSRef &ref, Dates &out)
{
    FSCatalogInfo info {};
    OSErr err = FSGetCatalogInfo(&ref, kFSCatInfoAllDates, &info, nullptr, nullptr, nullptr);
    if (err)
        return err;
    out.create = unixOf(info.createDate);
    out.mod = unixOf(info.contentModDate);
    out.attrMod = unixOf(info.attributeModDate);
    out.access = unixOf(info.accessDate);
    out.createFraction = fractionOf(info.createDate);
    out.modFraction = fractionOf(info.contentModDate);
    out.accessFraction = fractionOf(info.accessDate);
    return noErr;
}

// Fills all four dates, with mod serving for the attribute date too, and leaves it to which to
// select the ones that are set.
inline OSErr writeDates(const FSRef &ref, FSCatalogInfoBitmap which, int64_t create, int64_t mod, int64_t access,
                        UInt16 fraction = 0)
{
    FSCatalogInfo info {};
    info.createDate = utc(create, fraction);
    info.contentModDate = utc(mod, fraction);
    info.attributeModDate = utc(mod, fraction);
    info.accessDate = utc(access, fraction);
    return FSSetCatalogInfo(&ref, which, &info);
}

inline UInt8 accessByte(const FSRef &ref, OSErr *status = nullptr)
{
    FSCatalogInfo info {};
    OSErr err = FSGetCatalogInfo(&ref, kFSCatInfoPermissions | kFSCatInfoUserAccess, &info, nullptr, nullptr, nullptr);
    if (status)
        *status = err;
    FSPermissionInfo perm;
    // Copying the bytes reads the permissions as an FSPermissionInfo without depending on the
    // declared type of the field.
    memcpy(&perm, info.permissions, sizeof perm);
    return perm.userAccess;
}

}  // namespace filestest
