// The touch dialog on the desktop driver as people in several languages and at large font sizes
// meet it: real windows under a virtual X server, real key and mouse events, and what reached
// the file. Where the controls are comes from the driver's layout log, since their places follow
// the font and the language.
#include "DesktopSupport.h"

#include "common/TestSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <fstream>

namespace hxtest {
namespace {

// Drives the real host through its touch dialog and judges it from outside, by the windows on the
// display, the file's modification time and the events in the JSON report. A test starts the host
// with host() and Spawn, waits for the dialog by its title, sends input through xdotool and waits
// for the process to end. Control positions come from the layout log, which the host writes to a
// path in the fixture's temporary folder. A test that starts the host repeatedly removes the old
// log before each start, since a finished log from the last run could satisfy the wait.
class DesktopDialogTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(display_.ok()) << "Xvfb did not start"; }

    // The host as a file manager starts it, in a locale the C library does not have.
    Command host(const std::string &locale, const std::vector<std::string> &args)
    {
        Command c;
        c.argv = {std::string(HORLIX_BUILD_DIR) + "/horlix-host", "--driver", "desktop", "--plugins",
                  std::string(HORLIX_BUILD_DIR) + "/Horlix.plugin", "--report", report_};
        // The caller's arguments go last, so the --choose pairs and the path to touch follow the
        // fixed options.
        c.argv.insert(c.argv.end(), args.begin(), args.end());
        // HOME and XDG_CONFIG_HOME point into the temporary folder, which keeps the tester's own
        // settings out and lets writeFont's file be found. The time zone is the one the expected
        // time in the date test is worked out for.
        c.env = {{"DISPLAY", display_.name()}, {"NO_AT_BRIDGE", "1"}, {"LC_ALL", locale},
                 {"TZ", "Asia/Kolkata"}, {"HOME", home_}, {"XDG_CONFIG_HOME", home_ + "/.config"},
                 {"HORLIX_DESKTOP_LAYOUT_LOG", layout_}};
        // LC_ALL outranks LANG and the LC_ variables, but GNU gettext looks at LANGUAGE first when
        // it picks a translation. An inherited value could change the menu titles that --choose
        // has to match.
        c.unset = {"LANGUAGE", "LANG", "LC_TIME", "LC_MESSAGES"};
        return c;
    }

    std::vector<nlohmann::json> waitForLayout() { return WaitForLayout(layout_, 15); }

    void click(const std::string &window, int x, int y)
    {
        // With --window the coordinates count from the window's own corner, as the layout log's
        // boxes do. Moving and clicking in one xdotool call keeps them in order.
        Xdotool(display_.name(), {"mousemove", "--window", window, std::to_string(x), std::to_string(y), "click", "1"});
    }
    // No window is named, so the keystrokes go to whichever window has the focus; callers click
    // the control they mean first.
    void type(const std::string &text) { Xdotool(display_.name(), {"type", "--delay", "60", text}); }
    void keys(const std::vector<std::string> &names)
    {
        std::vector<std::string> args = {"key", "--delay", "80"};
        args.insert(args.end(), names.begin(), names.end());
        Xdotool(display_.name(), args);
    }
    void writeFont(const std::string &font)
    {
        // GTK 3 reads its user settings from gtk-3.0/settings.ini under the configuration folder,
        // so this has to be written before the host starts. An ofstream does not create folders,
        // hence the mkdir; the temporary stream is closed at the end of its statement, and a later
        // call replaces the earlier font.
        std::string dir = home_ + "/.config/gtk-3.0";
        Command mk{{"mkdir", "-p", dir}, {}, {}, ""};
        RunCommand(mk, 10);
        std::ofstream(dir + "/settings.ini") << "[Settings]\ngtk-font-name=" << font << "\n";
    }

    VirtualDisplay display_;
    // Members are initialised in the order they are declared, and the three paths below are built
    // from dir_, so it has to stay above them.
    TempDir dir_;
    std::string home_ = dir_.makeDir("home");
    std::string report_ = dir_ / "report.jsonl";
    std::string layout_ = dir_ / "layout.jsonl";
};

