// The desktop driver while a command runs and after it, under a virtual X server and a session
// bus of the test's own: the progress window and its Stop button, worked with real input events,
// and the desktop notification that tells the result.
#include "DesktopSupport.h"
#include "SessionBus.h"

#include "common/TestSupport.h"
#include "e2e/PacedReport.h"
#include "e2e/ProgressFixture.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>

namespace hxtest {
namespace {

// Runs the host on trees of old files and checks what a person sees during and after a touch: the
// progress window, the alert after a stop, and the desktop notification. The report goes through a
// FIFO whose reader can pause between chunks; once the pipe is full the host has to wait, which
// makes a run last long enough to act on. In the tree tests the reader is set up first, then
// startTouch answers the dialog, and the report's events are read after the host has ended and
// finish() has been called. They are then compared with the notifications recorded on the test's
// own bus.
const char kProgressTitle[] = "Horlix: changing dates";

// Gives each test its own display, session bus and home folder. Since the bus starts empty, a test
// that runs the host once can expect exactly one notification.
class DesktopProgressTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(display_.ok()) << "Xvfb did not start";
        ASSERT_TRUE(bus_.ok()) << "the session bus or its notification server did not start";
        // Recursion on, so that "Touch..." and Return walk the tree.
        std::string folder = dir_.makeDir("home/.config/horlix/preferences");
        // The preference has to be on disk before the host starts. With recursion already on, a
        // bare Return in the dialog is enough to walk the whole tree.
        std::ofstream(folder + "/org.horlix.touch.plist")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
               "<key>Recursive</key><true/></dict></plist>\n";
    }

    // "Touch..." chosen as a file manager's entry would, the dialog answered with Return (or the
    // xdotool input given).
    pid_t startTouch(const std::string &tree, const std::vector<std::string> &answer = {"key", "--delay", "80", "Return"})
    {
        Command c;
        // The report path is a FIFO, so the test has to make its PacedReport before calling
        // startTouch; opening a FIFO for writing waits until something reads it.
        c.argv = {std::string(HORLIX_BUILD_DIR) + "/horlix-host", "--driver", "desktop", "--plugins",
                  std::string(HORLIX_BUILD_DIR) + "/Horlix.plugin", "--choose", "Touch", "--choose", "Touch...",
                  "--report", dir_ / "report.fifo", tree};
        // The bus address sends notifications to the recording server instead of the tester's
        // desktop, and the XDG folders keep preferences and state inside the temporary home.
        c.env = {{"DISPLAY", display_.name()}, {"NO_AT_BRIDGE", "1"}, {"LC_ALL", "C.UTF-8"},
                 {"HOME", home_}, {"XDG_CONFIG_HOME", home_ + "/.config"},
                 {"XDG_STATE_HOME", home_ + "/.local/state"}, {"DBUS_SESSION_BUS_ADDRESS", bus_.address()}};
        pid_t pid = Spawn(c, dir_ / "out.txt", dir_ / "err.txt");
        std::string dialog = WaitForWindow(display_.name(), "Touch", 30);
        // The fatal ASSERT macros work only in functions that return void. This one returns the
        // pid, so a missing dialog is recorded and the caller carries on.
        EXPECT_FALSE(dialog.empty()) << "on screen instead:\n"
                                     << WindowsOnScreen(display_.name()) << ReadFile(dir_ / "err.txt");
        Xdotool(display_.name(), answer);
        return pid;
    }

    // Where a window's Stop button is: its lower right corner, inside the border.
    void clickStop(const std::string &window)
    {
        std::string geometry = Xdotool(display_.name(), {"getwindowgeometry", window});
        std::smatch m;
        // A failed ASSERT here leaves only clickStop, not the test that called it.
        ASSERT_TRUE(std::regex_search(geometry, m, std::regex("Geometry: ([0-9]+)x([0-9]+)"))) << geometry;
        int width = std::stoi(m[1].str()), height = std::stoi(m[2].str());
        // The offsets are taken from the lower right corner, so a window of 400 by 120 is clicked
        // at 355, 90.
        Xdotool(display_.name(), {"mousemove", "--window", window, std::to_string(width - 45),
                                  std::to_string(height - 30), "click", "1"});
    }

    VirtualDisplay display_;
    SessionBus bus_;
    TempDir dir_;
    // Built from dir_, so it has to be declared after it. This is only the path; SetUp creates the
    // folder when it makes the preferences folder beneath it.
    std::string home_ = dir_ / "home";
};

