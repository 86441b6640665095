// The touch dialog: enabling, the OK rule, set-up, keystrokes and answers.
#include "dialog/DialogFixture.h"
#include "touch/MyDateTimeFields.h"
#include "touch/MyTouchDialog.h"
#include "touch/MyTouchDialogInternal.h"

#include "common/TestSupport.h"

#include <cmath>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

using namespace dlgtest;
using hx::ScriptAction;

namespace {

// Control numbers in the dialog's nib, which TochID turns into control IDs. The tens digit tells
// the group, 1 for creation and 2 for modification, and matching controls share the units digit:
// 12 and 22 are the two date fields.
enum : SInt32 { kOK = 1, kCrGroup = 10, kCrRadio = 11, kCrDate = 12, kCrTime = 13,
                kMdGroup = 20, kMdRadio = 21, kMdDate = 22, kMdTime = 23, kRecursive = 30 };

// The lookup uses EXPECT because ASSERT does not compile in a function that returns a value. A
// missing control is therefore reported with its number and the test goes on.
bool Enabled(MyModalDialog *dialog, SInt32 id)
{
    ControlID cid = TochID(id);
    ControlRef control = nullptr;
    EXPECT_EQ(MyModalDialogGetControlByID(dialog, &cid, &control), noErr) << id;
    return IsControlEnabled(control);
}

int YearOf(CFAbsoluteTime at)
{
    CFTimeZoneRef tz = CFTimeZoneCopyDefault();
    int year = CFAbsoluteTimeGetGregorianDate(at, tz).year;
    // The time zone came from a Copy function, so this function owns it and has to release it.
    CFRelease(tz);
    return year;
}

// Gives each test a created dialog without the modal loop, so that the Update functions can be
// called on it directly with any parameters. TearDown disposes of the dialog before the pool
// member is destroyed.
class TouchDialogRules : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(BuiltBundle(), nullptr);
        ASSERT_EQ(MyModalDialogCreate(BuiltBundle(), CFSTR("Dialog"), CFSTR("Dialog"), &dialog), noErr);
    }
    void TearDown() override { MyModalDialogDispose(dialog); }
    Pool pool;
    MyModalDialog *dialog = nullptr;
};

// OK needs at least one group applied. When both are, creation must not be later than
// modification, with the present moment standing for a date marked current. When just one is, the
// dates do not matter. So creation at now - day + 1 against modification at now - day turns OK
// off, while equal dates turn it on.
TEST_F(TouchDialogRules, OKRule)
{
    // The rows that set a specified date against the current time keep an hour's distance, so the
    // moments that pass between this reading and the calls cannot change an answer.
    const CFAbsoluteTime now = CFAbsoluteTimeGetCurrent();
    const CFAbsoluteTime hour = 3600, day = 86400;
    // Ordered comparisons with NaN are false, so the last row holds if the rule asks for creation
    // <= modification, but not if it merely looks for creation > modification.
    struct Row {
        const char *name;
        bool crApply, crCurr;
        CFAbsoluteTime crSpec;
        bool mdApply, mdCurr;
        CFAbsoluteTime mdSpec;
        bool ok;
    } rows[] = {
        {"both current", true, true, 0, true, true, 0, true},
        {"both specified, equal", true, false, now - day, true, false, now - day, true},
        {"both specified, creation one second later", true, false, now - day + 1, true, false, now - day, false},
        {"both specified, creation earlier", true, false, now - 2 * day, true, false, now - day, true},
        {"creation current, modification an hour ahead", true, true, 0, true, false, now + hour, true},
        {"creation current, modification an hour ago", true, true, 0, true, false, now - hour, false},
        {"creation an hour ago, modification current", true, false, now - hour, true, true, 0, true},
        {"creation an hour ahead, modification current", true, false, now + hour, true, true, 0, false},
        {"only creation, later than modification", true, false, now + day, false, false, now - day, true},
        {"only modification", false, false, now + day, true, true, now - day, true},
        {"neither", false, true, 0, false, true, 0, false},
        {"both specified, creation not a number", true, false, NAN, true, false, now, false},
    };
    for (const Row &row : rows) {
        // The struct takes both dates first and then the flags, which is not the order of the row,
        // so the values are placed one by one.
        MyTouchParam param{row.crSpec, row.mdSpec, row.crApply, row.crCurr, row.mdApply, row.mdCurr, false};
        // Start from the opposite state, so that the rule visibly sets it.
        const ControlID ok = TochID(kOK);
        ASSERT_EQ(MyModalDialogSetControlEnabled(dialog, &ok, !row.ok), noErr);
        EXPECT_EQ(UpdateOKButtonEnableStatus(dialog, &param), noErr) << row.name;
        EXPECT_EQ(Enabled(dialog, kOK), row.ok) << row.name;
    }
    MyTouchParam param{};
    EXPECT_EQ(UpdateOKButtonEnableStatus(nullptr, &param), paramErr);
    EXPECT_EQ(UpdateOKButtonEnableStatus(dialog, nullptr), paramErr);
}

