// The two menu commands end to end through the plug-in's own entry points, with the scripted
// driver answering the dialog: what is saved, what is touched, and what the user is shown.
#include <HorlixPlatform/ScriptedDriver.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/TestSupport.h"
#include "shell/MyVekHooks.h"
#include "shell/MyVekInstance.h"
#include "support/MyCFAutoreleasePool.h"
#include "touch/MyMenu.h"
#include "touch/MyTouchParam.h"
#include "touch/TouchSupport.h"

using namespace hxtest;

namespace {

// A whole number of seconds well in the past: it survives the trip to disk unchanged, so equality
// means untouched, and a touch with the current time always differs from it.
const CFAbsoluteTime kOld = 600000000.0;
const OSType kToch = HX_FOURCC('T', 'o', 'c', 'h');
// The controls the scripts click. The stored keys in the tests show what each click changes: the
// first CrApplyDate, the second Recursive.
const ControlID kCrDateGroup = {kToch, 10}, kRecursiveBox = {kToch, 30};
// StoredKeys reports in this order and ForgetPreferences erases exactly these keys. A key missing
// here would go unseen by the checks and carry over into later tests.
const char *const kKeys[] = {"CrApplyDate", "CrCurrDate", "MdApplyDate", "MdCurrDate",
                             "Recursive",   "CrSpecDate v2", "MdSpecDate v2"};

// The caller owns the string and must release it.
CFStringRef Key(const char *key)
{
    return CFStringCreateWithCString(kCFAllocatorDefault, key, kCFStringEncodingUTF8);
}

// The keys that the preferences hold, in the order of kKeys.
std::vector<std::string> StoredKeys()
{
    // Only presence counts: a key stored as false is listed too, while one left at its default is
    // not.
    std::vector<std::string> stored;
    for (const char *key : kKeys) {
        CFStringRef k = Key(key);
        CFPropertyListRef value = CFPreferencesCopyAppValue(k, CFSTR(HORLIX_BUNDLE_ID));
        if (value != nullptr) {
            stored.push_back(key);
            CFRelease(value);
        }
        CFRelease(k);
    }
    return stored;
}

// A null value removes the key. The change reaches the file only at the next synchronize.
void StoreValue(const char *key, CFPropertyListRef value)
{
    CFStringRef k = Key(key);
    CFPreferencesSetAppValue(k, value, CFSTR(HORLIX_BUNDLE_ID));
    CFRelease(k);
}

CFAbsoluteTime StoredDate(const char *key)
{
    CFStringRef k = Key(key);
    CFPropertyListRef value = CFPreferencesCopyAppValue(k, CFSTR(HORLIX_BUNDLE_ID));
    CFRelease(k);
    // Stays NaN when the key is absent or holds something other than a date. NaN equals nothing,
    // so a comparison with an expected date then fails.
    CFAbsoluteTime at = NAN;
    if (value != nullptr && CFGetTypeID(value) == CFDateGetTypeID())
        at = CFDateGetAbsoluteTime((CFDateRef)value);
    if (value != nullptr)
        CFRelease(value);
    return at;
}

// Must name the file that a synchronize writes, since PrefsFileInode looks for it and
// ForgetPreferences deletes it.
std::string PrefsFile()
{
    return ProcessHome() + "/.config/horlix/preferences/" HORLIX_BUNDLE_ID ".plist";
}

// The preferences file's identity: a synchronize replaces the file, so a new one shows a write.
ino_t PrefsFileInode()
{
    struct stat st;
    // 0 stands for no file, which the tests read as "never synchronized".
    return stat(PrefsFile().c_str(), &st) == 0 ? st.st_ino : 0;
}

// The plug-in as the host holds it: made by its factory and asked for the menu interface.
class Plugin {
public:
    Plugin()
    {
        instance_ = MyCMMFactory(kCFAllocatorDefault, kContextualMenuTypeID);
        // An instance begins with a pointer to its function table, as CFPlugIn's COM layout
        // demands, so the instance pointer is read as a pointer to the table pointer.
        table_ = *static_cast<ContextualMenuInterfaceStruct **>(instance_);
        void *out = nullptr;
        EXPECT_EQ(table_->QueryInterface(instance_, CFUUIDGetUUIDBytes(kContextualMenuInterfaceID), &out), S_OK);
        table_->Release(instance_);  // the query's reference; the factory's stays
    }
    // Gives back the factory's reference, the only one still held here.
    ~Plugin() { table_->Release(instance_); }
    // Builds the selection from paths just before the call and disposes of it afterwards, so the
    // items must still exist at that point.
    OSStatus Handle(const std::vector<std::string> &selection, SInt32 command)
    {
        ScopedDesc list(SelectionOf(selection));
        return Handle(&list.desc, command);
    }
    // For a selection built earlier, such as one whose file has since been deleted.
    OSStatus Handle(AEDesc *selection, SInt32 command)
    {
        return table_->HandleSelection(instance_, selection, command);
    }

private:
    void *instance_ = nullptr;
    ContextualMenuInterfaceStruct *table_ = nullptr;
};

// Gives each test a bundle the plug-in can find, empty preferences, an empty journal and a Finder
// that listens. Plugin objects are made by the tests themselves, after any stored choices they
// should load.
class CommandHandling : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Nothing releases this reference, so the bundle stays available for lookups by identifier
        // during the test.
        ASSERT_NE(CreateBuiltBundle(), nullptr);
        ForgetPreferences();
        hx::ClearJournal();
    }
    void TearDown() override
    {
        // Comes before the members are destroyed, so the platform does not keep a pointer to a
        // deleted driver.
        hx::SetUIDriver(nullptr);
        ForgetPreferences();
    }
    static void ForgetPreferences()
    {
        // The order matters: the removals are synchronized first and the file is deleted last. The
        // other way round, the synchronize could write the file again, and PrefsFileInode would no
        // longer start at 0. A missing file is no error here.
        for (const char *key : kKeys)
            StoreValue(key, nullptr);
        CFPreferencesAppSynchronize(CFSTR(HORLIX_BUNDLE_ID));
        unlink(PrefsFile().c_str());
    }

    std::string MakeFile(const std::string &name)
    {
        std::string path = dir_.makeFile(name, "x");
        SetStoredDates(path, kOld, kOld, kOld);
        return path;
    }
    // Also resets the dates of a folder that MakeFile has already created as a parent. Call it
    // after the contents are made, because adding an entry changes the folder's modification date.
    std::string MakeDir(const std::string &name)
    {
        std::string path = dir_.makeDir(name);
        SetStoredDates(path, kOld, kOld, kOld);
        return path;
    }
    // Each call installs a fresh driver with its own script, so actions left over from an earlier
    // one are dropped. driver_ keeps it alive while the platform holds the bare pointer.
    void Script(const std::vector<hx::ScriptAction> &actions)
    {
        driver_ = std::make_unique<hx::ScriptedDriver>(actions);
        hx::SetUIDriver(driver_.get());
    }

    TempDir dir_;
    // Registered for the whole test, so an empty updated() means that no event arrived, not that
    // there was no Finder to send it to.
    FakeFinder finder_;
    std::unique_ptr<hx::ScriptedDriver> driver_;
};

