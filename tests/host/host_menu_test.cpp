// Reading the menu records a plug-in hands back, in both title forms, and choosing from them.
#include "HostMenu.h"
#include "HostPlugins.h"
#include "HostSelection.h"

#include "common/TestSupport.h"

#include <HorlixPlatform/Platform.h>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

using namespace hxhost;

namespace {

// AEPutParamDesc stores a copy of the descriptor, so the local title is disposed of here while the
// record keeps its own. A failed ASSERT returns from this helper only; the calling test runs on
// with a record that has no title.
void putTitle(AERecord *record, DescType type, const void *data, Size size)
{
    AEDesc title = {typeNull, nullptr};
    ASSERT_EQ(noErr, AECreateDesc(type, data, size, &title));
    ASSERT_EQ(noErr, AEPutParamDesc(record, keyContextualMenuName, &title));
    AEDisposeDesc(&title);
}

// The size is in bytes, two for each UTF-16 unit, so u"Touch" is stored as 10 bytes in the
// machine's byte order, with no terminator.
void putUtxtTitle(AERecord *record, const std::u16string &title)
{
    putTitle(record, typeUnicodeText, title.data(), static_cast<Size>(title.size() * 2));
}

void putLong(AERecord *record, AEKeyword key, SInt32 value)
{
    ASSERT_EQ(noErr, AEPutParamPtr(record, key, typeSInt32, &value, 4));
}

// Index 0 adds at the end of the list, which fixes the order the tests later index by. The list
// takes a copy, so the record is disposed of here and the caller must not use it afterwards.
void append(AEDescList *list, AERecord *record)
{
    ASSERT_EQ(noErr, AEPutDesc(list, 0, record));
    AEDisposeDesc(record);
}

// The third argument makes this a keyed record and not a plain list. EXPECT is used because ASSERT
// returns without a value and so cannot stand in a function that returns one.
AERecord newRecord()
{
    AERecord r = {typeNull, nullptr};
    EXPECT_EQ(noErr, AECreateList(nullptr, 0, true, &r));
    return r;
}

}  // namespace

// The menu is built from the inside out, as each container copies what is put into it: the command
// goes into the submenu list, that list into the parent record, and the parent into the top list.
TEST(HostMenu, DecodesCommandsSubmenusAndAttributes)
{
    OwnedDesc sub;
    ASSERT_EQ(noErr, AECreateList(nullptr, 0, false, sub.get()));
    AERecord cmd = newRecord();
    putUtxtTitle(&cmd, u"Touch\u2026 \u00e9");
    putLong(&cmd, keyContextualMenuCommandID, 1000);
    putLong(&cmd, keyContextualMenuAttributes, 4);
    append(sub.get(), &cmd);

    OwnedDesc top;
    ASSERT_EQ(noErr, AECreateList(nullptr, 0, false, top.get()));
    AERecord menu = newRecord();
    putUtxtTitle(&menu, u"Touch");
    // The record copies the list as it stands now, so a command added to sub after this line would
    // not appear in the menu.
    ASSERT_EQ(noErr, AEPutParamDesc(&menu, keyContextualMenuSubmenu, sub.get()));
    append(top.get(), &menu);

    std::vector<MenuItem> items = DecodeMenu(top.get());
    ASSERT_EQ(1u, items.size());
    EXPECT_EQ("Touch", items[0].title);
    EXPECT_TRUE(items[0].isSubmenu);
    // An absent command ID is an empty optional, not 0. MenuToJson keeps the difference by leaving
    // the key out, as the last check of this test confirms.
    EXPECT_FALSE(items[0].commandID.has_value());
    ASSERT_EQ(1u, items[0].submenu.size());
    const MenuItem &c = items[0].submenu[0];
    // The title changes encoding on the way: 8 UTF-16 units (16 bytes) go in and 11 UTF-8 bytes
    // come out, three of them for the ellipsis and two for the accented letter.
    EXPECT_EQ("Touch\u2026 \u00e9", c.title);
    EXPECT_EQ(static_cast<DescType>(typeUnicodeText), c.titleType);
    ASSERT_TRUE(c.commandID.has_value());
    EXPECT_EQ(1000, *c.commandID);
    ASSERT_TRUE(c.attributes.has_value());
    EXPECT_EQ(4, *c.attributes);
    EXPECT_TRUE(c.problem.empty()) << c.problem;

    Json j = MenuToJson(items);
    EXPECT_EQ("utxt", j[0]["titleType"]);
    EXPECT_EQ(1000, j[0]["submenu"][0]["commandID"]);
    EXPECT_EQ(4, j[0]["submenu"][0]["attributes"]);
    EXPECT_FALSE(j[0].contains("commandID"));
}

