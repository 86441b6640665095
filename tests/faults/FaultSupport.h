// What the fault tests share: every date of an item as the kernel keeps it, snapshots of whole
// trees, scratch mounts, and running code as the unprivileged user with its findings as text.
#pragma once

#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/TestSupport.h"

namespace hxtest {

// An item as a user could observe it: kind, content (or link target), all four times, its attributes.
struct ItemState {
    mode_t mode = 0;
    std::string content;
    int64_t btime = 0, mtime = 0, atime = 0, ctime = 0;  // nanoseconds
    std::string xattrs;

    bool operator==(const ItemState &) const = default;
};

inline int64_t Nanos(const struct statx_timestamp &t)
{
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

inline std::string XattrsOf(const std::string &path)
{
    char names[4096];
    ssize_t n = llistxattr(path.c_str(), names, sizeof names);
    std::string out;
    for (ssize_t i = 0; i < n; i += static_cast<ssize_t>(strlen(names + i)) + 1) {
        char value[512];
        ssize_t v = lgetxattr(path.c_str(), names + i, value, sizeof value);
        out += std::string(names + i) + "=" + (v >= 0 ? std::string(value, static_cast<size_t>(v)) : "?") + ";";
    }
    return out;
}

// Reading a file changes its access time only under strictatime; the tests' folders use relatime,
// where a read after a touch may move atime: the content is read before the times are taken.
inline ItemState StateOf(const std::string &path)
{
    ItemState s;
    struct statx st {};
    if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &st) != 0)
        return s;
    if (S_ISLNK(st.stx_mode)) {
        char target[4096];
        ssize_t n = readlink(path.c_str(), target, sizeof target);
        s.content = n >= 0 ? std::string(target, static_cast<size_t>(n)) : "?";
    } else if (S_ISREG(st.stx_mode)) {
        int fd = open(path.c_str(), O_RDONLY | O_NOATIME);
        if (fd < 0)
            fd = open(path.c_str(), O_RDONLY);
        char buf[4096];
        ssize_t n;
        while (fd >= 0 && (n = read(fd, buf, sizeof buf)) > 0)
            s.content.append(buf, static_cast<size_t>(n));
        if (fd >= 0)
            close(fd);
    }
    statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &st);
    s.mode = st.stx_mode;
    s.btime = Nanos(st.stx_btime);
    s.mtime = Nanos(st.stx_mtime);
    s.atime = Nanos(st.stx_atime);
    s.ctime = Nanos(st.stx_ctime);
    s.xattrs = XattrsOf(path);
    return s;
}

// Every item under root (root included), by path; symbolic links are not followed. Folders are
// listed without moving their access times (O_NOATIME: the tests run as root or as the owner).
inline void SnapshotInto(const std::string &path, std::map<std::string, ItemState> &out)
{
    out[path] = StateOf(path);
    if (!S_ISDIR(out[path].mode))
        return;
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NOATIME);
    if (fd < 0)
        fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    DIR *d = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!d) {
        if (fd >= 0)
            close(fd);
        return;
    }
    std::vector<std::string> names;
    while (struct dirent *e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            names.push_back(e->d_name);
    closedir(d);
    for (const std::string &name : names)
        SnapshotInto(path + "/" + name, out);
}

inline std::map<std::string, ItemState> SnapshotOf(const std::string &root)
{
    std::map<std::string, ItemState> out;
    SnapshotInto(root, out);
    return out;
}

// The paths whose state differs between two snapshots, for failure messages.
inline std::string ChangedIn(const std::map<std::string, ItemState> &before,
                             const std::map<std::string, ItemState> &after)
{
    std::string out;
    for (const auto &[path, state] : after) {
        auto was = before.find(path);
        if (was == before.end())
            out += "new: " + path + "\n";
        else if (!(was->second == state))
            out += "changed: " + path + (was->second.mtime != state.mtime ? " (mtime)" : "") +
                   (was->second.atime != state.atime ? " (atime)" : "") +
                   (was->second.ctime != state.ctime ? " (ctime)" : "") +
                   (was->second.content != state.content ? " (content)" : "") +
                   (was->second.xattrs != state.xattrs ? " (attributes)" : "") + "\n";
    }
    for (const auto &[path, state] : before)
        if (!after.count(path))
            out += "gone: " + path + "\n";
    return out;
}

