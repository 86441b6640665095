// The dialog kit on the bundle's nib "Dialog", driven by the scripted driver.
#include "dialog/DialogFixture.h"

using namespace dlgtest;
using hx::ScriptAction;

namespace {

// Gives each test an open release pool and at most one dialog at a time, held in dialog. A test
// that disposes of the dialog itself must set the pointer back to null, or TearDown would dispose
// of it a second time.
class ModalDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(BuiltBundle(), nullptr);
        ASSERT_TRUE(pool.open());
    }
    void TearDown() override
    {
        // The result is not checked, since a test that made no dialog arrives here with null and
        // gets paramErr.
        MyModalDialogDispose(dialog);
        // Disposing of the dialog must take its window along; one left over would also upset the
        // later tests that expect an empty window list.
        EXPECT_TRUE(hx::ListWindows().empty());
    }
    void create()
    {
        ASSERT_EQ(MyModalDialogCreate(BuiltBundle(), CFSTR("Dialog"), CFSTR("Dialog"), &dialog), noErr);
        ASSERT_NE(dialog, nullptr);
    }
    Pool pool;
    MyModalDialog *dialog = nullptr;
};

TEST_F(ModalDialogTest, CreateRefusesMissingArgumentsAndLeavesOutAlone)
{
    // This address is never dereferenced. It is a recognisable value that shows whether the call
    // wrote to out.
    MyModalDialog *const poison = reinterpret_cast<MyModalDialog *>(0x5A5A);
    struct Row {
        const char *name;
        CFBundleRef bundle;
        CFStringRef nib, window;
        bool out;
    } rows[] = {{"no bundle", nullptr, CFSTR("Dialog"), CFSTR("Dialog"), true},
                {"no nib name", BuiltBundle(), nullptr, CFSTR("Dialog"), true},
                {"no window name", BuiltBundle(), CFSTR("Dialog"), nullptr, true},
                {"no out", BuiltBundle(), CFSTR("Dialog"), CFSTR("Dialog"), false}};
    for (const Row &row : rows) {
        MyModalDialog *out = poison;
        EXPECT_EQ(MyModalDialogCreate(row.bundle, row.nib, row.window, row.out ? &out : nullptr), paramErr) << row.name;
        EXPECT_EQ(out, poison) << row.name;
    }
    EXPECT_TRUE(hx::ListWindows().empty());
}

TEST_F(ModalDialogTest, CreateFailuresPassThePlatformStatusAndLeaveNothingBehind)
{
    // The count is taken first and compared later, so that handlers which already exist do not
    // matter, only ones a failed create leaves behind.
    size_t descriptors = hx::test::LiveEventHandlerUPPCount();
    struct Row {
        const char *name;
        CFStringRef nib, window;
        OSStatus status;
    } rows[] = {{"window the nib lacks", CFSTR("Dialog"), CFSTR("Nothing"), kIBCarbonRuntimeCantFindObject},
                {"nib the bundle lacks", CFSTR("Nothing"), CFSTR("Dialog"), kIBCarbonRuntimeCantFindNibFile}};
    for (const Row &row : rows) {
        MyModalDialog *out = reinterpret_cast<MyModalDialog *>(0x5A5A);
        EXPECT_EQ(MyModalDialogCreate(BuiltBundle(), row.nib, row.window, &out), row.status) << row.name;
        // Unlike a call refused for its arguments, which leaves out alone, a create that fails
        // later sets it to null. Starting from 0x5A5A proves that the null was written.
        EXPECT_EQ(out, nullptr) << row.name;
        EXPECT_TRUE(hx::ListWindows().empty()) << row.name;
        EXPECT_EQ(hx::test::LiveEventHandlerUPPCount(), descriptors) << row.name;
    }
}