TEST_F(CommandHandling, CancelSavesNothingTouchesNothingBeepsNothing)
{
    std::string file = MakeFile("f.txt");
    // Two choices are changed before the cancel; without them, a dialog that saved on Cancel would
    // have nothing to write and would go unnoticed.
    Script({hx::ScriptAction::Click(kRecursiveBox), hx::ScriptAction::Click(kCrDateGroup),
            hx::ScriptAction::PressCancel()});
    Plugin plugin;
    std::string console = CaptureStdout([&] { EXPECT_EQ(plugin.Handle({file}, kCmdTouch), noErr); });
    EXPECT_EQ(console, "");
    EXPECT_EQ(driver_->pendingActions(), 0u) << "the dialog ran the whole script";
    EXPECT_TRUE(StoredKeys().empty());
    EXPECT_EQ(PrefsFileInode(), 0u);
    EXPECT_EQ(CatalogDatesOf(file).contentMod, kOld);
    EXPECT_EQ(CatalogDatesOf(file).create, kOld);
    EXPECT_TRUE(finder_.updated().empty());
    // Beeps and alerts both go into the journal, so this one check covers the two.
    EXPECT_TRUE(hx::Journal().empty());
}

TEST_F(CommandHandling, OkSavesTheChangedChoicesAndTouchesWithTheCurrentSecond)
{
    std::string inside = MakeFile("folder/inside.txt");
    std::string folder = MakeDir("folder");  // its dates set after its contents were made
    std::string file = MakeFile("f.txt");
    Script({hx::ScriptAction::Click(kRecursiveBox), hx::ScriptAction::PressOK()});
    Plugin plugin;
    // Rounded down because the dates are read back in whole seconds: a touch at 100.7 reads as
    // 100, which would lie before an unrounded start of 100.6.
    CFAbsoluteTime before = std::floor(CFAbsoluteTimeGetCurrent());
    EXPECT_EQ(plugin.Handle({folder, file}, kCmdTouch), noErr);
    CFAbsoluteTime after = CFAbsoluteTimeGetCurrent();

    EXPECT_EQ(StoredKeys(), std::vector<std::string>{"Recursive"}) << "only what differs from the saved values";
    EXPECT_NE(PrefsFileInode(), 0u) << "synchronized to the file";
    std::map<std::string, CFAbsoluteTime> modified;
    // The file inside the folder was not selected itself; it is reached only through the recursion
    // the script turned on.
    for (const std::string &path : {folder, inside, file}) {
        CatalogDates dates = CatalogDatesOf(path);
        EXPECT_EQ(dates.create, kOld) << path << ": creation not applied";
        EXPECT_EQ(dates.contentMod, std::floor(dates.contentMod)) << path;
        EXPECT_GE(dates.contentMod, before) << path;
        EXPECT_LE(dates.contentMod, after) << path;
        modified[path] = dates.contentMod;
    }
    // The clock must be read once per command. Reading it for each item could give different
    // seconds when the walk crosses a second boundary.
    EXPECT_EQ(modified[folder], modified[file]) << "one touch time for every item";
    EXPECT_EQ(modified[inside], modified[file]) << "one touch time for every item";
    // One update event for each touched item: the folder, the file inside it and the separate
    // file.
    EXPECT_EQ(finder_.updated().size(), 3u);
    EXPECT_TRUE(hx::Journal().empty());
}