// The radio group is enabled when its group is applied, the two fields when the group is applied
// and not set to the current time. The same four rows serve both groups.
TEST_F(TouchDialogRules, EnablingRules)
{
    struct Row {
        const char *name;
        bool apply, current;
        bool radio, fields;
    } rows[] = {{"applied, current time", true, true, true, false},
                {"applied, specified time", true, false, true, true},
                {"not applied, current time", false, true, false, false},
                {"not applied, specified time", false, false, false, false}};
    for (const Row &row : rows) {
        for (bool creation : {true, false}) {
            SCOPED_TRACE(std::string(row.name) + (creation ? " (creation)" : " (modification)"));
            // The other group's flags stay false while its radio group may start enabled. An
            // Update function that also worked on that group would switch it off and be caught.
            MyTouchParam param{};
            SInt32 radio = creation ? kCrRadio : kMdRadio, date = creation ? kCrDate : kMdDate,
                   time = creation ? kCrTime : kMdTime, other = creation ? kMdRadio : kCrRadio;
            (creation ? param.crApplyDate : param.mdApplyDate) = row.apply;
            (creation ? param.crCurrDate : param.mdCurrDate) = row.current;
            // Presetting the opposite of the expected radio state forces the radio group to change
            // in each row, and gives the other group a known state to keep.
            for (SInt32 id : {radio, date, time, other}) {
                const ControlID cid = TochID(id);
                ASSERT_EQ(MyModalDialogSetControlEnabled(dialog, &cid, !row.radio), noErr);
            }
            OSStatus status = creation ? UpdateCrEnableStatus(dialog, &param) : UpdateMdEnableStatus(dialog, &param);
            EXPECT_EQ(status, noErr);
            EXPECT_EQ(Enabled(dialog, radio), row.radio);
            EXPECT_EQ(Enabled(dialog, date), row.fields);
            EXPECT_EQ(Enabled(dialog, time), row.fields);
            EXPECT_EQ(Enabled(dialog, other), !row.radio) << "the other group is left alone";
        }
    }
    MyTouchParam param{};
    EXPECT_EQ(UpdateCrEnableStatus(nullptr, &param), paramErr);
    EXPECT_EQ(UpdateMdEnableStatus(dialog, nullptr), paramErr);
}

