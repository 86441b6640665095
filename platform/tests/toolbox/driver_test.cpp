// The UI driver surface: alerts, beeps, keys, the journal, modal loops and the scripted driver.
#include "ToolboxFixture.h"

using namespace tbtest;

namespace {

// Needs no window. The driver, the journal and its observer are shared by the whole process, so
// each test starts and ends by resetting what it may have touched.
class DriverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Null brings back the default driver, which the test of the default driver relies on.
        hx::SetUIDriver(nullptr);
        hx::ClearJournal();
    }
    void TearDown() override
    {
        // Tests register drivers that are locals of the test body and are already destroyed by
        // now. Dropping the pointer keeps the next test from reaching one.
        hx::SetUIDriver(nullptr);
        // An observer may capture locals of the test by reference, so it must not outlive the test
        // either.
        hx::SetJournalObserver({});
    }
};

TEST_F(DriverTest, StandardAlertDefaults)
{
    AlertStdCFStringAlertParamRec param;
    // With every byte set to 0x5A, a null or zero found below must have been written by the call.
    std::memset(&param, 0x5A, sizeof param);
    // Versions on both sides of version one are refused, so the number is matched exactly rather
    // than taken as a minimum.
    EXPECT_EQ(GetStandardAlertDefaultParams(&param, 2), paramErr);
    EXPECT_EQ(GetStandardAlertDefaultParams(&param, 0), paramErr);
    ASSERT_EQ(GetStandardAlertDefaultParams(&param, kStdCFStringAlertVersionOne), noErr);
    EXPECT_FALSE(param.movable);
    // The default text is a constant cast to a CFStringRef, so it is compared as a pointer value
    // and not read as a string.
    EXPECT_EQ(param.defaultText, (CFStringRef)kAlertDefaultOKText);
    EXPECT_EQ(param.cancelText, nullptr);
    EXPECT_EQ(param.otherText, nullptr);
    EXPECT_EQ(param.defaultButton, kAlertStdAlertOKButton);
    EXPECT_EQ(param.cancelButton, 0);
    EXPECT_EQ(param.position, kWindowDefaultPosition);
}

TEST_F(DriverTest, RunStandardAlertJournalsTheAlertAndTheDefaultAnswer)
{
    // The observer copies each entry, which lets the test compare what was announced with what the
    // journal kept.
    std::vector<hx::JournalEntry> observed;
    hx::SetJournalObserver([&](const hx::JournalEntry &e) { observed.push_back(e); });
    AlertStdCFStringAlertParamRec param;
    ASSERT_EQ(GetStandardAlertDefaultParams(&param, kStdCFStringAlertVersionOne), noErr);
    // Asks for a second button by its standard text. The journal must hold the readable title
    // "Cancel", not the constant passed here.
    param.cancelText = (CFStringRef)kAlertDefaultCancelText;
    param.cancelButton = kAlertStdAlertCancelButton;
    DialogRef alert = nullptr;
    ASSERT_EQ(CreateStandardAlert(kAlertStopAlert, Str("file is locked: /tmp/x"), Str("Change it."), &param, &alert),
              noErr);
    DialogItemIndex hit = 0;
    ASSERT_EQ(RunStandardAlert(alert, nullptr, &hit), noErr);
    // With no scripted answer the default button is hit, even though the alert also has a Cancel
    // button.
    EXPECT_EQ(hit, kAlertStdAlertOKButton);
    // Disposed once dismissed.
    EXPECT_EQ(RunStandardAlert(alert, nullptr, &hit), paramErr);

    // Still one entry after two runs: the attempt to run the disposed alert was refused without
    // being recorded.
    ASSERT_EQ(hx::Journal().size(), 1u);
    const hx::JournalEntry &entry = hx::Journal()[0];
    EXPECT_EQ(entry.kind, hx::JournalEntry::Kind::Alert);
    EXPECT_EQ(entry.alert.type, kAlertStopAlert);
    EXPECT_EQ(entry.alert.message, "file is locked: /tmp/x");
    EXPECT_EQ(entry.alert.explanation, "Change it.");
    EXPECT_EQ(entry.alert.buttons, (std::vector<std::string>{"OK", "Cancel"}));
    EXPECT_EQ(entry.alert.cancelButton, kAlertStdAlertCancelButton);
    EXPECT_EQ(entry.buttonHit, kAlertStdAlertOKButton);
    // The observer hears of the alert once, and its copy matches the stored entry.
    ASSERT_EQ(observed.size(), 1u);
    EXPECT_EQ(observed[0].alert.message, entry.alert.message);
}

