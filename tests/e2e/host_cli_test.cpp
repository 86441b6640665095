// The host driven from the command line on real files, as a script would drive it.
#include "e2e/HostRunner.h"

#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

using hxtest::BuiltBundle;
using hxtest::HostRun;
using hxtest::RunHost;
using hxtest::TempDir;
using nlohmann::json;

namespace {

// Runs the host as a separate process on throwaway files and checks what it leaves behind: exit
// status, standard output and error, the JSON report events, and the modification dates of the
// files. A typical test builds its input in a TempDir, calls RunHost with a command line, then
// reads the events back by name through HostRun. Tests that change the environment or the working
// folder do so around RunHost, since the host takes both from this process, and put them back or
// clear them before an assertion can end the test early. The helpers below read and set dates,
// edit copies of the bundle and pick apart the menu.
const int kExitUsage = 2, kExitNoPlugin = 3, kExitBadPath = 4, kExitBadScript = 5;

// Uses lstat, so for a symbolic link the date is the link's own and not its target's. The result
// is in whole seconds, which suits comparison with time(). The struct starts zeroed, so a path
// that cannot be read gives 0, a value outside the dates the tests expect.
time_t mtimeOf(const std::string &path)
{
    struct stat st {};
    lstat(path.c_str(), &st);
    return st.st_mtim.tv_sec;
}

// Sets access and modification date alike, with no fraction of a second, so that mtimeOf gives
// back exactly the same number. ASSERT_EQ needs a function returning void; on failure it leaves
// this helper but not the calling test, which goes on with the failure recorded.
void setMtime(const std::string &path, time_t when)
{
    struct timeval tv[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(0, utimes(path.c_str(), tv)) << path;
}

// Reads the file in one piece through its stream buffer, keeping line ends and blanks. A file that
// cannot be opened gives an empty string and no error.
std::string readFile(const std::string &path)
{
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Changes the first occurrence and leaves later ones. Text without a match comes back as it was,
// and so does text edited with two empty strings: an empty from is found at 0 and replaced there
// by nothing.
std::string replaced(std::string text, const std::string &from, const std::string &to)
{
    size_t at = text.find(from);
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

// A copy of the built bundle with its Info.plist edited.
std::string makeBundleVariant(const TempDir &dir, const std::string &name, const std::string &from,
                              const std::string &to)
{
    // The name must be new within dir, because copy_file throws when its target exists. Empty from
    // and to give a faithful copy, which a caller can then spoil in some other way.
    std::string bundle = dir / (name + ".plugin");
    std::string plist = readFile(BuiltBundle() + "/Contents/Info.plist");
    dir.makeFile(name + ".plugin/Contents/Info.plist", replaced(plist, from, to));
    std::filesystem::create_directories(bundle + "/Contents/Linux");
    // A real copy and not a link: BadBundlesAreNamedAndSkipped overwrites this library, and
    // through a link that would ruin the built bundle that the other tests load.
    std::filesystem::copy_file(BuiltBundle() + "/Contents/Linux/Horlix", bundle + "/Contents/Linux/Horlix");
    return bundle;
}

// An item without a title counts as an empty string, so the result has one entry for each item and
// keeps the menu's order.
std::vector<std::string> titlesOf(const json &items)
{
    std::vector<std::string> out;
    for (const json &i : items)
        out.push_back(i.value("title", ""));
    return out;
}

// The "Touch" submenu of the single menu event.
json touchSubmenu(const HostRun &run)
{
    // Gives the whole top item, with its own title and its "submenu" array, and not the array
    // alone. Unless there is exactly one menu event holding exactly one item the result is a null
    // value, so callers assert is_object() before they look inside.
    auto menus = run.events("menu");
    if (menus.size() != 1 || menus[0]["items"].size() != 1)
        return json();
    return menus[0]["items"][0];
}

}  // namespace

// The plainest full cycle, without a choice: load, show the menu, clean up, release. The cleanup
// event is expected although no command ran, and the release must bring the reference count down
// to 0.
TEST(HostCli, LoadsTheBuiltBundleAndReportsIt)
{
    TempDir dir;
    std::string file = dir.makeFile("a.txt", "a");
    HostRun run = RunHost({"--plugins", BuiltBundle(), "--menu-only", file});
    ASSERT_EQ(0, run.exitStatus) << run.describe();
    auto loaded = run.events("plugin-loaded");
    ASSERT_EQ(1u, loaded.size()) << run.describe();
    EXPECT_EQ(BuiltBundle(), loaded[0]["bundle"]);
    EXPECT_FALSE(loaded[0]["factory"].get<std::string>().empty());
    EXPECT_EQ(1u, run.events("post-menu-cleanup").size()) << run.describe();
    auto released = run.events("release");
    ASSERT_EQ(1u, released.size());
    EXPECT_EQ(0, released[0]["count"]) << "the host holds the only reference";
    EXPECT_TRUE(run.events("handle-selection").empty()) << "--menu-only chooses nothing";
    EXPECT_EQ(1u, run.events("done").size());
}

TEST(HostCli, ReportGoesToStandardErrorWithoutReportOption)
{
    TempDir dir;
    std::string file = dir.makeFile("a.txt", "a");
    // The false leaves out the report option that RunHost otherwise adds, so the report has to be
    // read from standard error, where it must come as lines of JSON.
    HostRun run = RunHost({"--plugins", BuiltBundle(), "--menu-only", file}, false);
    ASSERT_EQ(0, run.exitStatus) << run.describe();
    std::vector<json> lines = hxtest::ParseJsonLines(run.err);
    ASSERT_FALSE(lines.empty());
    for (const json &l : lines)
        EXPECT_TRUE(l.contains("event")) << l.dump();
    EXPECT_EQ(std::string(), run.out) << "standard output is the plug-in's console alone";
}

TEST(HostCli, BadBundlesAreNamedAndSkipped)
{
    TempDir dir;
    std::string file = dir.makeFile("a.txt", "a");
    struct Row {
        const char *name;
        std::string bundle;
        const char *reasonPart;
    };
    // Rows 2, 3, 4 and 6 start with an empty path and are filled in below by index, after their
    // bundles are made. A row put in among them shifts those indexes, so add new ones at the end
    // or adjust the assignments.
    std::vector<Row> rows = {
        {"missing", dir / "Missing.plugin", "no such bundle"},
        {"no Info.plist", dir.makeDir("Empty.plugin"), "no Contents/Info.plist"},
        {"Info.plist garbage", "", "malformed"},
        {"no contextual-menu type", "", "no factory"},
        {"no factory function", "", "NoSuchFactory"},
        {"a file, not a folder", dir.makeFile("File.plugin", "x"), "not a bundle folder"},
        {"executable not a library", "", "executable cannot be loaded"},
    };
    dir.makeFile("Garbage.plugin/Contents/Info.plist", "this is not a property list <<<");
    rows[2].bundle = dir / "Garbage.plugin";
    // The edit swaps one type identifier in Info.plist for another, so the bundle is well formed
    // and its library is sound, but the host finds no factory for the type it wants.
    rows[3].bundle = makeBundleVariant(dir, "NoType", "2F6522E9-3E66-11D5-80A7-003065B300BC",
                                       "00000000-1111-2222-3333-444444444444");
    // Here the type stays and the factory's name changes to one the library does not export. The
    // refusal must quote that name, which is why the row looks for "NoSuchFactory" in the reason.
    rows[4].bundle = makeBundleVariant(dir, "NoSymbol", "<string>MyCMMFactory</string>",
                                       "<string>NoSuchFactory</string>");
    rows[6].bundle = makeBundleVariant(dir, "NotLibrary", "", "");
    // The bundle is first copied unchanged, so that the library is its sole defect. The stream is
    // a temporary and closes at the end of this statement, which puts the text on disk before the
    // host runs.
    std::ofstream(rows[6].bundle + "/Contents/Linux/Horlix", std::ios::trunc) << "not a shared library";
    for (const Row &row : rows) {
        // The bad bundle comes first and the good one second: a host that gave up at the first
        // refusal would load nothing and fail the row. The exit status must still be 0, because
        // one plug-in was loaded.
        HostRun run = RunHost({"--plugins", row.bundle, "--plugins", BuiltBundle(), "--menu-only", file});
        EXPECT_EQ(0, run.exitStatus) << row.name << "\n" << run.describe();
        auto refused = run.events("plugin-refused");
        ASSERT_EQ(1u, refused.size()) << row.name << "\n" << run.describe();
        EXPECT_EQ(row.bundle, refused[0]["bundle"]) << row.name;
        EXPECT_NE(std::string::npos, refused[0]["reason"].get<std::string>().find(row.reasonPart))
            << row.name << ": " << refused[0]["reason"];
        // The refusal has to reach a person as well as the report, so the path is looked for in
        // standard error separately from the plugin-refused event.
        EXPECT_NE(std::string::npos, run.err.find(row.bundle)) << row.name << ": stderr names the bundle";
        auto loaded = run.events("plugin-loaded");
        ASSERT_EQ(1u, loaded.size()) << row.name << "\n" << run.describe();
        EXPECT_EQ(BuiltBundle(), loaded[0]["bundle"]) << row.name;
    }
}

TEST(HostCli, FolderOfBundlesLoadsEachBundleInIt)
{
    TempDir dir;
    std::string file = dir.makeFile("a.txt", "a");
    std::string folder = dir.makeDir("plugins");
    // A link is enough to put the built bundle into the folder. The event must name the path
    // inside the folder, not the place the link leads to, as the comparison with folder +
    // "/Horlix.plugin" shows.
    std::filesystem::create_directory_symlink(BuiltBundle(), folder + "/Horlix.plugin");
    dir.makeDir("plugins/Broken.plugin");
    // A plain file without the .plugin ending is passed over in silence. Were it treated as a
    // bundle there would be two plugin-refused events, where one is expected, for Broken.plugin.
    dir.makeFile("plugins/readme.txt", "not a bundle");
    HostRun run = RunHost({"--plugins", folder, "--menu-only", file});
    ASSERT_EQ(0, run.exitStatus) << run.describe();
    ASSERT_EQ(1u, run.events("plugin-loaded").size()) << run.describe();
    EXPECT_EQ(folder + "/Horlix.plugin", run.events("plugin-loaded")[0]["bundle"]);
    ASSERT_EQ(1u, run.events("plugin-refused").size()) << run.describe();
    EXPECT_EQ(folder + "/Broken.plugin", run.events("plugin-refused")[0]["bundle"]);
}

TEST(HostCli, PluginPathFromEnvironmentWhenNoOption)
{
    TempDir dir;
    std::string file = dir.makeFile("a.txt", "a");
    // The variable holds a list divided by colons. Its first entry does not exist and its second
    // is the built bundle, so one refusal and one load together show that the list was split and
    // read to its end.
    setenv("HORLIX_PLUGIN_PATH", (dir.path() + "/nothing-here:" + BuiltBundle()).c_str(), 1);
    HostRun run = RunHost({"--menu-only", file});
    // Cleared before the first assertion, since a failing ASSERT returns at once and would leave
    // the variable set for the tests that run later in this process.
    unsetenv("HORLIX_PLUGIN_PATH");
    ASSERT_EQ(0, run.exitStatus) << run.describe();
    EXPECT_EQ(1u, run.events("plugin-loaded").size()) << run.describe();
    EXPECT_EQ(1u, run.events("plugin-refused").size()) << run.describe();
}

TEST(HostCli, NoLoadablePluginFails)
{
    TempDir dir;
    std::string file = dir.makeFile("a.txt", "a");
    // The same kind of bad path as in BadBundlesAreNamedAndSkipped, but with no good bundle beside
    // it. A refusal by itself leaves the exit status at 0; having nothing loaded at all makes it
    // 3.
    HostRun run = RunHost({"--plugins", dir / "none.plugin", "--menu-only", file});
    EXPECT_EQ(kExitNoPlugin, run.exitStatus) << run.describe();
    EXPECT_NE(std::string::npos, run.err.find("no plug-in could be loaded")) << run.err;
    EXPECT_EQ(1u, run.events("error").size()) << run.describe();
}

TEST(HostCli, NonexistentPathIsRefusedByName)
{
    TempDir dir;
    std::string good = dir.makeFile("a.txt", "a");
    std::string missing = dir / "no such file";
    // A good path stands before the missing one, so the run shows that one bad path refuses the
    // whole selection and that the host does not carry on with the rest.
    HostRun run = RunHost({"--plugins", BuiltBundle(), "--menu-only", good, missing});
    EXPECT_EQ(kExitBadPath, run.exitStatus) << run.describe();
    EXPECT_NE(std::string::npos, run.err.find(missing)) << run.err;
    EXPECT_TRUE(run.events("plugin-loaded").empty()) << "no plug-in code runs on a bad selection";
}

TEST(HostCli, MenuForOneFileHasBothCommands)
{
    TempDir dir;
    std::string file = dir.makeFile("a.txt", "a");
    HostRun run = RunHost({"--plugins", BuiltBundle(), "--menu-only", file});
    ASSERT_EQ(0, run.exitStatus) << run.describe();
    json touch = touchSubmenu(run);
    ASSERT_TRUE(touch.is_object()) << run.describe();
    EXPECT_EQ("Touch", touch["title"]);
    EXPECT_EQ("utxt", touch["titleType"]);
    ASSERT_TRUE(touch.contains("submenu"));
    const json &sub = touch["submenu"];
    ASSERT_EQ(2u, sub.size()) << touch.dump();
    EXPECT_EQ("Touch...", sub[0]["title"]);
    EXPECT_EQ(1000, sub[0]["commandID"]);
    // rfind with start position 0 can match at the very beginning and nowhere else, so a result of
    // 0 means the title starts with "Set to ". The remainder of the title is left open, apart from
    // the " -- " in it.
    EXPECT_EQ(0u, sub[1]["title"].get<std::string>().rfind("Set to ", 0)) << sub[1].dump();
    EXPECT_NE(std::string::npos, sub[1]["title"].get<std::string>().find(" -- ")) << sub[1].dump();
    EXPECT_EQ(1001, sub[1]["commandID"]);
    EXPECT_EQ(0, run.events("examine-context")[0]["status"]);
}

TEST(HostCli, MenuForTwoFilesHasTouchAlone)
{
    TempDir dir;
    std::string a = dir.makeFile("a.txt", "a");
    std::string b = dir.makeFile("b.txt", "b");
    // Two items take away the "Set to" command that a single file gets, leaving one title in the
    // submenu. The start event must list the paths in the order of the command line.
    HostRun run = RunHost({"--plugins", BuiltBundle(), "--menu-only", a, b});
    ASSERT_EQ(0, run.exitStatus) << run.describe();
    json touch = touchSubmenu(run);
    ASSERT_TRUE(touch.is_object()) << run.describe();
    EXPECT_EQ(std::vector<std::string>{"Touch..."}, titlesOf(touch["submenu"]));
    auto start = run.events("start");
    ASSERT_EQ(1u, start.size());
    EXPECT_EQ((std::vector<std::string>{a, b}), start[0]["paths"].get<std::vector<std::string>>());
}

TEST(HostCli, NoSelectionGivesNoMenu)
{
    // Two titles are asked for but no path is given. The menu event still comes, with no items, so
    // the choice is reported as not chosen. That is an ordinary end with status 0, and the cleanup
    // still takes place.
    HostRun run = RunHost({"--plugins", BuiltBundle(), "--choose", "Touch", "--choose", "Touch..."});
    ASSERT_EQ(0, run.exitStatus) << run.describe();
    auto menus = run.events("menu");
    ASSERT_EQ(1u, menus.size()) << run.describe();
    EXPECT_TRUE(menus[0]["items"].empty()) << menus[0].dump();
    ASSERT_EQ(1u, run.events("choice").size());
    EXPECT_FALSE(run.events("choice")[0]["chosen"].get<bool>());
    EXPECT_TRUE(run.events("handle-selection").empty());
    EXPECT_EQ(1u, run.events("post-menu-cleanup").size());
}

TEST(HostCli, RelativePathsAreTakenFromTheWorkingFolder)
{
    TempDir dir;
    std::string file = dir.makeFile("rel.txt", "r");
    std::filesystem::path saved = std::filesystem::current_path();
    // The working folder belongs to the whole process and the host inherits it. It is put back
    // straight after the run, ahead of the assertions, because a failing ASSERT would leave later
    // tests inside a folder that TempDir is about to remove.
    std::filesystem::current_path(dir.path());
    HostRun run = RunHost({"--plugins", BuiltBundle(), "--menu-only", "rel.txt"});
    std::filesystem::current_path(saved);
    ASSERT_EQ(0, run.exitStatus) << run.describe();
    // The report gives the full path although the command line had the bare name, so the host must
    // have joined it to its working folder.
    EXPECT_EQ(std::vector<std::string>{file}, run.events("start")[0]["paths"].get<std::vector<std::string>>());
}

// The libraries the host and the bundle's process need are never looked for in the working
// folder: a file there named as one of them (here not even a library) changes nothing.
TEST(HostCli, LibrariesAreNotLookedForInTheWorkingFolder)
{
    TempDir dir;
    std::string file = dir.makeFile("item.txt", "x");
    // Each shared library this test has mapped, by the name a program asks for (libc.so.6,
    // libstdc++.so.6, libplist-2.0.so.3, libicuuc.so.72, ...): the host needs the same ones.
    std::ifstream maps("/proc/self/maps");
    std::set<std::string> names;
    for (std::string line; std::getline(maps, line);) {
        // Mappings without a slash, such as the heap or the stack, have no file behind them and
        // are skipped. So is a file whose name has no ".so." in it, like the test program itself.
        size_t slash = line.rfind('/');
        if (slash == std::string::npos)
            continue;
        std::string name = line.substr(slash + 1);
        size_t so = name.find(".so.");
        if (so == std::string::npos)
            continue;
        // Cuts the name after the first number that follows ".so.". For "libicuuc.so.72.1" the
        // search starts at "72", finds the next dot and leaves "libicuuc.so.72"; for "libc.so.6"
        // there is no further dot, end is npos and the whole name stays. Dots before ".so.", as in
        // "libplist-2.0.so.3", do no harm. A library mapped in several pieces enters the set once.
        size_t end = name.find('.', so + 4);
        names.insert(name.substr(0, end));
    }
    // Guards against an empty proof: if the names were read wrongly, no decoy would be laid and
    // the run would pass without testing anything.
    ASSERT_TRUE(names.count("libplist-2.0.so.3")) << "the test should see libplist mapped";
    for (const std::string &name : names)
        dir.makeFile(name, "not a library\n");
    std::filesystem::path saved = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    // Started from the folder full of decoys. If the loader took one of them the host could not
    // start, since the files hold plain text, so status 0 and one menu event are the proof.
    HostRun run = RunHost({"--plugins", BuiltBundle(), "--menu-only", "item.txt"});
    std::filesystem::current_path(saved);
    ASSERT_EQ(0, run.exitStatus) << run.describe();
    EXPECT_EQ(1u, run.events("menu").size()) << run.describe();
}

TEST(HostCli, TouchWithScriptSetsModificationDateOfEachItemToNow)
{
    TempDir dir;
    std::string a = dir.makeFile("a.txt", "a");
    std::string b = dir.makeFile("b.txt", "b");
    const time_t old = 1000000000;  // 2001
    setMtime(a, old);
    setMtime(b, old);
    std::string script = dir.makeFile("ok.json", R"({"actions": [{"press": "ok"}]})");
    // The clock is read just before and just after the run, so the new date must lie between the
    // two. Nothing finer can be asked, as the moment at which the host sets the date is not known
    // here. The old date of 1000000000 lies far outside that span, so an untouched file fails.
    time_t before = time(nullptr);
    HostRun run = RunHost({"--plugins", BuiltBundle(), "--script", script, "--choose", "Touch", "--choose",
                           "Touch...", a, b});
    time_t after = time(nullptr);
    ASSERT_EQ(0, run.exitStatus) << run.describe();
    for (const std::string &p : {a, b}) {
        EXPECT_GE(mtimeOf(p), before) << p;
        EXPECT_LE(mtimeOf(p), after) << p;
    }
    auto choice = run.events("choice");
    ASSERT_EQ(1u, choice.size());
    EXPECT_EQ(1000, choice[0]["commandID"]);
    auto handled = run.events("handle-selection");
    ASSERT_EQ(1u, handled.size()) << run.describe();
    EXPECT_EQ(0, handled[0]["status"]);
    auto updates = run.events("update");
    // One update event for each item, in the order of the selection, and not one event for the
    // pair.
    ASSERT_EQ(2u, updates.size()) << run.describe();
    EXPECT_EQ(std::vector<std::string>{a}, updates[0]["paths"].get<std::vector<std::string>>());
    EXPECT_EQ(std::vector<std::string>{b}, updates[1]["paths"].get<std::vector<std::string>>());
    EXPECT_EQ("fndr", updates[0]["class"]);
    EXPECT_EQ("fupd", updates[0]["id"]);
    ASSERT_EQ(1u, run.events("dialog-end").size());
    EXPECT_EQ(0, run.events("dialog-end")[0]["status"]);
    EXPECT_TRUE(run.events("alert").empty()) << run.describe();
    // The order of the cycle: examine, choice, dialog, updates, handle-selection, cleanup, release.
    std::vector<std::string> order;
    for (const json &j : run.report)
        order.push_back(j.value("event", ""));
    // Gives the index of the first event of that name. A name that is not in the report gets
    // order.size(), so it fails on the left of a comparison but passes on the right. These lines
    // are therefore about order; that choice, dialog-end, update and handle-selection did occur is
    // settled by the counts above.
    auto at = [&](const std::string &e) { return std::find(order.begin(), order.end(), e) - order.begin(); };
    EXPECT_LT(at("examine-context"), at("choice"));
    EXPECT_LT(at("choice"), at("dialog"));
    // Compared with the end of the dialog and not its start: the files are changed after the
    // person has confirmed, not while the dialog is open.
    EXPECT_LT(at("dialog-end"), at("update"));
    EXPECT_LT(at("update"), at("handle-selection"));
    EXPECT_LT(at("handle-selection"), at("post-menu-cleanup"));
    EXPECT_LT(at("post-menu-cleanup"), at("release"));
}

// A name that is not UTF-8 cannot be written in JSON as it is: the update event keeps its exact
// bytes beside the readable path, so that the report names the file that was touched.
TEST(HostCli, UpdateOfANameThatIsNotUtf8KeepsItsBytes)
{
    TempDir dir;
    // The byte E9 alone is "é" in Latin-1 but not valid UTF-8. The backslash is in the name on
    // purpose, to show that the escaped form can tell a real backslash from one that begins an
    // escape.
    std::string latin1 = dir.makeFile("caf\xE9 \\.txt", "a");
    std::string plain = dir.makeFile("caf\xC3\xA9.txt", "b");
    setMtime(latin1, 1000000000);
    setMtime(plain, 1000000000);
    std::string script = dir.makeFile("ok.json", R"({"actions": [{"press": "ok"}]})");
    HostRun run = RunHost({"--plugins", BuiltBundle(), "--script", script, "--choose", "Touch", "--choose",
                           "Touch...", latin1, plain});
    ASSERT_EQ(0, run.exitStatus) << run.describe();
    auto updates = run.events("update");
    ASSERT_EQ(2u, updates.size()) << run.describe();
    // In pathBytes the odd byte is written as the four characters \xE9 and the real backslash is
    // doubled, so the name can be rebuilt without doubt. In paths the byte becomes the replacement
    // character U+FFFD and the backslash stays single, which reads well but loses the byte.
    EXPECT_EQ(json::array({dir / "caf\\xE9 \\\\.txt"}), updates[0]["pathBytes"]) << updates[0];
    EXPECT_EQ(json::array({dir / "caf\xEF\xBF\xBD \\.txt"}), updates[0]["paths"]) << updates[0];
    EXPECT_FALSE(updates[1].contains("pathBytes")) << "a UTF-8 name is exact already: " << updates[1];
    EXPECT_EQ(json::array({plain}), updates[1]["paths"]);
}

TEST(HostCli, CancelTouchesNothing)
{
    TempDir dir;
    std::string a = dir.makeFile("a.txt", "a");
    setMtime(a, 1000000000);
    std::string script = dir.makeFile("cancel.json", R"({"actions": [{"press": "cancel"}]})");
    // Cancelling is a normal outcome: the command returns status 0, no update is sent and the old
    // date stays.
    HostRun run = RunHost({"--plugins", BuiltBundle(), "--script", script, "--choose", "Touch", "--choose",
                           "Touch...", a});
    ASSERT_EQ(0, run.exitStatus) << run.describe();
    EXPECT_EQ(1000000000, mtimeOf(a));
    EXPECT_TRUE(run.events("update").empty());
    ASSERT_EQ(1u, run.events("handle-selection").size());
    EXPECT_EQ(0, run.events("handle-selection")[0]["status"]);
}

TEST(HostCli, WithoutScriptTheDialogEndsWithAnErrorAndNothingIsTouched)
{
    TempDir dir;
    std::string a = dir.makeFile("a.txt", "a");
    setMtime(a, 1000000000);
    HostRun run = RunHost({"--plugins", BuiltBundle(), "--choose", "Touch", "--choose", "Touch...", a});
    // Two results are kept apart here. The plug-in's command fails, which shows in the status of
    // dialog-end and handle-selection, in an alert and in a beep; the host itself still exits with
    // 0, because it delivered the command and reported the outcome.
    ASSERT_EQ(0, run.exitStatus) << "the host did its part\n" << run.describe();
    EXPECT_EQ(1000000000, mtimeOf(a));
    auto ends = run.events("dialog-end");
    ASSERT_EQ(1u, ends.size()) << run.describe();
    EXPECT_NE(0, ends[0]["status"]);
    EXPECT_TRUE(ends[0].contains("message"));
    ASSERT_EQ(1u, run.events("handle-selection").size());
    EXPECT_NE(0, run.events("handle-selection")[0]["status"]);
    EXPECT_FALSE(run.events("alert").empty()) << "the failure is shown to the user\n" << run.describe();
    EXPECT_FALSE(run.events("beep").empty()) << run.describe();
}

TEST(HostCli, ScriptFromStandardInput)
{
    TempDir dir;
    std::string a = dir.makeFile("a.txt", "a");
    setMtime(a, 1000000000);
    // A script named "-" is read from standard input, and the last argument of RunHost is the text
    // fed in there. The old date was set beforehand, so a changed date shows that the script was
    // read and its OK carried out.
    HostRun run = RunHost({"--plugins", BuiltBundle(), "--script", "-", "--choose", "Touch", "--choose", "Touch...",
                           a},
                          true, R"({"actions": [{"press": "ok"}]})");
    ASSERT_EQ(0, run.exitStatus) << run.describe();
    EXPECT_NE(1000000000, mtimeOf(a));
    EXPECT_EQ(1u, run.events("update").size());
}

TEST(HostCli, ChoiceThatMatchesNothingRunsNoCommand)
{
    TempDir dir;
    std::string a = dir.makeFile("a.txt", "a");
    struct Row {
        std::vector<std::string> titles;
        const char *problemPart;
    } rows[] = {
        {{"Tuoch"}, "no menu item"},
        {{"Touch", "Nothing"}, "no menu item"},
        {{"Touch"}, "submenu, not a command"},
        {{"Touch", "Touch...", "More"}, "command, not a submenu"},
        {{"Touch/Touch..."}, "no menu item"},
    };
    for (const Row &row : rows) {
        std::vector<std::string> args = {"--plugins", BuiltBundle()};
        std::string name;
        for (const std::string &t : row.titles) {
            args.push_back("--choose");
            args.push_back(t);
            name += "[" + t + "]";
        }
        args.push_back(a);
        HostRun run = RunHost(args);
        // A choice that fails is no error of the host: the status is 0 and the cleanup runs once,
        // as after a menu closed without a choice. What must not come is handle-selection.
        EXPECT_EQ(0, run.exitStatus) << name << "\n" << run.describe();
        auto choice = run.events("choice");
        ASSERT_EQ(1u, choice.size()) << name;
        EXPECT_FALSE(choice[0]["chosen"].get<bool>()) << name;
        EXPECT_NE(std::string::npos, choice[0]["reason"].get<std::string>().find(row.problemPart))
            << name << ": " << choice[0]["reason"];
        EXPECT_TRUE(run.events("handle-selection").empty()) << name;
        EXPECT_EQ(1u, run.events("post-menu-cleanup").size()) << name;
    }
}

TEST(HostCli, ScriptThatCannotBeUsedFails)
{
    TempDir dir;
    std::string a = dir.makeFile("a.txt", "a");
    setMtime(a, 1000000000);
    struct Row {
        const char *name;
        std::string script;  // file contents; empty name means missing file
        const char *messagePart;
    } rows[] = {
        {"not JSON", "{\"actions\": [", "not valid JSON"},
        {"unknown action", R"({"actions": [{"jump": {}}]})", "action 1: unknown action \"jump\""},
        {"two lists of actions", R"({"actions": [], "actions": [{"press": "ok"}]})", "\"actions\" is given twice"},
        {"an action after OK", R"({"actions": [{"press": "ok"}, {"press": "cancel"}]})", "action 2: comes after"},
    };
    for (const Row &row : rows) {
        // The distance from the start of the array is the row's index, so the files are s-0.json
        // to s-3.json and the path looked for in standard error belongs to this row alone.
        std::string path = dir.makeFile(std::string("s-") + std::to_string(&row - rows) + ".json", row.script);
        HostRun run = RunHost({"--plugins", BuiltBundle(), "--script", path, "--choose", "Touch", "--choose",
                               "Touch...", a});
        EXPECT_EQ(kExitBadScript, run.exitStatus) << row.name << "\n" << run.describe();
        EXPECT_NE(std::string::npos, run.err.find(path)) << row.name << ": names the file\n" << run.err;
        EXPECT_NE(std::string::npos, run.err.find(row.messagePart)) << row.name << "\n" << run.err;
        // A script that does not parse stops the run before a plug-in is loaded, so there is no
        // dialog and no half-done work.
        EXPECT_TRUE(run.events("plugin-loaded").empty()) << row.name;
    }
    // A script file that is missing altogether gets the same status as an unreadable one, and the
    // message must name it. The date check after it covers this run and the rows above together.
    HostRun missing = RunHost({"--plugins", BuiltBundle(), "--script", dir / "absent.json", a});
    EXPECT_EQ(kExitBadScript, missing.exitStatus) << missing.describe();
    EXPECT_NE(std::string::npos, missing.err.find(dir / "absent.json")) << missing.err;
    EXPECT_EQ(1000000000, mtimeOf(a));
}

// Actions that the dialog does not take end the run as a bad script, naming the action, and
// touch nothing.
TEST(HostCli, ScriptActionsThatDoNothingFailNamingTheAction)
{
    TempDir dir;
    std::string a = dir.makeFile("a.txt", "a");
    setMtime(a, 1000000000);
    struct Row {
        const char *name;
        const char *actions;
        const char *message;
    } rows[] = {
        {"a part that does not exist", R"([{"click": {"id": 21, "part": 2}}, {"click": {"id": 21, "part": 99}}, {"press": "ok"}])",
         "action 2: click Toch/21 part 99: the radio group has no part 99 (its parts are 1 to 2)"},
        {"typing into a check box", R"([{"type": {"id": 30, "text": "1"}}, {"press": "ok"}])",
         "action 1: type Toch/30 \"1\": a check box takes no typing (only date and time fields do)"},
        {"a control the dialog lacks", R"([{"click": {"id": 77}}, {"press": "ok"}])",
         "action 1: click Toch/77: the window has no such control"},
    };
    for (const Row &row : rows) {
        // The signature given once at the top holds for the actions below it, which name a bare
        // id; the messages therefore say Toch/21 and not just 21.
        std::string path = dir.makeFile("s.json", std::string(R"({"signature": "Toch", "actions": )") + row.actions + "}");
        HostRun run = RunHost({"--plugins", BuiltBundle(), "--script", path, "--choose", "Touch", "--choose",
                               "Touch...", a});
        EXPECT_EQ(kExitBadScript, run.exitStatus) << row.name << "\n" << run.describe();
        EXPECT_NE(std::string::npos, run.err.find(row.message)) << row.name << "\n" << run.err;
        auto errors = run.events("error");
        ASSERT_EQ(1u, errors.size()) << row.name << "\n" << run.describe();
        EXPECT_EQ(kExitBadScript, errors[0]["exitStatus"]) << row.name;
        // Unlike the scripts in ScriptThatCannotBeUsedFails, these parse well and fail when they
        // meet the real controls. Hence a dialog did open, and its dialog-end event must carry
        // exactly the message that standard error contains.
        ASSERT_EQ(1u, run.events("dialog-end").size()) << row.name;
        EXPECT_EQ(row.message, run.events("dialog-end")[0].value("message", "")) << row.name;
        EXPECT_EQ(1000000000, mtimeOf(a)) << row.name;
    }
}

TEST(HostCli, BadOptionsAreUsageErrors)
{
    struct Row {
        std::vector<std::string> args;
        const char *messagePart;
    } rows[] = {
        {{"--frobnicate"}, "unknown option \"--frobnicate\""},
        {{"--plugins"}, "needs a value"},
        {{"--driver", "windows"}, "unknown driver \"windows\""},
        {{"--menu-only", "--choose", "Touch"}, "exclude each other"},
        {{"--script", "a.json", "--script", "b.json"}, "given twice"},
        {{"--driver", "terminal", "--script", "a.json"}, "--script is for the scripted driver"},
        {{"--menu-only=yes"}, "takes no value"},
        {{"--command", "10x"}, "needs a command ID"},
        {{"--command", "4294967296"}, "needs a command ID"},
        {{"--command", "1000", "--choose", "Touch"}, "--command and --choose exclude each other"},
        {{"--command", "1000", "--menu-only"}, "--command and --menu-only exclude each other"},
        {{"--command", "1000", "--command", "1001"}, "given twice"},
    };
    for (const Row &row : rows) {
        // Without the report option added by RunHost, the host sees just the arguments of the row.
        // Standard output must stay empty, so the complaint goes to standard error.
        HostRun run = RunHost(row.args, false);
        std::string name = row.args[0];
        EXPECT_EQ(kExitUsage, run.exitStatus) << name << "\n" << run.describe();
        EXPECT_NE(std::string::npos, run.err.find(row.messagePart)) << name << "\n" << run.err;
        EXPECT_EQ(std::string(), run.out) << name;
    }
}

TEST(HostCli, HelpPrintsUsageInThePersonsLanguage)
{
    struct Row {
        const char *lang, *usage, *menuOnly, *exitStatus;
    } rows[] = {
        {"en_US.UTF-8", "usage: horlix-host", "  --menu-only         show the menu and choose nothing\n", "Exit status:"},
        {"de_DE.UTF-8", "Aufruf: horlix-host", "  --menu-only         das Menü zeigen und nichts wählen\n", "Rückgabewert:"},
        {"fr_FR.UTF-8", "usage : horlix-host", "  --menu-only         montrer le menu sans rien choisir\n",
         "Code de sortie :"},
    };
    for (const Row &row : rows) {
        // The host inherits LANG from this process and picks its language by it. It is cleared
        // right after the run so that the next test starts without it.
        setenv("LANG", row.lang, 1);
        HostRun run = RunHost({"--help"}, false);
        unsetenv("LANG");
        EXPECT_EQ(0, run.exitStatus) << row.lang;
        // A position of 0 means that the text begins with the usage line; a text that lacks it
        // gives npos, which fails too. The option names in the list below are looked for in each
        // language, since they are not translated.
        EXPECT_EQ(0u, run.out.find(row.usage)) << row.lang << "\n" << run.out;
        for (const char *part : {row.menuOnly, row.exitStatus, "--plugins PATH", "--choose TITLE", "--script FILE",
                                 "--driver NAME", "--report FILE", "--phase-timeout SECONDS", "--dry-run", "--undo",
                                 "--keep-journals N", "--version"})
            EXPECT_NE(std::string::npos, run.out.find(part)) << row.lang << ": " << part << "\n" << run.out;
        std::istringstream lines(run.out);
        for (std::string line; std::getline(lines, line);)
            EXPECT_LE(line.size(), 110u) << row.lang << ": a line too long for a terminal: " << line;
    }
}

TEST(HostCli, TerminalDriverWithoutTerminalFails)
{
    TempDir dir;
    std::string a = dir.makeFile("a.txt", "a");
    // The terminal driver needs a terminal to talk to, and the host started here has none. It must
    // fail with status 6 and say so, not wait for input.
    HostRun run = RunHost({"--plugins", BuiltBundle(), "--driver", "terminal", a});
    EXPECT_EQ(6, run.exitStatus) << run.describe();
    EXPECT_NE(std::string::npos, run.err.find("terminal")) << run.err;
}

TEST(HostCli, UnwritableReportFails)
{
    TempDir dir;
    std::string a = dir.makeFile("a.txt", "a");
    // The report path is a folder, which cannot be opened for writing even by root, so the test
    // holds whoever runs it. The false keeps RunHost from adding a report option of its own beside
    // this one.
    HostRun run = RunHost({"--report", dir.path(), "--plugins", BuiltBundle(), a}, false);
    EXPECT_EQ(6, run.exitStatus) << run.describe();
    EXPECT_NE(std::string::npos, run.err.find(dir.path())) << run.err;
}

TEST(HostCli, PermissionDeniedLinesStayOneLineAndKeepTheNamesBytes)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to drop to the unprivileged user, as CI runs";
    // Root enters every folder: the host runs as the unprivileged user, who owns the folders (so
    // that their dates can be set) but may not enter these two.
    TempDir dir;
    // The folder belongs to root, and the unprivileged user has to pass through it to reach top
    // and home. Without read and enter rights for others the host could not get at its selection.
    ASSERT_EQ(0, chmod(dir.path().c_str(), 0755));
    std::string top = dir.makeDir("top");
    std::string home = dir.makeDir("home");
    // The name holds a line break followed by text that looks like a message of the plug-in.
    // Printed as it is, it would show up as a second, false denial about "elsewhere".
    std::string forged = dir.makeDir("top/a\nHorlix: Permission denied: elsewhere");
    std::string latin1 = dir.makeDir("top/caf\xE9");
    std::string script = dir.makeFile("home/recursive.json", R"({"signature": "Toch", "actions": [{"click": {"id": 30}}, {"press": "ok"}]})");
    for (const std::string &p : {top, home, forged, latin1, script})
        ASSERT_EQ(0, chown(p.c_str(), hxtest::kUnprivilegedUid, hxtest::kUnprivilegedUid)) << p;
    // With mode 0 even the owner cannot enter. The change comes last, after the folders have been
    // made and handed over.
    ASSERT_EQ(0, chmod(forged.c_str(), 0));
    ASSERT_EQ(0, chmod(latin1.c_str(), 0));
    const std::string &reachable = hxtest::ReachableBuildCopy(HORLIX_BUILD_DIR);
    // The host must run as the user who got the folders through kUnprivilegedUid, so the numbers
    // given to setpriv have to agree with that constant. Clearing the groups keeps root's groups
    // from opening a folder after all. HOME and the XDG folders point to home, which that user
    // owns and can write to. The line goes through a shell unquoted, so the paths in it must not
    // contain blanks.
    std::string command = "env LD_LIBRARY_PATH=" + reachable + " HOME=" + home + " XDG_CONFIG_HOME=" + home +
                          " XDG_STATE_HOME=" + home + " setpriv --reuid=65534 --regid=65534 --clear-groups -- " +
                          reachable + "/horlix-host --plugins " + reachable + "/Horlix.plugin --script " + script +
                          " --report - --choose Touch --choose Touch... " + top + " 2>" + home + "/err.txt";
    // popen hands back standard output alone; standard error goes to err.txt, to be shown if the
    // test fails. The output must hold nothing but the two denial lines, so the report cannot be
    // going there.
    FILE *host = popen(command.c_str(), "r");
    ASSERT_NE(nullptr, host);
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, host)) > 0)
        out.append(buf, n);
    int status = pclose(host);
    // The folders are opened again before the first assertion on the outcome, so they are left
    // accessible whether or not the run went well.
    chmod(forged.c_str(), 0700);
    chmod(latin1.c_str(), 0700);
    // WEXITSTATUS means something only if the process ended by itself, so WIFEXITED is asked
    // first. Status 0 is expected: folders that may not be entered are reported, but do not make
    // the run fail.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << out << readFile(home + "/err.txt");
    std::vector<std::string> lines;
    std::stringstream s(out);
    for (std::string line; std::getline(s, line);)
        lines.push_back(line);
    // The order in which a folder's entries are read is not fixed, so the lines are sorted before
    // they are compared. The expected list is written in sorted order already.
    std::sort(lines.begin(), lines.end());
    // The line break appears as a backslash and an n, and the byte E9 as \xE9. Two folders thus
    // give exactly two lines; a raw line break would give a third and fail the comparison.
    std::vector<std::string> expected = {
        "Horlix: Permission denied: " + top + "/a\\nHorlix: Permission denied: elsewhere",
        "Horlix: Permission denied: " + top + "/caf\\xE9",
    };
    EXPECT_EQ(expected, lines) << out << readFile(home + "/err.txt");
}

