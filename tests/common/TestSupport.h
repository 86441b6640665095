// Fixtures shared by every test executable.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>

namespace hxtest {

// A fresh folder under $TMPDIR, removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    // Under parent instead ("" for $TMPDIR).
    explicit TempDir(const std::string &parent);
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const { return path_; }
    // path()/relative
    std::string operator/(const std::string &relative) const { return path_ + "/" + relative; }
    // Creates a file (and its missing parent folders) holding contents; returns its path.
    std::string makeFile(const std::string &relative, const std::string &contents = "") const;
    std::string makeDir(const std::string &relative) const;

private:
    std::string path_;
};

// The File Manager answers a query from what it saw of the disk up to 2 ms before (a write
// looks again first). A test that changes the disk behind its back waits this long before asking.
void AwaitFreshAnswers();

// Standard output written while fn runs, byte for byte (C stdio and write(1) alike).
std::string CaptureStdout(const std::function<void()> &fn);

// Runs fn in a child process as the unprivileged user "nobody" (uid and gid 65534), so that
// access rights are checked as for a user even when the tests run as root. The child's
// result is fn's return value; a crash or a failed drop gives -1. Use it for code whose
// behaviour depends on rights; report findings through the return value.
int RunAsUnprivileged(const std::function<int()> &fn);

// The uid that RunAsUnprivileged runs as.
constexpr unsigned kUnprivilegedUid = 65534;

// A copy of what the unprivileged user runs from the build tree (the host, the platform library,
// the desktop module and the bundle) in a folder every user can enter: the checkout, and with it
// the build tree, may lie in a folder only its owner can enter. Made once per process; the copied
// host finds the library through LD_LIBRARY_PATH set to the folder.
const std::string &ReachableBuildCopy(const std::string &buildDir);

// A folder in memory (a tmpfs, /dev/shm) for trees whose making alone would take seconds on a
// journalled disk; "" (that is, $TMPDIR) where there is none.
std::string MemoryFolder();

// A chain of depth folders, each named name, made in folder base (its full path may be far longer
// than PATH_MAX: every step goes through a descriptor), each given the modification time mtime.
void MakeFolderChain(const std::string &base, const std::string &name, int depth, time_t mtime);
// Calls fn with the statx of each folder of such a chain, from the top down; returns how many it saw.
int ForEachInFolderChain(const std::string &base, const std::string &name,
                         const std::function<void(int level, const struct statx &st)> &fn);
// Removes such a chain, from the top: no deep path is needed, nor a descriptor per level.
void RemoveFolderChain(const std::string &base, const std::string &name);

// Each test process starts with HOME, XDG_CONFIG_HOME and XDG_STATE_HOME in a private temporary
// folder, so that preferences and undo journals written by one test never reach another or the
// user's own.
const std::string &ProcessHome();

}  // namespace hxtest
