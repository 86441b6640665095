// What a newcomer meets first: the README's examples, tools/run.sh, the host run straight from
// the build tree, --version, and the exit statuses --help and the README list.
#include "e2e/HostRunner.h"

#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

using hxtest::BuiltBundle;
using hxtest::HostRun;
using hxtest::RunHost;
using hxtest::TempDir;

namespace {

// A file that cannot be opened gives an empty string, just as an empty file does, so a wrong path
// shows up in the tests as text not found and not as an error here.
std::string readFile(const std::string &path)
{
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The result is one shell word whatever s holds, line breaks and dollar signs included. A single
// quote cannot be escaped inside single quotes, so each one closes the quoting, adds an escaped
// quote and opens it again: it's becomes 'it'\''s'.
std::string shellQuoted(const std::string &s)
{
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// How a shell script ended and what it printed. A status of -1 means that no exit status was
// obtained.
struct ShellRun {
    int status = -1;
    std::string out, err;
};

// Runs a bash script in cwd with standard input from /dev/null, without a display, with the
// build tree of this suite as tools/*.sh's build folder.
ShellRun runShell(const std::string &script, const std::string &cwd)
{
    TempDir scratch;
    // The redirections and the environment belong to the command after &&; if cd fails, nothing
    // runs, both output files stay unwritten and read as empty, and the status is cd's. The script
    // is quoted as a single argument of bash -c, so a block of several lines arrives intact, and
    // -e ends it at its first failing command. A script that outlasts the 600 seconds is ended by
    // timeout, which then exits with 124.
    std::string command = "cd " + shellQuoted(cwd) + " && env -u DISPLAY -u WAYLAND_DISPLAY -u HORLIX_PLUGIN_PATH HORLIX_BUILD=" +
                          shellQuoted(HORLIX_BUILD_DIR) + " HORLIX_JOBS=2 timeout 600 bash -e -c " + shellQuoted(script) +
                          " </dev/null >" + shellQuoted(scratch / "out") + " 2>" + shellQuoted(scratch / "err");
    ShellRun r;
    int status = std::system(command.c_str());
    // std::system returns a wait status, not an exit status: an exit with 3 comes back encoded and
    // has to be unpacked. Its own failure value of -1 does not count as exited either, so it stays
    // -1.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = readFile(scratch / "out");
    r.err = readFile(scratch / "err");
    return r;
}

// Only a prefix at the very start of a line counts: rfind with position 0 looks nowhere else, so a
// line that mentions the prefix further on is left out.
std::vector<std::string> linesStartingWith(const std::string &text, const std::string &prefix)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(prefix, 0) == 0)
            out.push_back(line);
    return out;
}

// The first ```sh block of the README after the line holding marker.
std::string readmeBlockAfter(const std::string &marker)
{
    std::string readme = readFile(std::string(HORLIX_SOURCE_DIR) + "/README.md");
    size_t at = readme.find(marker);
    if (at == std::string::npos)
        return "";
    size_t open = readme.find("```sh\n", at);
    // The 6 is the length of the opening fence with its line break. When no opening fence is
    // found, close takes the same npos, so the one test below covers both cases; adding 6 to npos
    // would wrap round and search from near the start of the README.
    size_t close = open == std::string::npos ? open : readme.find("```", open + 6);
    if (close == std::string::npos)
        return "";
    return readme.substr(open + 6, close - open - 6);
}

// A folder whose tools/ is this checkout's, as the checkout's root is to a newcomer.
std::string checkoutLike(const TempDir &dir)
{
    // A link and not a copy, so the scripts that run are the checkout's present ones while the
    // working folder is the test's own. The check on symlink is an EXPECT because a function that
    // returns a value cannot use ASSERT.
    std::string tools = dir / "tools";
    EXPECT_EQ(0, symlink((std::string(HORLIX_SOURCE_DIR) + "/tools").c_str(), tools.c_str()));
    return dir.path();
}

}  // namespace

TEST(Newcomer, ReadmeExamplesRunAsWritten)
{
    struct Row {
        const char *marker;    // the README's line before the block
        const char *expected;  // what the run reports
    } rows[] = {
        {"Interactively in a terminal, on two sample items:", "\"event\":\"menu\""},
        {"Touch two files' modification dates to now, without a person:", "\"event\":\"update\""},
    };
    // Each block runs in a folder of its own, so the sample files one example makes are not there
    // for the next. The text expected is looked for in standard error, where these runs print
    // their events.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.marker);
        std::string block = readmeBlockAfter(row.marker);
        ASSERT_FALSE(block.empty()) << "no sh block after the marker";
        TempDir dir;
        ShellRun r = runShell(block, checkoutLike(dir));
        EXPECT_EQ(0, r.status) << block << "\n--- stderr\n" << r.err;
        EXPECT_NE(std::string::npos, r.err.find("\"event\":\"plugin-loaded\"")) << r.err;
        EXPECT_NE(std::string::npos, r.err.find(row.expected)) << r.err;
    }
}