TEST_F(DesktopProgressTest, StopInTheProgressWindowStopsTheWalkAndTheNotificationCountsIt)
{
    // Twenty folders of 200 files, with the root, make 1 + 20 + 4,000 = 4,021 items.
    OldTree tree = MakeOldTree(dir_, 20, 200);
    // A slow reader of the report holds the walk back for several seconds.
    PacedReport report(dir_ / "report.fifo", 1024, 20);
    // The reader takes 1,024 bytes and then pauses 20 ms, so the report moves at no more than
    // about 50 KiB a second.
    ASSERT_TRUE(report.ok());
    pid_t pid = startTouch(tree.root);

    std::string progress = WaitForWindow(display_.name(), kProgressTitle, 20);
    ASSERT_FALSE(progress.empty()) << ReadFile(dir_ / "err.txt");
    EXPECT_TRUE(Screenshot(display_.name(), "progress"));
    clickStop(progress);

    // The walk stops at its next poll, with the plug-in's own alert; the window is gone by then.
    std::string alert = WaitForWindow(display_.name(), "Horlix", 30);
    ASSERT_FALSE(alert.empty()) << ReadFile(dir_ / "err.txt");
    // xdotool takes the name as a regular expression, so the anchors ask for the whole title.
    // Empty output means no visible window has it.
    EXPECT_EQ("", Xdotool(display_.name(), {"search", "--onlyvisible", "--name", std::string("^") + kProgressTitle + "$"}));
    report.release();
    Xdotool(display_.name(), {"key", "--delay", "80", "Return"});
    ASSERT_EQ(0, WaitFor(pid, 60)) << ReadFile(dir_ / "err.txt");
    report.finish();

    std::vector<nlohmann::json> results = report.events("result");
    ASSERT_EQ(1u, results.size()) << report.text().substr(0, 2000);
    // The walk reports one update for each item it changes, which gives a count to hold against
    // both the result and the notification.
    long updates = static_cast<long>(report.events("update").size());
    EXPECT_EQ("stopped", results[0]["outcome"]);
    EXPECT_EQ(updates, results[0]["items"].get<long>());
    EXPECT_LT(updates, tree.items) << "Stop ended the walk early";
    std::vector<nlohmann::json> alerts = report.events("alert");
    ASSERT_EQ(1u, alerts.size());
    EXPECT_NE(std::string::npos, alerts[0]["message"].get<std::string>().find("canceled")) << alerts[0].dump();

    std::vector<nlohmann::json> told = bus_.notifications();
    ASSERT_EQ(1u, told.size()) << ReadFile(dir_ / "err.txt");
    EXPECT_EQ("Horlix", told[0]["app"]);
    EXPECT_EQ("Horlix", told[0]["summary"]);
    std::string count = std::to_string(updates);
    // The notification groups thousands, so 1234 has to become 1,234. One comma is enough, since
    // the tree has only 4,021 items.
    if (updates >= 1000)
        count.insert(count.size() - 3, ",");
    EXPECT_EQ("Horlix changed the dates of " + count + " items before it was stopped", told[0]["body"]);
}

// Return pressed on OK and held a moment longer repeats into the progress window, whose Stop has
// the focus: a key already down when the window came must not stop the walk there.
TEST_F(DesktopProgressTest, AReturnHeldFromOKDoesNotPressStop)
{
    OldTree tree = MakeOldTree(dir_, 20, 200);
    PacedReport report(dir_ / "report.fifo", 1024, 20);
    ASSERT_TRUE(report.ok());
    // There is no keyup here, so Return stays down while the dialog closes and the progress window
    // takes the focus.
    pid_t pid = startTouch(tree.root, {"keydown", "Return"});
    std::string progress = WaitForWindow(display_.name(), kProgressTitle, 20);
    // Noted now and asserted only after the key is up and the reader released, because a failed
    // ASSERT would leave the test before either.
    bool shown = !progress.empty();
    usleep(1500 * 1000);  // the key repeats meanwhile
    Xdotool(display_.name(), {"keyup", "Return"});
    report.release();
    ASSERT_TRUE(shown) << ReadFile(dir_ / "err.txt");
    ASSERT_EQ(0, WaitFor(pid, 60)) << ReadFile(dir_ / "err.txt");
    report.finish();
    std::vector<nlohmann::json> results = report.events("result");
    ASSERT_EQ(1u, results.size()) << report.text().substr(0, 2000);
    // A Stop pressed by the repeating key would give "stopped" and a smaller count; "done" with
    // every item shows that it was ignored.
    EXPECT_EQ("done", results[0]["outcome"]);
    EXPECT_EQ(tree.items, results[0]["items"].get<long>());
    // The message after << is evaluated only when the check fails, and then there is a first alert
    // to print.
    EXPECT_TRUE(report.events("alert").empty()) << report.events("alert")[0].dump();
}

