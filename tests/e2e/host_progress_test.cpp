// A command's progress and result in the report of a scripted run: progress events at most ten a
// second while the walk runs, then one result event with the count the update events make.
#include "e2e/HostRunner.h"
#include "e2e/PacedReport.h"
#include "e2e/ProgressFixture.h"

#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>

using hxtest::BuiltBundle;
using hxtest::HostRun;
using hxtest::RunHost;
using hxtest::TempDir;
using nlohmann::json;

namespace {

// Preferences of the test's own for the runs it makes (a binary run whole shares one HOME).
class OwnPreferences {
public:
    // The host inherits the variable from this process, so the object must live as long as the
    // runs that should use its folder. Declared after the TempDir, it is destroyed before it.
    explicit OwnPreferences(const TempDir &dir) { setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1); }
    // The variable goes back to the process home's own folder, not to whatever value it held
    // before the constructor.
    ~OwnPreferences() { setenv("XDG_CONFIG_HOME", (hxtest::ProcessHome() + "/.config").c_str(), 1); }
};

// A file that cannot be opened reads as empty.
std::string readFile(const std::string &path)
{
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The host in the background with its report on a paced FIFO; its exit status.
int runPaced(const std::vector<std::string> &args, hxtest::PacedReport &report)
{
    // The strings live in this vector and cargv below only points into them, so argv must not
    // change once the pointers are taken. The first entry is both the program's path and its
    // argv[0].
    std::vector<std::string> argv = {hxtest::HostBinary()};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_t pid = fork();
    if (pid == 0) {
        // All three standard streams go to /dev/null, which leaves the FIFO as the one place where
        // the run's events can be seen.
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        // A new session has no controlling terminal, so the host cannot reach the one the tests
        // were started from through /dev/tty.
        setsid();
        unsetenv("DISPLAY");
        std::vector<char *> cargv;
        for (std::string &a : argv)
            cargv.push_back(a.data());
        cargv.push_back(nullptr);
        execv(cargv[0], cargv.data());
        // Reached only if execv failed. _exit skips the exit handlers and the stdio buffers copied
        // from the parent, which exit would run and flush a second time; 127 is the shell's status
        // for a command not found.
        _exit(127);
    }
    int status = 0;
    // The host has ended before the report is finished, so no line can still be on its way from it
    // when the caller reads the events.
    waitpid(pid, &status, 0);
    report.finish();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Reads the file's flags, changes the one bit and writes them all back, so other flags are kept.
// False means that the file could not be opened, the file system has no such flags or the process
// lacks the privilege; the caller then skips its row.
bool setImmutable(const std::string &path, bool on)
{
    int fd = open(path.c_str(), O_RDONLY);
    int flags = 0;
    bool ok = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ok && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    if (fd >= 0)
        close(fd);
    return ok;
}

}  // namespace

TEST(HostProgress, ProgressEventsAtMostTenASecondThenTheResult)
{
    TempDir dir;
    OwnPreferences prefs(dir);
    // 20 folders of 200 files make 4,000 files; with the 20 folders and the root that is 4,021
    // items, the number the result's text must show.
    hxtest::OldTree tree = hxtest::MakeOldTree(dir, 20, 200);
    std::string script = dir.makeFile("touch.json", hxtest::RecursiveTouchScript());
    // About 0.2 MB/s of report, some 1.5 s for the tree's 4,021 update lines.
    hxtest::PacedReport report(dir / "report.fifo", 4096, 20);
    ASSERT_TRUE(report.ok());
    int status = runPaced({"--plugins", BuiltBundle(), "--choose", "Touch", "--choose", "Touch...", "--script", script,
                           "--report", dir / "report.fifo", tree.root},
                          report);
    ASSERT_EQ(0, status) << report.text().substr(0, 2000);

    std::vector<json> progress = report.events("progress");
    std::vector<json> results = report.events("result");
    ASSERT_EQ(1u, results.size());
    const json &result = results[0];
    double seconds = result["seconds"].get<double>();
    EXPECT_GE(seconds, 0.5) << "the pacing did not hold the walk back";
    EXPECT_EQ(tree.items, static_cast<long>(report.events("update").size()));
    EXPECT_EQ(tree.items, result["items"].get<long>());
    EXPECT_EQ("done", result["outcome"]);
    EXPECT_EQ("Horlix changed the dates of 4,021 items", result["text"]);

    // At ten a second, the half second required above has room for about five events, so four
    // leaves a little slack.
    ASSERT_GE(progress.size(), 4u) << "a walk of " << seconds << " s reports its progress";
    // The extra one allows for an event at the very start: a walk of 1.5 seconds may report 16
    // times, not 15.
    EXPECT_LE(static_cast<double>(progress.size()), seconds * 10 + 1) << "more than ten a second";
    double last = 0;
    long lastItems = 0;
    for (size_t i = 0; i < progress.size(); ++i) {
        SCOPED_TRACE("progress event " + std::to_string(i) + ": " + progress[i].dump());
        double at = progress[i]["seconds"].get<double>();
        long items = progress[i]["items"].get<long>();
        // The first event has no predecessor to keep a distance from. For the others the limit is
        // 0.099 and not 0.1, which leaves a millisecond for rounding in the reported seconds.
        if (i > 0) {
            EXPECT_GE(at - last, 0.099);
        }
        // The count may stand still between two events but may not fall, and it may not pass the
        // size of the tree.
        EXPECT_GE(items, lastItems);
        EXPECT_LE(items, tree.items);
        // No folder yet before the first item changed; the selected folder itself lies in its parent.
        std::string folder = progress[i].value("folder", tree.root);
        EXPECT_TRUE(folder == dir.path() || folder.rfind(tree.root, 0) == 0) << folder;
        last = at;
        lastItems = items;
    }
    // The result comes last but for the cycle's own events, after the command's last progress.
    size_t resultAt = 0, lastProgressAt = 0;
    // The two indexes end on the last event of each kind. Both kinds are known to be present from
    // the checks above, so the initial zeros cannot decide the comparison.
    std::vector<json> all = report.lines();
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i].value("event", "") == "result")
            resultAt = i;
        if (all[i].value("event", "") == "progress")
            lastProgressAt = i;
    }
    EXPECT_GT(resultAt, lastProgressAt);
}

