// Undo and preview, driven through horlix-host on real files: a touch then --undo, a touch
// killed at random points then --undo, and --dry-run against the real run that follows.
#include "e2e/HostRunner.h"

#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

using hxtest::BuiltBundle;
using hxtest::HostRun;
using hxtest::RunHost;
using hxtest::TempDir;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// A script giving both dates a specified day (2003-01-<day> 04:05:06), recursive or not; from
// the default choices, which each test's own preferences folder keeps. Each part of a clock
// field is clicked before it is typed, whatever order the locale shows them in.
std::string touchScript(const TempDir &dir, int day, bool recursive)
{
    json actions = json::array({{{"click", {{"id", 10}}}}, {{"click", {{"id", 11}, {"part", 2}}}},
                                {{"click", {{"id", 21}, {"part", 2}}}}});
    const std::string parts[2][3] = {{"2003", "01", (day < 10 ? "0" : "") + std::to_string(day)}, {"04", "05", "06"}};
    for (int field : {12, 13, 22, 23}) {
        for (int part = 1; part <= 3; ++part) {
            actions.push_back({{"click", {{"id", field}, {"part", part}}}});
            actions.push_back({{"type", {{"id", field}, {"text", parts[field % 10 == 3][part - 1]}}}});
        }
    }
    if (recursive)
        actions.push_back({{"click", {{"id", 30}}}});
    actions.push_back({{"press", "ok"}});
    std::string path = dir / ("script-" + std::to_string(day) + (recursive ? "r" : "") + ".json");
    std::ofstream(path) << json{{"signature", "Toch"}, {"actions", actions}}.dump();
    return path;
}

// Each test's preferences and journals in folders of its own, whatever ran before it.
class UndoFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_ = {getenv("XDG_CONFIG_HOME") ? getenv("XDG_CONFIG_HOME") : "",
                  getenv("XDG_STATE_HOME") ? getenv("XDG_STATE_HOME") : ""};
        setenv("XDG_CONFIG_HOME", state.makeDir("config").c_str(), 1);
        setenv("XDG_STATE_HOME", state.makeDir("state").c_str(), 1);
        setenv("TZ", "UTC", 1);
    }
    void TearDown() override
    {
        setenv("XDG_CONFIG_HOME", saved_.first.c_str(), 1);
        setenv("XDG_STATE_HOME", saved_.second.c_str(), 1);
    }
    // The dialog starts from its defaults: the script's clicks assume them, and a run that has
    // saved its choices would start from those.
    void freshChoices()
    {
        setenv("XDG_CONFIG_HOME", state.makeDir("config" + std::to_string(++runs_)).c_str(), 1);
    }
    HostRun touch(const std::vector<std::string> &paths, int day, bool recursive, bool dryRun = false)
    {
        freshChoices();
        std::vector<std::string> args = {"--plugins", BuiltBundle(), "--choose", "Touch", "--choose", "Touch...",
                                          "--script", touchScript(state, day, recursive)};
        if (dryRun)
            args.push_back("--dry-run");
        args.push_back("--");
        args.insert(args.end(), paths.begin(), paths.end());
        return RunHost(args);
    }
    std::string journalFolder() const { return state / "state/horlix"; }
    std::vector<std::string> journals() const
    {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto &e : fs::directory_iterator(journalFolder(), ec))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    TempDir state;  // preferences, journals, scripts
    TempDir files;  // the items touched

private:
    std::pair<std::string, std::string> saved_;
    int runs_ = 0;
};

struct Stamp {
    bool exists = false;
    struct statx st {};
    std::map<std::string, std::string> attrs;  // the item's own, and for a link its folder's
};

std::map<std::string, std::string> attributesOf(const std::string &path)
{
    std::map<std::string, std::string> out;
    char names[4096];
    ssize_t n = llistxattr(path.c_str(), names, sizeof names);
    for (ssize_t at = 0; n > 0 && at < n; at += static_cast<ssize_t>(strlen(names + at)) + 1) {
        char value[256];
        ssize_t len = lgetxattr(path.c_str(), names + at, value, sizeof value);
        out[names + at] = len >= 0 ? std::string(value, static_cast<size_t>(len)) : "<unreadable>";
    }
    return out;
}