// A bundle at dir/name whose nib "Dialog" is the built one with control number `missing` given
// another number, so that looking that control up fails. With sameIdentity, Contents/Info.plist is a
// copy of the built bundle's (the plug-in's identifier); otherwise one of its own.
CFBundleRef CreateBundleLacking(const hxtest::TempDir &dir, const std::string &name, SInt32 missing, bool sameIdentity)
{
    const std::string built = HORLIX_BUILD_DIR "/Horlix.plugin/Contents";
    // Reads a whole file into a string. A file that could not be opened has its fail bit set and
    // is reported here, as its empty text would otherwise go on into the new bundle.
    auto slurp = [](const std::string &path) {
        std::ifstream file(path);
        std::stringstream text;
        text << file.rdbuf();
        EXPECT_TRUE(file.good() || file.eof()) << path;
        return text.str();
    };
    const std::string nib = slurp(built + "/Resources/English.lproj/Dialog.nib");
    // The closing tag right after the number makes the match exact, so that 1 does not match 10 or
    // 11. The text on both sides is captured so that it can be put back unchanged.
    const std::regex idEntry("(<key>id</key>\\s*<integer>)" + std::to_string(missing) + "(</integer>)");
    // The two-digit $01 keeps the group number apart from the digits that follow. For control 1
    // the text is $0181, meaning group 1 and then 81, whereas $181 would be read as group 18.
    // Adding 80 gives numbers that no control in the enum uses, such as 91 for 11 and 100 for 20.
    const std::string edited = std::regex_replace(nib, idEntry, "$01" + std::to_string(missing + 80) + "$02");
    // regex_replace returns the text unchanged when nothing matches, which would leave the nib
    // complete and the tests built on it without meaning.
    EXPECT_NE(edited, nib) << "the nib has no control " << missing;
    const std::string info = sameIdentity ? slurp(built + "/Info.plist")
                                          : "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                                            "<key>CFBundleIdentifier</key><string>org.horlix.tests.partial</string>"
                                            "<key>CFBundleDevelopmentRegion</key><string>English</string>"
                                            "</dict></plist>\n";
    dir.makeFile(name + "/Contents/Info.plist", info);
    dir.makeFile(name + "/Contents/Resources/English.lproj/Dialog.nib", edited);
    const std::string path = dir / name;
    CFURLRef url = CFURLCreateFromFileSystemRepresentation(
        kCFAllocatorDefault, reinterpret_cast<const UInt8 *>(path.c_str()), (CFIndex)path.size(), true);
    // Both files have to be on disk by now, as the bundle takes its identifier from the Info.plist
    // found there.
    CFBundleRef bundle = CFBundleCreate(kCFAllocatorDefault, url);
    CFRelease(url);
    return bundle;
}

// An Update function goes on after a failed step and returns the status of its last one. The time
// field comes last, so a missing radio group or date field gives noErr and a missing time field
// gives errUnknownControl. The controls that do exist must be set in either case.
TEST(TouchDialogEnabling, AMissingControlStopsNoRuleAndOnlyTheLastCallsStatusCounts)
{
    Pool pool;
    struct Row {
        const char *name;
        SInt32 missing;
        int rule;  // 0 creation, 1 modification, 2 OK
        OSStatus status;
    } rows[] = {
        {"creation radio group", kCrRadio, 0, noErr},        {"creation date field", kCrDate, 0, noErr},
        {"creation time field", kCrTime, 0, errUnknownControl}, {"modification radio group", kMdRadio, 1, noErr},
        {"modification date field", kMdDate, 1, noErr},       {"modification time field", kMdTime, 1, errUnknownControl},
        {"OK button", kOK, 2, errUnknownControl},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.name) + " missing");
        // A new directory for each row keeps the bundles apart, although they share one name and
        // one identifier.
        hxtest::TempDir dir;
        CFBundleRef bundle = CreateBundleLacking(dir, "Partial.plugin", row.missing, false);
        ASSERT_NE(bundle, nullptr);
        MyModalDialog *dialog = nullptr;
        // Creating the dialog still succeeds: the control is in the nib under another number, and
        // its absence shows only when it is looked up.
        ASSERT_EQ(MyModalDialogCreate(bundle, CFSTR("Dialog"), CFSTR("Dialog"), &dialog), noErr);
        const std::vector<SInt32> ids = row.rule == 0   ? std::vector<SInt32>{kCrRadio, kCrDate, kCrTime}
                                        : row.rule == 1 ? std::vector<SInt32>{kMdRadio, kMdDate, kMdTime}
                                                        : std::vector<SInt32>{kOK};
        for (SInt32 id : ids) {
            const ControlID cid = TochID(id);
            // The controls start disabled, so one that is still disabled after the call was not
            // reached. The missing one is passed over because setting it would fail the assertion.
            if (id != row.missing) {
                ASSERT_EQ(MyModalDialogSetControlEnabled(dialog, &cid, false), noErr) << id;
            }
        }
        // Every control of the rule is to be enabled.
        MyTouchParam param{700000000, 700000000, true, false, true, false, false};
        OSStatus status = row.rule == 0   ? UpdateCrEnableStatus(dialog, &param)
                          : row.rule == 1 ? UpdateMdEnableStatus(dialog, &param)
                                          : UpdateOKButtonEnableStatus(dialog, &param);
        EXPECT_EQ(status, row.status);
        for (SInt32 id : ids) {
            // In the OK row this passes over the sole control, so there the status is the whole
            // check.
            if (id != row.missing) {
                EXPECT_TRUE(Enabled(dialog, id)) << "control " << id << " was left out";
            }
        }
        MyModalDialogDispose(dialog);
    }
}