TEST_F(CommandHandling, CurrentTimeForBothDatesGivesTheSameWholeSecond)
{
    std::string file = MakeFile("both.txt");
    Script({hx::ScriptAction::Click(kCrDateGroup), hx::ScriptAction::PressOK()});
    Plugin plugin;
    CFAbsoluteTime before = std::floor(CFAbsoluteTimeGetCurrent());
    EXPECT_EQ(plugin.Handle({file}, kCmdTouch), noErr);
    CFAbsoluteTime after = CFAbsoluteTimeGetCurrent();
    CatalogDates dates = CatalogDatesOf(file);
    // Both dates must come from one clock reading; two readings could fall on either side of a
    // second.
    EXPECT_EQ(dates.create, dates.contentMod);
    EXPECT_EQ(dates.contentMod, std::floor(dates.contentMod));
    EXPECT_GE(dates.contentMod, before);
    EXPECT_LE(dates.contentMod, after);
    // Only the switch for the creation date was saved, so using the current time for it is already
    // the default.
    EXPECT_EQ(StoredKeys(), std::vector<std::string>{"CrApplyDate"});
}

TEST_F(CommandHandling, SpecifiedDatesAreAppliedAsTheDialogLeftThem)
{
    // The fractions tell cutting from rounding: 650086400.75 must become 650086400, where rounding
    // would give 650086401. The two dates are a day apart, so mixing them up would show. Both
    // fractions are exact in binary, so the stored values can be compared for equality.
    const CFAbsoluteTime cr = 650000000.25, md = 650086400.75;
    CFDateRef crDate = CFDateCreate(kCFAllocatorDefault, cr), mdDate = CFDateCreate(kCFAllocatorDefault, md);
    // MdApplyDate is not stored: the modification date is applied by default, as the check on
    // contentMod below confirms.
    StoreValue("CrApplyDate", kCFBooleanTrue);
    StoreValue("CrCurrDate", kCFBooleanFalse);
    StoreValue("MdCurrDate", kCFBooleanFalse);
    StoreValue("CrSpecDate v2", crDate);
    StoreValue("MdSpecDate v2", mdDate);
    CFRelease(crDate);
    CFRelease(mdDate);
    std::string file = MakeFile("specified.txt");
    Script({hx::ScriptAction::PressOK()});
    Plugin plugin;  // loads the stored choices
    EXPECT_EQ(plugin.Handle({file}, kCmdTouch), noErr);
    CatalogDates dates = CatalogDatesOf(file);
    EXPECT_EQ(dates.create, std::trunc(cr));
    EXPECT_EQ(dates.contentMod, std::trunc(md));
    // The fraction of .25 is still there, so passing through the dialog has not cut the stored
    // date to whole seconds.
    EXPECT_EQ(StoredDate("CrSpecDate v2"), cr) << "nothing changed, nothing rewritten";
    EXPECT_EQ(StoredDate("MdSpecDate v2"), md);
}

