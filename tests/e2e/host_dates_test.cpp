// Dates through the whole host on real files and real preference files: time zones as the C
// library reads TZ, and the dates the dialog keeps in the preferences.
#include "e2e/HostRunner.h"

#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <ctime>
#include <optional>
#include <string>

using hxtest::BuiltBundle;
using hxtest::HostRun;
using hxtest::RunHost;
using hxtest::TempDir;
using nlohmann::json;

namespace {

// Sets a variable (nullptr: unsets it) for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char *name, const char *value) : name_(name)
    {
        if (const char *old = getenv(name))
            old_ = old;
        value ? setenv(name, value, 1) : unsetenv(name);
        tzset();
    }
    ~ScopedEnv()
    {
        old_ ? setenv(name_.c_str(), old_->c_str(), 1) : unsetenv(name_.c_str());
        tzset();
    }
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

time_t mtimeOf(const std::string &path)
{
    struct stat st {};
    lstat(path.c_str(), &st);
    return st.st_mtim.tv_sec;
}

void setMtime(const std::string &path, time_t when)
{
    struct timeval tv[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(0, utimes(path.c_str(), tv)) << path;
}

// The wall time the C library shows for t under the TZ in effect.
std::string localText(time_t t, const char *format)
{
    struct tm local {};
    localtime_r(&t, &local);
    char text[64];
    strftime(text, sizeof text, format, &local);
    return text;
}

std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string isoUTC(time_t t)
{
    struct tm utc {};
    gmtime_r(&t, &utc);
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

const std::string kPrefsName = "horlix/preferences/" HORLIX_BUNDLE_ID ".plist";

// A preferences file holding these entries (XML inside <dict>).
std::string prefsXML(const std::string &entries)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n" + entries +
           "</dict>\n</plist>\n";
}

// The control with this ID in a dialog event.
json controlOf(const json &dialog, int id)
{
    for (const json &c : dialog.value("controls", json::array())) {
        if (c.value("id", -1) == id)
            return c;
    }
    return json();
}

// The title of the "Set to" command for one item.
std::string setToTitle(const std::string &path)
{
    HostRun run = RunHost({"--plugins", BuiltBundle(), "--menu-only", path});
    auto menus = run.events("menu");
    if (menus.size() != 1 || menus[0]["items"].size() != 1 || menus[0]["items"][0]["submenu"].size() != 2)
        return "(no menu) " + run.describe();
    return menus[0]["items"][0]["submenu"][1].value("title", "");
}

// One configuration folder per test: the process's own, emptied.
class HostDates : public ::testing::Test {
protected:
    void SetUp() override
    {
        config_ = std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", (dir_ / "config").c_str());
        lang_ = std::make_unique<ScopedEnv>("LANG", "en_US.UTF-8");
        for (const char *name : {"LANGUAGE", "LC_ALL", "LC_TIME", "LC_MESSAGES"})
            unsetenv(name);
    }
    std::string prefsPath() const { return dir_ / ("config/" + kPrefsName); }
    void writePrefs(const std::string &entries) const { dir_.makeFile("config/" + kPrefsName, prefsXML(entries)); }
    // "Touch..." with the modification date specified as the dialog shows it: Tab through its date
    // field, then OK.
    HostRun touchWithTab(const std::string &path) const
    {
        std::string script = dir_.makeFile("tab.json", R"({"signature": "Toch", "actions": [
            {"click": {"id": 21, "part": 2}}, {"key": {"id": 22, "key": "tab"}}, {"press": "ok"}]})");
        return RunHost({"--plugins", BuiltBundle(), "--script", script, "--choose", "Touch", "--choose", "Touch...",
                        path});
    }

    TempDir dir_;
    std::unique_ptr<ScopedEnv> config_, lang_;
};

// Every TZ the C library honours: the menu title, the dialog's fields and the date written show
// the local times localtime_r gives.
TEST_F(HostDates, TimeZonesAreTheCLibrarys)
{
    const time_t summer = 1719829230;  // 2024-07-01T10:20:30Z
    const time_t winter = 1705362300;  // 2024-01-15T23:45:00Z
    const char *zones[] = {"UTC0", "JST-9", "CET-1CEST,M3.5.0,M10.5.0/3", ":/etc/localtime",
                           "<+0545>-5:45", "Asia/Kolkata", "America/New_York", "Not/AZone", nullptr};
    for (const char *zone : zones) {
        const std::string row = std::string("TZ=") + (zone ? zone : "(unset)");
        ScopedEnv tz("TZ", zone);
        std::string file = dir_.makeFile("item", "x");
        setMtime(file, winter);
        std::string title = setToTitle(file);
        EXPECT_NE(title.find(" -- " + localText(winter, "%-m/%-d/%y, %-I:%M")), std::string::npos)
            << row << ": " << title;

        writePrefs("<key>MdCurrDate</key><false/><key>MdSpecDate v2</key><date>" + isoUTC(summer) + "</date>\n");
        HostRun run = touchWithTab(file);
        ASSERT_EQ(0, run.exitStatus) << row << "\n" << run.describe();
        EXPECT_TRUE(run.events("alert").empty()) << row << "\n" << run.describe();
        ASSERT_EQ(1u, run.events("dialog").size()) << row << "\n" << run.describe();
        const json dialog = run.events("dialog")[0];
        EXPECT_EQ(controlOf(dialog, 22).value("text", ""), localText(summer, "%Y-%m-%d")) << row;
        EXPECT_EQ(controlOf(dialog, 23).value("text", ""), localText(summer, "%H:%M:%S")) << row;
        EXPECT_EQ(mtimeOf(file), summer) << row << "\n" << run.describe();
    }
}