TEST_F(DriverTest, AlertsNeedAMessage)
{
    // Starts out non-null, so the refusal below rests on the null message and not on an empty
    // output variable.
    DialogRef alert = reinterpret_cast<DialogRef>(0x1);
    EXPECT_EQ(CreateStandardAlert(kAlertStopAlert, nullptr, nullptr, nullptr, &alert), paramErr);
    EXPECT_EQ(RunStandardAlert(nullptr, nullptr, nullptr), paramErr);
    // A refused alert leaves no trace, so the journal lists alerts that really ran.
    EXPECT_TRUE(hx::Journal().empty());
}

TEST_F(DriverTest, ScriptedAlertAnswersAreUsedInOrderThenTheDefault)
{
    // One answer for two alerts. The first takes Cancel from the script; the second finds the
    // script used up and gets OK, the default.
    hx::ScriptedDriver driver({hx::ScriptAction::AnswerAlert(kAlertStdAlertCancelButton)});
    hx::SetUIDriver(&driver);
    for (DialogItemIndex expected : {DialogItemIndex(kAlertStdAlertCancelButton), DialogItemIndex(kAlertStdAlertOKButton)}) {
        DialogRef alert = nullptr;
        ASSERT_EQ(CreateStandardAlert(kAlertNoteAlert, Str("m"), nullptr, nullptr, &alert), noErr);
        DialogItemIndex hit = 0;
        ASSERT_EQ(RunStandardAlert(alert, nullptr, &hit), noErr);
        EXPECT_EQ(hit, expected);
    }
    // Both alerts are recorded, whether the answer came from the script or from the default, and
    // the entry holds the button actually returned.
    EXPECT_EQ(hx::Journal().size(), 2u);
    EXPECT_EQ(hx::Journal()[0].buttonHit, kAlertStdAlertCancelButton);
}

TEST_F(DriverTest, SysBeepIsJournalledAndRung)
{
    hx::ScriptedDriver driver;
    hx::SetUIDriver(&driver);
    // A beep goes two ways: into the journal, and to the current driver, which notes it in its own
    // log.
    SysBeep(30);
    ASSERT_EQ(hx::Journal().size(), 1u);
    EXPECT_EQ(hx::Journal()[0].kind, hx::JournalEntry::Kind::Beep);
    EXPECT_EQ(driver.log(), std::vector<std::string>{"beep"});
    hx::ClearJournal();
    EXPECT_TRUE(hx::Journal().empty());
}

// Tells whether the bit for a key code is set. The map is read as bytes, so the byte order of its
// words does not matter, and bits count from the low end: code 53 is bit 5 of byte 6, since 53 = 6
// * 8 + 5.
bool Held(const KeyMap keys, UInt16 code)
{
    const auto *bytes = reinterpret_cast<const UInt8 *>(keys);
    return (bytes[code / 8] >> (code % 8)) & 1;
}

