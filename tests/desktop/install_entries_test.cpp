// "cmake --install" into a fresh prefix, then each file manager's entry run the way that file
// manager runs it, on a file whose name needs quoting; the host runs unattended through
// $HORLIX_HOST_OPTIONS and the file's date is what shows it worked.
#include "DesktopSupport.h"

#include "common/TestSupport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <functional>
#include <sstream>
#include <fstream>
#include <regex>

namespace hxtest {
namespace {

// Splits a command line as POSIX sh words do, without expansions (GLib's g_shell_parse_argv).
std::vector<std::string> ShellWords(const std::string &line)
{
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (c == '\'') {
            size_t end = line.find('\'', i + 1);
            word += line.substr(i + 1, end - i - 1);
            i = end;
            inWord = true;
        } else if (c == '"') {
            for (++i; i < line.size() && line[i] != '"'; ++i) {
                if (line[i] == '\\' && i + 1 < line.size() && strchr("\"\\$`", line[i + 1]))
                    ++i;
                word += line[i];
            }
            inWord = true;
        } else if (c == '\\' && i + 1 < line.size()) {
            word += line[++i];
            inWord = true;
        } else if (c == ' ' || c == '\t') {
            if (inWord)
                words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord)
        words.push_back(word);
    return words;
}

// A key file's string value with its own escapes undone (\\ \s \n \t).
std::string KeyFileValue(const std::string &text, const std::string &section, const std::string &key)
{
    std::istringstream in(text);
    std::string line, current, raw;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] == '[')
            current = line;
        else if (current == "[" + section + "]" && line.rfind(key + "=", 0) == 0)
            raw = line.substr(key.size() + 1);
    }
    std::string out;
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\\' && i + 1 < raw.size()) {
            char n = raw[++i];
            out += n == 's' ? ' ' : n == 'n' ? '\n' : n == 't' ? '\t' : n;
        } else {
            out += raw[i];
        }
    }
    return out;
}

