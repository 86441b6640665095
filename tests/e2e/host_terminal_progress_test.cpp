// The terminal driver while a command runs and after it, through a pseudo-terminal: one progress
// line rewritten in place, Ctrl-C as Stop, the result on a line; the report only when asked.
#include "e2e/PacedReport.h"
#include "e2e/ProgressFixture.h"
#include "e2e/PtySession.h"

#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

using hxtest::PtySession;
using hxtest::TempDir;
using nlohmann::json;

namespace {

// Preferences of the test's own: recursion on, so that "Touch..." and Return walk the tree.
class RecursivePreferences {
public:
    // Writes the preferences file, then points XDG_CONFIG_HOME at its folder for this whole
    // process. A host inherits the variable when it starts, so this object must be made before the
    // PtySession.
    explicit RecursivePreferences(const TempDir &dir)
    {
        std::string folder = dir.makeDir("config/horlix/preferences");
        // The unnamed stream is destroyed at the end of this statement, so the file is written out
        // and closed before any host can look for it.
        std::ofstream(folder + "/org.horlix.touch.plist")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
               "<key>Recursive</key><true/></dict></plist>\n";
        setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    }
    // Sets the variable to the process home's .config, not to the value it had before the
    // constructor ran.
    ~RecursivePreferences() { setenv("XDG_CONFIG_HOME", (hxtest::ProcessHome() + "/.config").c_str(), 1); }
};

// Makes a count shown with thousands separators comparable with std::to_string: "1,234" becomes
// "1234".
std::string withoutCommas(std::string s)
{
    s.erase(std::remove(s.begin(), s.end(), ','), s.end());
    return s;
}

}  // namespace

TEST(TerminalProgress, ReportOnTheTerminalOnlyWhenAsked)
{
    TempDir dir;
    std::string file = dir.makeFile("a.txt", "a");
    struct Row {
        // Goes in front of the file argument; "-" in place of a path sends the report to the
        // terminal.
        std::vector<std::string> extra;
        bool reportShown;
    } rows[] = {{{}, false}, {{"--report", "-"}, true}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.reportShown ? "--report -" : "no --report");
        std::vector<std::string> args = {"--driver", "terminal", "--plugins", hxtest::BuiltBundle()};
        args.insert(args.end(), row.extra.begin(), row.extra.end());
        args.push_back(file);
        PtySession s(args);
        ASSERT_TRUE(s.started());
        ASSERT_TRUE(s.waitFor("Type a number")) << s.screen();
        s.send("\x1b");
        EXPECT_EQ(0, s.finish()) << s.screen();
        // The menu event is a good probe: the menu has been shown by now in both rows, so only the
        // option decides whether its JSON is on screen.
        EXPECT_EQ(row.reportShown, s.screen().find("{\"event\":\"menu\"") != std::string::npos) << s.screen();
    }
}

TEST(TerminalProgress, QuickTouchTellsTheResultOnALine)
{
    TempDir dir;
    RecursivePreferences prefs(dir);
    hxtest::OldTree tree = hxtest::MakeOldTree(dir, 1, 2);
    PtySession s({"--driver", "terminal", "--plugins", hxtest::BuiltBundle(), tree.root});
    ASSERT_TRUE(s.started());
    ASSERT_TRUE(s.waitFor("Type a number")) << s.screen();
    s.send("1\r");
    ASSERT_TRUE(s.waitFor("Return: OK")) << s.screen();
    s.send("\r");
    // The closing carriage return is part of the check: it shows that the text ends its line, with
    // nothing written behind it.
    EXPECT_TRUE(s.waitFor("Horlix changed the dates of 4 items\r")) << s.screen();
    EXPECT_EQ(0, s.finish()) << s.screen();
}

