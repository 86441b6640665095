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
          "share/horlix/nautilus/Horlix", "share/horlix/thunar/horlix-touch.xml"}) {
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

TEST_F(InstallTest, IntegrateIsIdempotentAndUninstallKeepsOtherThunarActions)
{
    std::string uca = dir_.makeFile("home/.config/Thunar/uca.xml",
                                    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<actions>\n<action>\n"
                                    "\t<name>Mine</name>\n\t<unique-id>mine-1</unique-id>\n</action>\n</actions>\n");
    std::string integrate = prefix_ + "/bin/horlix-integrate";
    ASSERT_EQ(0, RunCommand(withHome({integrate, "install"}), 30));
    ASSERT_EQ(0, RunCommand(withHome({integrate, "install"}), 30));
    std::string text = ReadFile(uca);
    auto count = [](const std::string &t, const std::string &what) {
        size_t n = 0;
        for (size_t at = t.find(what); at != std::string::npos; at = t.find(what, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(1u, count(text, "<unique-id>horlix-touch</unique-id>")) << text;
    EXPECT_EQ(1u, count(text, "<unique-id>mine-1</unique-id>")) << text;
    for (const char *link : {"nautilus/scripts/Horlix", "kio/servicemenus/horlix-touch.desktop",
                             "nemo/actions/horlix-touch.nemo_action"}) {
        struct stat st {};
        EXPECT_EQ(0, lstat((home_ + "/.local/share/" + link).c_str(), &st)) << link;
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << link;
    }
    ASSERT_EQ(0, RunCommand(withHome({integrate, "uninstall"}), 30));
    text = ReadFile(uca);
    EXPECT_EQ(0u, count(text, "horlix-touch")) << text;
    EXPECT_EQ(1u, count(text, "<unique-id>mine-1</unique-id>")) << text;
    struct stat st {};
    EXPECT_NE(0, lstat((home_ + "/.local/share/nautilus/scripts/Horlix").c_str(), &st));
}

TEST_F(InstallTest, EachFileManagerEntryTouchesAFileWithAnOddName)
{
    ASSERT_EQ(0, RunCommand(withHome({prefix_ + "/bin/horlix-integrate", "install"}), 30));
    std::string script = dir_.makeFile("script.json", R"({"actions": [{"press": "ok"}]})");
    std::string folder = dir_.makeDir("files");
    const std::string name = "it's \"odd\" $HOME `x` \\ \xff\xc3\xa9.txt";

    struct Row {
        const char *manager;
        std::function<std::vector<std::string>(const std::string &path)> argv;  // as the file manager runs it
        bool relative;  // the file manager hands over names relative to the folder shown
    };
    std::string share = home_ + "/.local/share";
    std::string desktopExec = KeyFileValue(ReadFile(share + "/kio/servicemenus/horlix-touch.desktop"),
                                           "Desktop Action horlixTouch", "Exec");
    std::string nemoExec = KeyFileValue(ReadFile(share + "/nemo/actions/horlix-touch.nemo_action"), "Nemo Action", "Exec");
    std::smatch m;
    std::string uca = ReadFile(home_ + "/.config/Thunar/uca.xml");
    std::string thunarCommand;
    if (std::regex_search(uca, m, std::regex("<unique-id>horlix-touch</unique-id>\\s*<command>([^<]*)</command>")))
        thunarCommand = std::regex_replace(std::regex_replace(std::regex_replace(m[1].str(), std::regex("&lt;"), "<"),
                                                              std::regex("&gt;"), ">"),
                                           std::regex("&amp;"), "&");
    ASSERT_FALSE(desktopExec.empty());
    ASSERT_FALSE(nemoExec.empty());
    ASSERT_FALSE(thunarCommand.empty()) << uca;

    auto expand = [](const std::string &line, const std::string &code, const std::string &quoted) {
        std::string out = line;
        out.replace(out.find(code), code.size(), quoted);
        return ShellWords(out);
    };
    std::vector<Row> rows = {
        {"nautilus", [&](const std::string &p) { return std::vector<std::string>{share + "/nautilus/scripts/Horlix", p}; },
         true},
        // Dolphin: the Exec line's words, %F becoming one argument per item.
        {"dolphin",
         [&](const std::string &p) {
             std::vector<std::string> words = ShellWords(desktopExec);
             std::replace(words.begin(), words.end(), std::string("%F"), p);
             return words;
         },
         false},
        // Thunar quotes each path for the shell and parses the command as shell words.
        {"thunar", [&](const std::string &p) { return expand(thunarCommand, "%F", ShellQuote(p)); }, false},
        // Nemo with Quote=double puts each path in double quotes.
        {"nemo", [&](const std::string &p) { return expand(nemoExec, "%F", DoubleQuote(p)); }, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.manager);
        std::string dir = dir_.makeDir(std::string("files/") + row.manager);
        std::string path = dir + "/" + name;
        std::ofstream(path) << "x";
        struct timespec old[2] = {{978307200, 0}, {978307200, 0}};
        ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), old, 0));
        time_t before = time(nullptr);
        Command c;
        c.argv = row.argv(row.relative ? name : path);
        c.cwd = dir;
        std::string report = dir_ / (std::string(row.manager) + ".jsonl");
        c.env = {{"HOME", home_},
                 {"HORLIX_HOST_OPTIONS", "--choose\nTouch\n--choose\nTouch...\n--script\n" + script + "\n--report\n" + report}};
        c.unset = {"DISPLAY", "HORLIX_PLUGIN_PATH"};
        std::string out;
        ASSERT_EQ(0, RunCommand(c, 60, &out)) << out;
        struct stat st {};
        ASSERT_EQ(0, stat(path.c_str(), &st));
        EXPECT_GE(st.st_mtime, before - 1) << ReadFile(report);
        std::vector<nlohmann::json> updates = Events(ReadReport(report), "update");
        ASSERT_EQ(1u, updates.size()) << ReadFile(report);
    }
}

}  // namespace
}  // namespace hxtest