TEST_F(DriverTest, CancelKeysAreHeldExactlyAtTheScriptedPolls)
{
    // The numbers are polls counted from 1, not delays: Escape is down at the second call of
    // GetKeys, Command and Period at the fourth.
    hx::ScriptedDriver driver({hx::ScriptAction::HoldCancelKeys(2), hx::ScriptAction::HoldCommandPeriod(4)});
    hx::SetUIDriver(&driver);
    // One row for each poll, so row 0 is poll 1. GetKeys may be called just once in each pass,
    // because every call moves the script on by one poll.
    struct Row {
        bool escape, command, period;
    } expected[] = {{false, false, false}, {true, false, false}, {false, false, false}, {false, true, true}, {false, false, false}};
    for (size_t poll = 0; poll < std::size(expected); ++poll) {
        KeyMap keys;
        // All bits start set, so GetKeys must clear the keys that are up as well as set those that
        // are down.
        std::memset(keys, 0xFF, sizeof keys);
        GetKeys(keys);
        EXPECT_EQ(Held(keys, hx::kVirtualKeyEscape), expected[poll].escape) << "poll " << poll + 1;
        EXPECT_EQ(Held(keys, hx::kVirtualKeyCommand), expected[poll].command) << "poll " << poll + 1;
        EXPECT_EQ(Held(keys, hx::kVirtualKeyPeriod), expected[poll].period) << "poll " << poll + 1;
        const auto *bytes = reinterpret_cast<const UInt8 *>(keys);
        // Counts the bits in all 16 bytes to prove that no other key is reported. Poll 4 must give
        // exactly 2, for Command and Period, and poll 2 exactly 1.
        int count = 0;
        for (int i = 0; i < 16; ++i)
            count += __builtin_popcount(bytes[i]);
        EXPECT_EQ(count, int(expected[poll].escape) + expected[poll].command + expected[poll].period) << "poll " << poll + 1;
    }
    EXPECT_EQ(driver.pollCount(), 5);
}

TEST_F(DriverTest, DefaultDriverHoldsNoKeysAndEndsLoops)
{
    // SetUp has already removed any driver, so this call is answered by the default one.
    KeyMap keys;
    std::memset(keys, 0xFF, sizeof keys);
    GetKeys(keys);
    const auto *bytes = reinterpret_cast<const UInt8 *>(keys);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(bytes[i], 0) << "byte " << i;
    // The default driver goes by the same name as one that is given a script, here without any
    // script to follow.
    EXPECT_STREQ(hx::CurrentUIDriver()->name(), "scripted");
}

// Puts a command handler on the panel window that notes OK or Cancel and ends the modal loop.
// Tests read the outcome from the answer field: zero means that neither command arrived.
class ModalLoopTest : public PanelTest {
protected:
    // Ends the loop on OK or Cancel as a dialog would.
    static OSStatus QuitOnAnswer(EventHandlerCallRef, EventRef event, void *userData)
    {
        // Zeroed, so that if the parameter cannot be read the command matches neither OK nor
        // Cancel and the event passes on as unhandled.
        HICommand command{};
        GetEventParameter(event, kEventParamDirectObject, typeHICommand, nullptr, sizeof command, nullptr, &command);
        // Other commands, such as that of the check box, must not end the loop or be swallowed
        // here.
        if (command.commandID != kHICommandOK && command.commandID != kHICommandCancel)
            return eventNotHandledErr;
        *static_cast<UInt32 *>(userData) = command.commandID;
        // The handler is a static function without access to the fixture, so the window comes from
        // a static member and the answer through the user data.
        QuitAppModalLoopForWindow(currentWindow);
        return noErr;
    }
    void SetUp() override
    {
        // The base class must run first, as the handler below is installed on the window it
        // provides.
        PanelTest::SetUp();
        currentWindow = window;
        static const EventTypeSpec commandType = {kEventClassCommand, kEventCommandProcess};
        upp = NewEventHandlerUPP(QuitOnAnswer);
        // The address of the answer field becomes the handler's user data, so a press writes
        // straight into the fixture of the running test.
        ASSERT_EQ(InstallEventHandler(GetWindowEventTarget(window), upp, 1, &commandType, &answer, nullptr), noErr);
    }
    void TearDown() override
    {
        // The base class is torn down while the descriptor still exists, so the installed handler
        // stays valid until that has finished.
        PanelTest::TearDown();
        DisposeEventHandlerUPP(upp);
    }
    // Static for the sake of the static handler, and set again by SetUp for each test.
    static inline WindowRef currentWindow = nullptr;
    EventHandlerUPP upp = nullptr;
    UInt32 answer = 0;
};