// Runs fn as the unprivileged user in a child process; its text comes back ("child failed" on a crash).
inline std::string RunAsNobody(const std::function<std::string()> &fn)
{
    int fds[2];
    if (pipe(fds) != 0)
        return "no pipe";
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        gid_t gid = kUnprivilegedUid;
        if (geteuid() == 0 && (setgroups(1, &gid) != 0 || setgid(kUnprivilegedUid) != 0 ||
                               setuid(kUnprivilegedUid) != 0))
            _exit(1);
        std::string text = fn();
        ssize_t ignored = write(fds[1], text.data(), text.size());
        (void)ignored;
        fflush(stdout);
        _exit(0);
    }
    close(fds[1]);
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        text.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "child failed: " + text;
    return text;
}

// A file system mounted on a fresh folder for the life of the object; ok() false with a reason
// when this machine cannot mount it.
class ScratchMount {
public:
    // type "tmpfs", "ramfs", "ext4", "xfs", "btrfs" (a loop-mounted image of sizeKiB, options passed to mkfs)
    // or "robind" (a read-only bind mount of a folder filled by fill before it is made read-only).
    ScratchMount(const std::string &type, int sizeKiB = 1024, const std::string &mkfsOptions = "",
                 const std::function<void(const std::string &)> &fill = nullptr)
    {
        point_ = dir_.makeDir("mnt");
        if (geteuid() != 0) {
            reason_ = "mounting needs root";
            return;
        }
        if (type == "tmpfs" || type == "ramfs") {
            std::string opts = type == "tmpfs" ? "size=" + std::to_string(sizeKiB) + "k" : "";
            if (mount(type.c_str(), point_.c_str(), type.c_str(), 0, opts.c_str()) != 0) {
                reason_ = "cannot mount " + type + ": " + strerror(errno);
                return;
            }
        } else if (type == "ext4" || type == "xfs" || type == "btrfs") {
            std::string image = dir_ / ("image." + type);
            std::string quiet = type == "ext4" ? "-q -F " : "-q -f ";
            std::string cmd = "truncate -s " + std::to_string(sizeKiB) + "K " + image + " && mkfs." + type + " " +
                              quiet + mkfsOptions + " " + image + " >/dev/null 2>&1 && mount -o loop " + image + " " +
                              point_ + " 2>/dev/null";
            if (system(cmd.c_str()) != 0) {
                reason_ = "cannot make and loop-mount an " + type + " image (" + cmd + ")";
                return;
            }
        } else if (type == "robind") {
            std::string source = dir_.makeDir("source");
            if (fill)
                fill(source);
            if (mount(source.c_str(), point_.c_str(), nullptr, MS_BIND, nullptr) != 0) {
                reason_ = std::string("cannot bind-mount: ") + strerror(errno);
                return;
            }
            mounted_ = true;
            if (mount(nullptr, point_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
                reason_ = std::string("cannot make the bind mount read-only: ") + strerror(errno);
                return;
            }
            return;
        }
        mounted_ = true;
        chmod(point_.c_str(), 0755);
    }
    ~ScratchMount()
    {
        if (mounted_)
            umount2(point_.c_str(), MNT_DETACH);
    }
    bool ok() const { return mounted_ && reason_.empty(); }
    const std::string &reason() const { return reason_; }
    const std::string &path() const { return point_; }
    // Remounts read-only (after files were made in it).
    bool makeReadOnly()
    {
        return mount(nullptr, point_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }

private:
    TempDir dir_;
    std::string point_;
    std::string reason_;
    bool mounted_ = false;
};

inline std::string ReadWhole(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

}  // namespace hxtest