TEST(HostProgress, ResultAfterAStopOrAFailureCountsWhatWasChanged)
{
    // One row per way of ending early. The text is a pattern because the number of items reached
    // is not fixed; where it has a group, the group holds that number.
    struct Row {
        const char *name;
        std::string extra;    // the script's further fields
        bool needsLock;
        const char *outcome;
        std::regex text;
    } rows[] = {
        // Polls: 1 the selection, 2 the tree, 3.. its folders: held at the fourth folder's.
        {"stopped", ",\"holdCancelKeysAtPolls\":[6]", false, "stopped",
         std::regex("Horlix changed the dates of ([0-9]+) items before it was stopped")},
        {"stopped at once", ",\"holdCancelKeysAtPolls\":[1]", false, "stopped",
         std::regex("Horlix changed no dates before it was stopped")},
        {"failed", "", true, "failed",
         std::regex("Horlix changed the dates of ([0-9]+) items before an error stopped it")},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        OwnPreferences prefs(dir);
        hxtest::OldTree tree = hxtest::MakeOldTree(dir, 6, 10);
        // An immutable file refuses new dates even from root, so the walk breaks on this one file
        // after it has changed others.
        std::string locked = tree.root + "/d004/f3";
        if (row.needsLock && !setImmutable(locked, true)) {
            std::cout << "skipping row \"" << row.name << "\": cannot make a file immutable here (needs root)\n";
            continue;
        }
        std::string script = dir.makeFile(std::string(row.name) + ".json", hxtest::RecursiveTouchScript(row.extra));
        HostRun run = RunHost({"--plugins", BuiltBundle(), "--choose", "Touch", "--choose", "Touch...", "--script",
                               script, tree.root});
        // A stopped or failed command still leaves exit status 0; how it ended is told by the
        // result event alone.
        ASSERT_EQ(0, run.exitStatus) << run.describe();
        ASSERT_EQ(1u, run.events("result").size()) << run.describe();
        json result = run.events("result")[0];
        long updates = static_cast<long>(run.events("update").size());
        EXPECT_EQ(row.outcome, result["outcome"]) << result.dump();
        EXPECT_EQ(updates, result["items"].get<long>());
        // The tree has 67 items: 60 files, 6 folders and the root. Fewer updates than that prove
        // that the walk really ended early.
        EXPECT_LT(updates, tree.items);
        EXPECT_EQ(1u, run.events("alert").size()) << "the plug-in's own alert, beside the result";
        std::smatch m;
        // The match results point into this string, so it has to be a named variable that outlives
        // them.
        std::string text = result.value("text", "");
        ASSERT_TRUE(std::regex_match(text, m, row.text)) << text;
        // Group 0 is the whole match, so a size above 1 means that the row's pattern captured a
        // count. The wording for no changes has none.
        if (m.size() > 1) {
            EXPECT_EQ(std::to_string(updates), m[1].str());
        }
        // An immutable file cannot be deleted, so the flag must be cleared before the folder can
        // be removed.
        if (row.needsLock)
            setImmutable(locked, false);
    }
}

