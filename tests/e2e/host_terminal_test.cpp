// The terminal driver, worked through a pseudo-terminal by keystrokes as a person would.
#include "e2e/HostRunner.h"
#include "e2e/PtySession.h"

#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <HorlixPlatform/VisibleText.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

using hxtest::PtySession;
using hxtest::TempDir;
using nlohmann::json;

namespace {

time_t mtimeOf(const std::string &path)
{
    struct stat st {};
    lstat(path.c_str(), &st);
    return st.st_mtim.tv_sec;
}

std::vector<json> readReport(const std::string &path)
{
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return hxtest::ParseJsonLines(s.str());
}

size_t countEvents(const std::vector<json> &report, const std::string &event)
{
    size_t n = 0;
    for (const json &j : report)
        n += j.value("event", "") == event;
    return n;
}

// A file whose modification date is 2001-09-09, so that any touch shows.
std::string oldFile(const TempDir &dir)
{
    std::string file = dir.makeFile("a.txt", "a");
    struct timeval old[2] = {{1000000000, 0}, {1000000000, 0}};
    utimes(file.c_str(), old);
    return file;
}

// Chooses "Touch..." from the menu, as a person types it, and waits for the dialog.
bool openDialog(PtySession &s)
{
    if (!s.waitFor("Type a number"))
        return false;
    s.send("1\r");
    return s.waitFor("Return: OK");
}

}  // namespace

TEST(HostTerminal, MenuDialogOkTouchesTheFile)
{
    TempDir dir;
    std::string file = dir.makeFile("a.txt", "a");
    struct timeval old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(0, utimes(file.c_str(), old));
    std::string report = dir / "report.jsonl";
    time_t before = time(nullptr);
    PtySession s({"--plugins", hxtest::BuiltBundle(), "--report", report, file});
    ASSERT_TRUE(s.started());
    ASSERT_TRUE(s.waitFor("1  Touch > Touch...")) << s.screen();
    ASSERT_TRUE(s.waitFor("Type a number")) << s.screen();
    s.send("1\r");
    ASSERT_TRUE(s.waitFor("Return: OK")) << s.screen();
    EXPECT_NE(std::string::npos, s.screen().find("[x]")) << "the applied modification date shows checked\n"
                                                         << s.screen();
    s.send("\r");
    int status = s.finish();
    time_t after = time(nullptr);
    EXPECT_EQ(0, status) << s.screen();
    EXPECT_GE(mtimeOf(file), before);
    EXPECT_LE(mtimeOf(file), after);
    std::vector<json> events = readReport(report);
    EXPECT_EQ(1u, countEvents(events, "update")) << s.screen();
    EXPECT_EQ(1u, countEvents(events, "handle-selection"));
}

TEST(HostTerminal, EscapeInTheDialogCancels)
{
    TempDir dir;
    std::string file = oldFile(dir);
    std::string report = dir / "report.jsonl";
    PtySession s({"--plugins", hxtest::BuiltBundle(), "--report", report, file});
    ASSERT_TRUE(s.started());
    ASSERT_TRUE(openDialog(s)) << s.screen();
    s.send("\x1b");
    EXPECT_EQ(0, s.finish()) << s.screen();
    EXPECT_EQ(1000000000, mtimeOf(file));
    EXPECT_EQ(0u, countEvents(readReport(report), "update"));
}

TEST(HostTerminal, EscapeAtTheMenuChoosesNothing)
{
    TempDir dir;
    std::string file = dir.makeFile("a.txt", "a");
    std::string report = dir / "report.jsonl";
    PtySession s({"--plugins", hxtest::BuiltBundle(), "--report", report, file});
    ASSERT_TRUE(s.started());
    ASSERT_TRUE(s.waitFor("Type a number")) << s.screen();
    s.send("9\r");
    ASSERT_TRUE(s.waitFor("No such item")) << s.screen();
    s.send("\x1b");
    EXPECT_EQ(0, s.finish()) << s.screen();
    std::vector<json> events = readReport(report);
    EXPECT_EQ(0u, countEvents(events, "handle-selection"));
    EXPECT_EQ(1u, countEvents(events, "post-menu-cleanup"));
}

