// The host's desktop driver under a virtual X server, worked with real input events: the
// contextual menu, the touch dialog and a stop alert, with what they did on disk.
#include "DesktopSupport.h"

#include "common/TestSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

namespace hxtest {
namespace {

class DesktopTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(display_.ok()) << "Xvfb did not start";
    }

    // The host on the desktop driver, as a file manager starts it: no terminal, no script.
    Command host(const std::vector<std::string> &args)
    {
        Command c;
        c.argv = {std::string(HORLIX_BUILD_DIR) + "/horlix-host", "--driver", "desktop", "--plugins",
                  std::string(HORLIX_BUILD_DIR) + "/Horlix.plugin", "--report", report_};
        c.argv.insert(c.argv.end(), args.begin(), args.end());
        c.env = {{"DISPLAY", display_.name()}, {"NO_AT_BRIDGE", "1"}, {"LC_ALL", "C.UTF-8"},
                 {"TZ", "Asia/Kolkata"}, {"HOME", home_}, {"XDG_CONFIG_HOME", home_ + "/.config"},
                 {"HORLIX_DESKTOP_LAYOUT_LOG", layout_},
                 {"XDG_STATE_HOME", home_ + "/.local/state"}};
        return c;
    }

    // A click on the dialog's control with that id (0: the nth radio button), where the layout put it.
    void click(const std::string &window, int id, int nth = 0, bool firstPart = false)
    {
        std::vector<nlohmann::json> layout = WaitForLayout(layout_, 15);
        Placed p = id != 0 ? FindPlacedById(layout, id) : FindPlaced(layout, "radio", nth);
        ASSERT_TRUE(p.found) << id << " " << nth << "\n" << ReadFile(layout_);
        int x = firstPart || p.width > 60 ? p.x + 10 : p.cx();
        Xdotool(display_.name(), {"mousemove", "--window", window, std::to_string(x), std::to_string(p.cy()), "click", "1"});
    }
    void keys(const std::vector<std::string> &names)
    {
        std::vector<std::string> args = {"key", "--delay", "80"};
        args.insert(args.end(), names.begin(), names.end());
        Xdotool(display_.name(), args);
    }
    void type(const std::string &text) { Xdotool(display_.name(), {"type", "--delay", "80", text}); }

    VirtualDisplay display_;
    TempDir dir_;
    std::string home_ = dir_.makeDir("home");
    std::string report_ = dir_ / "report.jsonl";
    std::string layout_ = dir_ / "layout.jsonl";
};

TEST_F(DesktopTest, MenuThenDialogWorkedWithMouseAndKeysTouchesTheFile)
{
    std::string file = dir_.makeFile("a file.txt", "x");
    struct timespec old[2] = {{978307200, 0}, {978307200, 0}};  // 2001-01-01
    ASSERT_EQ(0, utimensat(AT_FDCWD, file.c_str(), old, 0));

    // The pointer stays where the person right-clicked while the menu comes up.
    Command hold{{"xdotool", "mousemove", "200", "150", "sleep", "120"}, {{"DISPLAY", display_.name()}}, {}, ""};
    pid_t holder = Spawn(hold);
    usleep(300 * 1000);
    pid_t pid = Spawn(host({file}), dir_ / "out.txt", dir_ / "err.txt");

    // The menu grabs the keyboard: down to "Touch", into its submenu, onto "Touch...".
    ASSERT_TRUE(WaitForMenu(display_.name(), 30)) << ReadFile(dir_ / "err.txt");
    keys({"Down", "Right"});
    EXPECT_TRUE(Screenshot(display_.name(), "menu"));
    keys({"Return"});
    kill(holder, SIGTERM);
    WaitFor(holder, 10);

    std::string dialog = WaitForWindow(display_.name(), "Touch", 30);
    ASSERT_FALSE(dialog.empty()) << ReadFile(dir_ / "err.txt");
    // Modification group off and on again, "Specified", then the date typed in one go in the
    // order the C locale shows it (month, day, year), on into the time field.
    click(dialog, 20);
    click(dialog, 20);
    click(dialog, 0, 3);
    click(dialog, 22, 0, true);
    type("03152021101112");
    EXPECT_TRUE(Screenshot(display_.name(), "dialog"));
    keys({"Return"});

    ASSERT_EQ(0, WaitFor(pid, 60)) << ReadFile(dir_ / "err.txt");
    std::vector<nlohmann::json> report = ReadReport(report_);
    ASSERT_EQ(1u, Events(report, "choice").size());
    EXPECT_EQ((nlohmann::json{"Touch", "Touch..."}), Events(report, "choice")[0]["titles"]);
    std::vector<nlohmann::json> ends = Events(report, "dialog-end");
    ASSERT_EQ(1u, ends.size());
    EXPECT_EQ("desktop", ends[0]["driver"]);
    // The model's final state: modification fields on and enabled, creation fields off.
    for (const nlohmann::json &c : ends[0]["controls"]) {
        int id = c.value("id", 0);
        if (id == 22) {
            EXPECT_EQ("2021-03-15", c["text"]);
        } else if (id == 23) {
            EXPECT_EQ("10:11:12", c["text"]);
        } else if (id == 21) {
            EXPECT_EQ(2, c["value"]);
        }
        if (id == 22 || id == 23 || id == 1) {
            EXPECT_TRUE(c["enabled"].get<bool>()) << c.dump();
        } else if (id == 12 || id == 13 || id == 11) {
            EXPECT_FALSE(c["enabled"].get<bool>()) << c.dump();
        }
    }
    ASSERT_EQ(1u, Events(report, "handle-selection").size());
    EXPECT_EQ(0, Events(report, "handle-selection")[0]["status"]);

    // 2021-03-15 10:11:12 in Asia/Kolkata (UTC+5:30).
    struct tm utc {};
    utc.tm_year = 121, utc.tm_mon = 2, utc.tm_mday = 15, utc.tm_hour = 10, utc.tm_min = 11, utc.tm_sec = 12;
    time_t expected = timegm(&utc) - (5 * 3600 + 30 * 60);
    struct stat st {};
    ASSERT_EQ(0, stat(file.c_str(), &st));
    EXPECT_EQ(expected, st.st_mtime);
}

