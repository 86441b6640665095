// Preferences under faults: a save killed half-way, two hosts saving different keys at once, a
// corrupt file, a preferences folder that cannot be written.
#include <CoreFoundation/CoreFoundation.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

#include "e2e/HostRunner.h"
#include "faults/FaultHooks.h"
#include "faults/FaultSupport.h"

using namespace hxtest;
namespace fs = std::filesystem;

namespace {

const std::string kAppID = HORLIX_BUNDLE_ID;

std::string PrefsFile(const std::string &config)
{
    return config + "/horlix/preferences/" + kAppID + ".plist";
}

// Runs fn in a child whose preferences live under config; its exit status, or 128 + signal.
int InChild(const std::string &config, const std::function<int()> &fn)
{
    // Flushed before the fork, or the child would hold a copy of the pending output and might
    // print it again.
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        // _exit skips the exit handlers copied from the test process; fn's result must fit in the
        // 8 bits of an exit status.
        _exit(fn());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // SIGKILL is 9, so a killed save gives 137, apart from the 0 and 1 that the functions here
    // return.
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

CFStringRef Str(const char *s)
{
    return CFStringCreateWithCString(kCFAllocatorDefault, s, kCFStringEncodingUTF8);
}

int SaveValue(const char *key, const char *value)
{
    CFStringRef app = Str(kAppID.c_str()), k = Str(key), v = Str(value);
    CFPreferencesSetAppValue(k, v, app);
    // Setting a value changes it in memory; the synchronize writes the file, so the crash points
    // are met here.
    return CFPreferencesAppSynchronize(app) ? 0 : 1;
}

// The stored string of key as a fresh process reads it; "" when absent.
std::string StoredValue(const std::string &config, const char *key)
{
    // Remains "?" when the key is absent or holds anything but "old" or "new".
    std::string seen = "?";
    for (const char *candidate : {"old", "new"}) {
        // An exit status carries no string, so a child of its own is asked about each candidate:
        // for a stored "new" the first answers 1, the second 0.
        int match = InChild(config, [&] {
            CFStringRef app = Str(kAppID.c_str()), k = Str(key), want = Str(candidate);
            CFPropertyListRef v = CFPreferencesCopyAppValue(k, app);
            // CFEqual may not be given null, so an absent key is sorted out first.
            return v && CFEqual(v, want) ? 0 : 1;
        });
        if (match == 0)
            seen = candidate;
    }
    return seen;
}

// True only for a key that is present, readable as a boolean and true; absent and false look the
// same.
bool StoredBool(const std::string &config, const char *key)
{
    return InChild(config, [&] {
               Boolean valid = false;
               CFStringRef app = Str(kAppID.c_str()), k = Str(key);
               Boolean v = CFPreferencesGetAppBooleanValue(k, app, &valid);
               return valid && v ? 0 : 1;
           }) == 0;
}

HostRun TouchWithScript(const TempDir &dir, const std::string &actions, const std::string &item)
{
    // The hash of the actions names the script, so two threads with different actions do not write
    // the same file in dir.
    std::string script = dir.makeFile("script" + std::to_string(std::hash<std::string>()(actions)) + ".json",
                                      "{\"signature\": \"Toch\", \"actions\": [" + actions + "]}");
    return RunHost({"--plugins", BuiltBundle(), "--script", script, "--choose", "Touch", "--choose", "Touch...",
                    item});
}

}  // namespace

TEST(PreferencesUnderFaults, AKilledSaveLeavesTheOldFileOrTheNewOne)
{
    struct Row {
        const char *name;
        CrashPoint at;
        // What a reader finds after the kill: the old file keeps its name until the rename
        // replaces it in one step.
        const char *left;
    } rows[] = {
        {"half the new file written", CrashPoint::HalfWritten, "old"},
        {"written, not yet flushed", CrashPoint::BeforeFlush, "old"},
        {"flushed, not yet renamed", CrashPoint::BeforeRename, "old"},
        {"renamed, folder not yet flushed", CrashPoint::AfterRename, "new"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        TempDir config;
        ASSERT_EQ(InChild(config.path(), [] { return SaveValue("K", "old"); }), 0);
        int died = InChild(config.path(), [&] {
            // Set in the child's copy only; in the parent it stays None, which lets the later save
            // below complete.
            gCrashPoint = row.at;
            return SaveValue("K", "new");
        });
        EXPECT_EQ(died, 128 + SIGKILL) << "the save was not killed where asked";
        EXPECT_EQ(StoredValue(config.path(), "K"), row.left);
        for (const auto &e : fs::directory_iterator(config.path() + "/horlix/preferences"))
            EXPECT_EQ(e.path().string().find(".corrupt"), std::string::npos) << "the file read as corrupt";
        ASSERT_EQ(InChild(config.path(), [] { return SaveValue("K", "new"); }), 0) << "a later save works";
        EXPECT_EQ(StoredValue(config.path(), "K"), "new");
    }
}

TEST(PreferencesUnderFaults, TwoHostsSavingDifferentKeysAtOnceLoseNeither)
{
    TempDir dir;
    std::string a = dir.makeFile("a", "a"), b = dir.makeFile("b", "b");
    // XDG_CONFIG_HOME has to be set before this: a std::string cannot be made from null.
    std::string config = getenv("XDG_CONFIG_HOME");
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Removed each round, or the values of the round before would satisfy the checks.
        fs::remove(PrefsFile(config));
        HostRun one, two;
        std::thread first([&] { one = TouchWithScript(dir, R"({"click": {"id": 30}}, {"press": "ok"})", a); });
        std::thread second([&] { two = TouchWithScript(dir, R"({"click": {"id": 10}}, {"press": "ok"})", b); });
        first.join();
        second.join();
        // Checked after both joins: an ASSERT returns, and destroying an unjoined thread ends the
        // program.
        ASSERT_EQ(one.exitStatus, 0) << one.describe();
        ASSERT_EQ(two.exitStatus, 0) << two.describe();
        EXPECT_TRUE(StoredBool(config, "Recursive")) << one.describe();
        EXPECT_TRUE(StoredBool(config, "CrApplyDate")) << two.describe();
    }
}

TEST(PreferencesUnderFaults, ACorruptFileIsMovedAsideAndReported)
{
    TempDir dir;
    std::string a = dir.makeFile("a", "a");
    std::string config = getenv("XDG_CONFIG_HOME");
    std::string file = PrefsFile(config);
    fs::create_directories(fs::path(file).parent_path());
    std::ofstream(file) << "<plist><dict><key>Recursive</key>";  // cut short
    struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};  // not already "now"
    utimensat(AT_FDCWD, a.c_str(), old, 0);
    HostRun run = TouchWithScript(dir, R"({"press": "ok"})", a);
    ASSERT_EQ(run.exitStatus, 0) << run.describe();
    EXPECT_NE(run.out.find("HorlixPlatform: preferences: " + file + " is not a property list; moved it to " + file +
                           ".corrupt"),
              std::string::npos)
        << run.out;
    // Moved, not rewritten: the cut-off text is still there byte for byte.
    EXPECT_EQ(ReadWhole(file + ".corrupt"), "<plist><dict><key>Recursive</key>");
    EXPECT_EQ(run.events("update").size(), 1u) << "the touch happens" << run.describe();
    EXPECT_TRUE(run.events("alert").empty()) << run.describe();
}