TEST_F(ModalDialogTest, OKAndCancelEndTheLoopWithTheirAnswerAndAHiddenWindow)
{
    struct Row {
        const char *name;
        ScriptAction press;
        UInt32 answer;
    } rows[] = {{"OK", ScriptAction::PressOK(), kHICommandOK}, {"Cancel", ScriptAction::PressCancel(), kHICommandCancel}};
    for (const Row &row : rows) {
        create();
        // The odd start value shows that the 0 expected below, meaning no answer yet, really came
        // from the getter.
        UInt32 answer = 0x5A5A5A5A;
        ASSERT_EQ(MyModalDialogGetUserAcknowledge(dialog, &answer), noErr);
        EXPECT_EQ(answer, 0u) << row.name;
        WatchingDriver driver({row.press});
        // Declared after driver, so it is destroyed first and the active driver is reset before
        // the object it points to goes away.
        UseDriver use(&driver);
        EXPECT_EQ(MyModalDialogRunModalLoop(dialog), noErr) << row.name;
        // atStart was taken as the loop began, so it shows the window as the user would first see
        // it, already visible and placed, although it is hidden again by now.
        EXPECT_TRUE(driver.atStart.visible) << row.name;
        EXPECT_EQ(driver.atStart.position, WindowPositionMethod(kWindowAlertPositionOnMainScreen)) << row.name;
        WindowRef window = nullptr;
        // The window outlives the loop: it is only hidden, and the answer stays readable until the
        // dialog is disposed of.
        ASSERT_EQ(MyModalDialogGetWindow(dialog, &window), noErr);
        EXPECT_FALSE(IsWindowVisible(window)) << row.name;
        ASSERT_EQ(MyModalDialogGetUserAcknowledge(dialog, &answer), noErr);
        EXPECT_EQ(answer, row.answer) << row.name;
        EXPECT_EQ(MyModalDialogDispose(dialog), noErr);
        // Each row makes a dialog of its own, and null here keeps TearDown from disposing of the
        // last one again.
        dialog = nullptr;
    }
}

// Notes the ID of each command that reaches it in the vector passed as user data. It returns
// eventNotHandledErr so that it only listens and the event carries on as if it were not there.
OSStatus RecordCommand(EventHandlerCallRef, EventRef event, void *userData)
{
    HICommand command{};
    if (GetEventParameter(event, kEventParamDirectObject, typeHICommand, nullptr, sizeof command, nullptr, &command) ==
        noErr)
        static_cast<std::vector<UInt32> *>(userData)->push_back(command.commandID);
    return eventNotHandledErr;
}

TEST_F(ModalDialogTest, OtherCommandsGoOnAndLeaveTheLoopRunning)
{
    create();
    std::vector<UInt32> reachedApplication;
    static const EventTypeSpec commandType = {kEventClassCommand, kEventCommandProcess};
    EventHandlerUPP upp = NewEventHandlerUPP(RecordCommand);
    EventHandlerRef ref = nullptr;
    // Installed on the application target, behind the window's own handler, so it sees only the
    // commands that handler lets through.
    ASSERT_EQ(InstallEventHandler(GetApplicationEventTarget(), upp, 1, &commandType, &reachedApplication, &ref), noErr);

    // Clicking control 30 sends the command 'Recu', which must not end the loop, or the Cancel
    // after it would never be pressed.
    WatchingDriver driver({ScriptAction::Click(TochID(30)), ScriptAction::PressCancel()});
    UseDriver use(&driver);
    EXPECT_EQ(MyModalDialogRunModalLoop(dialog), noErr);
    // The check box's command passed the kit's handler; OK and Cancel stop there.
    EXPECT_EQ(reachedApplication, std::vector<UInt32>{HX_FOURCC('R', 'e', 'c', 'u')});
    // No action left over means that Cancel was reached, so the loop was still running after the
    // click.
    EXPECT_EQ(driver.pendingActions(), 0u);
    // The handler goes before its UPP, and both before reachedApplication, whose address the
    // handler holds, leaves scope.
    RemoveEventHandler(ref);
    DisposeEventHandlerUPP(upp);

    EventRef event = nullptr;
    ASSERT_EQ(CreateEvent(nullptr, kEventClassCommand, kEventCommandProcess, 0, 0, &event), noErr);
    HICommand other{};
    other.commandID = HX_FOURCC('C', 'r', 'G', 'p');
    SetEventParameter(event, kEventParamDirectObject, typeHICommand, sizeof other, &other);
    // Called directly, without a loop: a command that is neither OK nor Cancel is declined, with a
    // dialog as user data and with null alike.
    EXPECT_EQ(MyEventHandler(nullptr, event, dialog), eventNotHandledErr);
    EXPECT_EQ(MyEventHandler(nullptr, event, nullptr), eventNotHandledErr);
    ReleaseEvent(event);
}

TEST_F(ModalDialogTest, ALoopThatFailsLeavesTheWindowShown)
{
    create();
    hx::ScriptedDriver driver;  // nothing to do: the script runs dry at once
    UseDriver use(&driver);
    // The driver's own status comes back unchanged.
    EXPECT_EQ(MyModalDialogRunModalLoop(dialog), eventLoopTimedOutErr);
    WindowRef window = nullptr;
    ASSERT_EQ(MyModalDialogGetWindow(dialog, &window), noErr);
    // The window is hidden only after a loop that succeeds, so here it is still on screen until
    // TearDown disposes of the dialog.
    EXPECT_TRUE(IsWindowVisible(window));
    // Starts at 1 so that the 0 below shows both that the getter wrote it and that the failed loop
    // recorded no answer.
    UInt32 answer = 1;
    ASSERT_EQ(MyModalDialogGetUserAcknowledge(dialog, &answer), noErr);
    EXPECT_EQ(answer, 0u);
}

