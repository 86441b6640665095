#include "common/TestSupport.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;

namespace hxtest {

void AwaitFreshAnswers()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
}

static std::string makeTempFolder(const char *stem, const std::string &parent = "")
{
    const char *tmp = getenv("TMPDIR");
    std::string pattern = (parent.empty() ? std::string(tmp && *tmp ? tmp : "/tmp") : parent) + "/" + stem + "XXXXXX";
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed for " + pattern);
    // Readable and searchable by the unprivileged user of RunAsUnprivileged.
    chmod(pattern.c_str(), 0755);
    return pattern;
}

TempDir::TempDir() : path_(makeTempFolder("horlix-test-")) {}

TempDir::TempDir(const std::string &parent) : path_(makeTempFolder("horlix-test-", parent)) {}

std::string MemoryFolder()
{
    struct statfs fs {};
    if (statfs("/dev/shm", &fs) == 0 && fs.f_type == TMPFS_MAGIC && access("/dev/shm", W_OK) == 0)
        return "/dev/shm";
    return "";
}

TempDir::~TempDir()
{
    std::error_code ec;
    // Give back rights that a test took away, so that everything can be removed.
    for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec))
            chmod(it->path().c_str(), 0755);
    }
    chmod(path_.c_str(), 0755);
    fs::remove_all(path_, ec);
}

std::string TempDir::makeFile(const std::string &relative, const std::string &contents) const
{
    fs::path p = fs::path(path_) / relative;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << contents;
    return p.string();
}

std::string TempDir::makeDir(const std::string &relative) const
{
    fs::path p = fs::path(path_) / relative;
    fs::create_directories(p);
    return p.string();
}

std::string CaptureStdout(const std::function<void()> &fn)
{
    fflush(stdout);
    char name[] = "/tmp/horlix-stdout-XXXXXX";
    int tmp = mkstemp(name);
    unlink(name);
    int saved = dup(1);
    dup2(tmp, 1);
    fn();
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    std::string out;
    lseek(tmp, 0, SEEK_SET);
    char buf[4096];
    ssize_t n;
    while ((n = read(tmp, buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
    close(tmp);
    return out;
}

int RunAsUnprivileged(const std::function<int()> &fn)
{
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        if (geteuid() == 0) {
            gid_t gid = kUnprivilegedUid;
            if (setgroups(1, &gid) != 0 || setgid(kUnprivilegedUid) != 0 || setuid(kUnprivilegedUid) != 0)
                _exit(255);
        }
        int result = fn();
        fflush(stdout);
        _exit(result & 0xFF);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) == 255)
        return -1;
    return WEXITSTATUS(status);
}

void MakeFolderChain(const std::string &base, const std::string &name, int depth, time_t mtime)
{
    int fd = open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << base;
    struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
    for (int level = 1; level <= depth; ++level) {
        int next = -1;
        if (mkdirat(fd, name.c_str(), 0755) == 0)
            next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        close(fd);
        ASSERT_GE(next, 0) << "level " << level << ": " << strerror(errno);
        fd = next;
    }
    close(fd);
    // Times once every folder is made (making a child changes its folder's); setting a folder's
    // times leaves its parent's alone.
    fd = open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int level = 1; level <= depth && fd >= 0; ++level) {
        int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        close(fd);
        fd = next;
        ASSERT_EQ(fd >= 0 ? futimens(fd, times) : -1, 0) << "level " << level;
    }
    if (fd >= 0)
        close(fd);
}

int ForEachInFolderChain(const std::string &base, const std::string &name,
                         const std::function<void(int level, const struct statx &st)> &fn)
{
    int fd = open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int level = 0;
    while (fd >= 0) {
        int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        close(fd);
        fd = next;
        if (fd < 0)
            break;
        struct statx st {};
        if (statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &st) != 0)
            break;
        fn(++level, st);
    }
    if (fd >= 0)
        close(fd);
    return level;
}

void RemoveFolderChain(const std::string &base, const std::string &name)
{
    int fd = open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    const std::string spare = name + ".up";
    // Each round lifts the second folder into base in place of the first: one level fewer.
    for (;;) {
        int top = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (top < 0)
            break;
        bool lifted = renameat(top, name.c_str(), fd, spare.c_str()) == 0;
        close(top);
        if (unlinkat(fd, name.c_str(), AT_REMOVEDIR) != 0 || !lifted ||
            renameat(fd, spare.c_str(), fd, name.c_str()) != 0)
            break;
    }
    close(fd);
}

static std::string reachableCopy;  // made on first use, removed with the home

const std::string &ReachableBuildCopy(const std::string &buildDir)
{
    if (reachableCopy.empty()) {
        std::string folder = makeTempFolder("horlix-reachable-");
        for (const char *piece : {"horlix-host", "libHorlixPlatform.so", "horlix-host-desktop.so", "Horlix.plugin"}) {
            fs::path from = fs::path(buildDir) / piece;
            if (fs::exists(from))
                fs::copy(from, fs::path(folder) / piece, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        }
        // Readable by everyone whatever the umask was when the build wrote them.
        for (const fs::directory_entry &e : fs::recursive_directory_iterator(folder)) {
            if (e.is_symlink())
                continue;
            fs::perms add = fs::perms::group_read | fs::perms::others_read;
            if (e.is_directory() || (e.status().permissions() & fs::perms::owner_exec) != fs::perms::none)
                add |= fs::perms::group_exec | fs::perms::others_exec;
            fs::permissions(e.path(), add, fs::perm_options::add);
        }
        reachableCopy = folder;
    }
    return reachableCopy;
}

static pid_t homeOwner = 0;                 // the process that made the home; its forks leave it alone
static const std::string *homeMade = nullptr;  // outlives the home's own static, gone before the exit handlers run

// At the exit of the process that made them, however its main ends (a test run, a listing of the
// tests, the parent of a run whole): the home and the reachable copy.
static void removeHome()
{
    if (getpid() != homeOwner || !homeMade)
        return;
    std::error_code ec;
    fs::remove_all(*homeMade, ec);
    if (!reachableCopy.empty())
        fs::remove_all(reachableCopy, ec);
}

const std::string &ProcessHome()
{
    static const std::string home = [] {
        std::string h = makeTempFolder("horlix-home-");
        setenv("HOME", h.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (h + "/.config").c_str(), 1);
        setenv("XDG_STATE_HOME", (h + "/.local/state").c_str(), 1);  // undo journals
        homeOwner = getpid();
        homeMade = new std::string(h);
        atexit(removeHome);
        return h;
    }();
    return home;
}

namespace {
// Before main, so that nothing in the test reads the user's real configuration.
const bool homeReady = !ProcessHome().empty();
}  // namespace

}  // namespace hxtest