TEST_F(CommandHandling, TheSameChoicesAgainSaveNothingNewButStillTouch)
{
    std::string file = MakeFile("again.txt");
    Plugin plugin;
    // The same Plugin serves both commands. The second script only presses OK, so the dialog has
    // to come up with the choices the first one left.
    Script({hx::ScriptAction::Click(kRecursiveBox), hx::ScriptAction::PressOK()});
    ASSERT_EQ(plugin.Handle({file}, kCmdTouch), noErr);
    ino_t firstSave = PrefsFileInode();
    ASSERT_NE(firstSave, 0u);

    // Set back to the old dates, and the Finder's record cleared, so that the checks below see
    // only the second touch.
    SetStoredDates(file, kOld, kOld, kOld);
    finder_.clear();
    Script({hx::ScriptAction::PressOK()});
    EXPECT_EQ(plugin.Handle({file}, kCmdTouch), noErr);
    EXPECT_EQ(PrefsFileInode(), firstSave) << "not synchronized again";
    EXPECT_EQ(StoredKeys(), std::vector<std::string>{"Recursive"});
    EXPECT_NE(CatalogDatesOf(file).contentMod, kOld) << "touched again";
    EXPECT_EQ(finder_.updated(), std::vector<std::string>{file});
}

TEST_F(CommandHandling, TheChoicesAreSavedBeforeTheTouchAndStaySavedWhenItIsCancelled)
{
    std::string file = MakeFile("cancelled.txt");
    // The cancel keys are held at the walk's first poll, after the dialog has been answered with OK.
    Script({hx::ScriptAction::Click(kRecursiveBox), hx::ScriptAction::PressOK(), hx::ScriptAction::HoldCancelKeys(1)});
    Plugin plugin;
    // kMyNoBeepErr tells the shell that the user has already been informed, so the beep and the
    // alert counted below are the plug-in's own and the shell adds none.
    std::string console = CaptureStdout([&] { EXPECT_EQ(plugin.Handle({file}, kCmdTouch), kMyNoBeepErr); });
    // One poll is enough: the walk stops at the first one that sees the keys.
    EXPECT_EQ(driver_->pollCount(), 1);
    EXPECT_EQ(StoredKeys(), std::vector<std::string>{"Recursive"});
    EXPECT_NE(PrefsFileInode(), 0u) << "synchronized to the file";
    EXPECT_EQ(CatalogDatesOf(file).contentMod, kOld) << "nothing is touched";
    EXPECT_TRUE(finder_.updated().empty());
    EXPECT_EQ(console, "") << "the shell stays silent for a failure already shown";
    EXPECT_EQ(BeepCount(), 1);
    std::vector<hx::AlertRequest> alerts = Alerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].message, "canceled by user: ");
}