TEST_F(ModalLoopTest, ScriptRunsUntilTheLoopIsAskedToQuitAndKeepsTheRest)
{
    // The loop ends at the second action. The third stays pending, and the check box keeps the
    // value 1; had that action run, a second click would have turned it back to 0.
    hx::ScriptedDriver driver({hx::ScriptAction::Click(ID(kCheck)), hx::ScriptAction::PressOK(),
                               hx::ScriptAction::Click(ID(kCheck))});
    hx::SetUIDriver(&driver);
    EXPECT_EQ(RunAppModalLoopForWindow(window), noErr);
    EXPECT_EQ(answer, UInt32(kHICommandOK));
    EXPECT_EQ(GetControl32BitValue(control(kCheck)), 1);
    EXPECT_EQ(driver.pendingActions(), 1u);
    // The request to quit is used up by the loop that obeyed it. Left standing, it could end the
    // next loop on this window at once.
    EXPECT_FALSE(hx::ModalLoopQuitRequested(window));
}

TEST_F(ModalLoopTest, ADisabledOKIsNotPressedAndADryScriptEndsTheLoop)
{
    // Without strict mode a press on a disabled button is logged and the script goes on. Here
    // nothing follows, so the loop ends with a timeout status instead of waiting for ever.
    ASSERT_EQ(DisableControl(control(kOK)), noErr);
    hx::ScriptedDriver driver({hx::ScriptAction::PressOK()});
    hx::SetUIDriver(&driver);
    EXPECT_EQ(RunAppModalLoopForWindow(window), eventLoopTimedOutErr);
    EXPECT_EQ(answer, 0u);
    // The second entry of the log; at() throws and fails the test if the log is shorter.
    EXPECT_EQ(driver.log().at(1), "press OK: Ignored");
}

TEST_F(ModalLoopTest, ScriptErrorsEndTheLoopWithAStatus)
{
    // These actions cannot be carried out at all, unlike a press that is merely ignored, so they
    // end the loop even without strict mode, each with its own status.
    struct Row {
        const char *name;
        hx::ScriptAction action;
        OSStatus status;
    } rows[] = {{"missing control", hx::ScriptAction::Click(ID(77)), errUnknownControl},
                {"unknown key", hx::ScriptAction::Key(ID(kDate), "pgup"), paramErr}};
    for (const Row &row : rows) {
        // Cancel follows the bad action, so an answer of zero shows that the script stopped there.
        hx::ScriptedDriver driver({row.action, hx::ScriptAction::PressCancel()});
        hx::SetUIDriver(&driver);
        EXPECT_EQ(RunAppModalLoopForWindow(window), row.status) << row.name;
        EXPECT_EQ(answer, 0u) << row.name;
    }
    EXPECT_EQ(RunAppModalLoopForWindow(nullptr), errInvalidWindowRef);
}