Stamp stampOf(const std::string &path)
{
    Stamp s;
    s.exists = statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &s.st) == 0;
    if (!s.exists)
        return s;
    s.attrs = attributesOf(path);
    if (S_ISLNK(s.st.stx_mode)) {
        for (auto &[k, v] : attributesOf(fs::path(path).parent_path().string()))
            s.attrs["folder:" + k] = v;
    }
    return s;
}

std::string timeText(const struct statx_timestamp &t)
{
    return std::to_string(t.tv_sec) + "." + std::to_string(t.tv_nsec);
}

// The dates a touch and its undo are about, and the creation attribute, as text to compare.
std::string datesOf(const Stamp &s)
{
    if (!s.exists)
        return "<absent>";
    std::string text = "m=" + timeText(s.st.stx_mtime) + " a=" + timeText(s.st.stx_atime) +
                       " b=" + timeText(s.st.stx_btime) + " ino=" + std::to_string(s.st.stx_ino);
    for (auto &[k, v] : s.attrs) {
        text += " " + k + "=";
        for (unsigned char c : v) {
            char hex[3];
            snprintf(hex, sizeof hex, "%02x", c);
            text += hex;
        }
    }
    return text;
}

// Every field statx gives, for a preview that must change nothing at all.
std::string everythingOf(const Stamp &s)
{
    if (!s.exists)
        return "<absent>";
    const struct statx &t = s.st;
    std::ostringstream o;
    o << datesOf(s) << " c=" << timeText(t.stx_ctime) << " mode=" << t.stx_mode << " nlink=" << t.stx_nlink
      << " uid=" << t.stx_uid << " gid=" << t.stx_gid << " size=" << t.stx_size << " blocks=" << t.stx_blocks
      << " attr=" << t.stx_attributes;
    return o.str();
}

void setTimes(const std::string &path, time_t sec, long nsec)
{
    struct timespec ts[2] = {{sec, nsec + 1}, {sec, nsec}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), ts, AT_SYMLINK_NOFOLLOW)) << path;
}

// The creation date as the platform keeps it once set: version 1, seconds since 1970 LE.
void storeCreation(const std::string &path, int64_t seconds)
{
    std::string v(1, '\x01');
    for (int i = 0; i < 8; ++i)
        v += static_cast<char>((static_cast<uint64_t>(seconds) >> (8 * i)) & 0xFF);
    ASSERT_EQ(0, lsetxattr(path.c_str(), "user.horlix.creationdate", v.data(), v.size(), 0)) << path;
}

std::set<std::string> pathsOf(const std::vector<json> &events, const char *field)
{
    std::set<std::string> out;
    for (const json &e : events) {
        if (e[field].is_array()) {
            for (const json &p : e[field])
                out.insert(p.get<std::string>());
        } else {
            out.insert(e[field].get<std::string>());
        }
    }
    return out;
}

const time_t kDay5 = 1041739506;  // 2003-01-05 04:05:06 UTC

// ---- touch, then undo -----------------------------------------------------------------------