TEST(PreferencesUnderFaults, AFolderThatCannotBeWrittenStillTouchesAndSaysSo)
{
    TempDir dir;
    std::string a = dir.makeFile("a", "a");
    std::string config = getenv("XDG_CONFIG_HOME");
    std::string folder = config + "/horlix/preferences";
    fs::create_directories(folder);
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    int flags = 0;
    // The immutable flag stops new files even for root, whom mode bits do not hold back. The flags
    // are read before one bit is added, and a failure of any step skips the test.
    if (fd < 0 || ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0 ||
        ioctl(fd, FS_IOC_SETFLAGS, (flags |= FS_IMMUTABLE_FL, &flags)) != 0) {
        // Kept before close, which may change errno.
        int error = errno;
        if (fd >= 0)
            close(fd);
        GTEST_SKIP() << "cannot make the folder immutable here: " << strerror(error);
    }
    struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    utimensat(AT_FDCWD, a.c_str(), old, 0);
    HostRun run = TouchWithScript(dir, R"({"click": {"id": 30}}, {"press": "ok"})", a);
    // Cleared before the first ASSERT, which may leave the test, as nothing in an immutable folder
    // can be deleted.
    flags &= ~FS_IMMUTABLE_FL;
    ioctl(fd, FS_IOC_SETFLAGS, &flags);
    close(fd);
    ASSERT_EQ(run.exitStatus, 0) << run.describe();
    EXPECT_NE(run.out.find("HorlixPlatform: preferences: cannot save " + PrefsFile(config)), std::string::npos)
        << run.out;
    ASSERT_EQ(run.events("update").size(), 1u) << run.describe();
    // mtime is in nanoseconds: 10^9 s is 10^18 ns, which needs the 64-bit type.
    EXPECT_GT(StateOf(a).mtime, int64_t(1000000000) * 1000000000) << "the touch happens";
    EXPECT_FALSE(fs::exists(PrefsFile(config)));
}