TEST(Newcomer, RunScriptBuildsQuietlyWithOneLine)
{
    TempDir dir;
    std::string file = dir.makeFile("a.txt", "a");
    ShellRun r = runShell("tools/run.sh --menu-only " + shellQuoted(file), checkoutLike(dir));
    ASSERT_EQ(0, r.status) << r.err;
    // The script's own messages are told apart from the build's by how their lines begin: exactly
    // one may start with the horlix prefix, and it has to speak of building. Lines that start with
    // a bracket or two dashes are the style of build progress and of CMake's status output.
    std::vector<std::string> own = linesStartingWith(r.err, "horlix:");
    ASSERT_EQ(1u, own.size()) << r.err;
    EXPECT_NE(std::string::npos, own[0].find("building")) << own[0];
    EXPECT_TRUE(linesStartingWith(r.err, "[").empty()) << "the build's own output shows:\n" << r.err;
    EXPECT_TRUE(linesStartingWith(r.err, "-- ").empty()) << "the configure step's output shows:\n" << r.err;
    EXPECT_NE(std::string::npos, r.err.find("\"event\":\"menu\"")) << r.err;

    // Built again, the tree up to date: the bundle's files are left as they are, for the hosts
    // that other tests run from the same tree meanwhile.
    auto filesOf = [](const std::string &folder) {
        std::map<std::string, std::string> files;
        for (const auto &e : std::filesystem::recursive_directory_iterator(folder)) {
            struct stat st {};
            // The inode and the modification time together show both ways of writing a file:
            // writing in place changes the time, and renaming a new file over the old one changes
            // the inode even if the time was copied. Folders are left out, and lstat describes a
            // link itself and not its target.
            if (lstat(e.path().c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
                files[e.path().string()] = std::to_string(st.st_ino) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
                                           std::to_string(st.st_mtim.tv_nsec);
        }
        return files;
    };
    std::map<std::string, std::string> before = filesOf(BuiltBundle());
    // Not even for a moment: a copy of the bundle made meanwhile would trip over a passing file.
    int queue = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(queue, 0);
    // An inotify watch covers one folder and not those below it, so each subfolder gets its own.
    // Events carry only the watch's number, which this map turns back into a path for the message.
    std::map<int, std::string> watched;
    for (const auto &e : std::filesystem::recursive_directory_iterator(BuiltBundle()))
        if (e.is_directory())
            watched[inotify_add_watch(queue, e.path().c_str(), IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_CLOSE_WRITE)] =
                e.path().string();
    ShellRun again = runShell("tools/run.sh --menu-only " + shellQuoted(file), dir.path());
    ASSERT_EQ(0, again.status) << again.err;
    // The buffer is read through inotify_event pointers, so it needs that type's alignment, which
    // a plain char array does not promise.
    alignas(struct inotify_event) char events[8192];
    // The queue does not block, so when nothing was written read returns -1 at once and the loop
    // below does not run. One event is enough to fail the test.
    ssize_t got = read(queue, events, sizeof events);
    for (ssize_t at = 0; at < got;) {
        const auto *e = reinterpret_cast<const struct inotify_event *>(events + at);
        ADD_FAILURE() << "the up-to-date build wrote in the bundle: " << watched[e->wd] << "/" << (e->len ? e->name : "")
                      << " (mask " << std::hex << e->mask << std::dec << ")";
        // Records vary in length: a fixed header, then len bytes of name with padding. Stepping by
        // the header alone would land inside the name.
        at += static_cast<ssize_t>(sizeof(struct inotify_event) + e->len);
    }
    close(queue);
    std::map<std::string, std::string> after = filesOf(BuiltBundle());
    // A file that is gone fails here too: after[path] then makes an empty entry, which differs
    // from the recorded one. That entry also evens out the count, so the size check that follows
    // is there for files that were added.
    for (const auto &[path, was] : before)
        EXPECT_EQ(was, after[path]) << path << " was written again";
    EXPECT_EQ(before.size(), after.size());
}

TEST(Newcomer, HostInTheBuildTreeUsesTheBundleBuiltBesideIt)
{
    TempDir dir;
    std::string file = dir.makeFile("a.txt", "a");
    // Neither the variable nor a --plugins option names a bundle, so the host has to find one by
    // itself.
    unsetenv("HORLIX_PLUGIN_PATH");
    HostRun run = RunHost({"--menu-only", file});
    ASSERT_EQ(0, run.exitStatus) << run.describe();
    ASSERT_EQ(1u, run.events("plugin-loaded").size()) << run.describe();
    EXPECT_EQ(BuiltBundle(), run.events("plugin-loaded")[0]["bundle"]);
}

TEST(Newcomer, VersionIsTheBundlesVersion)
{
    HostRun run = RunHost({"--version"}, false);
    ASSERT_EQ(0, run.exitStatus) << run.describe();
    std::string plist = readFile(BuiltBundle() + "/Contents/Info.plist");
    std::smatch m;
    // The whitespace allowed between key and string covers the line break and indentation of a
    // property list. The group stops at the next angle bracket, so m[1] is the bare version.
    ASSERT_TRUE(std::regex_search(plist, m, std::regex("<key>CFBundleShortVersionString</key>\\s*<string>([^<]+)</string>")));
    // The whole output is compared, so any further line on standard output fails the test: for
    // version 1.2 it must be exactly "horlix-host 1.2" and a line break.
    EXPECT_EQ("horlix-host " + m[1].str() + "\n", run.out);
}

TEST(Newcomer, EveryExitStatusIsListedInHelpAndReadme)
{
    HostRun help = RunHost({"--help"}, false);
    ASSERT_EQ(0, help.exitStatus);
    std::string readme = readFile(std::string(HORLIX_SOURCE_DIR) + "/README.md");
    // One row per cause: a run that brings it about, and the words both lists give it.
    TempDir dir;
    std::string file = dir.makeFile("a.txt", "a");
    // An object that is never closed, so the file can be read but does not parse.
    std::string badScript = dir.makeFile("bad.json", "{");
    // The folder "missing" is not created, so the report's file cannot be created in it.
    std::string noFolder = dir / "missing/report.jsonl";
    struct Row {
        int status;
        std::vector<std::string> args;
        const char *cause;
    } rows[] = {
        {0, {"--plugins", BuiltBundle(), "--menu-only", file}, "the menu cycle ran"},
        {2, {"--no-such-option"}, "bad options"},
        {3, {"--plugins", dir / "none.plugin", "--menu-only", file}, "no plug-in could be loaded"},
        {4, {"--plugins", BuiltBundle(), "--menu-only", dir / "nothing"}, "a path names nothing"},
        {5, {"--plugins", BuiltBundle(), "--script", badScript, file}, "the script cannot be read or does not parse"},
        {6, {"--report", noFolder, "--plugins", BuiltBundle(), file}, "the report cannot be written"},
        {6, {"--driver", "terminal", "--plugins", BuiltBundle(), file}, "no terminal for"},
        {6, {"--driver", "desktop", "--plugins", BuiltBundle(), file}, "no display for"},
    };
    // Undo's own causes, from a journal folder of the test's: a journal its touch still holds
    // locked, and one that is not a journal.
    std::string state = dir.makeDir("state");
    std::string journal = dir.makeFile("state/horlix/touch-0000000000000001-1.journal", "not a journal");
    // chmod sets these modes exactly, whatever umask the tests run under.
    chmod((dir / "state/horlix").c_str(), 0700);
    chmod(journal.c_str(), 0600);
    const char *oldState = getenv("XDG_STATE_HOME");
    // The value is copied because setenv may invalidate the pointer getenv returned. After that,
    // oldState only tells whether the variable was set at all.
    std::string keptState = oldState ? oldState : "";
    setenv("XDG_STATE_HOME", state.c_str(), 1);
    // The same file serves both causes, so the order matters. An flock lock belongs to this open
    // file description and conflicts with one taken through another open, so the first undo meets
    // a held journal. Closing the descriptor releases the lock, and the second undo gets as far as
    // the contents.
    int locked = open(journal.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(0, flock(locked, LOCK_EX));
    HostRun busy = RunHost({"--undo"}, false);
    close(locked);
    HostRun unreadable = RunHost({"--undo"}, false);
    // Restored before the table's runs, so they do not see the journal folder made for undo.
    oldState ? setenv("XDG_STATE_HOME", keptState.c_str(), 1) : unsetenv("XDG_STATE_HOME");
    struct Ran {
        int status;
        HostRun run;
        const char *cause;
    };
    std::vector<Ran> runs;
    for (const Row &row : rows)
        runs.push_back({row.status, RunHost(row.args, false), row.cause});
    runs.push_back({6, busy, "the last touch still runs"});
    runs.push_back({6, unreadable, "its journal cannot be read"});
    for (const Ran &row : runs) {
        const HostRun &run = row.run;
        SCOPED_TRACE(row.cause);
        EXPECT_EQ(row.status, run.exitStatus) << run.describe();
        std::string status = std::to_string(row.status);
        size_t inHelp = help.out.find("\n  " + status + "  ");
        ASSERT_NE(std::string::npos, inHelp) << help.out;
        // The cause is on the status's line or the ones that continue it.
        size_t nextStatus = help.out.find_first_of("0123456789", help.out.find('\n', inHelp + 1));
        // The slice runs from the status to the next digit after its line, so continuation lines
        // count as long as they hold no digit themselves. For the last status nextStatus may be
        // npos; the length is then too large and substr cuts it at the end of the text.
        EXPECT_NE(std::string::npos, help.out.substr(inHelp, nextStatus - inHelp).find(row.cause)) << help.out;
        // The README lists the statuses as table rows. Several causes share status 6, and each of
        // them must stand in that one row.
        size_t inReadme = readme.find("| " + status + " | ");
        ASSERT_NE(std::string::npos, inReadme);
        std::string readmeRow = readme.substr(inReadme, readme.find('\n', inReadme) - inReadme);
        EXPECT_NE(std::string::npos, readmeRow.find(row.cause)) << readmeRow;
    }
}