TEST_F(UndoFixture, UndoRestoresEveryDateOrSaysWhyNot)
{
    enum class Then { Nothing, ChangeDates, Replace, Delete, ReachThroughLink };
    struct Row {
        const char *name;
        const char *kind;  // file, folder, link
        bool readOnly;
        bool creationStored;  // a creation date of ours was kept before the touch
        Then then;
        const char *reason;  // the undo's outcome: "restored" or the reason it gives
    };
    std::vector<Row> rows = {
        {"file", "file", false, false, Then::Nothing, "restored"},
        {"file with a creation date kept", "file", false, true, Then::Nothing, "restored"},
        {"folder", "folder", false, false, Then::Nothing, "restored"},
        {"link", "link", false, false, Then::Nothing, "restored"},
        {"read-only file", "file", true, false, Then::Nothing, "restored"},
        {"changed after the touch", "file", false, false, Then::ChangeDates, "changed-since"},
        {"replaced", "file", false, false, Then::Replace, "replaced"},
        {"deleted", "file", false, false, Then::Delete, "gone"},
        {"reached through a link now", "file", false, false, Then::ReachThroughLink, "replaced"},
    };
    if (geteuid() != 0) {
        // Only root may write a read-only file's dates: for its owner the touch stops there.
        std::cout << "leaving out the read-only file: needs root, as CI runs\n";
        rows.erase(std::remove_if(rows.begin(), rows.end(), [](const Row &r) { return r.readOnly; }), rows.end());
    }
    std::vector<std::string> paths;
    for (size_t i = 0; i < std::size(rows); ++i) {
        const Row &r = rows[i];
        // Each item in a folder of its own, so that a link's creation date (kept by its folder)
        // and a folder moved for one row touch no other row.
        std::string dir = files.makeDir("row" + std::to_string(i));
        std::string path = dir + "/item";
        if (std::string(r.kind) == "folder")
            fs::create_directory(path);
        else if (std::string(r.kind) == "link")
            fs::create_symlink("somewhere", path);
        else
            files.makeFile("row" + std::to_string(i) + "/item", "x");
        if (r.creationStored)
            storeCreation(path, 900000000);
        setTimes(path, 1500000000 + static_cast<time_t>(i), 123456789);
        if (r.readOnly) {
            ASSERT_EQ(0, chmod(path.c_str(), 0444));
        }
        paths.push_back(path);
    }
    std::vector<Stamp> before;
    for (const std::string &p : paths)
        before.push_back(stampOf(p));

    HostRun touched = touch(paths, 5, false);
    ASSERT_EQ(0, touched.exitStatus) << touched.describe();
    ASSERT_EQ(1u, touched.events("journal").size()) << touched.describe();
    EXPECT_EQ(static_cast<int>(std::size(rows)), touched.events("journal")[0]["items"]) << touched.describe();
    std::vector<Stamp> after;
    for (size_t i = 0; i < paths.size(); ++i) {
        after.push_back(stampOf(paths[i]));
        ASSERT_EQ(kDay5, after[i].st.stx_mtime.tv_sec) << rows[i].name << ": the touch did not write\n"
                                                       << touched.describe();
    }

    std::vector<Stamp> expected = before;  // what each row must show after the undo
    for (size_t i = 0; i < paths.size(); ++i) {
        const std::string &p = paths[i];
        switch (rows[i].then) {
        case Then::Nothing: break;
        case Then::ChangeDates:
            setTimes(p, 1600000000, 5);
            expected[i] = stampOf(p);
            break;
        case Then::Replace:
            ASSERT_EQ(0, unlink(p.c_str()));
            files.makeFile("row" + std::to_string(i) + "/item", "new");
            setTimes(p, kDay5, 0);  // the dates written, on another object
            expected[i] = stampOf(p);
            break;
        case Then::Delete:
            ASSERT_EQ(0, unlink(p.c_str()));
            expected[i] = Stamp{};
            break;
        case Then::ReachThroughLink: {
            std::string dir = fs::path(p).parent_path().string();
            ASSERT_EQ(0, rename(dir.c_str(), (dir + ".moved").c_str()));
            ASSERT_EQ(0, symlink((dir + ".moved").c_str(), dir.c_str()));
            expected[i] = after[i];  // the same object, with the dates written, left alone
            break;
        }
        }
    }

    HostRun undone = RunHost({"--undo"});
    ASSERT_EQ(0, undone.exitStatus) << undone.describe();
    std::map<std::string, std::string> reasons;
    for (const json &e : undone.events("undo-skipped"))
        reasons[e["path"]] = e["reason"];
    std::set<std::string> updated = pathsOf(undone.events("update"), "paths");
    for (size_t i = 0; i < paths.size(); ++i) {
        const Row &r = rows[i];
        std::string outcome = reasons.count(paths[i]) ? reasons[paths[i]] : "restored";
        EXPECT_EQ(r.reason, outcome) << r.name;
        EXPECT_EQ(outcome == "restored", updated.count(paths[i]) == 1) << r.name << ": update event";
        EXPECT_EQ(datesOf(expected[i]), datesOf(stampOf(paths[i]))) << r.name;
    }
    ASSERT_EQ(1u, undone.events("undo").size()) << undone.describe();
    long restoredRows = std::count_if(rows.begin(), rows.end(), [](const Row &r) { return r.reason == std::string("restored"); });
    EXPECT_EQ(restoredRows, undone.events("undo")[0]["restored"]) << undone.describe();
    EXPECT_EQ(static_cast<long>(rows.size()) - restoredRows, undone.events("undo")[0]["skipped"]) << undone.describe();
    EXPECT_NE(std::string::npos, undone.err.find("changed since")) << undone.err;
    EXPECT_TRUE(journals().empty()) << "an undone journal is removed";
}

