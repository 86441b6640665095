/*
 * Thin wrappers over Linux file system calls. Apart from closeFd and readOnlyMount, the exposed
 * functions return 0 or an errno value and hand results back through reference parameters. Files
 * are mostly named by a directory descriptor plus a name, and a symlink in the last position is
 * not followed. Extended attributes can be reached by open descriptor, by the newer *xattrat
 * system calls, or through a /proc/self/fd path that works without those calls. The one piece of
 * lasting state is the cached /proc/self/fd descriptor, which a fork handler resets in the child.
 */
#include "CarbonCore/FilesSys.h"

#include <dirent.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <climits>
#include <cstdio>
#include <vector>

namespace hx::carbon::sys {

namespace {

// Linux 6.8's mount ID that is never given out again; older kernels answer STATX_MNT_ID.
constexpr unsigned kStatxMntIdUnique = 0x4000;
// Both mount ID bits are requested; stx_mask in the result tells which kind the kernel filled in,
// and the two kinds must not be compared with each other.
constexpr unsigned kStatxMask = STATX_BASIC_STATS | STATX_BTIME | STATX_MNT_ID | kStatxMntIdUnique;

}  // namespace

int statxAt(int dirfd, const char *name, struct statx &st)
{
    return retry([&] { return ::statx(dirfd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, kStatxMask, &st); });
}

int statxFd(int fd, struct statx &st)
{
    // The empty name with AT_EMPTY_PATH makes statx describe fd itself, so O_PATH descriptors work
    // too.
    return retry([&] { return ::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, kStatxMask, &st); });
}

int openAt(int dirfd, const char *name, int flags, int &fd)
{
    return retry([&] {
        // No mode argument is passed, so flags must not include O_CREAT or O_TMPFILE. A symlink as
        // the last component fails with ELOOP, unless O_PATH is given, which opens the link
        // itself.
        fd = ::openat(dirfd, name, flags | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
        return fd;
    });
}

int dupFd(int fd, int &copy)
{
    // The copy shares its file offset with the original, so reading a directory through one moves
    // the other.
    return retry([&] { return copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0); });
}

void closeFd(int fd)
{
    ::close(fd);  // not retried: on Linux the descriptor is gone even when close reports EINTR
}

int utimensAt(int dirfd, const char *name, const struct timespec times[2])
{
    return retry([&] { return ::utimensat(dirfd, name, times, AT_SYMLINK_NOFOLLOW); });
}

int accessAt(int dirfd, const char *name, int mode)
{
    return retry([&] { return ::faccessat(dirfd, name, mode, AT_EACCESS | AT_SYMLINK_NOFOLLOW); });
}

int readLinkAt(int dirfd, const char *name, std::string &target)
{
    std::vector<char> buf(PATH_MAX);
    for (;;) {
        ssize_t n = -1;
        int err = retry([&] { return n = ::readlinkat(dirfd, name, buf.data(), buf.size()); });
        if (err)
            return err;
        // readlinkat cuts a long target silently, so only a result shorter than the buffer is
        // known to be complete. With 4096 bytes returned into 4096, the buffer grows to 8192 and
        // the link is read again.
        if (static_cast<size_t>(n) < buf.size()) {
            target.assign(buf.data(), static_cast<size_t>(n));
            return 0;
        }
        buf.resize(buf.size() * 2);
    }
}

int getXattr(int fd, const char *attr, std::string &value)
{
    char buf[256];
    ssize_t n = -1;
    // A value longer than 256 bytes fails with ERANGE instead of being cut, and the caller's
    // string is left unchanged.
    int err = retry([&] { return n = ::fgetxattr(fd, attr, buf, sizeof buf); });
    if (err)
        return err;
    value.assign(buf, static_cast<size_t>(n));
    return 0;
}

int setXattr(int fd, const char *attr, std::string_view value)
{
    return retry([&] { return ::fsetxattr(fd, attr, value.data(), value.size(), 0); });
}

int removeXattr(int fd, const char *attr)
{
    return retry([&] { return ::fremovexattr(fd, attr); });
}