TEST(HostTerminal, EscapeTypedWithOKStopsTheWalkBeforeAnyItem)
{
    // Escape typed right behind the Return that answers OK waits in the terminal's input until
    // the walk looks at the keyboard: the touch stops there, with the cancel alert.
    TempDir dir;
    std::string file = oldFile(dir);
    std::string report = dir / "report.jsonl";
    PtySession s({"--plugins", hxtest::BuiltBundle(), "--report", report, file});
    ASSERT_TRUE(s.started());
    ASSERT_TRUE(openDialog(s)) << s.screen();
    s.send("\r\x1b");
    ASSERT_TRUE(s.waitFor("canceled by user")) << s.screen();
    s.send("\r");
    EXPECT_EQ(0, s.finish()) << s.screen();
    EXPECT_EQ(1000000000, mtimeOf(file));
    std::vector<json> events = readReport(report);
    EXPECT_EQ(0u, countEvents(events, "update"));
    EXPECT_EQ(1u, countEvents(events, "alert"));
    EXPECT_EQ(1u, countEvents(events, "beep"));
}

TEST(HostTerminal, PromptsHintsAndDialogFollowTheUsersLanguage)
{
    // Only the C locales are installed here: the language comes from the variables alone.
    struct Row {
        const char *lang, *menuPrompt, *dialogTitle, *checkBox, *hint;
    } rows[] = {
        {"de_DE.UTF-8", "Nummer eingeben", "== Zeitstempel ==", "Änderungsdatum ändern", "Tab/Umschalt-Tab: weiter"},
        {"fr_FR.UTF-8", "Tapez un numéro", "== Horodatage ==", "Changer la date de modification",
         "Tab/Maj-Tab : se déplacer"},
    };
    for (const Row &row : rows) {
        TempDir dir;
        std::string file = oldFile(dir);
        setenv("LANG", row.lang, 1);
        unsetenv("LC_ALL");
        unsetenv("LANGUAGE");
        PtySession s({"--plugins", hxtest::BuiltBundle(), "--report", dir / "report.jsonl", file});
        unsetenv("LANG");
        ASSERT_TRUE(s.started()) << row.lang;
        ASSERT_TRUE(s.waitFor(row.menuPrompt)) << row.lang << "\n" << s.screen();
        s.send("1\r");
        ASSERT_TRUE(s.waitFor(row.dialogTitle)) << row.lang << "\n" << s.screen();
        EXPECT_TRUE(s.waitFor(row.checkBox)) << row.lang << "\n" << s.screen();
        EXPECT_TRUE(s.waitFor(row.hint)) << row.lang << "\n" << s.screen();
        s.send("\x1b");
        EXPECT_EQ(0, s.finish()) << row.lang << "\n" << s.screen();
        EXPECT_EQ(1000000000, mtimeOf(file)) << row.lang;
    }
}

TEST(HostTerminal, ADateTypedInTheLocalesOrderReachesTheFile)
{
    // Digits only: each part moves on to the next on screen, the date on into the time field.
    // The menu's "Set to" shows the file's date (2001-09-09) in the same locale's order: one
    // source (ICU) for both, with no C library locale installed.
    struct Row {
        const char *locale, *typed, *shown, *menuDate;
    } rows[] = {
        {"en_US.UTF-8", "05012018091500", "05/01/2018", "-- 9/9/01"},
        {"de_DE.UTF-8", "01052018091500", "01.05.2018", "-- 09.09.01"},
        {"fr_FR.UTF-8", "01052018091500", "01/05/2018", "-- 09/09/2001"},
        {"sv_SE.UTF-8", "20180501091500", "2018-05-01", "-- 2001-09-09"},
    };
    setenv("TZ", "UTC", 1);
    for (const Row &row : rows) {
        TempDir dir;
        std::string file = oldFile(dir);
        // The locale's dates with English texts, so that one menu title serves every row.
        setenv("LC_ALL", row.locale, 1);
        setenv("LANGUAGE", "en", 1);
        PtySession s({"--plugins", hxtest::BuiltBundle(), "--report", dir / "report.jsonl", file});
        unsetenv("LC_ALL");
        unsetenv("LANGUAGE");
        ASSERT_TRUE(s.started()) << row.locale;
        ASSERT_TRUE(s.waitFor(row.menuDate)) << row.locale << "\n" << s.screen();
        ASSERT_TRUE(openDialog(s)) << row.locale << "\n" << s.screen();
        // To the modification group's "Specified", choose it, into its date field.
        s.send("\t\t\t \t");
        s.send(row.typed);
        ASSERT_TRUE(s.waitFor("09:15:[00]")) << row.locale << "\n" << s.screen();
        ASSERT_NE(std::string::npos, s.screen().find(row.shown)) << row.locale << "\n" << s.screen();
        s.send("\r");
        EXPECT_EQ(0, s.finish()) << row.locale << "\n" << s.screen();
        EXPECT_EQ(1525166100, mtimeOf(file)) << row.locale << ": 2018-05-01 09:15:00 UTC";
    }
    unsetenv("TZ");
}