TEST(TerminalProgress, ProgressLineInPlaceThenCtrlCStopsTheWalk)
{
    TempDir dir;
    RecursivePreferences prefs(dir);
    hxtest::OldTree tree = hxtest::MakeOldTree(dir, 20, 200);
    // A slow reader of the report holds the walk back for several seconds.
    hxtest::PacedReport report(dir / "report.fifo", 1024, 20);
    // The fifo and its reader must be there before the host starts, since the host is given the
    // path as its report.
    ASSERT_TRUE(report.ok());
    PtySession s({"--driver", "terminal", "--plugins", hxtest::BuiltBundle(), "--report", dir / "report.fifo",
                  tree.root});
    ASSERT_TRUE(s.started());
    ASSERT_TRUE(s.waitFor("Type a number")) << s.screen();
    s.send("1\r");
    ASSERT_TRUE(s.waitFor("Return: OK")) << s.screen();
    s.send("\r");
    ASSERT_TRUE(s.waitFor("(Escape or Ctrl-C stops)")) << s.screen();
    ASSERT_TRUE(s.waitFor(" items changed  ")) << s.screen();
    ASSERT_TRUE(s.waitFor("(Escape or Ctrl-C stops)")) << s.screen();
    s.send("\x03");
    ASSERT_TRUE(s.waitFor("canceled by user")) << s.screen();
    report.release();
    s.send("\r");
    ASSERT_TRUE(s.waitFor("before it was stopped\r")) << s.screen();
    EXPECT_EQ(0, s.finish()) << "Ctrl-C stopped the walk, it did not end the host\n" << s.screen();
    report.finish();

    // The progress line was rewritten in place, never a new line, until the alert came.
    std::string screen = s.screen();
    size_t first = screen.find(" items changed  ");
    // If the progress text was not found, first is npos and this search gives npos too, so the one
    // assertion below covers both.
    size_t alert = screen.find("*** ", first);
    ASSERT_NE(std::string::npos, alert) << screen;
    // Up to the line's clearing in front of the alert.
    std::string progress = screen.substr(first, screen.rfind("\r\x1b[K", alert) - first);
    EXPECT_EQ(std::string::npos, progress.find('\n')) << progress;
    // The last clearing was cut off above, so one found here is a rewrite between two states of
    // the progress line.
    EXPECT_NE(std::string::npos, progress.find("\r\x1b[K"));
    EXPECT_NE(std::string::npos, progress.find(tree.root + "/d")) << "the folder worked on\n" << progress;

    std::vector<json> results = report.events("result");
    ASSERT_EQ(1u, results.size()) << report.text().substr(0, 2000);
    // Counts update events as items, so the report, the result's own "items" and the number on the
    // screen must all agree.
    long updates = static_cast<long>(report.events("update").size());
    EXPECT_EQ("stopped", results[0]["outcome"]);
    EXPECT_EQ(updates, results[0]["items"].get<long>());
    // Fewer updates than the tree has items proves that the walk was cut short, not that it
    // finished before the key arrived.
    EXPECT_LT(updates, tree.items);
    std::smatch m;
    // The match holds iterators into screen, so the search needs this named copy, which outlives
    // m, and not a temporary.
    ASSERT_TRUE(std::regex_search(screen, m, std::regex("Horlix changed the dates of ([0-9,]+) items before it was stopped")))
        << screen;
    EXPECT_EQ(std::to_string(updates), withoutCommas(m[1].str()));
    EXPECT_EQ(1u, report.events("done").size()) << "the host ran to its end";
}

TEST(TerminalProgress, SetToConfirmsTheRememberedDatesOnALine)
{
    TempDir dir;
    RecursivePreferences prefs(dir);
    std::string file = dir.makeFile("a.txt", "a");
    // Access and modification time, both 2001-09-09 01:46:40 UTC, so the menu has a fixed old date
    // to offer.
    const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, file.c_str(), old, 0));
    // The host takes its copy of the environment when it starts, so TZ is needed only around the
    // session's construction and is cleared right after it.
    setenv("TZ", "UTC", 1);
    PtySession s({"--driver", "terminal", "--plugins", hxtest::BuiltBundle(), file});
    unsetenv("TZ");
    ASSERT_TRUE(s.started());
    ASSERT_TRUE(s.waitFor("Type a number")) << s.screen();
    // The line writes the dates as the menu does.
    std::smatch m;
    std::string screen = s.screen();
    // The first group is the created date, the second the modified one; neither can run past the
    // end of the menu line.
    ASSERT_TRUE(std::regex_search(screen, m, std::regex("Set to ([^\r\n]+) -- ([^\r\n]+)\r"))) << screen;
    std::string modified = m[2].str();
    s.send("2\r");
    EXPECT_TRUE(s.waitFor("Horlix remembered the dates of a.txt: created ")) << s.screen();
    // Compares with the text read off the menu, not with a date spelled out here, so the check
    // holds whatever format the locale gives.
    EXPECT_TRUE(s.waitFor(", modified " + modified + "\r")) << s.screen();
    EXPECT_EQ(0, s.finish()) << s.screen();
}