// Berlin repeats 02:00 to 03:00 on 27 October 2024. An item modified in the first 02:30 (summer
// time): "Set to", then "Touch..." with the shown date left as it is, whether its own field is
// tabbed through or the creation field typed into, writes back that very instant.
TEST_F(HostDates, TheRepeatedHourRoundTripsWhenTheShownTimeIsUnchanged)
{
    ScopedEnv tz("TZ", "Europe/Berlin");
    const time_t firstHalfPast2 = 1729989000;  // 2024-10-27T00:30:00Z, shown 02:30 CEST
    std::string file = dir_.makeFile("item", "x");
    setMtime(file, firstHalfPast2);
    std::string title = setToTitle(file);
    HostRun setTo = RunHost({"--plugins", BuiltBundle(), "--choose", "Touch", "--choose", title, file});
    ASSERT_EQ(0, setTo.exitStatus) << setTo.describe();

    HostRun tabbed = touchWithTab(file);
    ASSERT_EQ(0, tabbed.exitStatus) << tabbed.describe();
    ASSERT_EQ(1u, tabbed.events("dialog").size()) << tabbed.describe();
    EXPECT_EQ(controlOf(tabbed.events("dialog")[0], 23).value("text", ""), "02:30:00");
    EXPECT_EQ(mtimeOf(file), firstHalfPast2) << tabbed.describe();

    // Typing into the creation time moves the creation date only.
    writePrefs("<key>CrApplyDate</key><true/><key>CrCurrDate</key><false/>"
               "<key>CrSpecDate v2</key><date>2020-01-01T12:00:00Z</date>"
               "<key>MdCurrDate</key><false/><key>MdSpecDate v2</key><date>" + isoUTC(firstHalfPast2) + "</date>\n");
    std::string script = dir_.makeFile(
        "type.json", R"({"signature": "Toch", "actions": [{"type": {"id": 13, "text": "1"}}, {"press": "ok"}]})");
    HostRun typed = RunHost({"--plugins", BuiltBundle(), "--script", script, "--choose", "Touch", "--choose",
                             "Touch...", file});
    ASSERT_EQ(0, typed.exitStatus) << typed.describe();
    EXPECT_TRUE(typed.events("alert").empty()) << typed.describe();
    EXPECT_EQ(mtimeOf(file), firstHalfPast2) << typed.describe();
}

// "Set to" on items dated outside libplist 2.2's 1932 to 2069 saves their dates, and the next
// "Touch..." writes them back exactly; the preferences file stays one plistlib reads.
TEST_F(HostDates, SetToDatesOutsideThe32BitRangeAreKeptAndWrittenBack)
{
    ScopedEnv tz("TZ", "Europe/Berlin");
    const time_t dates[] = {-1577923200 /* 1920-01-01 */, 4102459506 /* 2100-01-01T04:05:06Z */,
                            -2082844800 /* 1904-01-01 */, 1719829230};
    for (time_t when : dates) {
        const std::string row = isoUTC(when);
        std::string file = dir_.makeFile("item", "x");
        setMtime(file, when);
        ASSERT_EQ(mtimeOf(file), when) << row << ": the file system holds no such date";
        HostRun setTo = RunHost({"--plugins", BuiltBundle(), "--choose", "Touch", "--choose", setToTitle(file), file});
        ASSERT_EQ(0, setTo.exitStatus) << row << "\n" << setTo.describe();
        EXPECT_EQ(0, setTo.events("handle-selection").at(0).value("status", -1)) << row << "\n" << setTo.describe();
        EXPECT_EQ(setTo.out, "") << row;
        std::string saved = readFile(prefsPath());
        EXPECT_NE(saved.find("<key>MdSpecDate v2</key>\n\t<date>" + row + "</date>"), std::string::npos)
            << row << "\n" << saved;

        setMtime(file, 1000000000);
        HostRun touch = touchWithTab(file);
        ASSERT_EQ(0, touch.exitStatus) << row << "\n" << touch.describe();
        EXPECT_TRUE(touch.events("alert").empty()) << row << "\n" << touch.describe();
        EXPECT_EQ(mtimeOf(file), when) << row << "\n" << touch.describe();
    }
}