namespace {

// Names a person must read as they are, never as commands to the terminal: a title change (OSC),
// a reset (ESC c), the C1 CSI, a line feed; and Latin-1 bytes, which must read neither as U+FFFD
// nor as each other, beside a name that holds U+FFFD itself.
struct AwkwardName {
    const char *what;
    std::string name, shown;
};
const AwkwardName kAwkwardNames[] = {
    {"escape sequences", "t\x1B]0;pwned\x07r\x1B" "c\xC2\x9B" "2J\nx.txt", "t\\x1B]0;pwned\\x07r\\x1Bc\\u009B2J\\nx.txt"},
    {"Latin-1 e acute", "caf\xE9.txt", "caf\\xE9.txt"},
    {"Latin-1 e grave", "caf\xE8.txt", "caf\\xE8.txt"},
    {"U+FFFD itself", "caf\xEF\xBF\xBD.txt", "caf\xEF\xBF\xBD.txt"},
};

// Nothing the names hold reached the terminal raw.
void expectNoRawNames(const std::string &screen, const std::string &what)
{
    for (const char *raw : {"\x1B]", "pwned\x07", "\x1B" "c", "\xC2\x9B", "2J\n", "caf\xE9", "caf\xE8"})
        EXPECT_EQ(std::string::npos, screen.find(raw)) << what << ": " << hx::VisibleText(raw) << " reached the terminal";
}

}  // namespace

TEST(HostTerminal, PreviewTableShowsNamesEscaped)
{
    TempDir dir;
    std::vector<std::string> args = {"--plugins", hxtest::BuiltBundle(), "--report", dir / "report.jsonl", "--dry-run"};
    for (const AwkwardName &n : kAwkwardNames) {
        std::string file = dir.makeFile(n.name, "x");
        struct timeval old[2] = {{1000000000, 0}, {1000000000, 0}};
        ASSERT_EQ(0, utimes(file.c_str(), old)) << n.what;
        args.push_back(file);
    }
    PtySession s(args);
    ASSERT_TRUE(s.started());
    ASSERT_TRUE(openDialog(s)) << s.screen();
    s.send("\r");
    ASSERT_TRUE(s.waitFor("4 items would change")) << hx::VisibleText(s.screen());
    EXPECT_EQ(0, s.finish()) << hx::VisibleText(s.screen());
    for (const AwkwardName &n : kAwkwardNames)
        EXPECT_NE(std::string::npos, s.screen().find(dir / n.shown + "\r"))
            << n.what << ": " << hx::VisibleText(s.screen());
    expectNoRawNames(s.screen(), "the preview table");
}