TEST(HostCli, ScriptMessagesAreInThePersonsLanguageTheReportStaysEnglish)
{
    // Only the C locales are installed here: the language comes from the variables alone.
    TempDir dir;
    std::string a = dir.makeFile("a.txt", "a");
    std::string dryRun = dir.makeFile("part99.json",
                                      R"({"signature": "Toch", "actions": [{"click": {"id": 21, "part": 99}}, {"press": "ok"}]})");
    std::string unparsed = dir.makeFile("part0.json", R"({"actions": [{"click": {"signature": "Toch", "id": 21, "part": 0}}]})");
    struct Row {
        const char *lang, *script, *shown, *english;
    } rows[] = {
        {"de_DE.UTF-8", "part99.json",
         "Fehler: das Skript „%s“ passt nicht zum Dialog: Aktion 1: click Toch/21 part 99: das Steuerelement "
         "„Optionsgruppe“ hat keinen Teil 99 (Teile: 1 bis 2)",
         "the script \"%s\" does not fit the dialog: action 1: click Toch/21 part 99: the radio group has no part 99 "
         "(its parts are 1 to 2)"},
        {"fr_FR.UTF-8", "part99.json",
         "erreur : le script « %s » ne convient pas au dialogue : action 1 : click Toch/21 part 99 : le contrôle "
         "« groupe d'options » n'a pas de partie 99 (parties : 1 à 2)",
         "the script \"%s\" does not fit the dialog: action 1: click Toch/21 part 99: the radio group has no part 99 "
         "(its parts are 1 to 2)"},
        {"de_DE.UTF-8", "part0.json",
         "Fehler: das Skript „%s“ lässt sich nicht lesen: Aktion 1: \"part\" muss eine kleine ganze Zahl sein, ab 1 gezählt",
         "the script \"%s\" does not parse: action 1: \"part\" must be a small integer, counted from 1"},
        {"fr_FR.UTF-8", "part0.json",
         "erreur : le script « %s » est illisible : action 1 : \"part\" doit être un petit entier, compté à partir de 1",
         "the script \"%s\" does not parse: action 1: \"part\" must be a small integer, counted from 1"},
    };
    for (const Row &row : rows) {
        std::string script = dir / row.script;
        // Takes its text by value, so the row stays as it is, and puts the path in place of the
        // first "%s". A text without "%s" would make replace throw, so each message in the table
        // has to contain it.
        auto filled = [&](std::string text) { return text.replace(text.find("%s"), 2, script); };
        setenv("LANG", row.lang, 1);
        // The command is picked by its ID, 1000, which is "Touch..." in the menu test, so the run
        // does not depend on a menu title.
        HostRun run = RunHost({"--plugins", BuiltBundle(), "--script", script, "--command", "1000", a});
        unsetenv("LANG");
        EXPECT_EQ(kExitBadScript, run.exitStatus) << row.lang << " " << row.script << "\n" << run.describe();
        // Checks the line from the program's name to its line end, so that nothing may be added
        // after the translated message.
        EXPECT_NE(std::string::npos, run.err.find("horlix-host: " + filled(row.shown) + "\n"))
            << row.lang << " " << row.script << "\n" << run.err;
        auto errors = run.events("error");
        ASSERT_EQ(1u, errors.size()) << row.lang << " " << row.script << "\n" << run.describe();
        // The report is meant for programs, so its message must equal the English text whatever
        // LANG says. Only the path is filled in.
        EXPECT_EQ(filled(row.english), errors[0]["message"]) << row.lang << " " << row.script;
    }
}