// The menu the host pops up itself (the Nautilus script's) offers "Undo Last Touch" after the
// plug-in's items while there is a touch to undo; choosing it puts the touch's dates back.
TEST_F(DesktopTest, MenusUndoLastTouchPutsTheLastTouchsDatesBack)
{
    std::string file = dir_.makeFile("undo me.txt", "x");
    struct timespec old[2] = {{978307200, 0}, {978307200, 0}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, file.c_str(), old, 0));
    std::string script = dir_.makeFile("ok.json", R"({"actions": [{"press": "ok"}]})");
    Command touch = host({"--choose", "Touch", "--choose", "Touch...", file});
    touch.argv[2] = "scripted";
    touch.argv.insert(touch.argv.begin() + 3, {"--script", script});
    std::string out;
    ASSERT_EQ(0, RunCommand(touch, 60, &out)) << out;
    struct stat st {};
    ASSERT_EQ(0, stat(file.c_str(), &st));
    ASSERT_NE(978307200, st.st_mtime);
    unlink(report_.c_str());

    Command hold{{"xdotool", "mousemove", "200", "150", "sleep", "120"}, {{"DISPLAY", display_.name()}}, {}, ""};
    pid_t holder = Spawn(hold);
    usleep(300 * 1000);
    pid_t pid = Spawn(host({file}), dir_ / "out.txt", dir_ / "err.txt");
    ASSERT_TRUE(WaitForMenu(display_.name(), 30)) << ReadFile(dir_ / "err.txt");
    keys({"Down", "Down"});  // past "Touch" onto "Undo Last Touch"
    EXPECT_TRUE(Screenshot(display_.name(), "menu-undo"));
    keys({"Return"});
    kill(holder, SIGTERM);
    WaitFor(holder, 10);
    std::string window = WaitForWindow(display_.name(), "Horlix: Undo Last Touch", 30);
    ASSERT_FALSE(window.empty()) << ReadFile(dir_ / "err.txt");
    ASSERT_EQ(0, stat(file.c_str(), &st));
    EXPECT_EQ(978307200, st.st_mtime) << "the date from before the touch";
    keys({"Return"});
    ASSERT_EQ(0, WaitFor(pid, 30)) << ReadFile(dir_ / "err.txt");
    std::vector<nlohmann::json> report = ReadReport(report_);
    ASSERT_EQ(1u, Events(report, "undo").size()) << ReadFile(report_);
    EXPECT_EQ(1, Events(report, "undo")[0]["restored"]);
    EXPECT_TRUE(Events(report, "handle-selection").empty()) << "no plug-in command ran";
}