// A script people write: every action must do something, else the loop stops and says why.
TEST_F(ModalLoopTest, StrictScriptsStopAtAnActionThatDoesNothing)
{
    using A = hx::ScriptAction;
    // The problem text is searched for inside the driver's message, so a row may give the whole
    // message or just its telling part. An empty text marks an action that must succeed.
    struct Row {
        const char *name;
        A action;
        const char *problem;  // "" : the action is taken
    } rows[] = {
        {"radio part 99", A::Click(ID(kRadios), 99),
         "action 1: click Test/11 part 99: the radio group has no part 99 (its parts are 1 to 3)"},
        {"radio without a part", A::Click(ID(kRadios)), "action 1: click Test/11: a radio group needs a \"part\" (1 to 3)"},
        {"radio part 3", A::Click(ID(kRadios), 3), ""},
        {"date part 4", A::Click(ID(kDate), 4), "action 1: click Test/12 part 4: the date field has no part 4"},
        {"date part 3", A::Click(ID(kDate), 3), ""},
        {"check box part 2", A::Click(ID(kCheck), 2), "action 1: click Test/30 part 2: a check box has no parts"},
        {"typing into a check box", A::Type(ID(kCheck), "1"),
         "action 1: type Test/30 \"1\": a check box takes no typing"},
        {"a key in a check box", A::Key(ID(kCheck), "tab"), "a check box takes no keys"},
        {"a disabled check box", A::Click(ID(kDisabled)), "action 1: click Test/31: the check box is disabled"},
        {"static text", A::Click(ID(kLabel)), "static text takes no clicks"},
        {"no such control", A::Click(ID(77)), "action 1: click Test/77: the window has no such control"},
        {"a check box", A::Click(ID(kCheck)), ""},
    };
    for (const Row &row : rows) {
        // The rows share one window. The check box and the answer are put back so that a row which
        // succeeds cannot affect the checks of a later one.
        SetControl32BitValue(control(kCheck), 0);
        answer = 0;
        // Cancel is the probe after each action. If the action is taken, Cancel ends the loop with
        // noErr; if not, Cancel must stay unpressed and the answer zero.
        hx::ScriptedDriver driver({row.action, A::PressCancel()});
        driver.setStrict(true);
        hx::SetUIDriver(&driver);
        OSStatus status = RunAppModalLoopForWindow(window);
        // For actions that are taken, a clean status and no reported problem are enough; the
        // checks below concern refused ones.
        if (*row.problem == 0) {
            EXPECT_EQ(status, noErr) << row.name << ": " << driver.problem();
            EXPECT_EQ(driver.problem(), "") << row.name;
            continue;
        }
        EXPECT_NE(status, noErr) << row.name;
        EXPECT_NE(driver.problem().find(row.problem), std::string::npos) << row.name << ": " << driver.problem();
        EXPECT_EQ(answer, 0u) << row.name << ": the loop went on after the action";
        // A refused action must not have changed the check box on its way to failing.
        EXPECT_EQ(GetControl32BitValue(control(kCheck)), 0) << row.name;
    }
    // A press whose button is disabled closes nothing.
    ASSERT_EQ(DisableControl(control(kOK)), noErr);
    // The last row succeeded and left Cancel here, so the answer is cleared before the next loop.
    answer = 0;
    hx::ScriptedDriver driver({A::PressOK(), A::PressCancel()});
    driver.setStrict(true);
    hx::SetUIDriver(&driver);
    // The same disabled OK button that the lenient script passed over now stops the loop at action
    // 1, before Cancel gets its turn.
    EXPECT_EQ(RunAppModalLoopForWindow(window), paramErr);
    EXPECT_EQ(driver.problem(), "action 1: press OK: the button is disabled");
    EXPECT_EQ(answer, 0u);
}

TEST_F(ModalLoopTest, RepositionRecordsTheMethod)
{
    // Checks that the positioning method is remembered and can be read back, not where the window
    // ends up. A method of 0 is refused.
    EXPECT_EQ(RepositionWindow(window, nullptr, kWindowAlertPositionOnMainScreen), noErr);
    hx::WindowInfo info;
    ASSERT_TRUE(hx::GetWindowInfo(window, &info));
    EXPECT_EQ(info.position, WindowPositionMethod(kWindowAlertPositionOnMainScreen));
    EXPECT_EQ(RepositionWindow(window, nullptr, 0), paramErr);
    EXPECT_EQ(RepositionWindow(nullptr, nullptr, kWindowCenterOnMainScreen), errInvalidWindowRef);
    // The panel starts hidden, so showing it and then hiding it tests a real change each way.
    ShowWindow(window);
    EXPECT_TRUE(IsWindowVisible(window));
    HideWindow(window);
    EXPECT_FALSE(IsWindowVisible(window));
}

}  // namespace