TEST(HostProgress, SetToConfirmsTheDatesItRemembered)
{
    TempDir dir;
    OwnPreferences prefs(dir);
    std::string file = dir.makeFile("a.txt", "a");
    const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, file.c_str(), old, 0));
    // Both runs get the same zone, so the title read from the first menu names the command in the
    // second.
    setenv("TZ", "UTC", 1);
    HostRun menu = RunHost({"--plugins", BuiltBundle(), "--menu-only", file});
    std::string setTo;
    json items = menu.events("menu").at(0)["items"];
    for (const json &item : items)
        for (const json &sub : item.value("submenu", json::array()))
            if (sub.value("commandID", 0) == 1001)
                setTo = sub["title"];
    ASSERT_FALSE(setTo.empty()) << menu.describe();
    HostRun run = RunHost({"--plugins", BuiltBundle(), "--choose", "Touch", "--choose", setTo, file});
    unsetenv("TZ");
    ASSERT_EQ(0, run.exitStatus) << run.describe();
    ASSERT_EQ(1u, run.events("result").size()) << run.describe();
    json result = run.events("result")[0];
    EXPECT_EQ(file, result["item"]);
    // Zero because the command only stores dates and changes no item.
    EXPECT_EQ(0, result["items"]);
    // What the plug-in stored, as the host tells it.
    std::string stored = readFile(dir / "config/horlix/preferences/org.horlix.touch.plist");
    std::smatch m;
    for (const char *key : {"CrSpecDate v2", "MdSpecDate v2"}) {
        SCOPED_TRACE(key);
        ASSERT_TRUE(std::regex_search(stored, m,
                                      std::regex(std::string("<key>") + key + "</key>\\s*<date>([0-9-]+)T([0-9:]+)Z</date>")))
            << stored;
        // The stored 2001-09-09T01:46:40Z is put in the result's form, 2001-09-09 01:46:40.
        std::string when = m[1].str() + " " + m[2].str();
        EXPECT_EQ(when, result[key[0] == 'C' ? "creation" : "modification"]);
    }
    // 1000000000 seconds after the epoch, in UTC. Only the modification date has a fixed value to
    // compare with, since utimensat cannot set a creation time.
    EXPECT_EQ("2001-09-09 01:46:40", result["modification"]);
    // The person reads the dates as the menu wrote them.
    ASSERT_TRUE(std::regex_match(setTo, m, std::regex("Set to (.+) -- (.+)"))) << setTo;
    // The groups now come from the menu title: the part before the dashes is the creation date and
    // the part after them the modification date.
    EXPECT_EQ("Horlix remembered the dates of a.txt: created " + m[1].str() + ", modified " + m[2].str(),
              result["text"].get<std::string>());
}

TEST(HostProgress, ResultInTheUserLanguageWithItsDigitGrouping)
{
    struct Row {
        const char *lang;
        // The choices are matched by title, so they have to be in the language under test.
        const char *menu, *command;  // the plug-in's titles in that language
        const char *expected;
    } rows[] = {
        {"en_US.UTF-8", "Touch", "Touch...", "Horlix changed the dates of 1,203 items"},
        {"de_DE.UTF-8", "Zeitstempel", "Zeitstempel ändern...", "Horlix hat die Datumsangaben von 1.203 Objekten geändert"},
        {"fr_FR.UTF-8", "Horodatage", "Modifier l’horodatage...", "Horlix a modifié les dates de 1\u202F203 éléments"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.lang);
        TempDir dir;
        OwnPreferences prefs(dir);
        // Two folders of 600 files, the folders and the root make 1,203 items, just enough for
        // each language to show its thousands separator.
        hxtest::OldTree tree = hxtest::MakeOldTree(dir, 2, 600);
        std::string script = dir.makeFile("touch.json", hxtest::RecursiveTouchScript());
        setenv("LANG", row.lang, 1);
        HostRun run = RunHost({"--plugins", BuiltBundle(), "--choose", row.menu, "--choose", row.command, "--script",
                               script, tree.root});
        // Cleared before the checks, because a failing ASSERT leaves the test at once and would
        // pass the language on to later tests.
        unsetenv("LANG");
        ASSERT_EQ(1u, run.events("result").size()) << run.describe();
        EXPECT_EQ(row.expected, run.events("result")[0].value("text", "")) << run.describe();
    }
}