TEST_F(CommandHandling, InaccessibleFoldersGiveOneBeepAndOneStopAlert)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to drop to the unprivileged user, as CI runs";
    std::string closed1 = MakeDir("top/closed1");
    std::string closed2 = MakeDir("top/closed2");
    std::string file = MakeFile("top/file");
    // Made last, since creating the three entries inside changes its modification date.
    std::string top = MakeDir("top");
    // The user must own the items to be allowed to set their dates.
    for (const std::string &path : {top, closed1, closed2, file})
        ASSERT_EQ(lchown(path.c_str(), kUnprivilegedUid, kUnprivilegedUid), 0);
    // Without the execute bit the owner can list the folder's names but cannot enter it, which is
    // what makes it inaccessible to the walk.
    ASSERT_EQ(chmod(closed1.c_str(), 0600), 0);
    ASSERT_EQ(chmod(closed2.c_str(), 0600), 0);
    // Recursion already chosen, so that OK has nothing to save in a home the user may not write.
    StoreValue("Recursive", kCFBooleanTrue);
    Script({hx::ScriptAction::PressOK()});
    Plugin plugin;

    // The result comes back as one number with a bit for each failed check: 6, for example, means
    // wrong console lines (2) and a wrong journal (4). When bit 4 is set, the alert's contents are
    // not examined, so bits 8 to 64 stay clear.
    int problems = RunAsUnprivileged([&] {
        OSStatus status = noErr;
        std::string console = CaptureStdout([&] { status = plugin.Handle({top}, kCmdTouch); });
        // Closed folders do not fail the command: the status is still noErr, and the alert is the
        // only sign.
        int bits = status != noErr ? 1 : 0;
        // The two folders in the order the walk met them, one line each.
        std::string lines1 = "Horlix: Permission denied: " + closed1 + "\nHorlix: Permission denied: " + closed2 + "\n";
        std::string lines2 = "Horlix: Permission denied: " + closed2 + "\nHorlix: Permission denied: " + closed1 + "\n";
        bits |= console != lines1 && console != lines2 ? 2 : 0;
        const auto &journal = hx::Journal();
        if (journal.size() != 2 || journal[0].kind != hx::JournalEntry::Kind::Beep ||
            journal[1].kind != hx::JournalEntry::Kind::Alert) {
            bits |= 4;
        } else {
            const hx::AlertRequest &alert = journal[1].alert;
            bits |= alert.type != kAlertStopAlert ? 8 : 0;
            // Compared letter for letter with the text the plug-in shows, so a change to the
            // wording there has to be made here too.
            bits |= alert.message != "Threre are some non-accessable folders." ? 16 : 0;
            bits |= alert.explanation != "to refere to the pathes to these folders, console.log" ? 32 : 0;
            bits |= alert.buttons.size() != 1 ? 64 : 0;
        }
        if (bits != 0)
            fprintf(stderr, "status %d console [%s] journal %zu\n", (int)status, console.c_str(), journal.size());
        return bits;
    });
    EXPECT_EQ(problems, 0) << "1: status, 2: console lines, 4: not one beep then one alert, 8: type, "
                              "16: message, 32: explanation, 64: buttons";
    EXPECT_NE(CatalogDatesOf(file).contentMod, kOld) << "the walk went on past the closed folders";
}

TEST_F(CommandHandling, AnItemThatCannotBeWrittenIsShownOnceAndTheShellStaysSilent)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to drop to the unprivileged user, as CI runs";
    std::string roots = MakeFile("roots.txt");  // owned by root
    Script({hx::ScriptAction::PressOK()});
    Plugin plugin;
    int problems = RunAsUnprivileged([&] {
        OSStatus status = noErr;
        std::string console = CaptureStdout([&] { status = plugin.Handle({roots}, kCmdTouch); });
        // Unlike a closed folder, an item that cannot be changed does fail the command, with the
        // status that keeps the shell from beeping and logging again.
        int bits = status != kMyNoBeepErr ? 1 : 0;
        bits |= !console.empty() ? 2 : 0;
        bits |= BeepCount() != 1 ? 4 : 0;
        bits |= Alerts().size() != 1 ? 8 : 0;
        return bits;
    });
    EXPECT_EQ(problems, 0) << "1: status not 'NBep', 2: a console line, 4: not one beep, 8: not one alert";
    EXPECT_EQ(CatalogDatesOf(roots).contentMod, kOld);
}