TEST(AskTouchParamSetUp, ValuesAreSetInOrderAndTheFirstMissingControlEndsTheDialog)
{
    Pool pool;
    hxtest::TempDir dir;
    // The plug-in's own identity, so that AskTouchParam finds this bundle and its nib.
    CFBundleRef bundle = CreateBundleLacking(dir, "Partial.plugin", kMdGroup, true);
    ASSERT_NE(bundle, nullptr);
    // Stops the test if the identifier leads to another bundle, since a complete nib would let the
    // set-up succeed and the failure under test would not occur.
    ASSERT_EQ(CFBundleGetBundleWithIdentifier(CFSTR(HORLIX_BUNDLE_ID)), bundle);

    // The script would press OK if the modal loop started; loops staying at 0 shows that it did
    // not.
    WatchingDriver driver({ScriptAction::PressOK()});
    UseDriver use(&driver);
    // The last values each control showed while the dialog existed.
    std::map<SInt32, SInt32> shown;
    std::string clockText;
    // The window is gone by the time AskTouchParam returns, so the values are gathered while it
    // exists. Each call overwrites the earlier value of a control, which leaves the last one in
    // shown.
    hx::SetModelObserver([&](WindowRef window) {
        if (window == nullptr)
            return;
        for (const hx::ControlInfo &c : hx::ListControls(window)) {
            if (c.id.signature == HX_FOURCC('T', 'o', 'c', 'h'))
                shown[c.id.id] = c.value;
            if (c.id.signature == HX_FOURCC('T', 'o', 'c', 'h') && c.id.id == kCrDate)
                clockText = c.clockText;
        }
    });
    // Asks for specified dates in both groups and for recursion, so that a value that was set can
    // be told from one that was not: set-up would give 2 for the modification radio group and 1
    // for the recursion box.
    MyTouchParam param{700000000, 700000000, true, false, true, false, true};
    Boolean ok = true;
    EXPECT_EQ(AskTouchParam(&param, &ok), errUnknownControl);
    // The observer refers to shown and clockText, so it is taken away before they go out of scope.
    hx::SetModelObserver(nullptr);
    EXPECT_TRUE(ok) << "ok is written only when the dialog ran";
    EXPECT_EQ(driver.loops, 0);
    EXPECT_TRUE(hx::ListWindows().empty());
    // The creation group's check box and radio group come before the modification group's check
    // box, which is missing; the values after it and the dates are not set.
    EXPECT_EQ(shown[kCrGroup], 1);
    EXPECT_EQ(shown[kCrRadio], 2);
    // param asks for 2 here. The 1 is what the control had before set-up could reach it, as is the
    // 0 for recursion below.
    EXPECT_EQ(shown[kMdRadio], 1);
    EXPECT_EQ(shown[kRecursive], 0);
    // The date in param lies in 2023, so a field that still shows 2001 was not given it.
    EXPECT_EQ(clockText.substr(0, 4), "2001") << clockText;
}

// AskTouchParam with the built bundle known and a release pool open.
class AskTouchParamTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(BuiltBundle(), nullptr);
        hx::ClearJournal();
    }
    // Runs after each test of this fixture, so the answers and the errors tried in them all have
    // to leave no window behind.
    void TearDown() override { EXPECT_TRUE(hx::ListWindows().empty()); }
    Pool pool;
    const CFAbsoluteTime specified = 700000000;  // mid-March 2023
};