TEST(HostMenu, DecodesTitleForms)
{
    // The system encoding's bytes behind a script and language header.
    std::string ascii = "Touch...";
    // Four header bytes and the eight characters of "Touch..." make 12 bytes. There is no length
    // field; the text is whatever follows the header.
    std::vector<UInt8> itxt(4 + ascii.size());
    SInt16 header[2] = {0, 0};
    memcpy(itxt.data(), header, 4);
    memcpy(itxt.data() + 4, ascii.data(), ascii.size());
    std::u16string utf16 = u"Touch...";
    // The title counts only where ok is true. The short rows mark the limits: an 'itxt' of exactly
    // 4 bytes is a valid empty title while 3 bytes cannot hold the header, and 3 bytes of 'utxt'
    // leave half a UTF-16 unit over.
    struct Row {
        const char *name;
        DescType type;
        std::vector<UInt8> data;
        bool ok;
        const char *title;
    } rows[] = {
        {"utxt", typeUnicodeText,
         std::vector<UInt8>(reinterpret_cast<const UInt8 *>(utf16.data()),
                            reinterpret_cast<const UInt8 *>(utf16.data()) + utf16.size() * 2),
         true, "Touch..."},
        {"utxt empty", typeUnicodeText, {}, true, ""},
        {"utxt odd length", typeUnicodeText, {'T', 0, 'o'}, false, ""},
        {"itxt", typeIntlText, itxt, true, "Touch..."},
        {"itxt header only", typeIntlText, std::vector<UInt8>(4, 0), true, ""},
        {"itxt short of its header", typeIntlText, {0, 0, 0}, false, ""},
        {"unknown type", HX_FOURCC('a', 'b', 'c', 'd'), {'x'}, false, ""},
    };
    for (const Row &row : rows) {
        std::string title, problem;
        ScriptCode script = -1;
        LangCode language = -1;
        // For the empty row, data() may be null with a size of 0, so DecodeTitle has to accept
        // that pair as an empty title.
        bool ok = DecodeTitle(row.type, row.data.data(), row.data.size(), &title, &script, &language, &problem);
        EXPECT_EQ(row.ok, ok) << row.name << ": " << problem;
        if (row.ok) {
            EXPECT_EQ(row.title, title) << row.name;
        } else {
            EXPECT_FALSE(problem.empty()) << row.name;
        }
    }
}