TEST_F(CommandHandling, SetToStoresTheItemsTwoDatesAndLeavesTheFlags)
{
    std::string file = MakeFile("dates.txt");
    // The creation date differs from the modification date, so storing them under each other's
    // keys would show.
    SetStoredDates(file, 610000000, 620000000, 620000000);
    // An empty script: this command must finish without a dialog, as there is no action to answer
    // one.
    Script({});
    Plugin plugin;
    EXPECT_EQ(plugin.Handle({file}, kCmdSetToItemDates), noErr);
    // Just the two dates are stored. The switches that decide whether and how they are applied
    // stay as they were.
    EXPECT_EQ(StoredKeys(), (std::vector<std::string>{"CrSpecDate v2", "MdSpecDate v2"}));
    EXPECT_EQ(StoredDate("CrSpecDate v2"), 610000000);
    EXPECT_EQ(StoredDate("MdSpecDate v2"), 620000000);
    EXPECT_NE(PrefsFileInode(), 0u);
    EXPECT_EQ(CatalogDatesOf(file).contentMod, 620000000) << "nothing is touched";
    EXPECT_TRUE(finder_.updated().empty());
    EXPECT_TRUE(hx::Journal().empty());
}

TEST_F(CommandHandling, AnUnknownCommandDoesNothing)
{
    std::string file = MakeFile("unknown.txt");
    Script({hx::ScriptAction::PressOK()});
    Plugin plugin;
    for (SInt32 command : {0, 999, 1002, -1}) {
        std::string console = CaptureStdout([&] { EXPECT_EQ(plugin.Handle({file}, command), noErr) << command; });
        EXPECT_EQ(console, "") << command;
    }
    // The OK press is still waiting, which it would not be if a dialog had come up.
    EXPECT_EQ(driver_->pendingActions(), 1u) << "no dialog was shown";
    EXPECT_TRUE(StoredKeys().empty());
    EXPECT_EQ(CatalogDatesOf(file).contentMod, kOld);
    EXPECT_TRUE(finder_.updated().empty());
    EXPECT_TRUE(hx::Journal().empty());
}

TEST_F(CommandHandling, AFailedCommandIsBeepedLoggedAndShownOnce)
{
    std::string file = MakeFile("f.txt");
    std::string gone = MakeFile("gone.txt");
    // The selection must be built while the file exists. Deleting the file afterwards leaves a
    // valid descriptor whose one item no longer resolves.
    ScopedDesc unresolvable(SelectionOf({gone}));
    ASSERT_EQ(unlink(gone.c_str()), 0);
    hxtest::AwaitFreshAnswers();
    ScopedDesc resolvable(SelectionOf({file}));
    struct Row {
        const char *name;
        AEDesc *selection;
        SInt32 command;
        std::vector<hx::ScriptAction> script;
        OSStatus status;
    } rows[] = {
        {"Set-to with no item that resolves", &unresolvable.desc, kCmdSetToItemDates, {}, kMyNilErr},
        {"Touch whose dialog fails (the script runs dry)", &resolvable.desc, kCmdTouch, {}, eventLoopTimedOutErr},
    };
    Plugin plugin;
    for (const Row &row : rows) {
        // Cleared for each row, so the counts of one beep and one alert belong to that row alone.
        hx::ClearJournal();
        Script(row.script);
        std::string console = CaptureStdout([&] { EXPECT_EQ(plugin.Handle(row.selection, row.command), row.status) << row.name; });
        // The console line shows a negative status as a number and the plug-in's own positive one
        // as its four characters. The alert checked below gives the number in both cases.
        std::string statusText = row.status < 0 ? "error=" + std::to_string(row.status) : "error='NilP'";
        EXPECT_EQ(console, "Horlix: execution fail: " + statusText + ", phase is 'HandleSelection'\n") << row.name;
        EXPECT_EQ(BeepCount(), 1) << row.name;
        std::vector<hx::AlertRequest> alerts = Alerts();
        ASSERT_EQ(alerts.size(), 1u) << row.name;
        EXPECT_EQ(alerts[0].message, "unexpected error: ") << row.name;
        EXPECT_EQ(alerts[0].explanation, "error code = " + std::to_string(row.status)) << row.name;
    }
    EXPECT_TRUE(StoredKeys().empty());
}