TEST(HostCli, TheLinesAPersonMeetsMostAreInTheirLanguage)
{
    // Only the C locales are installed here: the language comes from the variables alone.
    TempDir dir;
    std::string a = dir.makeFile("a.txt", "a");
    setMtime(a, 978307200);  // an old date, so that the preview has a change to show
    std::string missing = dir / "missing.txt";
    std::string ok = dir.makeFile("ok.json", R"({"actions": [{"press": "ok"}]})");
    std::string state = dir.makeDir("state");  // no journal: nothing to undo
    struct Case {
        const char *name;
        std::vector<std::string> args;
        int exitStatus;
        std::string en, de, fr;  // what standard error holds
    } cases[] = {
        {"a bad option", {"--frobnicate"}, kExitUsage,
         "horlix-host: error: unknown option \"--frobnicate\"\nhorlix-host: try horlix-host --help\n",
         "horlix-host: Fehler: unbekannte Option „--frobnicate“\nhorlix-host: Hilfe: horlix-host --help\n",
         "horlix-host: erreur : option inconnue « --frobnicate »\nhorlix-host: essayez horlix-host --help\n"},
        {"an option without its value", {"--script"}, kExitUsage,
         "horlix-host: error: option --script needs a value\nhorlix-host: try horlix-host --help\n",
         "horlix-host: Fehler: Option --script braucht einen Wert\nhorlix-host: Hilfe: horlix-host --help\n",
         "horlix-host: erreur : l'option --script a besoin d'une valeur\nhorlix-host: essayez horlix-host --help\n"},
        {"a missing file", {"--plugins", BuiltBundle(), "--command", "1000", "--script", ok, missing}, kExitBadPath,
         "horlix-host: error: \"" + missing + "\": No such file or directory\n",
         "horlix-host: Fehler: „" + missing + "“: Datei oder Verzeichnis nicht gefunden\n",
         "horlix-host: erreur : « " + missing + " » : Aucun fichier ou dossier de ce nom\n"},
        {"nothing to undo", {"--undo"}, 0, "horlix-host: Nothing to undo.\n", "horlix-host: Nichts zu widerrufen.\n",
         "horlix-host: Rien à annuler.\n"},
        {"a preview's line", {"--plugins", BuiltBundle(), "--command", "1000", "--script", ok, "--dry-run", a}, 0,
         "horlix-host: Preview: 1 item would change.\n", "horlix-host: Vorschau: 1 Objekt würde geändert.\n",
         "horlix-host: Aperçu : 1 élément serait modifié.\n"},
    };
    // The value is copied into a string at once, because the pointer from getenv may no longer be
    // good after the setenv below.
    const char *saved = getenv("XDG_STATE_HOME");
    std::string savedState = saved ? saved : "";
    // Pointing the state folder at an empty one makes "nothing to undo" certain; otherwise a
    // journal kept by whoever runs the tests could be found and undone.
    setenv("XDG_STATE_HOME", state.c_str(), 1);
    // These three take precedence over LANG when a message language is chosen, so one of them left
    // set could outweigh the language each case asks for.
    for (const char *name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"})
        unsetenv(name);
    for (const Case &c : cases) {
        for (const char *lang : {"en_US.UTF-8", "de_DE.UTF-8", "fr_FR.UTF-8"}) {
            setenv("LANG", lang, 1);
            HostRun run = RunHost(c.args, false);
            unsetenv("LANG");
            // The first letter tells the three locales apart: e for English, d for German, and f
            // is what remains. A further language needs its own test here as well as a column in
            // the table.
            const std::string &expected = lang[0] == 'e' ? c.en : lang[0] == 'd' ? c.de : c.fr;
            EXPECT_EQ(c.exitStatus, run.exitStatus) << c.name << ", " << lang << "\n" << run.describe();
            // A person's lines only: the report, were it on standard error, is not asked for here.
            std::string lines;
            std::istringstream err(run.err);
            // Keeps the lines that begin with the program's name and gives back the line end that
            // getline removes. Report events on standard error do not begin that way and drop out,
            // as do the plug-in's own lines.
            for (std::string line; std::getline(err, line);)
                if (line.rfind("horlix-host: ", 0) == 0)
                    lines += line + "\n";
            // Compared as a whole and not searched, so an additional line from the host, or one in
            // the wrong language, fails the case.
            EXPECT_EQ(expected, lines) << c.name << ", " << lang << "\n" << run.describe();
        }
    }
    setenv("XDG_STATE_HOME", savedState.c_str(), 1);
}