// Each entry is broken in its own way, and DecodeMenu must return all four in list order, because
// the loop below pairs item i with message i.
TEST(HostMenu, MalformedRecordsAreKeptWithTheirProblem)
{
    OwnedDesc top;
    ASSERT_EQ(noErr, AECreateList(nullptr, 0, false, top.get()));
    AERecord noTitle = newRecord();
    putLong(&noTitle, keyContextualMenuCommandID, 1);
    append(top.get(), &noTitle);
    AERecord noCommand = newRecord();
    putUtxtTitle(&noCommand, u"Lonely");
    append(top.get(), &noCommand);
    AERecord badID = newRecord();
    putUtxtTitle(&badID, u"Short");
    // The record itself is well formed; only the type and size under the command ID key are wrong.
    // The value must be reported, not widened to 4 bytes.
    SInt16 shortID = 5;
    ASSERT_EQ(noErr, AEPutParamPtr(&badID, keyContextualMenuCommandID, typeSInt16, &shortID, 2));
    append(top.get(), &badID);
    // A plain value takes the place of a record. It goes in without append() because its OwnedDesc
    // still owns it after the list has taken a copy.
    OwnedDesc notRecord;
    ASSERT_EQ(noErr, AECreateDesc(typeSInt32, &shortID, 2, notRecord.get()));
    ASSERT_EQ(noErr, AEPutDesc(top.get(), 0, notRecord.get()));

    std::vector<MenuItem> items = DecodeMenu(top.get());
    ASSERT_EQ(4u, items.size());
    const char *parts[] = {"without a title", "neither a command ID", "not a 4-byte 'long'", "not a record"};
    for (size_t i = 0; i < 4; ++i)
        EXPECT_NE(std::string::npos, items[i].problem.find(parts[i])) << i << ": " << items[i].problem;
    EXPECT_FALSE(FindChoice(items, {"Lonely"}).found) << "a broken entry cannot be chosen";
    // The untitled entry was given command ID 1, yet it is left out as well: an entry with a
    // problem yields no command.
    EXPECT_TRUE(FlattenCommands(items).empty());
}

// The menu is filled in by hand, so a failure here lies in the search and not in the decoding.
// Titles must match exactly: "touch..." fails on case, and "Touch/Touch..." is one title that no
// entry has, since a slash separates nothing.
TEST(HostMenu, FindChoiceFollowsTitlesLevelByLevel)
{
    std::vector<MenuItem> menu(2);
    menu[0].title = "Touch";
    menu[0].isSubmenu = true;
    menu[0].submenu.resize(2);
    menu[0].submenu[0].title = "Touch...";
    menu[0].submenu[0].commandID = 1000;
    menu[0].submenu[1].title = "Set to 1/2/24 -- 3/4/24";
    menu[0].submenu[1].commandID = 1001;
    // This repeats the title of the submenu before it. The search settles on the first match, so
    // {"Touch"} stops at the submenu and does not go on to command 7.
    menu[1].title = "Touch";
    menu[1].commandID = 7;
    struct Row {
        std::vector<std::string> titles;
        bool found;
        SInt32 id;
    } rows[] = {
        {{"Touch", "Touch..."}, true, 1000},
        {{"Touch", "Set to 1/2/24 -- 3/4/24"}, true, 1001},
        {{"Touch"}, false, 0},  // the first "Touch" is a submenu
        {{"Touch", "touch..."}, false, 0},
        {{"Touch/Touch..."}, false, 0},
        {{}, false, 0},
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        MenuChoice c = FindChoice(menu, rows[i].titles);
        EXPECT_EQ(rows[i].found, c.found) << "row " << i << ": " << c.problem.english;
        if (rows[i].found) {
            EXPECT_EQ(rows[i].id, c.commandID) << "row " << i;
        } else {
            EXPECT_FALSE(c.problem.empty()) << "row " << i;
        }
    }
    // Flattening goes through the menu in order and gives 1000, 1001 and 7. The submenu gets no
    // entry of its own but leads the titles of its commands, and command 7 is listed although its
    // title alone does not reach it.
    std::vector<MenuEntry> flat = FlattenCommands(menu);
    ASSERT_EQ(3u, flat.size());
    EXPECT_EQ((std::vector<std::string>{"Touch", "Touch..."}), flat[0].titles);
    EXPECT_EQ(7, flat[2].commandID);
}