TEST_F(ModalDialogTest, ControlAccessByID)
{
    create();
    const ControlID missing = TochID(99), recursion = TochID(30);
    SInt32 value = 0x5A5A;
    EXPECT_EQ(MyModalDialogGetControlValue(dialog, &missing, &value), errUnknownControl);
    // A failed lookup leaves the caller's variable as it was.
    EXPECT_EQ(value, 0x5A5A);
    EXPECT_EQ(MyModalDialogSetControlValue(dialog, &missing, 1), errUnknownControl);
    EXPECT_EQ(MyModalDialogSetControlEnabled(dialog, &missing, false), errUnknownControl);
    ControlRef control = reinterpret_cast<ControlRef>(0x5A5A);
    EXPECT_EQ(MyModalDialogGetControlByID(dialog, &missing, &control), errUnknownControl);

    EXPECT_EQ(MyModalDialogSetControlValue(dialog, &recursion, 1), noErr);
    EXPECT_EQ(MyModalDialogGetControlValue(dialog, &recursion, &value), noErr);
    EXPECT_EQ(value, 1);
    // Fetches the control itself, so that the enabled state can be checked with the platform's
    // call and not through the kit.
    ASSERT_EQ(MyModalDialogGetControlByID(dialog, &recursion, &control), noErr);
    // Only the low byte of the flag counts.
    EXPECT_EQ(MyModalDialogSetControlEnabled(dialog, &recursion, Boolean(0x100 & 0xFF)), noErr);
    // 0x100 & 0xFF is 0, so the call above passed false and disabled the control.
    EXPECT_FALSE(IsControlEnabled(control));
    EXPECT_EQ(MyModalDialogSetControlEnabled(dialog, &recursion, true), noErr);
    EXPECT_TRUE(IsControlEnabled(control));

    // The calls run while this table is being built, each with one argument missing; the loop
    // below only compares the statuses they returned.
    struct Row {
        const char *name;
        OSStatus status;
    } nulls[] = {{"get value, no dialog", MyModalDialogGetControlValue(nullptr, &recursion, &value)},
                 {"get value, no id", MyModalDialogGetControlValue(dialog, nullptr, &value)},
                 {"get value, no out", MyModalDialogGetControlValue(dialog, &recursion, nullptr)},
                 {"set value, no id", MyModalDialogSetControlValue(dialog, nullptr, 1)},
                 {"enable, no dialog", MyModalDialogSetControlEnabled(nullptr, &recursion, true)},
                 {"lookup, no out", MyModalDialogGetControlByID(dialog, &recursion, nullptr)}};
    for (const Row &row : nulls)
        EXPECT_EQ(row.status, paramErr) << row.name;
}

TEST_F(ModalDialogTest, AccessorsOnNull)
{
    int data = 0;
    EXPECT_EQ(MyModalDialogGetYourData(nullptr), nullptr);
    EXPECT_EQ(MyModalDialogSetYourData(nullptr, &data), paramErr);
    EXPECT_EQ(MyModalDialogDispose(nullptr), paramErr);
    EXPECT_EQ(MyModalDialogRunModalLoop(nullptr), paramErr);
    UInt32 answer = 0;
    EXPECT_EQ(MyModalDialogGetUserAcknowledge(nullptr, &answer), paramErr);
    // The checks above need no dialog; those from here on do.
    create();
    EXPECT_EQ(MyModalDialogSetYourData(dialog, &data), noErr);
    // The same pointer comes back, so the dialog keeps the address and not a copy of the data.
    EXPECT_EQ(MyModalDialogGetYourData(dialog), &data);
    WindowRef window = nullptr;
    EXPECT_EQ(MyModalDialogGetWindow(dialog, nullptr), paramErr);
    EXPECT_EQ(MyModalDialogGetWindow(dialog, &window), noErr);
    hx::WindowInfo info;
    ASSERT_TRUE(hx::GetWindowInfo(window, &info));
    // The title is the one set in the nib, and differs from the name "Dialog" by which the window
    // is looked up.
    EXPECT_EQ(info.title, "Touch");
}

}  // namespace
