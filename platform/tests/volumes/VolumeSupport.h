// Real volumes for the creation-date tests: FUSE images on loop devices (ntfs-3g, fusefat),
// scratch mounts, a Samba server on loopback, and a double that makes a mount look like the
// kernel's SMB client. Each says why it cannot be had on this machine, for the test to skip.
#pragma once

#include "platform/tests/files/FilesTestUtil.h"

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <sstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace voltest {

// Runs a shell command with a time limit; its standard output and error in out.
inline int Shell(const std::string &command, std::string *out = nullptr)
{
    std::string full = "timeout 30 sh -c '" + command + "' 2>&1";
    FILE *p = popen(full.c_str(), "r");
    if (!p)
        return -1;
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        text.append(buf, n);
    int status = pclose(p);
    if (out)
        *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline bool Have(const std::string &tool)
{
    return Shell("command -v " + tool + " >/dev/null") == 0;
}

// The first reason among tools missing, or "".
inline std::string MissingTools(std::initializer_list<const char *> tools)
{
    for (const char *tool : tools)
        if (!Have(tool))
            return std::string(tool) + " is not installed";
    return "";
}

// Unix seconds of a "Sat Jan 14 06:36:52 1995 UTC" text, -1 when there is none.
inline int64_t ParseUTC(const std::string &text)
{
    struct tm tm {};
    const char *end = strptime(text.c_str(), " %a %b %d %H:%M:%S %Y", &tm);
    return end ? static_cast<int64_t>(timegm(&tm)) : -1;
}

// The value after "key" on its line of text, trimmed of the separator.
inline std::string FieldOf(const std::string &text, const std::string &key)
{
    size_t at = text.find(key);
    if (at == std::string::npos)
        return "";
    at += key.size();
    size_t end = text.find('\n', at);
    return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// Runs fn in a child process and gives back its text. The File Manager keeps descriptors of the
// folders it met: work on a FUSE mount that is to be unmounted afterwards is done in a child,
// whose descriptors go with it.
inline std::string InChild(const std::function<std::string()> &fn)
{
    int fds[2];
    if (pipe(fds) != 0)
        return "no pipe";
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        std::string text = fn();
        ssize_t ignored = write(fds[1], text.data(), text.size());
        (void)ignored;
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
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text : "child failed: " + text;
}

// Findings of checks made in a child, one line each; empty when all held.
struct Findings {
    std::string text;
    template <class A, class B>
    void equal(const A &got, const B &want, const std::string &what)
    {
        if (!(got == want)) {
            std::ostringstream s;
            s << what << ": got " << got << ", want " << want << "\n";
            text += s.str();
        }
    }
};

// Puts this process, and the drivers it starts, in a mount namespace of its own, once; "" when it
// is done, else why not. A test that makes a namespace of its own meanwhile (unshare --mount)
// takes a copy of every mount it sees: a copy of a FUSE mount keeps the file system alive after
// our unmount, its driver running and its last writes not yet on the image.
inline std::string OwnMountNamespace()
{
    static const std::string reason = []() -> std::string {
        if (unshare(CLONE_NEWNS) != 0)
            return std::string("cannot make a mount namespace: ") + strerror(errno);
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return std::string("cannot make the mounts private: ") + strerror(errno);
        return "";
    }();
    return reason;
}

// A file system image mounted through FUSE for the life of the object: "ntfs" (mkntfs, on a
// loop device, mounted with ntfs-3g) or "fat" (mkfs.vfat, mounted with fusefat).
class FuseImage {
public:
    explicit FuseImage(const std::string &kind, const std::string &mountOptions = "") : kind_(kind)
    {
        image_ = dir_ / "image";
        point_ = dir_.makeDir("mnt");
        if (geteuid() != 0) {
            reason_ = "mounting an image needs root";
            return;
        }
        if (access("/dev/fuse", R_OK | W_OK) != 0) {
            reason_ = "this machine has no /dev/fuse";
            return;
        }
        reason_ = OwnMountNamespace();
        if (!reason_.empty())
            return;
        reason_ = kind == "ntfs" ? MissingTools({"mkntfs", "ntfs-3g", "ntfsinfo", "losetup"})
                                 : MissingTools({"mkfs.vfat", "fusefat"});
        if (!reason_.empty())
            return;
        std::string out;
        std::string make = kind == "ntfs" ? "truncate -s 16M " + image_ + " && mkntfs -q -Q -F " + image_
                                          : "truncate -s 16M " + image_ + " && mkfs.vfat " + image_;
        if (Shell(make, &out) != 0) {
            reason_ = "cannot make the image: " + out;
            return;
        }
        if (kind == "ntfs") {
            if (Shell("losetup --find --show " + image_, &out) != 0 || out.rfind("/dev/loop", 0) != 0) {
                reason_ = "no loop device: " + out;
                return;
            }
            loop_ = out.substr(0, out.find('\n'));
            // Held open by this process and detached at once: the kernel then lets the device go
            // when the last holder closes it, also when a timeout kills the test.
            loopFd_ = open(loop_.c_str(), O_RDONLY | O_CLOEXEC);
            if (loopFd_ < 0 || Shell("losetup -d " + loop_, &out) != 0) {
                reason_ = "cannot hold the loop device " + loop_ + ": " + out;
                return;
            }
        }
        options_ = mountOptions;
        if (!mount()) {
            reason_ = "cannot mount the image: " + lastOutput_;
            return;
        }
    }
    ~FuseImage()
    {
        unmount();
        if (driver_ > 0) {
            kill(driver_, SIGTERM);
            waitpid(driver_, nullptr, 0);
        }
        if (loopFd_ >= 0)
            close(loopFd_);
    }
    FuseImage(const FuseImage &) = delete;
    FuseImage &operator=(const FuseImage &) = delete;

    bool ok() const { return reason_.empty(); }
    const std::string &reason() const { return reason_; }
    const std::string &path() const { return point_; }
    const std::string &image() const { return image_; }

    // Mounts again, with other options ("ro").
    bool mount(const std::string &options)
    {
        options_ = options;
        return mount();
    }
    // Starts the driver in the foreground, a child of this process, and waits (at most 10 s) until
    // the mount point is a mount; false, with lastOutput() saying why, when it is not.
    bool mount()
    {
        std::string extra = options_.empty() ? "" : "," + options_;
        std::vector<std::string> argv = kind_ == "ntfs"
                                            ? std::vector<std::string>{"ntfs-3g", "-o", "no_detach" + extra, loop_, point_}
                                            : std::vector<std::string>{"fusefat", "-f", "-o", "rw+" + extra, image_, point_};
        std::string log = dir_ / "driver.log";
        fflush(stdout);
        driver_ = fork();
        if (driver_ == 0) {
            // The driver ends with the test, also when a timeout kills it: the mount goes with the
            // driver, and the loop device with its last holder.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            dup2(out, 1);
            dup2(out, 2);
            std::vector<char *> args;
            for (std::string &a : argv)
                args.push_back(a.data());
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
        for (int i = 0; i < 500 && driver_ > 0; ++i) {
            if (isMount(point_)) {
                mounted_ = true;
                return true;
            }
            if (waitpid(driver_, nullptr, WNOHANG) == driver_)
                driver_ = -1;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::ifstream said(log);
        lastOutput_ = (driver_ > 0 ? "no mount within 10 s: " : "the driver ended: ") +
                      std::string(std::istreambuf_iterator<char>(said), {});
        return false;
    }
    // Unmounts and waits (at most 10 s) until the driver has written everything back and ended;
    // false, with lastOutput() saying why, when it has not.
    bool unmount()
    {
        if (!mounted_)
            return true;
        if (Shell("fusermount -u " + point_ + " || umount " + point_, &lastOutput_) != 0)
            return false;
        mounted_ = false;
        for (int i = 0; i < 500; ++i) {
            if (waitpid(driver_, nullptr, WNOHANG) == driver_) {
                driver_ = -1;
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        lastOutput_ = "the driver (pid " + std::to_string(driver_) + ") still runs 10 s after the unmount";
        return false;
    }
    const std::string &lastOutput() const { return lastOutput_; }

private:
    // Whether path is the root of a mount: another device than its folder's.
    static bool isMount(const std::string &path)
    {
        struct stat self {}, parent {};
        return stat(path.c_str(), &self) == 0 && stat((path + "/..").c_str(), &parent) == 0 &&
               self.st_dev != parent.st_dev;
    }

    hxtest::TempDir dir_;
    std::string kind_, image_, point_, loop_, options_, reason_, lastOutput_;
    bool mounted_ = false;
    pid_t driver_ = -1;
    int loopFd_ = -1;
};

// A tmpfs mounted for the life of the object (a new mount: the File Manager sees a volume it
// has not met before).
class Tmpfs {
public:
    Tmpfs()
    {
        point_ = dir_.makeDir("mnt");
        if (geteuid() != 0)
            reason_ = "mounting needs root";
        else if (::mount("tmpfs", point_.c_str(), "tmpfs", 0, "size=4m,mode=0755") != 0)
            reason_ = std::string("cannot mount tmpfs: ") + strerror(errno);
    }
    ~Tmpfs()
    {
        if (reason_.empty())
            umount2(point_.c_str(), MNT_DETACH);
    }
    bool ok() const { return reason_.empty(); }
    const std::string &reason() const { return reason_; }
    const std::string &path() const { return point_; }

private:
    hxtest::TempDir dir_;
    std::string point_, reason_;
};

// The kernel's SMB client cannot be had everywhere: the double makes fstatfs report the SMB2
// magic number for every object on one device, whose user.cifs.creationtime attribute then
// stands for the server's creation time (volumes_support.cpp).
void FakeSmbClientVolume(dev_t dev);
void ForgetFakeVolumes();

// Samba's smbd on 127.0.0.1 at a free unprivileged port, sharing one folder as "share", with its
// configuration, state, locks, caches and logs in a private folder; stopped when the object goes.
class SambaServer {
public:
    explicit SambaServer(const std::string &shareFolder)
    {
        if (geteuid() != 0) {
            reason_ = "the Samba server test runs smbd as root";
            return;
        }
        reason_ = MissingTools({"smbd", "smbclient"});
        if (!reason_.empty())
            return;
        port_ = freePort();
        std::string root = dir_.path();
        for (const char *sub : {"state", "lock", "pid", "cache", "private", "ncalrpc", "log"})
            dir_.makeDir(sub);
        conf_ = dir_ / "smb.conf";
        std::ofstream(conf_) << "[global]\n"
                             << "  interfaces = 127.0.0.1\n  bind interfaces only = yes\n"
                             << "  smb ports = " << port_ << "\n  disable netbios = yes\n"
                             << "  state directory = " << root << "/state\n"
                             << "  lock directory = " << root << "/lock\n"
                             << "  pid directory = " << root << "/pid\n"
                             << "  cache directory = " << root << "/cache\n"
                             << "  private dir = " << root << "/private\n"
                             << "  ncalrpc dir = " << root << "/ncalrpc\n"
                             << "  log file = " << root << "/log/%m\n"
                             << "  server role = standalone server\n  map to guest = Bad User\n"
                             << "  guest account = root\n  server min protocol = SMB2\n"
                             << "  load printers = no\n  printing = bsd\n  printcap name = /dev/null\n"
                             << "[share]\n  path = " << shareFolder << "\n  read only = no\n"
                             << "  guest ok = yes\n  force user = root\n";
        pid_ = fork();
        if (pid_ == 0) {
            setpgid(0, 0);
            freopen((root + "/log/smbd.out").c_str(), "w", stdout);
            dup2(1, 2);
            execlp("smbd", "smbd", "--foreground", "--no-process-group", "-s", conf_.c_str(), (char *)nullptr);
            _exit(127);
        }
        setpgid(pid_, pid_);
        for (int i = 0; i < 150; ++i) {  // at most 15 s for it to listen
            if (listening())
                return;
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                std::ifstream log(root + "/log/smbd.out");
                reason_ = "smbd ended at once: " + std::string(std::istreambuf_iterator<char>(log), {});
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        reason_ = "smbd did not listen within 15 s";
    }
    ~SambaServer()
    {
        if (pid_ <= 0)
            return;
        kill(-pid_, SIGTERM);
        for (int i = 0; i < 50; ++i) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        kill(-pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    SambaServer(const SambaServer &) = delete;
    SambaServer &operator=(const SambaServer &) = delete;

    bool ok() const { return reason_.empty(); }
    const std::string &reason() const { return reason_; }

    // smbclient's commands on the share, as a guest; their output.
    std::string client(const std::string &commands, int *status = nullptr) const
    {
        std::string out;
        int rc = Shell("smbclient //127.0.0.1/share -p " + std::to_string(port_) + " -N -s " + conf_ + " -c \"" +
                         commands + "\"",
                     &out);
        if (status)
            *status = rc;
        return out;
    }
    // What allinfo says of a file: its create_time (Unix seconds) and its attribute letters and bits.
    int64_t createTime(const std::string &name) const { return ParseUTC(FieldOf(client("allinfo " + name), "create_time:")); }
    std::string attributes(const std::string &name) const { return FieldOf(client("allinfo " + name), "attributes:"); }

private:
    static int freePort()
    {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
        getsockname(s, reinterpret_cast<sockaddr *>(&a), &len);
        int port = ntohs(a.sin_port);
        close(s);
        return port;
    }
    bool listening() const
    {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port_));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool ok = connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
        close(s);
        return ok;
    }

    hxtest::TempDir dir_;
    std::string conf_, reason_;
    int port_ = 0;
    pid_t pid_ = -1;
};

// Samba's own decoding of a path's user.DOSATTRIB (python3-samba), as JSON text; "" when there is none.
inline std::string SambaDecoded(const std::string &path)
{
    std::string out;
    if (Shell(std::string("/usr/bin/python3 ") + HORLIX_SOURCE_DIR + "/platform/tests/volumes/dosattrib.py show " + path,
            &out) != 0)
        return "";
    return out;
}

inline bool HaveSambaPython()
{
    return Shell("/usr/bin/python3 -c \"import samba.dcerpc.xattr\"") == 0;
}

}  // namespace voltest