TEST_F(UndoFixture, RepeatedUndoGoesBackOneCommandAtATime)
{
    std::string file = files.makeFile("f", "x");
    setTimes(file, 1400000000, 42);
    std::string original = datesOf(stampOf(file));
    ASSERT_EQ(0, touch({file}, 5, false).exitStatus);
    std::string first = datesOf(stampOf(file));
    ASSERT_EQ(0, touch({file}, 7, false).exitStatus);
    ASSERT_NE(first, datesOf(stampOf(file)));

    HostRun undo1 = RunHost({"--undo"});
    EXPECT_EQ(first, datesOf(stampOf(file))) << undo1.describe();
    HostRun undo2 = RunHost({"--undo"});
    EXPECT_EQ(original, datesOf(stampOf(file))) << undo2.describe();
    HostRun undo3 = RunHost({"--undo"});
    EXPECT_EQ(0, undo3.exitStatus);
    EXPECT_NE(std::string::npos, undo3.err.find("Nothing to undo.")) << undo3.err;
    EXPECT_EQ(original, datesOf(stampOf(file)));
}

TEST_F(UndoFixture, UndoEntryUndoesWhateverCommandOptionsTheEnvironmentAdds)
{
    // The file managers' "Undo Last Touch" runs --undo with the environment their other entries
    // get: a script, a command, a preview or paths there are for those entries.
    std::string file = files.makeFile("f", "x");
    setTimes(file, 1400000000, 42);
    std::string original = datesOf(stampOf(file));
    std::string script = touchScript(state, 5, false);
    struct Row {
        const char *name;
        std::string options;
    } rows[] = {
        {"a script", "--script\n" + script},
        {"a script and a command", "--command\n1000\n--script\n" + script + "\n"},
        {"a choice, a preview and a path", "--choose\nTouch\n--choose\nTouch...\n--dry-run\n" + file},
    };
    for (const Row &row : rows) {
        HostRun touched = touch({file}, 5, false);
        ASSERT_EQ(0, touched.exitStatus) << row.name << "\n" << touched.describe();
        ASSERT_NE(original, datesOf(stampOf(file))) << row.name;
        setenv("HORLIX_HOST_OPTIONS", row.options.c_str(), 1);
        HostRun undone = RunHost({"--undo"});
        unsetenv("HORLIX_HOST_OPTIONS");
        EXPECT_EQ(0, undone.exitStatus) << row.name << "\n" << undone.describe();
        ASSERT_EQ(1u, undone.events("undo").size()) << row.name << "\n" << undone.describe();
        EXPECT_EQ(1, undone.events("undo")[0]["restored"]) << row.name;
        EXPECT_EQ(original, datesOf(stampOf(file))) << row.name;
        EXPECT_TRUE(undone.events("handle-selection").empty()) << row.name << ": no command runs besides undo";
    }
    // Given on the command line itself, they are still refused with --undo.
    setenv("HORLIX_HOST_OPTIONS", ("--script\n" + script).c_str(), 1);
    HostRun refused = RunHost({"--undo", "--dry-run"});
    unsetenv("HORLIX_HOST_OPTIONS");
    EXPECT_EQ(2, refused.exitStatus) << refused.describe();
    EXPECT_NE(std::string::npos, refused.err.find("--undo takes no paths and no other command options")) << refused.err;
}