// A date another tool wrote past 2069 loads as itself, and OK writes it, not 1932.
TEST_F(HostDates, APreferenceDatePast2069IsWrittenAsItself)
{
    ScopedEnv tz("TZ", "UTC0");
    const time_t when = 4102459506;  // 2100-01-01T04:05:06Z
    writePrefs("<key>MdCurrDate</key><false/><key>MdSpecDate v2</key><date>2100-01-01T04:05:06Z</date>\n");
    std::string file = dir_.makeFile("item", "x");
    HostRun run = touchWithTab(file);
    ASSERT_EQ(0, run.exitStatus) << run.describe();
    ASSERT_EQ(1u, run.events("dialog").size()) << run.describe();
    EXPECT_EQ(controlOf(run.events("dialog")[0], 22).value("text", ""), "2100-01-01");
    EXPECT_EQ(mtimeOf(file), when) << run.describe();
}

// A malformed date is a bad value: the dialog offers the current time, one console line says
// which key was ignored, and the file's other values still count.
TEST_F(HostDates, AMalformedPreferenceDateIsIgnoredWithALine)
{
    ScopedEnv tz("TZ", "UTC0");
    for (const char *text : {"not-a-date", "2003-13-45T99:99:99Z"}) {
        writePrefs(std::string("<key>MdCurrDate</key><false/><key>MdSpecDate v2</key><date>") + text + "</date>\n");
        std::string file = dir_.makeFile("item", "x");
        setMtime(file, 1000000000);
        const time_t before = time(nullptr);
        HostRun run = touchWithTab(file);
        const time_t after = time(nullptr);
        ASSERT_EQ(0, run.exitStatus) << text << "\n" << run.describe();
        EXPECT_NE(run.out.find("HorlixPlatform: preferences: the value of \"MdSpecDate v2\" in " + prefsPath() +
                               " holds a date that is not one; it is ignored\n"),
                  std::string::npos)
            << text << "\n" << run.out;
        ASSERT_EQ(1u, run.events("dialog").size()) << text << "\n" << run.describe();
        EXPECT_EQ(controlOf(run.events("dialog")[0], 21).value("value", 0), 2) << text << ": MdCurrDate still read";
        EXPECT_GE(mtimeOf(file), before) << text;
        EXPECT_LE(mtimeOf(file), after) << text;
    }
}

// A preferences file nested 100,000 deep crashed the plug-in at every start. It is moved aside
// with one console line, and the menu and the touch work on the defaults.
TEST_F(HostDates, ADeeplyNestedPreferencesFileIsMovedAside)
{
    std::string opened, closed;
    for (int k = 0; k < 100000; ++k) {
        opened += "<array>";
        closed += "</array>";
    }
    writePrefs("<key>Deep</key>" + opened + closed + "\n");
    std::string file = dir_.makeFile("item", "x");
    setMtime(file, 1000000000);
    std::string script = dir_.makeFile("ok.json", R"({"actions": [{"press": "ok"}]})");
    HostRun run = RunHost({"--plugins", BuiltBundle(), "--script", script, "--choose", "Touch", "--choose",
                           "Touch...", file});
    ASSERT_EQ(0, run.exitStatus) << run.describe();
    EXPECT_EQ(run.out, "HorlixPlatform: preferences: " + prefsPath() +
                           " is not a property list (it nests deeper than 512 levels); moved it to " + prefsPath() +
                           ".corrupt and the defaults apply\n");
    EXPECT_EQ(0, run.events("handle-selection").at(0).value("status", -1)) << run.describe();
    EXPECT_GT(mtimeOf(file), 1000000000);
    struct stat st {};
    EXPECT_EQ(0, stat((prefsPath() + ".corrupt").c_str(), &st));
}

// A bundle whose Info.plist nests past the limit is refused, the console saying why.
TEST_F(HostDates, ABundleWhoseInfoPlistNestsTooDeepIsRefusedWithTheReason)
{
    std::string opened, closed;
    for (int k = 0; k < 100000; ++k) {
        opened += "<array>";
        closed += "</array>";
    }
    dir_.makeFile("Deep.plugin/Contents/Info.plist", "<plist version=\"1.0\"><dict><key>Deep</key>" + opened + closed +
                                                         "</dict></plist>");
    std::string file = dir_.makeFile("item", "x");
    HostRun run = RunHost({"--plugins", dir_ / "Deep.plugin", "--menu-only", file});
    EXPECT_EQ(3, run.exitStatus) << run.describe();
    EXPECT_EQ(1u, run.events("plugin-refused").size() + run.events("plugin-failed").size()) << run.describe();
    EXPECT_NE(run.out.find("cannot read Info.plist (it nests deeper than 512 levels): "), std::string::npos)
        << run.describe();
}

}  // namespace
