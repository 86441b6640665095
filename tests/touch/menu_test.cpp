// The contextual menu on real files, with a selection built as a host builds it, read back as the
// host reads the command records.
#include "touch/MyMenu.h"

#include "shell/MyVekHooks.h"
#include "support/MyCFAutoreleasePool.h"
#include "touch/MyTimeStamp.h"

#include "cm/SelectionSupport.h"
#include "common/TestSupport.h"

#include <HorlixPlatform/Platform.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace hxtest;

namespace {

// 2020-02-29 13:14:15 UTC and 2021-07-04 08:09:10 UTC, in seconds from 2001-01-01.
const CFAbsoluteTime kCreation = 604674855.0;
// These two moments keep the formats apart: 13:14 shows whether the clock has 12 or 24 hours, and
// 4 July whether the day or the month comes first.
const CFAbsoluteTime kModification = 647078950.0;

// One entry of the menu as the host shows it.
struct Entry {
    std::string title;
    SInt32 command = -1;        // -1: a submenu
    // A vector of the still incomplete Entry is allowed as a member since C++17, so menus can nest
    // to any depth.
    std::vector<Entry> submenu;
};

// Text for comparing and printing. The checks in here are EXPECTs because ASSERT needs a function
// that returns void.
std::string UTF8(CFStringRef text)
{
    if (text == nullptr)
        return "(null)";
    char buffer[1024] = {0};
    EXPECT_TRUE(CFStringGetCString(text, buffer, sizeof(buffer), kCFStringEncodingUTF8));
    return buffer;
}

// Declared ahead because it and EntryOf call each other: a list holds records, and a record may
// hold a list as its submenu.
std::vector<Entry> EntriesOf(const AEDescList &list);

Entry EntryOf(const AERecord &record)
{
    Entry entry;
    ScopedDesc name;
    // The wildcard asks for the name in its stored type. Asking for Unicode text could coerce
    // another type and hide the mismatch the next check looks for.
    EXPECT_EQ(noErr, AEGetParamDesc(&record, keyContextualMenuName, typeWildCard, &name.desc));
    EXPECT_EQ(FourCC(typeUnicodeText), FourCC(name.desc.descriptorType));
    // The descriptor holds bare UTF-16 units with no terminator, so the length is the byte count
    // halved: 10 bytes for "Touch".
    std::vector<UInt8> bytes = BytesOf(name.desc);
    CFStringRef title = CFStringCreateWithCharacters(nullptr, reinterpret_cast<const UniChar *>(bytes.data()),
                                                     static_cast<CFIndex>(bytes.size() / 2));
    entry.title = UTF8(title);
    CFRelease(title);

    SInt32 command = 0;
    DescType type = 0;
    Size size = 0;
    // A record without a command ID isn't an error here. The entry keeps its -1, which marks a
    // submenu, and the submenu list is looked for next.
    if (AEGetParamPtr(&record, keyContextualMenuCommandID, typeSInt32, &type, &command, sizeof(command), &size) ==
        noErr)
        entry.command = command;
    ScopedDesc sub;
    if (AEGetParamDesc(&record, keyContextualMenuSubmenu, typeAEList, &sub.desc) == noErr)
        entry.submenu = EntriesOf(sub.desc);
    // No item of this menu carries attributes.
    ScopedDesc attributes;
    EXPECT_NE(noErr, AEGetParamDesc(&record, keyContextualMenuAttributes, typeWildCard, &attributes.desc));
    return entry;
}

std::vector<Entry> EntriesOf(const AEDescList &list)
{
    std::vector<Entry> entries;
    // Apple event lists count from 1, so the last index equals the count.
    for (long i = 1; i <= CountOf(list); i++) {
        AEKeyword keyword = 0;
        ScopedDesc record;
        EXPECT_EQ(noErr, AEGetNthDesc(&list, i, typeAERecord, &keyword, &record.desc));
        entries.push_back(EntryOf(record.desc));
    }
    return entries;
}

// Gives path the two dates.
void SetDates(const std::string &path, CFAbsoluteTime creation, CFAbsoluteTime modification)
{
    FSRef ref = RefForPath(path);
    FSCatalogInfo info;
    memset(&info, 0, sizeof(info));
    for (auto [when, date] : {std::pair{creation, &info.createDate}, std::pair{modification, &info.contentModDate}}) {
        // File dates count whole seconds from 1904 in 48 bits, split into a high 16 and a low 32.
        // For kCreation the sum is 604674855 + 3061152000 = 3665826855, which still fits in 32
        // bits, so highSeconds is 0. The fraction stays 0 from the memset.
        UInt64 seconds = static_cast<UInt64>(when + kCFAbsoluteTimeIntervalSince1904);
        date->highSeconds = static_cast<UInt16>(seconds >> 32);
        date->lowSeconds = static_cast<UInt32>(seconds);
    }
    ASSERT_EQ(noErr, FSSetCatalogInfo(&ref, kFSCatInfoCreateDate | kFSCatInfoContentMod, &info));
    // Read back through the plug-in's own function, so a volume that can't store one of the dates
    // fails here and not later as a puzzling menu title. An ASSERT in a helper returns from the
    // helper only; the calling test goes on with its failure recorded.
    CFAbsoluteTime cr = 0, md = 0;
    ASSERT_EQ(noErr, GetTimeStampForRef(&ref, &cr, &md));
    ASSERT_EQ(creation, cr);
    ASSERT_EQ(modification, md);
}

// The process's language, locale and time zone, set before anything reads them.
void UseEnvironment(const char *lang, const char *tz)
{
    // These variables take precedence over LANG, so a value left over from the developer's shell
    // would otherwise win.
    for (const char *name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LC_TIME"})
        unsetenv(name);
    setenv("LANG", lang, 1);
    setenv("TZ", tz, 1);
}

// The built bundle, found by the plug-in through its identifier.
void LoadBundle(const std::string &path)
{
    CFURLRef url = CFURLCreateFromFileSystemRepresentation(nullptr, reinterpret_cast<const UInt8 *>(path.c_str()),
                                                           static_cast<CFIndex>(path.size()), true);
    ASSERT_NE(nullptr, url);
    // The bundle reference is deliberately left unreleased: CFBundleGetBundleWithIdentifier finds
    // a bundle only while it exists, and the plug-in looks it up later.
    CFBundleRef bundle = CFBundleCreate(nullptr, url);
    CFRelease(url);
    ASSERT_NE(nullptr, bundle) << path;
}

// A release pool around each test, as the shell keeps one around the hook; Unicode titles.
class Menu : public ::testing::Test {
protected:
    void SetUp() override
    {
        hx::test::SetSystemVersion(0x1049);
        pool_ = MyCFAutoreleasePoolCreate();
        ASSERT_NE(nullptr, pool_);
        // Starts each test with an empty list in the place of the host's own, so a count of 0
        // afterwards means that nothing was added.
        host_ = ListOf({});
    }
    void TearDown() override
    {
        AEDisposeDesc(&host_);
        MyCFAutoreleasePoolDispose(pool_);
    }

    // Runs the hook as the host does, adding to host_. A test that calls it repeatedly has to
    // empty host_ in between, or the menus pile up.
    OSStatus Examine(const AEDesc *selection) { return MyVekExamineContextSelf(selection, &host_, nullptr); }

    AEDescList host_ = {typeNull, nullptr};

private:
    MyCFAutoreleasePool *pool_ = nullptr;
};

class EnglishMenu : public Menu {
protected:
    void SetUp() override
    {
        // The environment comes first, because the locale and zone are read once per process and
        // kept. Loading the bundle or creating the pool could already trigger that read.
        UseEnvironment("en_US.UTF-8", "UTC");
        LoadBundle(HORLIX_BUILD_DIR "/Horlix.plugin");
        Menu::SetUp();
    }
};

// The one reference whose dates FSGetCatalogInfo is made to refuse, with the status it gives;
// every other call passes through. No file state makes a date read fail alone: a file that can be
// found and listed can have its dates read.
struct DateReadFault {
    // Checked first by the wrapper, so that a disarmed fault lets all calls through whatever the
    // other two members hold.
    bool armed = false;
    FSRef ref{};
    OSErr status = noErr;
};
// Global because the wrapper below has the fixed signature of a C function and no other way to
// learn about the fault. There is one slot, so two faults can't be active together.
DateReadFault dateReadFault;

class FailDateReads {
public:
    FailDateReads(const FSRef &ref, OSErr status) { dateReadFault = {true, ref, status}; }
    // Disarms when the scope ends, also when an ASSERT leaves the test early, so the fault doesn't
    // reach the next test.
    ~FailDateReads() { dateReadFault = {}; }
};

}  // namespace

// The names follow the linker's --wrap option: calls to FSGetCatalogInfo are bound to
// __wrap_FSGetCatalogInfo, and the __real_ name reaches the platform's function. Without that
// option for this symbol, the __real_ name has no definition and the link fails.
extern "C" OSErr __real_FSGetCatalogInfo(const FSRef *ref, FSCatalogInfoBitmap whichInfo, FSCatalogInfo *catalogInfo,
                                         HFSUniStr255 *outName, FSSpecPtr fsSpec, FSRef *parentRef);

extern "C" OSErr __wrap_FSGetCatalogInfo(const FSRef *ref, FSCatalogInfoBitmap whichInfo, FSCatalogInfo *catalogInfo,
                                         HFSUniStr255 *outName, FSSpecPtr fsSpec, FSRef *parentRef)
{
    // A call is refused only if it asks for the creation date of that very reference, compared
    // byte by byte. Requests for the same file without that date still succeed, so the item
    // resolves and just its dates fail.
    if (dateReadFault.armed && ref != nullptr && (whichInfo & kFSCatInfoCreateDate) &&
        memcmp(ref, &dateReadFault.ref, sizeof *ref) == 0)
        return dateReadFault.status;
    return __real_FSGetCatalogInfo(ref, whichInfo, catalogInfo, outName, fsSpec, parentRef);
}

// ---- No menu -----------------------------------------------------------------------------

TEST_F(EnglishMenu, NoMenuWithoutAResolvableItem)
{
    TempDir dir;
    std::string gone = dir.makeFile("gone.txt");
    // The alias has to be made while the file exists; deleting the file afterwards gives an alias
    // that is well formed but leads nowhere.
    AEDesc goneAlias = AliasDescForPath(gone);
    std::vector<UInt8> goneBytes = BytesOf(goneAlias);
    AEDisposeDesc(&goneAlias);
    ASSERT_EQ(0, unlink(gone.c_str()));
    hxtest::AwaitFreshAnswers();

    struct Row {
        const char *name;
        std::vector<std::vector<UInt8>> aliases;  // empty list when none
        bool nullDescriptor;
        bool typeNullDescriptor;
    } rows[] = {
        {"NULL selection", {}, true, false},
        {"typeNull selection", {}, false, true},
        {"empty list", {}, false, false},
        {"one item that does not resolve", {goneBytes}, false, false},
        {"two items that do not resolve", {goneBytes, goneBytes}, false, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        AEDesc none = {typeNull, nullptr};
        std::vector<AEDesc> items;
        // Descriptors are built anew from the saved bytes, so the same dead alias can stand twice
        // in one list.
        for (const std::vector<UInt8> &bytes : row.aliases) {
            AEDesc item = {typeNull, nullptr};
            ASSERT_EQ(noErr, AECreateDesc(typeAlias, bytes.data(), static_cast<Size>(bytes.size()), &item));
            items.push_back(item);
        }
        AEDescList list = ListOf(items);
        // The null row wins over the typeNull row, and the rest pass the list, which has no items
        // in the "empty list" row.
        const AEDesc *selection = row.nullDescriptor ? nullptr : row.typeNullDescriptor ? &none : &list;
        // Having no menu to offer is not an error: the hook returns noErr, adds nothing and prints
        // nothing to standard output.
        std::string console = CaptureStdout([&] { EXPECT_EQ(noErr, Examine(selection)); });
        EXPECT_EQ(0, CountOf(host_));
        EXPECT_EQ("", console);
        AEDisposeDesc(&list);
    }
}

TEST_F(EnglishMenu, NoMenuWithoutAHostList)
{
    TempDir dir;
    AEDescList selection = SelectionOf({dir.makeFile("a.txt")});
    // A usable selection with no list to add to: the hook must return noErr without touching the
    // null pointer.
    EXPECT_EQ(noErr, MyVekExamineContextSelf(&selection, nullptr, nullptr));
    AEDisposeDesc(&selection);
}

// Needs a process in which LoadBundle hasn't run, since a bundle loaded by an earlier test would
// still be found. For that reason it uses plain TEST and builds its own pool and list in place of
// a fixture.
TEST(MenuWithoutBundle, NoMenuWhenTheBundleIsNotFound)
{
    UseEnvironment("en_US.UTF-8", "UTC");
    MyCFAutoreleasePool *pool = MyCFAutoreleasePoolCreate();
    TempDir dir;
    AEDescList selection = SelectionOf({dir.makeFile("a.txt")});
    AEDescList host = ListOf({});
    EXPECT_EQ(noErr, MyVekExamineContextSelf(&selection, &host, nullptr));
    EXPECT_EQ(0, CountOf(host));
    AEDisposeDesc(&host);
    AEDisposeDesc(&selection);
    MyCFAutoreleasePoolDispose(pool);
}

// ---- Several items: "Touch..." alone -----------------------------------------------------

TEST_F(EnglishMenu, SeveralItemsGiveTouchAlone)
{
    TempDir dir;
    std::string a = dir.makeFile("a.txt"), b = dir.makeFile("b.txt"), gone = dir.makeFile("gone.txt");
    std::string folder = dir.makeDir("folder");
    AEDesc goneAlias = AliasDescForPath(gone);
    ASSERT_EQ(0, unlink(gone.c_str()));
    hxtest::AwaitFreshAnswers();

    struct Row {
        const char *name;
        std::vector<AEDesc> items;
    } rows[] = {
        {"two files", {AliasDescForPath(a), AliasDescForPath(b)}},
        {"one that resolves, one that does not", {goneAlias, AliasDescForPath(a)}},
        {"a file and a folder", {AliasDescForPath(folder), AliasDescForPath(b)}},
    };
    for (Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Each row gets an empty host list, because the hook appends and the menu of the row
        // before would still be there.
        AEDisposeDesc(&host_);
        host_ = ListOf({});
        AEDescList selection = ListOf(row.items);
        ASSERT_EQ(noErr, Examine(&selection));
        std::vector<Entry> menu = EntriesOf(host_);
        ASSERT_EQ(1u, menu.size());
        EXPECT_EQ("Touch", menu[0].title);
        EXPECT_EQ(-1, menu[0].command);
        // Dates to copy make sense for a single item only, so the second command is absent. The
        // row with a dead alias shows that the number of selected items decides this, not the
        // number that resolve.
        ASSERT_EQ(1u, menu[0].submenu.size());
        EXPECT_EQ("Touch...", menu[0].submenu[0].title);
        EXPECT_EQ(kCmdTouch, menu[0].submenu[0].command);
        // The selection is the host's: read in place, left as it was.
        EXPECT_EQ(2, CountOf(selection));
        AEDisposeDesc(&selection);
    }
}

TEST_F(EnglishMenu, MenuIsAppendedAfterTheHostsOwnEntries)
{
    TempDir dir;
    AEDesc record = {typeNull, nullptr};
    // The third argument makes a record, not a plain list, so that parameters can be stored under
    // keywords.
    ASSERT_EQ(noErr, AECreateList(nullptr, 0, true, &record));
    SInt32 command = 42;
    ASSERT_EQ(noErr, AEPutParamPtr(&record, keyContextualMenuCommandID, typeSInt32, &command, sizeof(command)));
    // There is no terminating zero, so sizeof gives 8 bytes, exactly the four units of the title.
    const UniChar title[] = {'O', 'p', 'e', 'n'};
    ASSERT_EQ(noErr, AEPutParamPtr(&record, keyContextualMenuName, typeUnicodeText, title, sizeof(title)));
    // Index 0 appends to the list. The host's entry is therefore first, and the plug-in's submenu
    // must come after it.
    ASSERT_EQ(noErr, AEPutDesc(&host_, 0, &record));
    AEDisposeDesc(&record);

    AEDescList selection = SelectionOf({dir.makeFile("a.txt"), dir.makeFile("b.txt")});
    ASSERT_EQ(noErr, Examine(&selection));
    std::vector<Entry> menu = EntriesOf(host_);
    ASSERT_EQ(2u, menu.size());
    EXPECT_EQ("Open", menu[0].title);
    EXPECT_EQ(42, menu[0].command);
    EXPECT_EQ("Touch", menu[1].title);
    AEDisposeDesc(&selection);
}

// ---- One item: its dates in the locale's short form, titles translated -------------------

struct Localized {
    const char *name;
    const char *lang;
    const char *submenu;
    const char *touch;
    const char *setTo;  // for kCreation and kModification in UTC
};

// GoogleTest finds this overload by argument-dependent lookup and prints the language name for a
// parameter; without it, a failure would show the struct's raw bytes.
void PrintTo(const Localized &c, std::ostream *os) { *os << c.name; }

// Menu already derives from ::testing::Test, so the parameter comes from WithParamInterface.
// TestWithParam would bring in a second Test base.
class OneItem : public Menu, public ::testing::WithParamInterface<Localized> {
protected:
    void SetUp() override
    {
        UseEnvironment(GetParam().lang, "UTC");
        LoadBundle(HORLIX_BUILD_DIR "/Horlix.plugin");
        Menu::SetUp();
    }
};

TEST_P(OneItem, BothCommandsWithTheItemsDates)
{
    TempDir dir;
    std::string file = dir.makeFile("one.txt", "x");
    std::string folder = dir.makeDir("folder");
    // A folder has to give the same menu as a file, so both go through the same checks with the
    // same dates.
    for (const std::string &path : {file, folder}) {
        SCOPED_TRACE(path);
        SetDates(path, kCreation, kModification);
        AEDisposeDesc(&host_);
        host_ = ListOf({});
        AEDescList selection = SelectionOf({path});
        ASSERT_EQ(noErr, Examine(&selection));
        std::vector<Entry> menu = EntriesOf(host_);
        ASSERT_EQ(1u, menu.size());
        EXPECT_EQ(GetParam().submenu, menu[0].title);
        ASSERT_EQ(2u, menu[0].submenu.size());
        EXPECT_EQ(GetParam().touch, menu[0].submenu[0].title);
        EXPECT_EQ(kCmdTouch, menu[0].submenu[0].command);
        // The creation date stands before the separator and the modification date after it, both
        // in the short style of the language.
        EXPECT_EQ(GetParam().setTo, menu[0].submenu[1].title);
        EXPECT_EQ(kCmdSetToItemDates, menu[0].submenu[1].command);
        AEDisposeDesc(&selection);
    }
}

// U+202F (narrow no-break space) stands before AM/PM in ICU's English short time.
INSTANTIATE_TEST_SUITE_P(
    Languages, OneItem,
    ::testing::Values(Localized{"English", "en_US.UTF-8", "Touch", "Touch...",
                                "Set to 2/29/20, 1:14\u202FPM -- 7/4/21, 8:09\u202FAM"},
                      Localized{"German", "de_DE.UTF-8", "Zeitstempel", "Zeitstempel \u00E4ndern...",
                                "Setzen auf 29.02.20, 13:14 -- 04.07.21, 08:09"},
                      Localized{"French", "fr_FR.UTF-8", "Horodatage", "Modifier l\u2019horodatage...",
                                "D\u00E9finir sur 29/02/2020 13:14 -- 04/07/2021 08:09"}),
    [](const ::testing::TestParamInfo<Localized> &info) { return info.param.name; });

// Uses Menu directly because it needs its own language and bundle; EnglishMenu would already have
// loaded the built one.
TEST_F(Menu, TitlesAreTheKeysWhenTheTableLacksThem)
{
    // A bundle of the same identity with no strings table at all.
    UseEnvironment("de_DE.UTF-8", "UTC");
    TempDir bundle;
    std::string contents = bundle.makeDir("Bare.plugin/Contents");
    std::string info = contents + "/Info.plist";
    // Info.plist is all that is copied. It carries the identifier the plug-in searches by, so this
    // bundle is found in place of the built one, but has no translations to offer.
    ASSERT_EQ(0, system(("cp '" HORLIX_BUILD_DIR "/Horlix.plugin/Contents/Info.plist' '" + info + "'").c_str()));
    LoadBundle(bundle / "Bare.plugin");

    TempDir dir;
    std::string file = dir.makeFile("one.txt");
    SetDates(file, kCreation, kModification);
    AEDescList selection = SelectionOf({file});
    ASSERT_EQ(noErr, Examine(&selection));
    std::vector<Entry> menu = EntriesOf(host_);
    ASSERT_EQ(1u, menu.size());
    EXPECT_EQ("Touch", menu[0].title);
    ASSERT_EQ(2u, menu[0].submenu.size());
    EXPECT_EQ("Touch...", menu[0].submenu[0].title);
    // Words and dates come from different sources: the missing table leaves the English key, while
    // the dates still follow the German locale from LANG.
    EXPECT_EQ("Set to 29.02.20, 13:14 -- 04.07.21, 08:09", menu[0].submenu[1].title);
    AEDisposeDesc(&selection);
}

TEST_F(EnglishMenu, UnreadableDatesGiveNoMenuAndTheStatus)
{
    TempDir dir;
    std::string file = dir.makeFile("unreadable.txt", "x");
    AEDescList selection = SelectionOf({file});
    FSRef ref = RefForPath(file);
    // Set after the selection and the reference are made, so building them can't run into the
    // fault.
    FailDateReads fault(ref, ioErr);

    CFAbsoluteTime cr = 0, md = 0;
    // The plug-in's date reader is asked for its status first, and the menu must return that same
    // one. The test so doesn't depend on whether ioErr is passed on unchanged.
    OSStatus readStatus = GetTimeStampForRef(&ref, &cr, &md);
    ASSERT_NE(noErr, readStatus);

    EXPECT_EQ(readStatus, Examine(&selection));
    EXPECT_EQ(0, CountOf(host_));
    AEDisposeDesc(&selection);
}

// ---- The date text -----------------------------------------------------------------------

TEST(CreateDateTimeString, ShortStylesInTheLocaleAndZone)
{
    struct Row {
        const char *lang;
        const char *tz;
        // Berlin is an hour ahead of UTC in February, so 13:14 becomes 2:14 PM. The short style
        // has no seconds, and 59.999 still shows 12:00, not 12:01.
        CFAbsoluteTime at;
        const char *expected;
    } rows[] = {
        {"en_US.UTF-8", "UTC", kCreation, "2/29/20, 1:14\u202FPM"},
        {"en_US.UTF-8", "Europe/Berlin", kCreation, "2/29/20, 2:14\u202FPM"},
        {"en_US.UTF-8", "UTC", 0.0, "1/1/01, 12:00\u202FAM"},
        {"en_US.UTF-8", "UTC", 59.999, "1/1/01, 12:00\u202FAM"},
        {"de_DE.UTF-8", "UTC", kModification, "04.07.21, 08:09"},
    };
    // The environment is read once per process: one row per child process.
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.lang) + " " + row.tz + " " + std::to_string(row.at));
        int pipeFds[2];
        ASSERT_EQ(0, pipe(pipeFds));
        // The child inherits the parent's state, so the parent must not have read the locale or
        // zone before this point, or each child would start with the cached values.
        pid_t pid = fork();
        if (pid == 0) {
            close(pipeFds[0]);
            UseEnvironment(row.lang, row.tz);
            MyCFAutoreleasePool *pool = MyCFAutoreleasePoolCreate();
            CFStringRef text = CreateDateTimeString(row.at);
            // A null result travels as a readable word, so the comparison in the parent fails with
            // a clear message.
            std::string out = text ? UTF8(text) : "(null)";
            (void)!write(pipeFds[1], out.data(), out.size());
            if (text)
                CFRelease(text);
            MyCFAutoreleasePoolDispose(pool);
            // _exit skips the exit handlers and stdio buffers inherited from the parent, so the
            // child neither repeats buffered output nor goes on with the remaining tests.
            _exit(0);
        }
        // The parent has to close its own copy of the write end: read gives 0 only when no writer
        // is left, and the loop below would otherwise wait forever.
        close(pipeFds[1]);
        std::string got;
        char buffer[256];
        ssize_t n;
        while ((n = read(pipeFds[0], buffer, sizeof(buffer))) > 0)
            got.append(buffer, static_cast<size_t>(n));
        close(pipeFds[0]);
        int status = 0;
        // Collects the child so that no zombie stays behind, and tells a crash from a wrong text.
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_EQ(row.expected, got);
    }
}