TEST_F(DesktopDialogTest, ADateTypedInTheLocalesOrderReachesTheFile)
{
    // Digits only, no Tab: each part moves on to the next on screen, the date on into the time.
    struct Row {
        // The typed digits are the same moment in each locale's order: 05 01 2018 for en_US, 01 05
        // 2018 for German and French, 2018 05 01 for Japanese, each followed by 09 15 00. Parts
        // taken in the wrong order would give 5 January instead of 1 May.
        const char *locale, *menu, *command, *title, *typed, *shown;
    } rows[] = {
        {"en_US.UTF-8", "Touch", "Touch...", "Touch", "05012018091500", "05/01/2018"},
        {"de_DE.UTF-8", "Zeitstempel", "Zeitstempel ändern...", "Zeitstempel", "01052018091500", "01.05.2018"},
        {"fr_FR.UTF-8", "Horodatage", "Modifier l’horodatage...", "Horodatage", "01052018091500", "01/05/2018"},
        {"ja_JP.UTF-8", "Touch", "Touch...", "Touch", "20180501091500", "2018/05/01"},
    };
    // 2018-05-01 09:15:00 in Asia/Kolkata (UTC+5:30).
    struct tm utc {};
    // The year counts from 1900 and the month from 0, so 118 and 4 mean May 2018.
    utc.tm_year = 118, utc.tm_mon = 4, utc.tm_mday = 1, utc.tm_hour = 9, utc.tm_min = 15;
    // timegm reads the fields as UTC whatever the test's own zone is. Kolkata is 19,800 seconds
    // ahead, so 09:15:00 there is 03:45:00 UTC.
    time_t expected = timegm(&utc) - (5 * 3600 + 30 * 60);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.locale);
        std::string file = dir_.makeFile(std::string("file-") + row.locale, "x");
        // Both files go before the host starts, so that the layout waited for and the single
        // dialog-end event counted below belong to this row. On the first row there is nothing to
        // remove, and the failure does not matter.
        unlink(layout_.c_str());
        unlink(report_.c_str());
        pid_t pid = Spawn(host(row.locale, {"--choose", row.menu, "--choose", row.command, file}), dir_ / "out.txt",
                          dir_ / "err.txt");
        std::string dialog = WaitForWindow(display_.name(), row.title, 30);
        ASSERT_FALSE(dialog.empty()) << ReadFile(dir_ / "err.txt");
        std::vector<nlohmann::json> layout = waitForLayout();
        ASSERT_FALSE(layout.empty());
        Placed specified = FindPlaced(layout, "radio", 3);  // the modification group's second button
        Placed date = FindPlaced(layout, "date", 1);
        // A control that was not found comes back with all its numbers zero, and the clicks would
        // then land in the window's corner.
        ASSERT_GT(date.width, 0) << ReadFile(layout_);
        // The click lands eight pixels from the left edge, so it does not depend on how long the
        // translated label is.
        click(dialog, specified.x + 8, specified.y + specified.height / 2);
        click(dialog, date.x + 10, date.y + date.height / 2);  // its first part on screen
        type(row.typed);
        // The picture has to be taken before Return, which closes the dialog.
        EXPECT_TRUE(Screenshot(display_.name(), std::string("typed-") + row.locale));
        keys({"Return"});
        ASSERT_EQ(0, WaitFor(pid, 60)) << ReadFile(dir_ / "err.txt");
        std::vector<nlohmann::json> ends = Events(ReadReport(report_), "dialog-end");
        ASSERT_EQ(1u, ends.size());
        // The report gives the controls' text in one fixed form, so the same two strings are
        // expected in every locale.
        for (const nlohmann::json &c : ends[0]["controls"]) {
            if (c.value("id", 0) == 22) {
                EXPECT_EQ("2018-05-01", c["text"]);
            } else if (c.value("id", 0) == 23) {
                EXPECT_EQ("09:15:00", c["text"]);
            }
        }
        struct stat st {};
        ASSERT_EQ(0, stat(file.c_str(), &st));
        EXPECT_EQ(expected, st.st_mtime);
    }
}