// That Return let go while another window has the focus still counts again afterwards: Return on
// the progress window presses Stop.
TEST_F(DesktopProgressTest, AReturnLetGoInAnotherWindowCountsAgain)
{
    Command other{{"xmessage", "-name", "elsewhere", "another window"}, {{"DISPLAY", display_.name()}}, {}, ""};
    pid_t otherPid = Spawn(other);
    std::string elsewhere = WaitForWindow(display_.name(), "elsewhere", 30);
    OldTree tree = MakeOldTree(dir_, 20, 200);
    PacedReport report(dir_ / "report.fifo", 1024, 20);
    ASSERT_TRUE(report.ok());
    pid_t pid = startTouch(tree.root, {"keydown", "Return"});
    std::string progress = WaitForWindow(display_.name(), kProgressTitle, 20);
    // --sync waits until the other window really has the focus before the key goes up, so the
    // progress window does not see the release.
    Xdotool(display_.name(), {"windowfocus", "--sync", elsewhere, "keyup", "Return"});
    usleep(300 * 1000);
    // A fresh press and release, which has to count although the progress window never saw the
    // first one end.
    Xdotool(display_.name(), {"windowfocus", "--sync", progress, "key", "--delay", "80", "Return"});
    std::string alert = WaitForWindow(display_.name(), "Horlix", 20);
    report.release();
    // Without an alert there is nothing to answer. The test still goes on to close the other
    // window and judges the outcome at the end.
    if (!alert.empty())
        Xdotool(display_.name(), {"key", "--delay", "80", "Return"});
    // The helper window is closed before the checks that can end the test, so a failure does not
    // leave it running.
    kill(otherPid, SIGTERM);
    WaitFor(otherPid, 10);
    ASSERT_FALSE(progress.empty() || elsewhere.empty()) << ReadFile(dir_ / "err.txt");
    ASSERT_EQ(0, WaitFor(pid, 60)) << ReadFile(dir_ / "err.txt");
    report.finish();
    std::vector<nlohmann::json> results = report.events("result");
    ASSERT_EQ(1u, results.size()) << report.text().substr(0, 2000);
    EXPECT_EQ("stopped", results[0]["outcome"]) << "Return on Stop was not taken";
}

TEST_F(DesktopProgressTest, ALongRunEndsWithANotificationAShortOneWithout)
{
    struct Row {
        const char *name;
        int pauseMs;  // the report reader's pause per 2 KiB
        bool notified;
    } rows[] = {{"short", 0, false}, {"long", 25, true}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Each row gets a tree of its own with old dates, not the one the row before has already
        // touched.
        TempDir dir;
        OldTree tree = MakeOldTree(dir, 20, 200);
        // Both rows share one bus, so notifications are counted from what was there before this
        // run.
        size_t before = bus_.notifications().size();
        PacedReport report(dir_ / "report.fifo", 2048, row.pauseMs);
        ASSERT_TRUE(report.ok());
        pid_t pid = startTouch(tree.root);
        ASSERT_EQ(0, WaitFor(pid, 60)) << ReadFile(dir_ / "err.txt");
        report.finish();
        std::vector<nlohmann::json> results = report.events("result");
        ASSERT_EQ(1u, results.size()) << report.text().substr(0, 2000);
        double seconds = results[0]["seconds"].get<double>();
        EXPECT_EQ(tree.items, results[0]["items"].get<long>()) << results[0].dump();
        // Checks that the run was of the kind the row intends: over three seconds where a
        // notification is expected, three or less where not. Without this, a slow machine could
        // make the short row fail for no clear reason.
        EXPECT_EQ(row.notified, seconds > 3) << "the run took " << seconds << " s";
        std::vector<nlohmann::json> told = bus_.notifications();
        // The long row may add exactly one notification and the short row none.
        ASSERT_EQ(before + (row.notified ? 1 : 0), told.size()) << ReadFile(dir_ / "err.txt");
        if (row.notified) {
            EXPECT_EQ("Horlix changed the dates of 4,021 items", told.back()["body"]);
        }
    }
}

}  // namespace
}  // namespace hxtest