// ---- The strings tables ------------------------------------------------------------------

struct Table {
    const char *name;
    const char *lang;
    // In the English table every value equals its key; in the others the two must differ.
    bool english;
};

void PrintTo(const Table &c, std::ostream *os) { *os << c.name; }

class StringsTable : public ::testing::TestWithParam<Table> {
protected:
    void SetUp() override
    {
        UseEnvironment(GetParam().lang, "UTC");
        LoadBundle(HORLIX_BUILD_DIR "/Horlix.plugin");
    }
};

// Every key the plug-in looks up has an entry of its own in the language's table, with the
// same format conversions as the key.
TEST_P(StringsTable, EveryKeyIsTranslatedWithItsFormat)
{
    const char *keys[] = {
        "Touch", "Touch...", "Set to %@ -- %@",
        "Insufficient access privileges for operation: %@", "Change access privileges using Finder Get Info.",
        "canceled by user: %@", "",
        "write permissions error: %@", "The file may be on the read-only media.",
        "permissions error: %@", "Check the file/folder permission and lock status.",
        "duplicate file name: %@", "Rename file name.",
        "file is locked: %@", "Change lock status using Finder Get Info.",
        "diskette is write protected: %@", "Check write protect of disk.",
        "unexpected error: %@",
    };
    // Follows the Get rule: the reference isn't owned here and so isn't released, unlike the
    // copied strings in the loop.
    CFBundleRef bundle = CFBundleGetBundleWithIdentifier(CFSTR(HORLIX_BUNDLE_ID));
    ASSERT_NE(nullptr, bundle);
    auto count = [](const std::string &text, const std::string &what) {
        size_t n = 0;
        // Each search resumes one character past the last match, and npos ends the loop.
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            n++;
        return n;
    };
    for (const char *key : keys) {
        SCOPED_TRACE(std::string("key \"") + key + "\"");
        CFStringRef cfKey = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
        // A value that no table holds shows whether the table had the key.
        CFStringRef text = CFBundleCopyLocalizedString(bundle, cfKey, CFSTR("\x01missing"), nullptr);
        std::string value = UTF8(text);
        // Falling back to the key would look just like an English entry that equals its key. The
        // marker sets the two apart.
        EXPECT_NE("\x01missing", value);
        if (GetParam().english || key[0] == '\0')
            EXPECT_EQ(key, value);
        else
            EXPECT_NE(key, value);
        // A translation may number its arguments to change their order. "%1$@" doesn't contain
        // "%@", so no conversion counts twice: a value with "%1$@" and "%2$@" gives 2, matching
        // the two in "Set to %@ -- %@".
        EXPECT_EQ(count(key, "%@"), count(value, "%@") + count(value, "%1$@") + count(value, "%2$@"));
        CFRelease(text);
        CFRelease(cfKey);
    }
}

// The last argument ends each test's name with the language instead of an index. GoogleTest
// accepts letters, digits and underscores there, so a new row's name has to keep to them.
INSTANTIATE_TEST_SUITE_P(Languages, StringsTable,
                         ::testing::Values(Table{"English", "en_US.UTF-8", true}, Table{"German", "de_DE.UTF-8", false},
                                           Table{"French", "fr_FR.UTF-8", false}),
                         [](const ::testing::TestParamInfo<Table> &info) { return info.param.name; });
