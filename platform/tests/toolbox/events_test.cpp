// The Carbon Event Manager: chains, fall-through, parameters and stale handles.
#include "ToolboxFixture.h"

using namespace tbtest;

namespace {

// The user data of one installed handler: what it is called, what it answers and whether it calls
// the next handler. Handlers share one trace, so its order is the order of calls across them.
// nextStatus is written when callNext is set.
struct Step {
    std::vector<std::string> *trace;
    std::string name;
    OSStatus answer;
    bool callNext = false;
    OSStatus nextStatus = 0;
};

// The handler behind every trace. It notes its name before doing anything else and, if it calls
// on, notes it again afterwards, so nested calls show up in the trace as a pair around the inner
// ones.
OSStatus Traced(EventHandlerCallRef call, EventRef event, void *userData)
{
    auto *step = static_cast<Step *>(userData);
    step->trace->push_back(step->name);
    if (step->callNext) {
        step->nextStatus = CallNextEventHandler(call, event);
        step->trace->push_back(step->name + " after next");
    }
    return step->answer;
}

const EventTypeSpec kCommandSpec = {kEventClassCommand, kEventCommandProcess};

// Makes a command event carrying just an ID, with the other fields zero. The caller owns it and
// must release it. The checks are not fatal ones, since those cannot be used in a function that
// returns a value.
EventRef NewCommandEvent(UInt32 commandID)
{
    EventRef event = nullptr;
    EXPECT_EQ(CreateEvent(nullptr, kEventClassCommand, kEventCommandProcess, 0, 0, &event), noErr);
    HICommand command{};
    command.commandID = commandID;
    EXPECT_EQ(SetEventParameter(event, kEventParamDirectObject, typeHICommand, sizeof command, &command), noErr);
    return event;
}

class EventsTest : public PanelTest {
protected:
    void TearDown() override
    {
        // The steps are locals of the test body and are gone by now. Disposing the descriptor
        // first keeps handlers still installed from being called with them while the base class
        // cleans up.
        DisposeEventHandlerUPP(upp);
        PanelTest::TearDown();
    }
    // Each test gets a new fixture object, and so a new descriptor and an empty trace.
    EventHandlerUPP upp = NewEventHandlerUPP(Traced);
    std::vector<std::string> trace;
};

TEST_F(EventsTest, HandlersOnOneTargetRunNewestFirstUntilOneHandles)
{
    Step first{&trace, "first", noErr}, second{&trace, "second", eventNotHandledErr}, third{&trace, "third", noErr};
    EventTargetRef target = GetWindowEventTarget(window);
    ASSERT_EQ(InstallEventHandler(target, upp, 1, &kCommandSpec, &first, nullptr), noErr);
    ASSERT_EQ(InstallEventHandler(target, upp, 1, &kCommandSpec, &second, nullptr), noErr);
    ASSERT_EQ(InstallEventHandler(target, upp, 1, &kCommandSpec, &third, nullptr), noErr);
    // Changed after installation on purpose: the handler reads its step through the pointer when
    // called, so the new answer counts. With the earlier noErr the event would have stopped at the
    // third handler.
    third.answer = eventNotHandledErr;

    EventRef event = NewCommandEvent(HX_FOURCC('a', 'b', 'c', 'd'));
    EXPECT_EQ(SendEventToEventTarget(event, target), noErr);
    ReleaseEvent(event);
    // The last installed runs first. The third and second decline, and the first supplies the
    // noErr returned above.
    EXPECT_EQ(trace, (std::vector<std::string>{"third", "second", "first"}));
}

TEST_F(EventsTest, UnhandledEventsGoFromControlToWindowToApplication)
{
    // An unusual status for the last stop. Getting it back proves that the result came from the
    // application's handler and was passed on unchanged.
    Step onControl{&trace, "control", eventNotHandledErr}, onWindow{&trace, "window", eventNotHandledErr},
        onApp{&trace, "application", HX_FOURCC('a', 'p', 'p', 'l')};
    EventHandlerRef appRef = nullptr;
    ASSERT_EQ(InstallEventHandler(GetControlEventTarget(control(kCheck)), upp, 1, &kCommandSpec, &onControl, nullptr),
              noErr);
    ASSERT_EQ(InstallEventHandler(GetWindowEventTarget(window), upp, 1, &kCommandSpec, &onWindow, nullptr), noErr);
    // The application target does not go away with the window, so the reference is kept and the
    // handler removed at the end. Otherwise it would stay behind with a pointer to a local step.
    ASSERT_EQ(InstallEventHandler(GetApplicationEventTarget(), upp, 1, &kCommandSpec, &onApp, &appRef), noErr);

    EventRef event = NewCommandEvent(HX_FOURCC('a', 'b', 'c', 'd'));
    EXPECT_EQ(SendEventToEventTarget(event, GetControlEventTarget(control(kCheck))), OSStatus(HX_FOURCC('a', 'p', 'p', 'l')));
    ReleaseEvent(event);
    EXPECT_EQ(trace, (std::vector<std::string>{"control", "window", "application"}));
    EXPECT_EQ(RemoveEventHandler(appRef), noErr);
}

TEST_F(EventsTest, CallNextRunsTheRestAndTheStandardHandlingOnce)
{
    // The time field's standard handling takes the digit; the outer handler sees its status.
    Step outer{&trace, "outer", eventNotHandledErr, true}, inner{&trace, "inner", eventNotHandledErr};
    static const EventTypeSpec textSpec = {kEventClassTextInput, kEventTextInputUnicodeForKeyEvent};
    EventTargetRef target = GetControlEventTarget(control(kTime));
    // Installed first and therefore called second, which makes the later one the outer handler.
    ASSERT_EQ(InstallEventHandler(target, upp, 1, &textSpec, &inner, nullptr), noErr);
    ASSERT_EQ(InstallEventHandler(target, upp, 1, &textSpec, &outer, nullptr), noErr);

    EXPECT_EQ(hx::TypeText(control(kTime), "1"), hx::ActionResult::Done);
    // The outer handler returns eventNotHandledErr after calling on, yet the inner one appears
    // once: what CallNextEventHandler has already run is not run again.
    EXPECT_EQ(trace, (std::vector<std::string>{"outer", "inner", "outer after next"}));
    // The inner handler declined, so this noErr comes from the field's standard handling, which
    // took the digit.
    EXPECT_EQ(outer.nextStatus, noErr);
    EXPECT_EQ(info(kTime).clockText, "01:00:00");
}

TEST_F(EventsTest, HandlersSeeOnlyTheEventTypesTheyListed)
{
    // Answers noErr, so a wrong call would show up twice: in the trace and in the status, which
    // must remain eventNotHandledErr.
    Step onText{&trace, "text", noErr};
    static const EventTypeSpec textSpec = {kEventClassTextInput, kEventTextInputUnicodeForKeyEvent};
    ASSERT_EQ(InstallEventHandler(GetWindowEventTarget(window), upp, 1, &textSpec, &onText, nullptr), noErr);
    EventRef event = NewCommandEvent(HX_FOURCC('a', 'b', 'c', 'd'));
    EXPECT_EQ(SendEventToEventTarget(event, GetWindowEventTarget(window)), eventNotHandledErr);
    ReleaseEvent(event);
    EXPECT_TRUE(trace.empty());
}

TEST_F(EventsTest, RemovedHandlersAndDisposedDescriptorsAreNotCalled)
{
    Step removed{&trace, "removed", noErr};
    EventHandlerRef ref = nullptr;
    ASSERT_EQ(InstallEventHandler(GetWindowEventTarget(window), upp, 1, &kCommandSpec, &removed, &ref), noErr);
    EXPECT_EQ(RemoveEventHandler(ref), noErr);
    // A reference is good for one removal; afterwards it is refused.
    EXPECT_EQ(RemoveEventHandler(ref), paramErr);

    // A descriptor separate from the fixture's, because it is disposed here while TearDown
    // disposes the other.
    EventHandlerUPP other = NewEventHandlerUPP(Traced);
    Step orphan{&trace, "orphan", noErr};
    ASSERT_EQ(InstallEventHandler(GetWindowEventTarget(window), other, 1, &kCommandSpec, &orphan, nullptr), noErr);
    // The handler is not removed, but without its descriptor the event passes it by, as the status
    // and the empty trace show.
    DisposeEventHandlerUPP(other);

    EventRef event = NewCommandEvent(HX_FOURCC('a', 'b', 'c', 'd'));
    EXPECT_EQ(SendEventToEventTarget(event, GetWindowEventTarget(window)), eventNotHandledErr);
    ReleaseEvent(event);
    EXPECT_TRUE(trace.empty());
}

TEST_F(EventsTest, InstallRefusesBadArguments)
{
    // Each call has one thing wrong: no target, no descriptor, an empty type list, or a missing
    // one.
    Step s{&trace, "s", noErr};
    EXPECT_EQ(InstallEventHandler(nullptr, upp, 1, &kCommandSpec, &s, nullptr), paramErr);
    EXPECT_EQ(InstallEventHandler(GetWindowEventTarget(window), nullptr, 1, &kCommandSpec, &s, nullptr), paramErr);
    EXPECT_EQ(InstallEventHandler(GetWindowEventTarget(window), upp, 0, &kCommandSpec, &s, nullptr), paramErr);
    EXPECT_EQ(InstallEventHandler(GetWindowEventTarget(window), upp, 1, nullptr, &s, nullptr), paramErr);
}

TEST(EventParameters, HICommandIsFourteenBytesAndChecked)
{
    // 14 is not a multiple of 4, so the structure must be packed; with natural alignment its
    // 32-bit fields would pad it to 16.
    EXPECT_EQ(sizeof(HICommand), 14u);
    EventRef event = NewCommandEvent(HX_FOURCC('w', 'x', 'y', 'z'));
    HICommand command{};
    EventParamType type = 0;
    ByteCount size = 0;
    EXPECT_EQ(GetEventParameter(event, kEventParamDirectObject, typeHICommand, &type, sizeof command, &size, &command),
              noErr);
    EXPECT_EQ(command.commandID, UInt32(HX_FOURCC('w', 'x', 'y', 'z')));
    EXPECT_EQ(type, UInt32(typeHICommand));
    EXPECT_EQ(size, 14u);

    // One byte too small. The parameter is refused rather than cut short.
    UInt8 small[13];
    EXPECT_EQ(GetEventParameter(event, kEventParamDirectObject, typeHICommand, nullptr, sizeof small, nullptr, small),
              errDataNotSupported);
    // A parameter that was not set has its own error, distinct from one that is present but does
    // not fit.
    EXPECT_EQ(GetEventParameter(event, kEventParamKeyCode, typeUInt32, nullptr, 4, nullptr, small),
              eventParameterNotFoundErr);
    // Right name and enough room, but the wrong type. The test asks for a failure without fixing
    // which one.
    EXPECT_NE(GetEventParameter(event, kEventParamDirectObject, typeUInt32, nullptr, sizeof command, nullptr, &command),
              noErr);
    ReleaseEvent(event);
    // Released: the handle is stale now.
    EXPECT_EQ(GetEventParameter(event, kEventParamDirectObject, typeHICommand, nullptr, sizeof command, nullptr,
                                &command),
              paramErr);
    // This call has no status to return, so a stale event shows as class 0.
    EXPECT_EQ(GetEventClass(event), 0u);
}

TEST_F(EventsTest, DisposingTheWindowRemovesItsHandlersAndStalesItsHandles)
{
    Step onControl{&trace, "control", noErr};
    EventHandlerRef ref = nullptr;
    // Fetched while the window exists, so that there is a once valid handle to try afterwards.
    ControlRef check = control(kCheck);
    ASSERT_EQ(InstallEventHandler(GetControlEventTarget(check), upp, 1, &kCommandSpec, &onControl, &ref), noErr);
    DisposeWindow(window);
    // The old handle is kept for the checks below, and the fixture's own is cleared so that
    // teardown does not work on a disposed window.
    WindowRef gone = window;
    window = nullptr;

    // The window took the handlers of its controls with it, so this reference is refused like one
    // already removed.
    EXPECT_EQ(RemoveEventHandler(ref), paramErr);
    // From here each call reports a stale handle in its own way: null, false, an error status or
    // NotFound.
    EXPECT_EQ(GetControlEventTarget(check), nullptr);
    EXPECT_EQ(GetWindowEventTarget(gone), nullptr);
    EXPECT_EQ(EnableControl(check), controlHandleInvalidErr);
    EXPECT_FALSE(IsWindowVisible(gone));
    EXPECT_EQ(RepositionWindow(gone, nullptr, kWindowAlertPositionOnMainScreen), errInvalidWindowRef);
    EXPECT_EQ(hx::ClickControl(check), hx::ActionResult::NotFound);
    // The list is process-wide, so this also expects that no other window is open.
    EXPECT_TRUE(hx::ListWindows().empty());
}

}  // namespace