TEST_F(DesktopTest, InaccessibleFolderShowsTheStopAlertWhichReturnDismisses)
{
    std::string top = dir_.makeDir("top");
    dir_.makeFile("top/inside.txt", "x");
    std::string locked = dir_.makeDir("top/locked");
    Command c = host({"--choose", "Touch", "--choose", "Touch...", top});
    if (geteuid() == 0) {
        // Root enters every folder: the host runs as an unprivileged user who owns the folder
        // (so its dates can be set) but may neither read nor search it.
        ASSERT_EQ(0, chmod(dir_.path().c_str(), 0755));
        for (const std::string &p : {top, dir_ / "top/inside.txt", home_, locked})
            ASSERT_EQ(0, chown(p.c_str(), kUnprivilegedUid, kUnprivilegedUid));
        ASSERT_EQ(0, chmod(locked.c_str(), 0));
        report_ = dir_.makeDir("reports") + "/report.jsonl";
        layout_ = dir_ / "reports/layout.jsonl";
        ASSERT_EQ(0, chown((dir_ / "reports").c_str(), kUnprivilegedUid, kUnprivilegedUid));
        c = host({"--choose", "Touch", "--choose", "Touch...", top});
        // The build tree may lie in a folder the user cannot enter.
        const std::string &reachable = ReachableBuildCopy(HORLIX_BUILD_DIR);
        c.argv[0] = reachable + "/horlix-host";
        c.argv[4] = reachable + "/Horlix.plugin";
        c.env["LD_LIBRARY_PATH"] = reachable;
        c.argv.insert(c.argv.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
    } else {
        ASSERT_EQ(0, chmod(locked.c_str(), 0));
    }
    pid_t pid = Spawn(c, dir_ / "out.txt", dir_ / "err.txt");

    std::string dialog = WaitForWindow(display_.name(), "Touch", 30);
    ASSERT_FALSE(dialog.empty()) << ReadFile(dir_ / "err.txt");
    click(dialog, 30);
    keys({"Return"});
    std::string alert = WaitForWindow(display_.name(), "Horlix", 30);
    ASSERT_FALSE(alert.empty()) << ReadFile(dir_ / "err.txt");
    EXPECT_TRUE(Screenshot(display_.name(), "alert"));
    keys({"Return"});

    int status = WaitFor(pid, 60);
    chmod(locked.c_str(), 0700);
    ASSERT_EQ(0, status) << ReadFile(dir_ / "err.txt");
    std::vector<nlohmann::json> alerts = Events(ReadReport(report_), "alert");
    ASSERT_EQ(1u, alerts.size()) << ReadFile(report_);
    EXPECT_EQ("stop", alerts[0]["alertType"]);
    EXPECT_EQ("Threre are some non-accessable folders.", alerts[0]["message"]);
    EXPECT_EQ(1, alerts[0]["buttonHit"]);
    EXPECT_NE(std::string::npos, ReadFile(dir_ / "out.txt").find(locked)) << "the skipped folder on the console";
}

TEST_F(DesktopTest, CtrlPeriodHeldOnTheRealKeyboardCancelsTheTouch)
{
    // The keys are held on the X server before OK is clicked, so the walk's first look at the
    // keyboard sees them: it stops before any item, with one beep and the cancel alert.
    std::string file = dir_.makeFile("held.txt", "x");
    struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, file.c_str(), old, 0));
    pid_t pid = Spawn(host({"--choose", "Touch", "--choose", "Touch...", file}), dir_ / "out.txt", dir_ / "err.txt");

    std::string dialog = WaitForWindow(display_.name(), "Touch", 30);
    ASSERT_FALSE(dialog.empty()) << ReadFile(dir_ / "err.txt");
    Xdotool(display_.name(), {"keydown", "ctrl", "keydown", "period"});
    click(dialog, 1);
    std::string alert = WaitForWindow(display_.name(), "Horlix", 30);
    Xdotool(display_.name(), {"keyup", "period", "keyup", "ctrl"});
    ASSERT_FALSE(alert.empty()) << ReadFile(dir_ / "err.txt");
    keys({"Return"});

    ASSERT_EQ(0, WaitFor(pid, 60)) << ReadFile(dir_ / "err.txt");
    std::vector<nlohmann::json> report = ReadReport(report_);
    std::vector<nlohmann::json> alerts = Events(report, "alert");
    ASSERT_EQ(1u, alerts.size()) << ReadFile(report_);
    EXPECT_EQ("canceled by user: ", alerts[0]["message"]);
    EXPECT_EQ(1u, Events(report, "beep").size()) << ReadFile(report_);
    EXPECT_TRUE(Events(report, "update").empty()) << "nothing was touched";
    struct stat st;
    ASSERT_EQ(0, stat(file.c_str(), &st));
    EXPECT_EQ(1000000000, st.st_mtime);
}

}  // namespace
}  // namespace hxtest