// The built plug-in's own menu as the host reads it, for a system version. The plug-in keeps
// the version it saw first for the life of the process, so each version runs in a child.
static std::string builtMenuUnder(SInt32 version)
{
    int fds[2];
    if (pipe(fds) != 0)
        return "pipe failed";
    // Text still waiting in stdout's buffer would be copied into the child by fork, and a flush
    // there would print it a second time.
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        // Declared outside the inner block so that the result outlives the folder, the descriptors
        // and the loaded bundle, and can be written once they are gone.
        std::string out;
        {  // the folder and the bundle let go before _exit
            // This has to come before LoadBundle and the first call into the plug-in, which would
            // otherwise fix another version for the rest of the child's life.
            hx::test::SetSystemVersion(version);
            hxtest::TempDir dir;
            OwnedDesc selection, commands;
            HostMessage error;
            LoadResult loaded = LoadBundle(std::string(HORLIX_BUILD_DIR) + "/Horlix.plugin");
            if (!BuildSelection({dir.makeFile("a.txt", "a")}, selection.get(), &error)) {
                out = "selection: " + error.english;
            } else if (loaded.plugins.size() != 1) {
                out = "load: " + loaded.problem.english;
            } else {
                ContextualMenuInterfaceStruct **iface = loaded.plugins[0].iface;
                AECreateList(nullptr, 0, false, commands.get());
                // The plug-in fills the host's list, then gets its cleanup call, then is released.
                // The list belongs to the host, so it can still be decoded after that.
                OSStatus status = (*iface)->ExamineContext(iface, selection.get(), commands.get());
                (*iface)->PostMenuCleanup(iface);
                (*iface)->Release(iface);
                std::vector<MenuItem> menu = DecodeMenu(commands.get());
                out = "status " + std::to_string(status) + " " + MenuToJson(menu).dump() +
                      (FindChoice(menu, {"Touch", "Touch..."}).found ? " choosable" : " not choosable");
            }
        }
        ssize_t ignored = write(fds[1], out.data(), out.size());
        (void)ignored;
        // Ends the child without exit handlers or static destructors. If it returned instead, it
        // would carry on as a second copy of the test program.
        _exit(0);
    }
    // While the parent held its own write end open, the read loop would never see end of file and
    // would hang.
    close(fds[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    // Reading to the end comes before waitpid: a child with more output than the pipe holds blocks
    // until someone reads, and waiting first would leave both processes stuck.
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    return out;
}

// On either side of the version at which titles change from 'itxt' to 'utxt' they read the same.
TEST(HostMenu, BuiltPluginTitlesReadTheSameInBothForms)
{
    // 0x101F and 0x1020 are neighbouring values, so these two rows pin the exact version at which
    // the form changes.
    struct Row {
        SInt32 version;
        const char *type;
    } rows[] = {{0x1019, "itxt"}, {0x101F, "itxt"}, {0x1020, "utxt"}, {0x1049, "utxt"}};
    for (const Row &row : rows) {
        std::string out = builtMenuUnder(row.version);
        // "status " is 7 characters long, so the search starts at the number. For "status 0 [...]
        // choosable" it finds the space at 8, and the JSON runs from 9 up to the last space. The
        // last one is needed because titles may contain spaces themselves.
        size_t space = out.find(' ', 7);
        // With a start of 0, rfind can match only at the beginning. Text such as "load: ..." or an
        // empty result from a child that died stops the test here, before anything is parsed.
        ASSERT_EQ(0u, out.rfind("status 0 ", 0)) << row.version << ": " << out;
        Json menu = Json::parse(out.substr(space + 1, out.rfind(' ') - space - 1));
        ASSERT_EQ(1u, menu.size()) << row.version << ": " << out;
        EXPECT_EQ("Touch", menu[0]["title"]) << row.version;
        EXPECT_EQ(row.type, menu[0]["titleType"]) << row.version;
        ASSERT_EQ(2u, menu[0]["submenu"].size()) << row.version << ": " << out;
        EXPECT_EQ("Touch...", menu[0]["submenu"][0]["title"]) << row.version;
        EXPECT_EQ(row.type, menu[0]["submenu"][0]["titleType"]) << row.version;
        EXPECT_EQ(row.type, menu[0]["submenu"][1]["titleType"]) << row.version;
        EXPECT_NE(std::string::npos, out.find(" choosable")) << row.version;
    }
}