// Opens the dialog at several fonts and scales, cancels it, and then checks the logged boxes by
// arithmetic: the text fits its room, the box lies within the window, and no two boxes overlap.
TEST_F(DesktopDialogTest, EveryTextHasItsRoomAtAnyFontSizeAndScale)
{
    struct Row {
        const char *locale, *menu, *command, *title, *font, *scale;
    } rows[] = {
        {"en_US.UTF-8", "Touch", "Touch...", "Touch", "DejaVu Sans 10", "1"},
        {"en_US.UTF-8", "Touch", "Touch...", "Touch", "DejaVu Sans 14", "2"},
        {"de_DE.UTF-8", "Zeitstempel", "Zeitstempel ändern...", "Zeitstempel", "DejaVu Sans 14", "2"},
        {"fr_FR.UTF-8", "Horodatage", "Modifier l’horodatage...", "Horodatage", "DejaVu Sans 14", "1"},
    };
    for (const Row &row : rows) {
        std::string name = std::string(row.locale) + " " + row.font + " x" + row.scale;
        SCOPED_TRACE(name);
        writeFont(row.font);
        unlink(layout_.c_str());
        std::string file = dir_.makeFile("sized.txt", "x");
        Command c = host(row.locale, {"--choose", row.menu, "--choose", row.command, file});
        // GDK_SCALE multiplies the size of everything GTK draws by a whole number, on top of the
        // font size chosen above.
        c.env["GDK_SCALE"] = row.scale;
        pid_t pid = Spawn(c, dir_ / "out.txt", dir_ / "err.txt");
        std::string dialog = WaitForWindow(display_.name(), row.title, 30);
        ASSERT_FALSE(dialog.empty()) << ReadFile(dir_ / "err.txt");
        std::vector<nlohmann::json> layout = waitForLayout();
        // More than ten lines means the window's line and at least ten controls, so layout[0]
        // exists and the loops below have something to check.
        ASSERT_GT(layout.size(), 10u);
        if (std::string(row.scale) == "1") {
            EXPECT_TRUE(Screenshot(display_.name(), std::string("size-") + row.locale + "-" + row.font));
        }
        keys({"Escape"});
        ASSERT_EQ(0, WaitFor(pid, 60)) << ReadFile(dir_ / "err.txt");

        int width = layout[0]["window"]["width"], height = layout[0]["window"]["height"];
        // The first line describes the window itself. Left in, it would overlap every control.
        std::vector<nlohmann::json> boxes(layout.begin() + 1, layout.end());
        for (const nlohmann::json &b : boxes) {
            std::string what = b.value("kind", "") + " \"" + b.value("title", "") + "\"";
            int x = b["x"], y = b["y"], w = b["width"], h = b["height"];
            EXPECT_LE(b["textWidth"].get<int>(), b["roomWidth"].get<int>()) << what << " is clipped";
            EXPECT_TRUE(x >= 0 && y >= 0 && x + w <= width && y + h <= height) << what << " lies outside the window";
            for (const nlohmann::json &o : boxes) {
                // Both loops walk the same vector by reference, so equal addresses mean the same
                // box, even where two controls have equal texts.
                if (&o == &b)
                    continue;
                int ox = o["x"], oy = o["y"], ow = o["width"], oh = o["height"];
                // Two boxes overlap only if their spans cross both across and down. The
                // comparisons are strict, so boxes that merely touch pass: one from 0 to 50 and
                // one starting at 50 fail the test 50 < 50.
                EXPECT_FALSE(x < ox + ow && ox < x + w && y < oy + oh && oy < y + h)
                    << what << " overlaps " << o.value("kind", "") << " \"" << o.value("title", "") << "\"";
            }
        }
    }
}

}  // namespace
}  // namespace hxtest

namespace hxtest {
namespace {

TEST_F(DesktopDialogTest, EscapeHeldToStopAWalkDoesNotDismissTheAlertItBrings)
{
    // Enough folders that the walk looks at the keyboard often while Escape goes down.
    std::string top = dir_.makeDir("tree");
    for (int i = 0; i < 1500; ++i)
        dir_.makeDir("tree/f" + std::to_string(i));
    pid_t pid = Spawn(host("C.UTF-8", {"--choose", "Touch", "--choose", "Touch...", top}), dir_ / "out.txt",
                      dir_ / "err.txt");
    std::string dialog = WaitForWindow(display_.name(), "Touch", 30);
    ASSERT_FALSE(dialog.empty()) << ReadFile(dir_ / "err.txt");
    std::vector<nlohmann::json> layout = waitForLayout();
    // The ids pick out the recursion box and OK directly, whatever their place among controls of
    // the same kind.
    Placed recursive = FindPlacedById(layout, 30), ok = FindPlacedById(layout, 1);
    ASSERT_TRUE(recursive.found && ok.found) << ReadFile(layout_);
    click(dialog, recursive.x + 10, recursive.cy());
    // OK, and Escape held down right after it, as a person stopping the touch.
    Xdotool(display_.name(), {"mousemove", "--window", dialog, std::to_string(ok.cx()), std::to_string(ok.cy()),
                              "click", "1", "keydown", "Escape"});
    std::string alert = WaitForWindow(display_.name(), "Horlix", 30);
    // A failed ASSERT leaves the test at once, so the result is only noted here and checked after
    // Escape has been let go.
    bool shown = !alert.empty();
    usleep(1500 * 1000);  // the key repeats meanwhile
    bool stillShown = !WaitForWindow(display_.name(), "Horlix", 1).empty();
    Xdotool(display_.name(), {"keyup", "Escape"});
    ASSERT_TRUE(shown) << ReadFile(dir_ / "err.txt") << ReadFile(report_);
    EXPECT_TRUE(stillShown) << "the held Escape dismissed the alert";
    EXPECT_TRUE(Screenshot(display_.name(), "canceled-alert"));
    // Return answers the alert only if it is still there; if Escape had dismissed it, there would
    // be no window left to answer.
    if (stillShown)
        keys({"Return"});
    ASSERT_EQ(0, WaitFor(pid, 60)) << ReadFile(dir_ / "err.txt");
    std::vector<nlohmann::json> alerts = Events(ReadReport(report_), "alert");
    ASSERT_EQ(1u, alerts.size()) << ReadFile(report_);
    // A find result of 0 means the message begins with these words, not just that it contains
    // them.
    EXPECT_EQ(0u, std::string(alerts[0].value("message", "")).find("canceled by user")) << alerts[0].dump();
}

}  // namespace
}  // namespace hxtest