TEST_F(UndoFixture, AJournalCutOffBeforeItsFirstRecordUndoesNothingAndIsRemoved)
{
    // A host killed right after making its journal leaves it empty: undo takes it away, and the
    // command before it is the next to undo.
    std::string file = files.makeFile("f", "x");
    setTimes(file, 1400000000, 42);
    std::string original = datesOf(stampOf(file));
    ASSERT_EQ(0, touch({file}, 5, false).exitStatus);
    ASSERT_EQ(1u, journals().size());
    std::string empty = journalFolder() + "/touch-ffffffffffffffff-1.journal";
    int fd = open(empty.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    close(fd);

    HostRun first = RunHost({"--undo"});
    EXPECT_EQ(0, first.exitStatus) << first.describe();
    ASSERT_EQ(1u, first.events("undo").size()) << first.describe();
    EXPECT_EQ(0, first.events("undo")[0]["restored"]) << first.describe();
    EXPECT_NE(original, datesOf(stampOf(file)));
    EXPECT_EQ(1u, journals().size()) << "the empty journal is gone, the touch's is kept";
    HostRun second = RunHost({"--undo"});
    EXPECT_EQ(0, second.exitStatus) << second.describe();
    EXPECT_EQ(original, datesOf(stampOf(file))) << second.describe();
    EXPECT_TRUE(journals().empty());
}

TEST_F(UndoFixture, JournalsArePrivateBoundedAndNeverReachedThroughALink)
{
    std::string file = files.makeFile("f", "x");
    for (int day = 1; day <= 4; ++day) {
        freshChoices();
        HostRun run = RunHost({"--keep-journals", "2", "--plugins", BuiltBundle(), "--choose", "Touch", "--choose",
                               "Touch...", "--script", touchScript(state, day, false), file});
        ASSERT_EQ(0, run.exitStatus) << run.describe();
    }
    std::vector<std::string> names = journals();
    ASSERT_EQ(2u, names.size()) << "journals beyond the kept number are removed";
    struct stat st {};
    ASSERT_EQ(0, stat(journalFolder().c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 0777);
    for (const std::string &n : names) {
        ASSERT_EQ(0, stat((journalFolder() + "/" + n).c_str(), &st));
        EXPECT_EQ(0600u, st.st_mode & 0777) << n;
    }
    // The newest two are kept: undo brings back the third touch's dates.
    ASSERT_EQ(0, RunHost({"--undo"}).exitStatus);
    EXPECT_EQ(1041566706, stampOf(file).st.stx_mtime.tv_sec);  // 2003-01-03 04:05:06 UTC

    // A journal folder that is a link to elsewhere is not used: nothing is written without one.
    fs::remove_all(journalFolder());
    std::string elsewhere = state.makeDir("elsewhere");
    fs::create_symlink(elsewhere, journalFolder());
    struct statx was = stampOf(file).st;
    HostRun refused = touch({file}, 9, false);
    EXPECT_EQ(was.stx_mtime.tv_sec, stampOf(file).st.stx_mtime.tv_sec) << refused.describe();
    EXPECT_NE(std::string::npos, refused.err.find("undo journal")) << refused.err;
    EXPECT_TRUE(fs::is_empty(elsewhere));
}

// ---- a touch killed at random points --------------------------------------------------------

TEST_F(UndoFixture, KillAtRandomPointsLeavesAJournalThatUndoesEveryWrite)
{
    // Enough items that a kill lands inside the walk, few enough to stay quick.
    const int kFolders = 20, kFiles = 150;
    for (int f = 0; f < kFolders; ++f) {
        for (int i = 0; i < kFiles; ++i)
            files.makeFile("tree/d" + std::to_string(f) + "/f" + std::to_string(i), "");
    }
    std::vector<std::string> items;
    for (const auto &e : fs::recursive_directory_iterator(files / "tree"))
        items.push_back(e.path().string());
    items.push_back(files / "tree");
    unsigned seed = static_cast<unsigned>(time(nullptr));
    std::mt19937 random(seed);
    int killedMidWalk = 0;
    // How long after its journal appears a walk is killed, at most: halved after a kill that
    // came too late, doubled after one that came too early, so that kills land inside the walk
    // however fast this build and machine are.
    int spanUs = 60000;
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE("seed " + std::to_string(seed) + ", round " + std::to_string(round));
        for (size_t i = 0; i < items.size(); ++i)
            setTimes(items[i], 1300000000 + static_cast<time_t>(i), 1000 + static_cast<long>(round));
        std::map<std::string, std::string> original;
        for (const std::string &p : items)
            original[p] = datesOf(stampOf(p));

        std::string script = touchScript(state, 5 + round, true);
        freshChoices();
        const size_t journalsBefore = journals().size();
        pid_t pid = fork();
        if (pid == 0) {
            setpgid(0, 0);
            int null = open("/dev/null", O_RDWR);
            dup2(null, 1);
            dup2(null, 2);
            std::string host = hxtest::HostBinary(), bundle = BuiltBundle(), tree = files / "tree";
            execl(host.c_str(), host.c_str(), "--plugins", bundle.c_str(), "--choose", "Touch", "--choose",
                  "Touch...", "--script", script.c_str(), tree.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        setpgid(pid, pid);
        int status = 0;
        bool ended = false;
        auto startLimit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (journals().size() <= journalsBefore && std::chrono::steady_clock::now() < startLimit &&
               !(ended = waitpid(pid, &status, WNOHANG) == pid))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_FALSE(ended) << "the host ended before its journal appeared, status " << status;
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, spanUs)(random)));
        kill(-pid, SIGKILL);
        waitpid(pid, &status, 0);
        // The plug-in's process ends with its host, a moment later: until then it holds its journal.
        auto journalHeld = [&] {
            for (const std::string &n : journals()) {
                int fd = open((journalFolder() + "/" + n).c_str(), O_RDONLY | O_CLOEXEC);
                bool held = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0;
                if (fd >= 0)
                    close(fd);
                if (held)
                    return true;
            }
            return false;
        };
        for (int i = 0; i < 1000 && journalHeld(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));

        size_t written = 0;
        for (const std::string &p : items)
            written += datesOf(stampOf(p)) != original[p];
        killedMidWalk += written > 0 && written < items.size();
        if (written == items.size())
            spanUs = std::max(spanUs / 2, 1000);
        else if (written == 0)
            spanUs = std::min(spanUs * 2, 2000000);
        HostRun undone = RunHost({"--undo"});
        ASSERT_EQ(0, undone.exitStatus) << undone.describe();
        for (const std::string &p : items)
            ASSERT_EQ(original[p], datesOf(stampOf(p))) << p << " (" << written << " items had been written)\n"
                                                        << undone.describe();
    }
    // Not a check of the journal (every round checks that), but of the test: it must have cut
    // some walks short, else it proved nothing.
    EXPECT_GT(killedMidWalk, 0) << "no kill landed inside the walk";
}