TEST(HostTerminal, PreviewTableWritesDatesAsTheLocaleDoes)
{
    // The dates of the menu's "Set to" and the table's come from one source (ICU's locale data,
    // none of the C library's installed), with seconds: a preview may change a date by seconds.
    struct Row {
        const char *locale, *before, *menuDate;
    } rows[] = {
        {"en_US.UTF-8", "9/9/01, 1:46:40\u202FAM → ", "-- 9/9/01"},
        {"de_DE.UTF-8", "09.09.01, 01:46:40 → ", "-- 09.09.01"},
        {"fr_FR.UTF-8", "09/09/2001 01:46:40 → ", "-- 09/09/2001"},
        {"sv_SE.UTF-8", "2001-09-09 01:46:40 → ", "-- 2001-09-09"},
    };
    setenv("TZ", "UTC", 1);
    for (const Row &row : rows) {
        TempDir dir;
        std::string file = oldFile(dir);
        setenv("LC_ALL", row.locale, 1);
        setenv("LANGUAGE", "en", 1);
        PtySession s({"--plugins", hxtest::BuiltBundle(), "--report", dir / "report.jsonl", "--dry-run", file});
        unsetenv("LC_ALL");
        unsetenv("LANGUAGE");
        ASSERT_TRUE(s.started()) << row.locale;
        ASSERT_TRUE(s.waitFor(row.menuDate)) << row.locale << "\n" << s.screen();
        ASSERT_TRUE(openDialog(s)) << row.locale << "\n" << s.screen();
        s.send("\r");
        ASSERT_TRUE(s.waitFor("1 item would change")) << row.locale << "\n" << s.screen();
        EXPECT_EQ(0, s.finish()) << row.locale << "\n" << s.screen();
        // The modification date goes from 2001-09-09 to now.
        std::string screen = s.screen();
        EXPECT_NE(std::string::npos, screen.find(row.before)) << row.locale << "\n" << screen;
        EXPECT_NE(std::string::npos, screen.find(file + "\r")) << row.locale << "\n" << screen;
        EXPECT_EQ(1000000000, mtimeOf(file)) << row.locale << ": a preview changes nothing";
    }
    unsetenv("TZ");
}

TEST(HostTerminal, AlertNamesTheFileEscaped)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make a file immutable (the write that fails, for the alert)";
    for (const AwkwardName &n : kAwkwardNames) {
        TempDir dir;
        std::string file = oldFile(dir);
        std::string named = dir / n.name;
        ASSERT_EQ(0, rename(file.c_str(), named.c_str())) << n.what;
        int fd = open(named.c_str(), O_RDONLY);
        int flags = 0;
        bool immutable = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                         (flags |= FS_IMMUTABLE_FL, ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
        if (!immutable) {
            if (fd >= 0)
                close(fd);
            GTEST_SKIP() << "this file system keeps no immutable flag";
        }
        PtySession s({"--plugins", hxtest::BuiltBundle(), "--report", dir / "report.jsonl", named});
        bool opened = openDialog(s);
        if (opened) {
            s.send("\r");
            opened = s.waitFor("Return: OK");  // the alert's
            s.send("\r");
        }
        int status = s.finish();
        flags &= ~FS_IMMUTABLE_FL;
        ioctl(fd, FS_IOC_SETFLAGS, &flags);
        close(fd);
        ASSERT_TRUE(opened) << n.what << "\n" << hx::VisibleText(s.screen());
        EXPECT_EQ(0, status) << n.what;
        EXPECT_NE(std::string::npos, s.screen().find("*** Stop: file is locked: " + dir / n.shown + "\r"))
            << n.what << ": " << hx::VisibleText(s.screen());
        expectNoRawNames(s.screen(), n.what);
        // The report names the file exactly too: beside "message" (U+FFFD), "messageBytes".
        std::vector<json> alerts;
        for (const json &e : readReport(dir / "report.jsonl"))
            if (e.value("event", "") == "alert")
                alerts.push_back(e);
        ASSERT_EQ(1u, alerts.size()) << n.what;
        bool utf8 = n.name.find_first_of("\xE8\xE9") == std::string::npos;
        if (utf8)
            EXPECT_FALSE(alerts[0].contains("messageBytes")) << n.what << ": " << alerts[0];
        else
            EXPECT_EQ("file is locked: " + dir / n.shown, alerts[0].value("messageBytes", "")) << n.what;
    }
}