namespace {

// Not yet in this C library's headers: the *xattrat calls of Linux 6.13.
constexpr long kSysSetXattrAt = 463;
constexpr long kSysGetXattrAt = 464;
constexpr long kSysRemoveXattrAt = 466;
// The kernel reads this layout directly: 8 + 4 + 4 = 16 bytes without padding. The size is passed
// with the call, so fields must not be reordered or resized.
struct XattrArgs {
    uint64_t value;
    uint32_t size;
    uint32_t flags;
};

}  // namespace

int getXattrAt(int dirfd, const char *name, const char *attr, std::string &value)
{
    char buf[256];
    XattrArgs args{reinterpret_cast<uintptr_t>(buf), sizeof buf, 0};
    long n = -1;
    int err = retry([&] {
        // Kernels without this call answer ENOSYS; getXattrVia does the same job there.
        return n = ::syscall(kSysGetXattrAt, dirfd, name, AT_SYMLINK_NOFOLLOW, attr, &args, sizeof args);
    });
    if (err)
        return err;
    value.assign(buf, static_cast<size_t>(n));
    return 0;
}

int setXattrAt(int dirfd, const char *name, const char *attr, std::string_view value)
{
    XattrArgs args{reinterpret_cast<uintptr_t>(value.data()), static_cast<uint32_t>(value.size()), 0};
    return retry([&] { return ::syscall(kSysSetXattrAt, dirfd, name, AT_SYMLINK_NOFOLLOW, attr, &args, sizeof args); });
}

int removeXattrAt(int dirfd, const char *name, const char *attr)
{
    return retry([&] { return ::syscall(kSysRemoveXattrAt, dirfd, name, AT_SYMLINK_NOFOLLOW, attr); });
}

namespace {

// Builds a path for calls that take no directory descriptor: 7 and "a.txt" give
// "/proc/self/fd/7/a.txt". The kernel jumps straight to the open directory, even if it has been
// renamed since. This needs /proc mounted and, unless dirfd is AT_FDCWD, a relative name.
std::string viaPath(int dirfd, const char *name)
{
    if (dirfd == AT_FDCWD)
        return name;
    return "/proc/self/fd/" + std::to_string(dirfd) + "/" + name;
}

// /proc/self/fd, opened once; a forked child has other descriptors and opens its own.
int procFdDir = -1;

void forgetProcFdDir()
{
    if (procFdDir >= 0)
        ::close(procFdDir);  // the child's copy of a descriptor naming the parent's table
    procFdDir = -1;
}

}  // namespace

int getXattrVia(int dirfd, const char *name, const char *attr, std::string &value)
{
    std::string path = viaPath(dirfd, name);
    char buf[256];
    ssize_t n = -1;
    // The l variant spares only the last component; the descriptor link in the middle of the path
    // is still followed, as it must be.
    int err = retry([&] { return n = ::lgetxattr(path.c_str(), attr, buf, sizeof buf); });
    if (err)
        return err;
    value.assign(buf, static_cast<size_t>(n));
    return 0;
}

int setXattrVia(int dirfd, const char *name, const char *attr, std::string_view value)
{
    std::string path = viaPath(dirfd, name);
    return retry([&] { return ::lsetxattr(path.c_str(), attr, value.data(), value.size(), 0); });
}

int removeXattrVia(int dirfd, const char *name, const char *attr)
{
    std::string path = viaPath(dirfd, name);
    return retry([&] { return ::lremovexattr(path.c_str(), attr); });
}

int descriptorPath(int fd, char *buf, size_t size, size_t &got)
{
    static bool hooked = false;
    // Fork handlers add up and cannot be withdrawn, so this one is registered a single time.
    if (!hooked) {
        hooked = true;
        pthread_atfork(nullptr, nullptr, forgetProcFdDir);
    }
    if (procFdDir < 0) {
        // The O_NOFOLLOW added by openAt concerns only the final "fd"; /proc/self is itself a
        // symlink and is still resolved, to the process doing the open.
        int err = openAt(AT_FDCWD, "/proc/self/fd", O_PATH | O_DIRECTORY, procFdDir);
        if (err) {
            procFdDir = -1;
            return err;
        }
    }
    char name[16];
    snprintf(name, sizeof name, "%d", fd);
    ssize_t n = -1;
    // The text is not null-terminated, and got equal to size means it may be cut. The kernel
    // appends " (deleted)" for a removed file, and sockets or pipes give no real path.
    int err = retry([&] { return n = ::readlinkat(procFdDir, name, buf, size); });
    got = err ? 0 : static_cast<size_t>(n);
    return err;
}