namespace hxtest {
namespace {

TEST_F(DesktopProgressTest, SetToIsConfirmedInANotification)
{
    std::string file = dir_.makeFile("a.txt", "a");
    // The first entry is the access time and the second the modification time. 1000000000 is
    // 2001-09-09 01:46:40 in UTC, the zone the host is given below.
    const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, file.c_str(), old, 0));
    // A pause of 0 leaves the reader unthrottled; this test needs the report's content, not a slow
    // run.
    PacedReport menu(dir_ / "report.fifo", 65536, 0);
    Command c;
    c.argv = {std::string(HORLIX_BUILD_DIR) + "/horlix-host", "--driver", "desktop", "--plugins",
              std::string(HORLIX_BUILD_DIR) + "/Horlix.plugin", "--command", "1001", "--report", dir_ / "report.fifo",
              file};
    c.env = {{"DISPLAY", display_.name()}, {"NO_AT_BRIDGE", "1"}, {"LC_ALL", "C.UTF-8"}, {"TZ", "UTC"},
             {"HOME", home_}, {"XDG_CONFIG_HOME", home_ + "/.config"}, {"DBUS_SESSION_BUS_ADDRESS", bus_.address()}};
    ASSERT_EQ(0, RunCommand(c, 60));
    menu.finish();
    std::vector<nlohmann::json> results = menu.events("result");
    ASSERT_EQ(1u, results.size()) << menu.text().substr(0, 2000);
    std::vector<nlohmann::json> told = bus_.notifications();
    ASSERT_EQ(1u, told.size());
    EXPECT_EQ(results[0]["text"], told[0]["body"]);
    // The dates as the menu's "Set to" title showed them, in the locale's format.
    std::vector<nlohmann::json> menus = menu.events("menu");
    ASSERT_EQ(1u, menus.size());
    // The second entry in the submenu of the menu's first item. The title is kept in a variable
    // because the match results point into it.
    std::string title = menus[0]["items"][0]["submenu"][1]["title"].get<std::string>();
    std::smatch m;
    ASSERT_TRUE(std::regex_match(title, m, std::regex("Set to (.+) -- (.+)"))) << title;
    // The dates are taken from the menu title instead of being written out here, so the test holds
    // whatever format the locale gives them.
    EXPECT_EQ("Horlix remembered the dates of a.txt: created " + m[1].str() + ", modified " + m[2].str(),
              told[0]["body"]);
    EXPECT_EQ(std::string::npos, told[0]["body"].get<std::string>().find("2001-09-09")) << "not the report's form";
    EXPECT_EQ("2001-09-09 01:46:40", results[0]["modification"]) << "the report keeps its own form";
}

// The result's notification offers Undo while it is up, though the host that ran the touch has
// ended: choosing it puts back every date the touch wrote.
TEST_F(DesktopProgressTest, TheResultNotificationsUndoPutsTheTouchsDatesBack)
{
    OldTree tree = MakeOldTree(dir_, 20, 200);
    // The same pace as the long run above, so that the touch passes three seconds and a
    // notification is sent.
    PacedReport report(dir_ / "report.fifo", 2048, 25);
    ASSERT_TRUE(report.ok());
    pid_t pid = startTouch(tree.root);
    ASSERT_EQ(0, WaitFor(pid, 60)) << ReadFile(dir_ / "err.txt");
    report.finish();
    std::vector<nlohmann::json> results = report.events("result");
    ASSERT_EQ(1u, results.size());
    ASSERT_GT(results[0]["seconds"].get<double>(), 3) << "long enough for a notification";
    std::vector<nlohmann::json> told = bus_.notifications();
    ASSERT_EQ(1u, told.size()) << ReadFile(dir_ / "err.txt");
    EXPECT_EQ("Horlix changed the dates of 4,021 items", told[0]["body"]);
    // Actions in a desktop notification are pairs of a key and a label, so these two strings are
    // one button.
    EXPECT_EQ((std::vector<std::string>{"undo", "Undo"}), told[0]["actions"].get<std::vector<std::string>>());
    struct stat st {};
    ASSERT_EQ(0, stat((tree.root + "/d003/f7").c_str(), &st));
    // Shows that the touch really changed a file deep in the tree; otherwise the old dates found
    // later would prove nothing about undo.
    ASSERT_NE(1000000000, st.st_mtime) << "touched";

    bus_.chooseLastAction();
    // The result window is waited for before the dates are read, since undo runs on its own after
    // the action is chosen.
    std::string window = WaitForWindow(display_.name(), "Horlix: Undo Last Touch", 30);
    ASSERT_FALSE(window.empty()) << "undo shows its result";
    EXPECT_TRUE(Screenshot(display_.name(), "notification-undo-result"));
    // A sample from the top to the last file: the root, the first folder, a file in the middle and
    // the last file of the last folder.
    for (const std::string &path : {tree.root, tree.root + "/d000", tree.root + "/d003/f7", tree.root + "/d019/f199"}) {
        ASSERT_EQ(0, lstat(path.c_str(), &st)) << path;
        EXPECT_EQ(1000000000, st.st_mtime) << path;
    }
    // Lists whatever was modified later than one second past the old date. Restored items are at
    // 1000000000 and stay out, so empty output covers the whole tree, not just the sample.
    Command find{{"find", tree.root, "-newermt", "@1000000001"}, {}, {}, ""};
    std::string newer;
    ASSERT_EQ(0, RunCommand(find, 30, &newer));
    EXPECT_EQ("", newer) << "every item's date from before the touch is back";
    Xdotool(display_.name(), {"key", "--window", window, "Return"});
    EXPECT_TRUE(bus_.closedBySender().empty()) << "the notification closed by the person is not closed again";
}

}  // namespace
}  // namespace hxtest