TEST_F(CommandHandling, TheErrorHookAlertsOnlyWhileACommandRuns)
{
    // Only kPhaseHandleSelection expects an alert. The plain 7 checks that a phase number without
    // a name here stays silent too.
    struct Row {
        MyVekPhase phase;
        size_t alerts;
    } rows[] = {{kPhaseUndefined, 0},     {kPhaseAllocate, 0},        {kPhaseQuery, 0}, {kPhaseExamineContext, 0},
                {kPhaseHandleSelection, 1}, {kPhasePostMenuCleanup, 0}, {kPhaseDealloc, 0}, {7, 0}};
    MyCFAutoreleasePool *pool = MyCFAutoreleasePoolCreate();  // as the shell has one open
    for (const Row &row : rows) {
        hx::ClearJournal();
        // Called directly and not through Plugin, so anything in the journal comes from the hook
        // and not from the shell around it.
        MyVekHandleErrorSelf(fnfErr, row.phase);
        EXPECT_EQ(Alerts().size(), row.alerts) << "phase " << row.phase;
        EXPECT_EQ(BeepCount(), 0) << "phase " << row.phase << ": the shell beeps, not the hook";
    }
    MyCFAutoreleasePoolDispose(pool);
}

TEST_F(CommandHandling, PostMenuCleanupHookDoesNothing)
{
    // The fields are a mix of zero and non-zero values, so a hook that cleared or changed the
    // parameters would show in the byte comparison.
    MyTouchParam param = {1, 2, 1, 0, 1, 0, 1};
    MyTouchParam copy = param;
    std::string console = CaptureStdout([&] { MyVekPostMenuCleanupSelf(&param); });
    EXPECT_EQ(console, "");
    EXPECT_EQ(memcmp(&param, &copy, sizeof param), 0);
    EXPECT_TRUE(hx::Journal().empty());
}

TEST_F(CommandHandling, NoSavedParametersIsRefused)
{
    std::string file = MakeFile("f.txt");
    ScopedDesc list(SelectionOf({file}));
    // Calls the hook directly with null in place of the parameters. The refusal comes back as a
    // status only, without a beep or an alert.
    EXPECT_EQ(MyVekHandleSelectionSelf(&list.desc, kCmdTouch, nullptr), paramErr);
    EXPECT_TRUE(hx::Journal().empty());
}

}  // namespace

// The built bundle's property list registers, for the contextual-menu type, the one factory that
// the code makes its instances under.
TEST(BuiltBundle, RegistersTheFactoryTheCodeUses)
{
    CFBundleRef bundle = CreateBuiltBundle();
    ASSERT_NE(bundle, nullptr);
    // The property list names factories and types by their UUIDs as text, so the constants are
    // turned into strings before they can serve as dictionary keys.
    CFStringRef mine = CFUUIDCreateString(kCFAllocatorDefault, kMyFactoryID);
    CFStringRef type = CFUUIDCreateString(kCFAllocatorDefault, kContextualMenuTypeID);
    // Both dictionaries belong to the bundle: they are not released here and must not be used
    // after the bundle is.
    auto factories = (CFDictionaryRef)CFBundleGetValueForInfoDictionaryKey(bundle, kCFPlugInFactoriesKey);
    auto types = (CFDictionaryRef)CFBundleGetValueForInfoDictionaryKey(bundle, kCFPlugInTypesKey);
    ASSERT_NE(factories, nullptr);
    ASSERT_NE(types, nullptr);
    EXPECT_EQ(CFDictionaryGetCount(factories), 1);
    auto function = (CFStringRef)CFDictionaryGetValue(factories, mine);
    // The null test comes first because CFEqual must not be given null, which is what a missing
    // entry yields.
    EXPECT_TRUE(function && CFEqual(function, CFSTR("MyCMMFactory"))) << "the factory registered under the code's UUID";
    auto ofType = (CFArrayRef)CFDictionaryGetValue(types, type);
    ASSERT_NE(ofType, nullptr);
    EXPECT_EQ(CFArrayGetCount(ofType), 1);
    // The count is tested again because a failed EXPECT does not stop the test, and reading index
    // 0 of an empty array is not allowed.
    EXPECT_TRUE(CFArrayGetCount(ofType) == 1 && CFEqual(CFArrayGetValueAtIndex(ofType, 0), mine));
    CFRelease(type);
    CFRelease(mine);
    CFRelease(bundle);
}