// ---- preview -------------------------------------------------------------------------------

TEST_F(UndoFixture, PreviewChangesNothingAndListsExactlyWhatTheRunChanges)
{
    // Mixed cases: nested folders, a link, a hard link (one object, two names), an item already
    // carrying the dates (a touch skips it), a file selected twice (on its own and in its folder),
    // a read-only file, and a folder without read and search rights for its owner.
    std::string top = files.makeDir("top");
    files.makeFile("top/a/one", "1");
    files.makeFile("top/a/b/two", "2");
    files.makeFile("top/already", "");
    fs::create_symlink("a/one", files / "top/link");
    ASSERT_EQ(0, link((files / "top/a/one").c_str(), (files / "top/hard").c_str()));
    // Only root may write a read-only file's dates, or read a closed folder's: for their owner
    // the touch stops there.
    const bool root = geteuid() == 0;
    if (root) {
        std::string readOnly = files.makeFile("top/readonly", "r");
        ASSERT_EQ(0, chmod(readOnly.c_str(), 0444));
        files.makeFile("top/closed/inside", "");
    } else {
        std::cout << "leaving out the read-only file and the closed folder: needs root, as CI runs\n";
    }
    std::vector<std::string> all;
    for (const auto &e : fs::recursive_directory_iterator(top))
        all.push_back(e.path().string());
    all.push_back(top);
    for (size_t i = 0; i < all.size(); ++i)
        setTimes(all[i], 1200000000 + static_cast<time_t>(i), 777);
    setTimes(files / "top/already", kDay5, 0);
    storeCreation(files / "top/already", kDay5);
    if (root) {
        ASSERT_EQ(0, chmod((files / "top/closed").c_str(), 0200));
    }
    std::vector<std::string> selection = {top, files / "top/a/one"};

    std::map<std::string, std::string> was;
    for (const std::string &p : all)
        was[p] = everythingOf(stampOf(p));
    HostRun preview = touch(selection, 5, true, true);
    ASSERT_EQ(0, preview.exitStatus) << preview.describe();
    for (const std::string &p : all)
        EXPECT_EQ(was[p], everythingOf(stampOf(p))) << p << ": the preview changed it";
    EXPECT_TRUE(journals().empty()) << "a preview writes no journal";
    std::vector<json> items = preview.events("preview-item");
    std::set<std::string> listed = pathsOf(items, "path");
    EXPECT_EQ(items.size(), listed.size()) << "each item once";
    ASSERT_EQ(1u, preview.events("preview").size());
    EXPECT_EQ(items.size(), preview.events("preview")[0]["items"].get<size_t>());
    EXPECT_NE(std::string::npos, preview.err.find("Preview: " + std::to_string(items.size()) + " items would change."))
        << preview.err;
    ASSERT_EQ(1u, preview.events("result").size());
    EXPECT_TRUE(preview.events("result")[0].value("preview", false)) << preview.describe();
    EXPECT_FALSE(preview.events("result")[0].contains("text")) << "a preview changed nothing to tell of";
    EXPECT_EQ(std::string::npos, preview.err.find("changed the dates")) << preview.err;

    // The preview saved the dialog's choices, as a run does; the real run starts from the same
    // choices as the preview did (touch gives each run fresh ones).
    HostRun real = touch(selection, 5, true);
    ASSERT_EQ(0, real.exitStatus) << real.describe();
    if (root) {
        ASSERT_EQ(0, chmod((files / "top/closed").c_str(), 0700));
    }
    // Objects, not names: a hard link's two names are one object, listed once, under the name the
    // walk met first (the run may write it under both names, the second time with the same dates).
    std::set<uint64_t> changed, listedObjects;
    for (const std::string &p : all) {
        if (was[p] != everythingOf(stampOf(p)))
            changed.insert(stampOf(p).st.stx_ino);
    }
    for (const std::string &p : listed)
        listedObjects.insert(stampOf(p).st.stx_ino);
    std::set<uint64_t> updatedObjects;
    for (const std::string &p : pathsOf(real.events("update"), "paths"))
        updatedObjects.insert(stampOf(p).st.stx_ino);
    EXPECT_EQ(changed, listedObjects);
    EXPECT_EQ(updatedObjects, listedObjects);
    for (const std::string &p : listed)
        EXPECT_TRUE(pathsOf(real.events("update"), "paths").count(p)) << p << ": listed, but the run did not write it";
    EXPECT_FALSE(listed.count(files / "top/already")) << "an item already carrying the dates is skipped";
    if (root) {
        EXPECT_TRUE(listed.count(files / "top/closed")) << "a closed folder's own dates are written";
    }
    for (const json &e : items)
        EXPECT_EQ("2003-01-05T04:05:06Z", e["after"]["modification"]) << e.dump();
}

}  // namespace
