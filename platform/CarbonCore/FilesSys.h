// The Linux calls the File Manager makes, each wrapped once. Every wrapper returns 0 or the
// errno of the failed call, retries EINTR, never follows a final symbolic link and opens
// everything close-on-exec.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <time.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace hx::carbon::sys {

// call() again while it fails with EINTR: 0, or the errno of its failure.
template <class Call>
int retry(Call call)
{
    for (;;) {
        if (call() >= 0)
            return 0;
        if (errno != EINTR)
            return errno;
    }
}

// statx of name in dirfd: basic fields, birth time where the file system has one.
[[nodiscard]] int statxAt(int dirfd, const char *name, struct statx &st);
// statx of an open descriptor (O_PATH descriptors included).
[[nodiscard]] int statxFd(int fd, struct statx &st);
[[nodiscard]] int openAt(int dirfd, const char *name, int flags, int &fd);
void closeFd(int fd);
// A close-on-exec duplicate of fd.
[[nodiscard]] int dupFd(int fd, int &copy);
// Times of name itself (a symbolic link is not followed).
[[nodiscard]] int utimensAt(int dirfd, const char *name, const struct timespec times[2]);
// The caller's effective rights (mode R_OK, W_OK or X_OK) on name itself.
[[nodiscard]] int accessAt(int dirfd, const char *name, int mode);
[[nodiscard]] int readLinkAt(int dirfd, const char *name, std::string &target);
// Attribute values of at most 256 bytes; ENODATA when absent, ERANGE when larger.
[[nodiscard]] int getXattr(int fd, const char *attr, std::string &value);
[[nodiscard]] int setXattr(int fd, const char *attr, std::string_view value);
[[nodiscard]] int removeXattr(int fd, const char *attr);
// The same on name in dirfd itself (a final symbolic link not followed), without opening it;
// ENOSYS on kernels before 6.13, which lack these calls.
[[nodiscard]] int getXattrAt(int dirfd, const char *name, const char *attr, std::string &value);
[[nodiscard]] int setXattrAt(int dirfd, const char *name, const char *attr, std::string_view value);
[[nodiscard]] int removeXattrAt(int dirfd, const char *name, const char *attr);
// The same through the path /proc/self/fd/<dirfd>/<name> (a final symbolic link not followed),
// for kernels without the *xattrat calls: no length limit, no descriptor opened for the object.
[[nodiscard]] int getXattrVia(int dirfd, const char *name, const char *attr, std::string &value);
[[nodiscard]] int setXattrVia(int dirfd, const char *name, const char *attr, std::string_view value);
[[nodiscard]] int removeXattrVia(int dirfd, const char *name, const char *attr);
// The kernel's name of an open descriptor (readlink of /proc/self/fd/<fd>) into buf; the length
// in got. /proc/self/fd is opened once per process (again after a fork).
[[nodiscard]] int descriptorPath(int fd, char *buf, size_t size, size_t &got);
// The file system of an open descriptor (O_PATH descriptors included).
[[nodiscard]] int statFs(int fd, struct statfs &st);
// inotify: a non-blocking queue, a watch of name in dirfd (not followed; mask added to what the
// object's watch already has; EREMOTE on network and FUSE file systems, whose changes made
// elsewhere bring no event, unless localKnown: the caller knows the file system is none of those),
// and what the queue holds (got 0 when it is empty).
[[nodiscard]] int notifyOpen(int &fd);
[[nodiscard]] int notifyWatch(int notifyFd, int dirfd, const char *name, uint32_t mask, bool localKnown, int &wd);
[[nodiscard]] int notifyRead(int notifyFd, char *buf, size_t size, size_t &got);
[[nodiscard]] int notifyUnwatch(int notifyFd, int wd);
// Raw linux_dirent64 records; got is 0 at the end of the folder.
[[nodiscard]] int getDents(int fd, char *buf, size_t size, size_t &got);
[[nodiscard]] int currentDir(std::string &path);
// Whether the file system holding the open descriptor (O_PATH included) is mounted read-only.
bool readOnlyMount(int fd);

}  // namespace hx::carbon::sys

namespace hx::carbon {

// An owned descriptor, closed when it goes.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd &&other) noexcept : fd_(other.release()) {}
    Fd &operator=(Fd &&other) noexcept
    {
        if (this != &other) {
            reset();
            fd_ = other.release();
        }
        return *this;
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;

    int get() const { return fd_; }
    int *out() { reset(); return &fd_; }
    int release()
    {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset()
    {
        if (fd_ >= 0)
            sys::closeFd(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

}  // namespace hx::carbon