mode_t ModeOf(const std::string &path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

std::string ShellQuote(const std::string &s)
{
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string DoubleQuote(const std::string &s)
{
    std::string out = "\"";
    for (char c : s) {
        if (strchr("\"\\$`", c))
            out += '\\';
        out += c;
    }
    return out + "\"";
}

class InstallTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Another prefix than the configured one: the file managers' own folders are left alone.
        Command install{{"cmake", "--install", HORLIX_BUILD_DIR, "--prefix", prefix_}, {}, {}, ""};
        std::string out;
        ASSERT_EQ(0, RunCommand(install, 120, &out)) << out;
        dir_.makeDir("home");
    }

    Command withHome(std::vector<std::string> argv)
    {
        Command c{std::move(argv), {{"HOME", home_}}, {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_DATA_DIRS"}, ""};
        return c;
    }

    TempDir dir_;
    // A prefix whose name itself needs quoting in every entry.
    std::string prefix_ = dir_ / "pre fix's";
    std::string home_ = dir_ / "home";
};

TEST_F(InstallTest, PrefixHoldsTheHostPlatformBundleAndEntries)
{
    for (const char *relative :
         {"bin/horlix-host", "bin/horlix-integrate", "lib/libHorlixPlatform.so",
          "lib/horlix/plugins/Horlix.plugin/Contents/Info.plist",
          "lib/horlix/plugins/Horlix.plugin/Contents/Linux/Horlix",
          "lib/horlix/plugins/Horlix.plugin/Contents/Resources/English.lproj/Dialog.nib",
          "share/applications/horlix-host.desktop", "share/icons/hicolor/scalable/apps/horlix.svg",
          "share/kio/servicemenus/horlix-touch.desktop", "share/nemo/actions/horlix-touch.nemo_action",
          "share/nemo/actions/horlix-remember.nemo_action", "share/nemo/actions/horlix-undo.nemo_action",
          "share/horlix/nautilus/Horlix",
          "share/horlix/thunar/horlix-touch.xml", "lib/horlix/thunarx-3/horlix-thunar.so",
          "lib/horlix/nautilus/horlix-nautilus.so", "share/horlix/installed"}) {
        struct stat st {};
        EXPECT_EQ(0, stat((prefix_ + "/" + relative).c_str(), &st)) << relative;
    }
    // The installed host finds the installed bundle by itself: no --plugins, no search path.
    std::string out;
    Command menu{{prefix_ + "/bin/horlix-host", "--menu-only", "--report", dir_ / "r.jsonl", prefix_},
                 {}, {"HORLIX_PLUGIN_PATH", "DISPLAY", "HORLIX_HOST_OPTIONS"}, ""};
    ASSERT_EQ(0, RunCommand(menu, 60, &out)) << out;
    ASSERT_EQ(1u, Events(ReadReport(dir_ / "r.jsonl"), "plugin-loaded").size()) << ReadFile(dir_ / "r.jsonl");
}

size_t Count(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Every path under root, folders and files, relative to it.
std::vector<std::string> Tree(const std::string &root)
{
    std::vector<std::string> out;
    std::string listing;
    Command find{{"find", root, "-mindepth", "1", "-printf", "%P\\n"}, {}, {}, ""};
    RunCommand(find, 30, &listing);
    std::istringstream in(listing);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    std::sort(out.begin(), out.end());
    return out;
}

// Thunar's uca.xml through install, install again and uninstall, from Thunar's real system file
// (the one Thunar shows a user who has none): each case ends with the home as it was before.
TEST_F(InstallTest, IntegrateLeavesThunarsConfigurationAsItWas)
{
    const std::string systemUca = "/etc/xdg/Thunar/uca.xml";
    std::string systemText = ReadFile(systemUca);
    ASSERT_NE(std::string::npos, systemText.find("<action>")) << "Thunar's system " << systemUca;
    const std::string own = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<actions>\n<action>\n"
                            "\t<name>Mine</name>\n\t<unique-id>mine-1</unique-id>\n</action>\n</actions>";  // no final newline
    struct Row {
        const char *what;
        const char *before;  // the user's uca.xml before install; NULL: none
        size_t actionsAfterInstall;  // actions in uca.xml once installed
    };
    std::vector<Row> rows = {{"no uca.xml of the user's", nullptr, Count(systemText, "<action>") + 3},
                             {"the user's own uca.xml", own.c_str(), 4}};
    std::string integrate = prefix_ + "/bin/horlix-integrate";
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE("row " + std::to_string(i) + ": " + rows[i].what);
        home_ = dir_.makeDir("home" + std::to_string(i));
        std::string uca = home_ + "/.config/Thunar/uca.xml";
        // A user's file private to them stays so, installed and uninstalled.
        if (rows[i].before) {
            dir_.makeFile("home" + std::to_string(i) + "/.config/Thunar/uca.xml", rows[i].before);
            ASSERT_EQ(0, chmod(uca.c_str(), 0600));
        }
        std::vector<std::string> treeBefore = Tree(home_);
        ASSERT_EQ(0, RunCommand(withHome({integrate, "install"}), 30));
        ASSERT_EQ(0, RunCommand(withHome({integrate, "install"}), 30));
        std::string text = ReadFile(uca);
        if (rows[i].before)
            EXPECT_EQ(0600, ModeOf(uca)) << "installed";
        EXPECT_EQ(rows[i].actionsAfterInstall, Count(text, "<action>")) << text;
        EXPECT_EQ(1u, Count(text, "<unique-id>horlix-touch</unique-id>")) << text;
        EXPECT_EQ(1u, Count(text, "<unique-id>horlix-remember</unique-id>")) << text;
        EXPECT_EQ(1u, Count(text, "<unique-id>horlix-undo</unique-id>")) << text;
        if (!rows[i].before) {
            EXPECT_NE(std::string::npos, text.find(systemText.substr(systemText.find("<action>"), 200)))
                << "Thunar's own actions stay: " << text;
        }
        for (const char *link : {"nautilus/scripts/Horlix", "kio/servicemenus/horlix-touch.desktop",
                                 "nemo/actions/horlix-touch.nemo_action", "nemo/actions/horlix-remember.nemo_action",
                                 "nemo/actions/horlix-undo.nemo_action"}) {
            struct stat st {};
            EXPECT_EQ(0, lstat((home_ + "/.local/share/" + link).c_str(), &st)) << link;
            EXPECT_TRUE(S_ISLNK(st.st_mode)) << link;
        }
        ASSERT_EQ(0, RunCommand(withHome({integrate, "uninstall"}), 30));
        EXPECT_EQ(treeBefore, Tree(home_)) << "no file or folder left behind";
        if (rows[i].before) {
            EXPECT_EQ(rows[i].before, ReadFile(uca)) << "byte for byte";
            EXPECT_EQ(0600, ModeOf(uca)) << "uninstalled";
        }
    }
}

// A user who adds an action of their own after install keeps it: uninstall takes out Horlix's only.
TEST_F(InstallTest, IntegrateUninstallKeepsWhatTheUserAddedSince)
{
    std::string integrate = prefix_ + "/bin/horlix-integrate";
    ASSERT_EQ(0, RunCommand(withHome({integrate, "install"}), 30));
    std::string uca = home_ + "/.config/Thunar/uca.xml";
    std::string text = ReadFile(uca);
    size_t end = text.find("</actions>");
    ASSERT_NE(std::string::npos, end);
    text.insert(end, "<action>\n\t<name>Later</name>\n\t<unique-id>later-1</unique-id>\n</action>\n");
    dir_.makeFile("home/.config/Thunar/uca.xml", text);
    ASSERT_EQ(0, RunCommand(withHome({integrate, "uninstall"}), 30));
    text = ReadFile(uca);
    EXPECT_EQ(1u, Count(text, "<unique-id>later-1</unique-id>")) << text;
    EXPECT_EQ(0u, Count(text, "horlix-")) << text;
}

// Where Thunar loads the native module, its custom actions would show Horlix twice: install
// switches the module on instead, and uninstall switches it off again.
TEST_F(InstallTest, IntegrateSwitchesThunarsNativeMenuInsteadOfItsActions)
{
    std::string integrate = prefix_ + "/bin/horlix-integrate";
    Command install = withHome({integrate, "install"});
    install.env["THUNARX_DIRS"] = prefix_ + "/lib/horlix/thunarx-3";
    ASSERT_EQ(0, RunCommand(install, 30));
    std::string text = ReadFile(home_ + "/.config/Thunar/uca.xml");
    EXPECT_EQ(0u, Count(text, "horlix-")) << text;
    struct stat st {};
    EXPECT_EQ(0, stat((home_ + "/.config/horlix/file-manager-menus").c_str(), &st));
    ASSERT_EQ(0, RunCommand(withHome({integrate, "uninstall"}), 30));
    EXPECT_EQ(std::vector<std::string>{}, Tree(home_));
}

// "horlix-integrate uninstall --system" removes every file the install wrote and the folders it
// made, and leaves folders that were there before.
TEST(InstallSystem, UninstallRemovesWhatInstallMadeAndNothingElse)
{
    TempDir dir;
    std::string prefix = dir.makeDir("pre fix");
    dir.makeDir("pre fix/share/applications");
    dir.makeFile("pre fix/share/other.txt", "not ours");
    std::vector<std::string> before = Tree(prefix);
    for (int round = 0; round < 2; ++round) {  // a second install over the first keeps the record
        Command install{{"cmake", "--install", HORLIX_BUILD_DIR, "--prefix", prefix}, {}, {}, ""};
        std::string out;
        ASSERT_EQ(0, RunCommand(install, 120, &out)) << out;
    }
    ASSERT_GT(Tree(prefix).size(), before.size() + 10);
    std::string out;
    Command uninstall{{prefix + "/bin/horlix-integrate", "uninstall", "--system"}, {}, {}, ""};
    ASSERT_EQ(0, RunCommand(uninstall, 60, &out)) << out;
    EXPECT_EQ(before, Tree(prefix));
}

// Each entry of each file manager, on a file whose name needs quoting, in German: the entries
// choose by command ID, since the menu's titles are translated ("Zeitstempel ändern...").
TEST_F(InstallTest, EachFileManagerEntryRunsItsCommandOnAFileWithAnOddName)
{
    ASSERT_EQ(0, RunCommand(withHome({prefix_ + "/bin/horlix-integrate", "install"}), 30));
    std::string script = dir_.makeFile("script.json", R"({"actions": [{"press": "ok"}]})");
    std::string folder = dir_.makeDir("files");
    const std::string name = "it's \"odd\" $HOME `x` \\ \xff\xc3\xa9.txt";

    std::string share = home_ + "/.local/share";
    std::string state = home_ + "/.local/state";
    std::string dolphin = ReadFile(share + "/kio/servicemenus/horlix-touch.desktop");
    std::string uca = ReadFile(home_ + "/.config/Thunar/uca.xml");
    auto thunarCommand = [&](const std::string &id) {
        std::smatch m;
        std::regex re("<unique-id>" + id + "</unique-id>\\s*<command>([^<]*)</command>");
        if (!std::regex_search(uca, m, re))
            return std::string();
        return std::regex_replace(std::regex_replace(std::regex_replace(m[1].str(), std::regex("&lt;"), "<"),
                                                     std::regex("&gt;"), ">"),
                                  std::regex("&amp;"), "&");
    };
    auto expand = [](const std::string &line, const std::string &code, const std::string &quoted) {
        std::string out = line;
        if (out.find(code) != std::string::npos)  // the undo entries take no items
            out.replace(out.find(code), code.size(), quoted);
        return ShellWords(out);
    };
    // Dolphin: the Exec line's words, %F becoming one argument per item.
    auto dolphinArgv = [&](const std::string &action) {
        std::string exec = KeyFileValue(dolphin, "Desktop Action " + action, "Exec");
        return [exec](const std::string &p) {
            std::vector<std::string> words = ShellWords(exec);
            std::replace(words.begin(), words.end(), std::string("%F"), p);
            return words;
        };
    };
    // Thunar quotes each path for the shell and parses the command as shell words.
    auto thunarArgv = [&](const std::string &id) {
        std::string command = thunarCommand(id);
        return [command, expand](const std::string &p) { return expand(command, "%F", ShellQuote(p)); };
    };
    // Nemo with Quote=double puts each path in double quotes.
    auto nemoArgv = [&](const std::string &file) {
        std::string exec = KeyFileValue(ReadFile(share + "/nemo/actions/" + file), "Nemo Action", "Exec");
        return [exec, expand](const std::string &p) { return expand(exec, "%F", DoubleQuote(p)); };
    };
    struct Row {
        const char *entry;
        std::function<std::vector<std::string>(const std::string &path)> argv;  // as the file manager runs it
        bool relative;  // the file manager hands over names relative to the folder shown
        int commandID;  // 0: the entry undoes the last touch
    };
    std::vector<Row> rows = {
        {"nautilus script",
         [&](const std::string &p) { return std::vector<std::string>{share + "/nautilus/scripts/Horlix", p}; }, true,
         1000},
        {"dolphin touch", dolphinArgv("horlixTouch"), false, 1000},
        {"dolphin remember", dolphinArgv("horlixRemember"), false, 1001},
        {"thunar touch", thunarArgv("horlix-touch"), false, 1000},
        {"thunar remember", thunarArgv("horlix-remember"), false, 1001},
        {"nemo touch", nemoArgv("horlix-touch.nemo_action"), false, 1000},
        {"nemo remember", nemoArgv("horlix-remember.nemo_action"), false, 1001},
        {"dolphin undo", dolphinArgv("horlixUndo"), false, 0},
        {"thunar undo", thunarArgv("horlix-undo"), false, 0},
        {"nemo undo", nemoArgv("horlix-undo.nemo_action"), false, 0},
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row &row = rows[i];
        SCOPED_TRACE("row " + std::to_string(i) + ": " + row.entry);
        std::string dir = dir_.makeDir("files/" + std::to_string(i));
        std::string path = dir + "/" + name;
        std::ofstream(path) << "x";
        struct timespec old[2] = {{978307200, 0}, {978307200, 0}};
        ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), old, 0));
        time_t before = time(nullptr);
        std::string report = dir_ / ("report" + std::to_string(i) + ".jsonl");
        struct stat st {};
        if (row.commandID == 0) {
            // Nothing to undo yet (the rows before left journals: gone), then the touch the entry
            // is to take back.
            Command clear{{"rm", "-rf", state + "/horlix"}, {}, {}, ""};
            ASSERT_EQ(0, RunCommand(clear, 30));
            Command none;
            none.argv = row.argv(path);
            none.env = {{"HOME", home_}, {"XDG_STATE_HOME", state}, {"LANGUAGE", "de"},
                        {"HORLIX_HOST_OPTIONS", "--report\n" + report + ".none"}};
            none.unset = {"DISPLAY", "HORLIX_PLUGIN_PATH"};
            std::string said;
            ASSERT_EQ(0, RunCommand(none, 60, &said)) << said;
            EXPECT_NE(std::string::npos, said.find("Nichts zu widerrufen.")) << said;
            Command touch{{prefix_ + "/bin/horlix-host", "--command", "1000", "--script", script, path},
                          {{"HOME", home_}, {"XDG_STATE_HOME", state}},
                          {"DISPLAY", "HORLIX_PLUGIN_PATH", "HORLIX_HOST_OPTIONS"}, ""};
            ASSERT_EQ(0, RunCommand(touch, 60, &said)) << said;
            ASSERT_EQ(0, stat(path.c_str(), &st));
            ASSERT_GE(st.st_mtime, before - 1) << said;
        }
        Command c;
        c.argv = row.argv(row.relative ? name : path);
        ASSERT_GT(c.argv.size(), 1u);
        c.cwd = dir;
        // The Nautilus script has no choice of its own: the host is told which, as a person would choose.
        // Undo's entries get the same script: they still undo.
        std::string options = std::string(row.entry) == "nautilus script" ? "--command\n1000\n" : "";
        c.env = {{"HOME", home_},
                 {"XDG_STATE_HOME", state},
                 {"LANGUAGE", "de"},
                 {"LC_ALL", "de_DE.UTF-8"},
                 {"HORLIX_HOST_OPTIONS", options + "--script\n" + script + "\n--report\n" + report}};
        c.unset = {"DISPLAY", "HORLIX_PLUGIN_PATH"};
        std::string out;
        ASSERT_EQ(0, RunCommand(c, 60, &out)) << out;
        if (row.commandID == 0) {
            std::vector<nlohmann::json> undone = Events(ReadReport(report), "undo");
            ASSERT_EQ(1u, undone.size()) << ReadFile(report);
            EXPECT_EQ(1, undone[0]["restored"].get<int>()) << ReadFile(report);
            ASSERT_EQ(0, stat(path.c_str(), &st));
            EXPECT_EQ(978307200, st.st_mtime) << "the date before the touch is back";
            continue;
        }
        std::vector<nlohmann::json> handled = Events(ReadReport(report), "handle-selection");
        ASSERT_EQ(1u, handled.size()) << ReadFile(report);
        EXPECT_EQ(row.commandID, handled[0]["commandID"].get<int>()) << ReadFile(report);
        EXPECT_EQ(0, handled[0]["status"].get<int>()) << ReadFile(report);
        ASSERT_EQ(0, stat(path.c_str(), &st));
        if (row.commandID == 1000) {
            EXPECT_GE(st.st_mtime, before - 1) << ReadFile(report);
            EXPECT_EQ(1u, Events(ReadReport(report), "update").size()) << ReadFile(report);
        } else {
            EXPECT_EQ(978307200, st.st_mtime) << "remembering dates changes none";
        }
    }
}

}  // namespace
}  // namespace hxtest