int statFs(int fd, struct statfs &st)
{
    return retry([&] { return ::fstatfs(fd, &st); });
}

int notifyOpen(int &fd)
{
    fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    return fd < 0 ? errno : 0;
}

// inotify reports only what this machine's kernel does: on network and FUSE file systems,
// changes made elsewhere bring no event, so no watch is trusted there (EREMOTE).
static bool changesAllPassThisKernel(int fd)
{
    struct statfs st;
    // If the file system cannot be identified, it counts as remote, so no watch is placed on a
    // guess.
    if (retry([&] { return ::fstatfs(fd, &st); }) != 0)
        return false;
    // Where long has 32 bits, a magic such as 0xFF534D42 would be negative in f_type; the unsigned
    // cast lets it match its case.
    switch (static_cast<unsigned long>(st.f_type)) {
    case 0x6969:      // NFS
    case 0x65735546:  // FUSE
    case 0x517B:      // SMB
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x01021997:  // 9P
    case 0x00C36400:  // Ceph
    case 0x5346414F:  // AFS
    case 0x6B414653:  // kAFS
    case 0x73757245:  // Coda
    case 0x7461636F:  // OCFS2
    case 0x01161970:  // GFS2
        return false;
    default:
        return true;
    }
}

int notifyWatch(int notifyFd, int dirfd, const char *name, uint32_t mask, bool localKnown, int &wd)
{
    // Unless localKnown is set, dirfd must be a real descriptor: fstatfs fails on AT_FDCWD, which
    // ends in EREMOTE.
    if (!localKnown && !changesAllPassThisKernel(dirfd))
        return EREMOTE;
    // inotify takes paths only: the folder is named through its descriptor, for any path length.
    std::string path = viaPath(dirfd, name);
    // Watching the same folder twice yields the same wd. IN_MASK_ADD merges the new mask into the
    // old one, where a plain call would replace it and silence events asked for earlier.
    return retry([&] { return wd = ::inotify_add_watch(notifyFd, path.c_str(), mask | IN_MASK_ADD | IN_DONT_FOLLOW | IN_ONLYDIR); });
}

int notifyUnwatch(int notifyFd, int wd)
{
    // The kernel queues an IN_IGNORED event for the removed watch, so wd can still turn up in
    // later reads.
    return ::inotify_rm_watch(notifyFd, wd) == 0 ? 0 : errno;
}

int notifyRead(int notifyFd, char *buf, size_t size, size_t &got)
{
    ssize_t n = -1;
    int err = retry([&] { return n = ::read(notifyFd, buf, size); });
    got = err ? 0 : static_cast<size_t>(n);
    // The descriptor from notifyOpen is non-blocking, so EAGAIN just means an empty queue: success
    // with got at 0.
    return err == EAGAIN ? 0 : err;
}

int getDents(int fd, char *buf, size_t size, size_t &got)
{
    ssize_t n = -1;
    // Each call continues from the directory's current position and returns whole records; success
    // with got at 0 marks the end.
    int err = retry([&] { return n = ::getdents64(fd, buf, size); });
    got = err ? 0 : static_cast<size_t>(n);
    return err;
}

bool readOnlyMount(int fd)
{
    struct statvfs vfs {};
    int r;
    do {
        r = ::fstatvfs(fd, &vfs);
    } while (r != 0 && errno == EINTR);
    // A failed query answers false, so false does not prove that the mount is writable.
    return r == 0 && (vfs.f_flag & ST_RDONLY);
}

int currentDir(std::string &path)
{
    std::vector<char> buf(PATH_MAX);
    for (;;) {
        if (::getcwd(buf.data(), buf.size())) {
            path = buf.data();
            return 0;
        }
        // ERANGE alone means the buffer was too small; other errors, such as ENOENT for a deleted
        // working directory, would not be cured by growing it.
        if (errno != ERANGE)
            return errno;
        buf.resize(buf.size() * 2);
    }
}

}  // namespace hx::carbon::sys
