// The Control Manager and the user's actions on controls.
#include "ToolboxFixture.h"

using namespace tbtest;

namespace {

// Adds nothing to PanelTest. It gives these tests a suite name of their own, while the panel's
// window and the helpers they call come from the shared fixture.
class ControlsTest : public PanelTest {};

TEST_F(ControlsTest, NibDescribesKindsIdsCommandsAndNesting)
{
    std::vector<hx::ControlInfo> all = hx::ListControls(window);
    // The count takes in nested controls too: the three radio buttons inside the group are among
    // the 13. Adding a control to the panel means changing this number.
    ASSERT_EQ(all.size(), 13u);
    hx::ControlInfo radios = info(kRadios);
    EXPECT_EQ(radios.kind, hx::ControlKind::RadioGroup);
    EXPECT_EQ(radios.command, UInt32(HX_FOURCC('R', 'a', 'd', 's')));
    EXPECT_EQ(radios.parent, control(kGroupBox));
    EXPECT_EQ(radios.maximum, 3);
    // Children are picked out by their parent reference, so the check does not depend on where the
    // buttons stand in the list.
    int buttons = 0;
    for (const hx::ControlInfo &c : all) {
        if (c.parent == control(kRadios)) {
            ++buttons;
            EXPECT_EQ(c.kind, hx::ControlKind::RadioButton);
        }
    }
    EXPECT_EQ(buttons, 3);
    EXPECT_EQ(info(kGroupBox).frame.width, 280);
    EXPECT_EQ(info(kOK).title, "OK");
    EXPECT_FALSE(info(kDisabled).enabled);
    hx::WindowInfo w;
    ASSERT_TRUE(hx::GetWindowInfo(window, &w));
    EXPECT_EQ(w.title, "Test panel");
    EXPECT_FALSE(w.visible);
}

TEST_F(ControlsTest, LookupOfAMissingIdFails)
{
    // A recognisable non-null value that is compared but not dereferenced. It shows that a failed
    // lookup leaves the caller's output as it was, rather than setting it to null.
    ControlRef c = reinterpret_cast<ControlRef>(0x1);
    ControlID missing = ID(99);
    EXPECT_EQ(GetControlByID(window, &missing, &c), errUnknownControl);
    EXPECT_EQ(c, reinterpret_cast<ControlRef>(0x1));
    EXPECT_EQ(GetControlByID(nullptr, &missing, &c), errInvalidWindowRef);
    EXPECT_EQ(GetControlByID(window, nullptr, &c), paramErr);
}

TEST_F(ControlsTest, ValuesAreClampedToTheirRange)
{
    // Values outside the range land on the nearest end. The radio group runs from 0 to 3, so 4
    // becomes 3 and -1 becomes 0; the check box runs from 0 to 1, so 7 becomes 1 and -3 becomes 0.
    struct Row {
        SInt32 control, set, expected;
    } rows[] = {{kRadios, 3, 3}, {kRadios, 4, 3}, {kRadios, -1, 0}, {kCheck, 1, 1}, {kCheck, 7, 1}, {kCheck, -3, 0}};
    for (size_t i = 0; i < std::size(rows); ++i) {
        SetControl32BitValue(control(rows[i].control), rows[i].set);
        EXPECT_EQ(GetControl32BitValue(control(rows[i].control)), rows[i].expected) << "row " << i;
    }
}

TEST_F(ControlsTest, WorkingControlsChangesValuesAsAPersonExpectsAndSendsCommands)
{
    // Listens on the window although the clicks go to controls, so a command is seen here once it
    // has travelled up from the control that issued it.
    CommandRecorder atWindow;
    ASSERT_EQ(atWindow.install(GetWindowEventTarget(window)), noErr);
    hx::ControlInfo third;
    // The button is found by parent and title. If no title matches, the assertion after the loop
    // stops the test before a click on an empty reference.
    for (const hx::ControlInfo &c : hx::ListControls(window)) {
        if (c.parent == control(kRadios) && c.title == "Three")
            third = c;
    }
    ASSERT_NE(third.ref, nullptr);

    EXPECT_EQ(hx::ClickControl(control(kCheck)), hx::ActionResult::Done);
    EXPECT_EQ(GetControl32BitValue(control(kCheck)), 1);
    EXPECT_EQ(hx::ClickControl(control(kCheck)), hx::ActionResult::Done);
    EXPECT_EQ(GetControl32BitValue(control(kCheck)), 0);
    EXPECT_EQ(hx::ClickControl(third.ref), hx::ActionResult::Done);
    // One click shows up in two places: the group's value becomes the button's position, 3, and
    // the button's own value becomes 1.
    EXPECT_EQ(GetControl32BitValue(control(kRadios)), 3);
    EXPECT_EQ(GetControl32BitValue(third.ref), 1);
    EXPECT_EQ(hx::ClickControl(control(kOther)), hx::ActionResult::Done);
    // The check box sends its command when switched on and again when switched off, hence two
    // entries. A click on a radio button sends the command of its group, once.
    EXPECT_EQ(atWindow.commands, (std::vector<UInt32>{HX_FOURCC('C', 'h', 'c', 'k'), HX_FOURCC('C', 'h', 'c', 'k'), HX_FOURCC('R', 'a', 'd', 's'), HX_FOURCC('O', 't', 'h', 'r')}));
}

TEST_F(ControlsTest, DisabledControlsAndTheirContentsIgnoreTheUser)
{
    CommandRecorder atWindow;
    ASSERT_EQ(atWindow.install(GetWindowEventTarget(window)), noErr);
    EXPECT_EQ(hx::ClickControl(control(kDisabled)), hx::ActionResult::Ignored);
    EXPECT_EQ(GetControl32BitValue(control(kDisabled)), 0);

    // Just the group is disabled here. The loop below expects its buttons to report themselves
    // disabled as well, and to ignore direct clicks.
    ASSERT_EQ(DisableControl(control(kRadios)), noErr);
    EXPECT_FALSE(IsControlEnabled(control(kRadios)));
    EXPECT_EQ(hx::ClickControl(control(kRadios), 2), hx::ActionResult::Ignored);
    for (const hx::ControlInfo &c : hx::ListControls(window)) {
        if (c.parent == control(kRadios)) {
            EXPECT_FALSE(c.enabled) << c.title;
            EXPECT_EQ(hx::ClickControl(c.ref), hx::ActionResult::Ignored) << c.title;
        }
    }
    // The group still has the value it started with, so the ignored clicks changed nothing even
    // for a moment that left a trace.
    EXPECT_EQ(GetControl32BitValue(control(kRadios)), 1);
    ASSERT_EQ(DisableControl(control(kTime)), noErr);
    EXPECT_EQ(hx::TypeText(control(kTime), "12"), hx::ActionResult::Ignored);
    EXPECT_EQ(info(kTime).clockText, "00:00:00");
    // Has to be checked before the group is enabled again, because the click that follows is meant
    // to take effect.
    EXPECT_TRUE(atWindow.commands.empty());
    ASSERT_EQ(EnableControl(control(kRadios)), noErr);
    // The same click on part 2 that was ignored above now works, and the part number becomes the
    // group's value.
    EXPECT_EQ(hx::ClickControl(control(kRadios), 2), hx::ActionResult::Done);
    EXPECT_EQ(GetControl32BitValue(control(kRadios)), 2);
}

TEST_F(ControlsTest, PressCommandNeedsAnEnabledButtonIssuingIt)
{
    CommandRecorder atWindow;
    ASSERT_EQ(atWindow.install(GetWindowEventTarget(window)), noErr);
    // Separates two failures: a button with the command exists but is disabled, which gives
    // Ignored, or no button has the command, which gives NotFound. Neither reaches the recorder.
    ASSERT_EQ(DisableControl(control(kOK)), noErr);
    EXPECT_EQ(hx::PressCommand(window, kHICommandOK), hx::ActionResult::Ignored);
    EXPECT_EQ(hx::PressCommand(window, HX_FOURCC('n', 'o', 'n', 'e')), hx::ActionResult::NotFound);
    EXPECT_EQ(hx::PressCommand(window, kHICommandCancel), hx::ActionResult::Done);
    EXPECT_EQ(atWindow.commands, (std::vector<UInt32>{kHICommandCancel}));
}

TEST_F(ControlsTest, ClockDataIsALongDateRecUnderTheClockTag)
{
    // Zeroed first, because the whole record is compared byte by byte below. Fields not set here
    // must come back as zero, so the clock may not fill in others, such as the day of the week.
    LongDateRec in{};
    in.year = 1999;
    in.month = 12;
    in.day = 31;
    in.hour = 23;
    in.minute = 59;
    in.second = 58;
    ControlRef date = control(kDate);
    EXPECT_EQ(SetControlData(date, kControlEntireControl, kControlClockLongDateTag, sizeof in, &in), noErr);
    LongDateRec out;
    // Filled with a pattern so that bytes GetControlData fails to write would differ from the
    // input.
    std::memset(&out, 0x5A, sizeof out);
    Size actual = 0;
    EXPECT_EQ(GetControlData(date, kControlEntireControl, kControlClockLongDateTag, sizeof out, &out, &actual), noErr);
    EXPECT_EQ(actual, 28);
    EXPECT_EQ(std::memcmp(&in, &out, sizeof in), 0);
    // A date field shows the date alone, though the time 23:59:58 is kept in its data.
    EXPECT_EQ(info(kDate).clockText, "1999-12-31");

    // Each row breaks one condition. The sizes 27 and 29 lie on either side of the 28 bytes
    // required, so the size must match exactly and a larger buffer is refused too.
    struct Row {
        const char *name;
        ControlRef control;
        ResType tag;
        Size size;
    } rows[] = {{"wrong tag", date, HX_FOURCC('t', 'e', 'x', 't'), 28},
                {"short", date, kControlClockLongDateTag, 27},
                {"long", date, kControlClockLongDateTag, 29},
                {"not a clock", control(kCheck), kControlClockLongDateTag, 28}};
    for (const Row &row : rows) {
        // The size has to be refused before any copying, since the 29 byte row claims one byte
        // more than this record holds.
        LongDateRec buffer{};
        EXPECT_EQ(SetControlData(row.control, kControlEntireControl, row.tag, row.size, &buffer), errDataNotSupported)
            << row.name;
        EXPECT_EQ(GetControlData(row.control, kControlEntireControl, row.tag, row.size, &buffer, nullptr),
                  errDataNotSupported)
            << row.name;
    }
    // The refused calls passed a zeroed record, so an unchanged text shows that none of them was
    // stored.
    EXPECT_EQ(info(kDate).clockText, "1999-12-31");
}

}  // namespace