TEST_F(AskTouchParamTest, SetUpShowsTheParameters)
{
    // A check box shows 1 for on and 0 for off; a radio group shows 1 for the current time and 2
    // for a specified one. A group that is not applied still shows its radio choice, as the 2 for
    // modification in the first row does.
    struct Row {
        const char *name;
        MyTouchParam param;
        SInt32 crGroup, crRadio, mdGroup, mdRadio, recursive;
        bool ok;
    } rows[] = {
        {"creation now, recursive", {specified, specified, true, true, false, false, true}, 1, 1, 0, 2, 1, true},
        {"modification specified", {specified, specified, false, false, true, false, false}, 0, 2, 1, 2, 0, true},
        {"nothing applied", {specified, specified, false, true, false, true, false}, 0, 1, 0, 1, 0, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Cancel ends the loop at once. What counts here is the state of the controls that the
        // driver records when the loop starts.
        WatchingDriver driver({ScriptAction::PressCancel()});
        UseDriver use(&driver);
        MyTouchParam param = row.param;
        Boolean ok = true;
        ASSERT_EQ(AskTouchParam(&param, &ok), noErr);
        EXPECT_FALSE(ok);
        const auto &shown = driver.controlsAtStart;
        // Stops the test before the pointers below are used if the controls were not recorded.
        ASSERT_NE(driver.at(shown, kOK), nullptr);
        EXPECT_EQ(driver.at(shown, kCrGroup)->value, row.crGroup);
        EXPECT_EQ(driver.at(shown, kCrRadio)->value, row.crRadio);
        EXPECT_EQ(driver.at(shown, kMdGroup)->value, row.mdGroup);
        EXPECT_EQ(driver.at(shown, kMdRadio)->value, row.mdRadio);
        EXPECT_EQ(driver.at(shown, kRecursive)->value, row.recursive);
        EXPECT_EQ(driver.at(shown, kOK)->enabled, row.ok);
        EXPECT_EQ(driver.at(shown, kCrRadio)->enabled, row.param.crApplyDate);
        // The expected state is worked out from the parameters. In the second row creation is not
        // applied, so its date field is off, while modification is applied with a specified time,
        // so its time field is on.
        EXPECT_EQ(driver.at(shown, kCrDate)->enabled, row.param.crApplyDate && !row.param.crCurrDate);
        EXPECT_EQ(driver.at(shown, kMdTime)->enabled, row.param.mdApplyDate && !row.param.mdCurrDate);
        EXPECT_TRUE(driver.atStart.visible);
        EXPECT_EQ(driver.atStart.title, "Touch");
        // The fields show the specified dates in the default time zone.
        CFTimeZoneRef tz = CFTimeZoneCopyDefault();
        // Both parameters carry the same date, so one pair of strings serves to check the creation
        // date field and the modification time field.
        CFGregorianDate g = CFAbsoluteTimeGetGregorianDate(specified, tz);
        CFRelease(tz);
        char date[16], time[16];
        snprintf(date, sizeof date, "%04d-%02d-%02d", int(g.year), g.month, g.day);
        // The seconds are a double in CFGregorianDate and must be converted for %02d.
        snprintf(time, sizeof time, "%02d:%02d:%02d", g.hour, g.minute, int(g.second));
        EXPECT_EQ(driver.at(shown, kCrDate)->clockText, date);
        EXPECT_EQ(driver.at(shown, kMdTime)->clockText, time);
    }
}

TEST_F(AskTouchParamTest, CancelAndOKAnswers)
{
    struct Row {
        const char *name;
        std::vector<ScriptAction> script;
        bool ok;
    } rows[] = {{"OK", {ScriptAction::PressOK()}, true},
                {"Cancel", {ScriptAction::PressCancel()}, false},
                {"changes, then Cancel", {ScriptAction::Click(TochID(kRecursive)), ScriptAction::PressCancel()}, false}};
    for (const Row &row : rows) {
        hx::ScriptedDriver driver(row.script);
        UseDriver use(&driver);
        MyTouchParam param{specified, specified, true, true, true, true, false};
        // Starts as the opposite of the expected answer, so the check fails if AskTouchParam
        // leaves it unwritten.
        Boolean ok = !row.ok;
        EXPECT_EQ(AskTouchParam(&param, &ok), noErr) << row.name;
        EXPECT_EQ(ok, row.ok) << row.name;
        // Only the third script has more than one action, and its first one clicks the recursion
        // box. Cancel does not undo that click, so a caller has to look at ok before it uses
        // param.
        EXPECT_EQ(param.recursive, row.script.size() > 1) << row.name << ": param keeps what the user changed";
    }
}

TEST_F(AskTouchParamTest, RecursionChangesOnlyRecursive)
{
    WatchingDriver driver({ScriptAction::Click(TochID(kRecursive)), ScriptAction::PressCancel()});
    UseDriver use(&driver);
    // The two dates differ by a minute, so a date copied to the wrong field would show.
    const MyTouchParam before{specified, specified + 60, true, false, true, true, false};
    MyTouchParam param = before;
    Boolean ok = true;
    ASSERT_EQ(AskTouchParam(&param, &ok), noErr);
    EXPECT_TRUE(param.recursive);
    EXPECT_EQ(param.crSpecDate, before.crSpecDate);
    EXPECT_EQ(param.mdSpecDate, before.mdSpecDate);
    EXPECT_EQ(param.crApplyDate, before.crApplyDate);
    EXPECT_EQ(param.crCurrDate, before.crCurrDate);
    EXPECT_EQ(param.mdApplyDate, before.mdApplyDate);
    EXPECT_EQ(param.mdCurrDate, before.mdCurrDate);
    // Equal sizes are required before the loop, which uses one index for both lists.
    ASSERT_EQ(driver.controlsAtStart.size(), driver.controlsAtEnd.size());
    for (size_t i = 0; i < driver.controlsAtStart.size(); ++i)
        EXPECT_EQ(driver.controlsAtStart[i].enabled, driver.controlsAtEnd[i].enabled) << driver.controlsAtStart[i].title;
}

TEST_F(AskTouchParamTest, CommandsFollowTheGroupsAndRadios)
{
    // Turning creation off disables its radio group and fields; on again with current time
    // enables only the radio group; choosing a specified time enables the fields.
    MyTouchParam param{specified, specified, true, true, false, true, false};
    // The function runs as the modal loop while AskTouchParam is still waiting for it to end. It
    // can therefore read param between clicks and see that each change reaches the caller's struct
    // at once, not just when the dialog closes.
    HandDriver driver([&](WindowRef window) {
        auto shown = [&](SInt32 id) {
            hx::ControlInfo info;
            hx::GetControlInfo(hx::FindControl(window, TochID(id)), &info);
            return info.enabled;
        };
        // The check box starts on, so this click turns it off and the same click further down
        // turns it on again.
        EXPECT_EQ(hx::ClickControl(hx::FindControl(window, TochID(kCrGroup))), hx::ActionResult::Done);
        EXPECT_FALSE(param.crApplyDate);
        EXPECT_FALSE(shown(kCrRadio));
        EXPECT_FALSE(shown(kCrDate));
        EXPECT_FALSE(shown(kCrTime));
        // With creation off neither group is applied, so there is nothing to do and OK goes off.
        EXPECT_FALSE(shown(kOK));
        EXPECT_EQ(hx::ClickControl(hx::FindControl(window, TochID(kCrGroup))), hx::ActionResult::Done);
        EXPECT_TRUE(shown(kCrRadio));
        // crCurrDate was not changed by turning the group off and on, so the fields stay disabled.
        EXPECT_FALSE(shown(kCrDate));
        EXPECT_TRUE(shown(kOK));
        // The 2 picks the second radio button, the specified time.
        EXPECT_EQ(hx::ClickControl(hx::FindControl(window, TochID(kCrRadio)), 2), hx::ActionResult::Done);
        EXPECT_FALSE(param.crCurrDate);
        EXPECT_TRUE(shown(kCrDate));
        EXPECT_TRUE(shown(kCrTime));
        EXPECT_EQ(hx::ClickControl(hx::FindControl(window, TochID(kMdGroup))), hx::ActionResult::Done);
        EXPECT_TRUE(param.mdApplyDate);
        EXPECT_TRUE(shown(kMdRadio));
        EXPECT_FALSE(shown(kMdDate));
        // Creation specified in 2023, modification now: OK stays enabled.
        EXPECT_TRUE(shown(kOK));
        EXPECT_EQ(hx::PressCommand(window, kHICommandOK), hx::ActionResult::Done);
        // If pressing OK did not ask the loop to quit, the loop ends with an error instead of in
        // the ordinary way.
        return hx::ModalLoopQuitRequested(window) ? OSStatus(noErr) : OSStatus(eventLoopTimedOutErr);
    });
    UseDriver use(&driver);
    Boolean ok = false;
    ASSERT_EQ(AskTouchParam(&param, &ok), noErr);
    EXPECT_TRUE(ok);
}

TEST_F(AskTouchParamTest, KeystrokesUpdateBothDatesAndTheOKRule)
{
    // Both dates are specified and equal, so OK is enabled before the first keystroke.
    MyTouchParam param{specified, specified, true, false, true, false, false};
    // Clicking part 1 of a date field selects its year, which the typed digits then replace. A
    // press of OK after each new year tries the rule in between.
    WatchingDriver driver({ScriptAction::Click(TochID(kCrDate), 1), ScriptAction::Type(TochID(kCrDate), "2100"),
                           ScriptAction::PressOK(), ScriptAction::Click(TochID(kMdDate), 1),
                           ScriptAction::Type(TochID(kMdDate), "2101"), ScriptAction::PressOK()});
    UseDriver use(&driver);
    Boolean ok = false;
    ASSERT_EQ(AskTouchParam(&param, &ok), noErr);
    EXPECT_TRUE(ok);
    EXPECT_EQ(YearOf(param.crSpecDate), 2100);
    EXPECT_EQ(YearOf(param.mdSpecDate), 2101);
    // Creation in 2100 after modification in 2023 disabled OK until modification moved on.
    EXPECT_EQ(driver.log().at(3), "press OK: Ignored");
    // Entry 6 is the script's sixth action and entry 3 above its third, as the log has one entry
    // ahead of the actions.
    EXPECT_EQ(driver.log().at(6), "press OK: Done");
}

TEST_F(AskTouchParamTest, ArgumentsAreRequired)
{
    MyTouchParam param{};
    Boolean ok = true;
    EXPECT_EQ(AskTouchParam(nullptr, &ok), paramErr);
    EXPECT_EQ(AskTouchParam(&param, nullptr), paramErr);
    // A refused call leaves ok as the caller had it, so ok is an answer only when the status is
    // noErr.
    EXPECT_TRUE(ok);
}

// One script serves both dialogs: Cancel answers the first and OK the second. The expected before
// + 2 needs a process in which AskTouchParam has not yet made its descriptors, since those left by
// an earlier dialog would be reused and add nothing.
TEST_F(AskTouchParamTest, ASecondDialogReusesTheRoutineDescriptors)
{
    hx::ScriptedDriver driver({ScriptAction::PressCancel(), ScriptAction::PressOK()});
    UseDriver use(&driver);
    size_t before = hx::test::LiveEventHandlerUPPCount();
    MyTouchParam param{specified, specified, true, true, true, true, false};
    Boolean ok = false;
    ASSERT_EQ(AskTouchParam(&param, &ok), noErr);
    EXPECT_FALSE(ok);
    size_t afterFirst = hx::test::LiveEventHandlerUPPCount();
    EXPECT_EQ(afterFirst, before + 2) << "the two handlers' descriptors are kept for the process";
    ASSERT_EQ(AskTouchParam(&param, &ok), noErr);
    EXPECT_TRUE(ok);
    EXPECT_EQ(hx::test::LiveEventHandlerUPPCount(), afterFirst);
}

// Nothing in this test loads the plug-in's bundle, so AskTouchParam cannot find it. The test needs
// a process in which no other test has loaded it either, as BuiltBundle does in the fixtures
// above.
TEST(AskTouchParamWithoutBundle, GivesParamErrAndShowsNoWindow)
{
    Pool pool;
    WatchingDriver driver({ScriptAction::PressOK()});
    UseDriver use(&driver);
    MyTouchParam param{};
    Boolean ok = true;
    EXPECT_EQ(AskTouchParam(&param, &ok), paramErr);
    EXPECT_TRUE(ok);
    EXPECT_EQ(driver.loops, 0);
    EXPECT_TRUE(hx::ListWindows().empty());
}

}  // namespace