namespace hxtest {
namespace {

TEST_F(DesktopDialogTest, TheDialogOpensAtThePointerTiedToTheWindowUnderIt)
{
    // A window of another program where the person right-clicked, standing for the file manager.
    Command other{{"xmessage", "-geometry", "500x400+40+40", "-name", "filemanager", "a file manager"},
                  {{"DISPLAY", display_.name()}}, {}, ""};
    pid_t otherPid = Spawn(other);
    std::string otherWindow = WaitForWindow(display_.name(), "filemanager", 30);
    ASSERT_FALSE(otherWindow.empty());
    // The other window covers 40 to 540 across and 40 to 440 down, so this point is inside it. The
    // pointer has to be there before the host starts, since the dialog is placed as it opens.
    Xdotool(display_.name(), {"mousemove", "300", "260"});
    std::string file = dir_.makeFile("placed.txt", "x");
    pid_t pid = Spawn(host("C.UTF-8", {"--choose", "Touch", "--choose", "Touch...", file}), dir_ / "out.txt",
                      dir_ / "err.txt");
    std::string dialog = WaitForWindow(display_.name(), "Touch", 30);
    ASSERT_FALSE(dialog.empty()) << ReadFile(dir_ / "err.txt");
    usleep(300 * 1000);
    std::string transient;
    {
        Command xprop{{"xprop", "-display", display_.name(), "-id", dialog, "WM_TRANSIENT_FOR"}, {}, {}, ""};
        RunCommand(xprop, 10, &transient);
    }
    // The position and the xprop answer are both fetched while the dialog is open, because its
    // window id is of no use once Escape has closed it.
    std::string geometry = Xdotool(display_.name(), {"getwindowgeometry", "--shell", dialog});
    EXPECT_TRUE(Screenshot(display_.name(), "placed-at-pointer"));
    keys({"Escape"});
    ASSERT_EQ(0, WaitFor(pid, 60)) << ReadFile(dir_ / "err.txt");
    kill(otherPid, SIGTERM);
    WaitFor(otherPid, 10);

    // xprop names the window in hex, xdotool in decimal.
    char hex[32];
    // The id is parsed as decimal and written again in hex: 4194311 becomes 0x400007.
    snprintf(hex, sizeof hex, "0x%lx", std::stoul(otherWindow));
    EXPECT_NE(std::string::npos, transient.find(hex)) << transient << " (other window " << hex << ")";
    // Reads one NAME=value line of the --shell output: for WIDTH=420 it skips the name and the
    // equals sign, and stoi stops at the line's end. A missing name gives -1, which the width
    // check below turns into a failure.
    auto field = [&](const std::string &name) {
        size_t at = geometry.find(name + "=");
        return at == std::string::npos ? -1 : std::stoi(geometry.substr(at + name.size() + 1));
    };
    int x = field("X"), y = field("Y"), w = field("WIDTH"), h = field("HEIGHT");
    ASSERT_GT(w, 0) << geometry;
    // Centred on the pointer, as far as the screen (1024x768) lets it.
    EXPECT_LE(std::abs(x + w / 2 - 300), 40) << geometry;
    // The slack covers a dialog pushed back onto the screen: one 560 high cannot be centred on
    // 260, and starting at 0 its centre is at 280, which is 20 off.
    EXPECT_LE(std::abs(y + h / 2 - 260), 40) << geometry;
}

}  // namespace
}  // namespace hxtest
