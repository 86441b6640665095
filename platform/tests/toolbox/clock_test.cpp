// Clock fields: what typing, arrows and tab do to a date or time, as a table of sessions.
#include "ToolboxFixture.h"

using namespace tbtest;

namespace {

// The locale decides the order of a date's parts on screen. These sessions are written in a
// year-month-day locale, where screen order and the record's order are the same.
class ClockTest : public PanelTest {
protected:
    void SetUp() override
    {
        PanelTest::SetUp();
        // Set after the window exists: tests below change LC_ALL again on the same controls and
        // expect the new order, so the locale may not be fixed when a control is made.
        setenv("LC_ALL", "sv_SE.UTF-8", 1);
    }
    void TearDown() override
    {
        // Tests that run later in this program start with LC_ALL unset.
        unsetenv("LC_ALL");
        PanelTest::TearDown();
    }

    // Writes a complete record even to a field that shows only half of it, as the hidden half has
    // to be kept too. The ASSERT leaves only this helper, not the test.
    void set(SInt32 field, int year, int month, int day, int hour, int minute, int second)
    {
        LongDateRec d{};
        d.year = static_cast<SInt16>(year);
        d.month = static_cast<SInt16>(month);
        d.day = static_cast<SInt16>(day);
        d.hour = static_cast<SInt16>(hour);
        d.minute = static_cast<SInt16>(minute);
        d.second = static_cast<SInt16>(second);
        ASSERT_EQ(SetControlData(control(field), kControlEntireControl, kControlClockLongDateTag, sizeof d, &d), noErr);
    }
    // Steps: "<name>" presses a key, anything else is typed.
    void run(SInt32 field, int part, const std::vector<std::string> &steps)
    {
        // The click puts the focus on the part where the steps begin; from there each step acts on
        // the part that the one before it left focused.
        ASSERT_EQ(hx::ClickControl(control(field), part), hx::ActionResult::Done);
        for (const std::string &step : steps) {
            // front needs a character to look at, so a step must not be empty.
            if (step.front() == '<') {
                UInt16 code = 0;
                // Strips the brackets: "<up>" has four characters, and substr(1, 2) gives "up".
                ASSERT_TRUE(hx::KeyCodeForName(step.substr(1, step.size() - 2), &code)) << step;
                ASSERT_EQ(hx::PressKey(control(field), code), hx::ActionResult::Done);
            } else {
                // The whole step is typed in one go, so its digits may run on into the following
                // parts.
                ASSERT_EQ(hx::TypeText(control(field), step), hx::ActionResult::Done);
            }
        }
    }
};

TEST_F(ClockTest, EditingSessions)
{
    struct Row {
        const char *name;
        SInt32 field;
        int start[6];  // year month day hour minute second
        int part;
        std::vector<std::string> steps;
        // The expected clockText, which is year-month-day or hour:minute:second.
        const char *text;
        // The part focused at the end. It shows whether an entry was complete: month "4" cannot
        // become a two-digit month and moves on to 3, while month "0" still waits for a digit and
        // stays at 2.
        int focus;
    } rows[] = {
        {"year typed, then month and day", kDate, {2001, 1, 1, 0, 0, 0}, 1, {"2024", "0304"}, "2024-03-04", 3},
        {"a month digit that cannot grow moves on", kDate, {2001, 1, 1, 0, 0, 0}, 2, {"4"}, "2001-04-01", 3},
        {"day clamped to a leap February", kDate, {2024, 1, 31, 0, 0, 0}, 2, {"2"}, "2024-02-29", 3},
        {"day clamped when the year stops being leap", kDate, {2024, 2, 29, 0, 0, 0}, 1, {"2023"}, "2023-02-28", 2},
        {"the chosen day comes back after short months", kDate, {2024, 2, 29, 0, 0, 0}, 1, {"2028"}, "2028-02-29",
         2},
        {"month stepped through a short one keeps the 31st", kDate, {2023, 1, 31, 0, 0, 0}, 2, {"<up>", "<up>"},
         "2023-03-31", 2},
        {"day out of range typed is clamped", kDate, {2023, 4, 1, 0, 0, 0}, 3, {"39"}, "2023-04-30", 3},
        {"month zero typed stays valid", kDate, {2023, 5, 1, 0, 0, 0}, 2, {"0"}, "2023-01-01", 2},
        {"month up wraps to January", kDate, {2023, 12, 5, 0, 0, 0}, 2, {"<up>"}, "2023-01-05", 2},
        {"day down wraps to the month's end", kDate, {2023, 2, 1, 0, 0, 0}, 3, {"<down>"}, "2023-02-28", 3},
        {"year steps and clamps at its ends", kDate, {9999, 1, 1, 0, 0, 0}, 1, {"<up>", "<down>"}, "9998-01-01", 1},
        {"tab wraps, left and right stop at the ends", kDate, {2023, 1, 1, 0, 0, 0}, 3, {"<tab>"}, "2023-01-01", 1},
        {"left stops at the first part", kDate, {2023, 1, 1, 0, 0, 0}, 1, {"<left>"}, "2023-01-01", 1},
        {"right stops at the last part", kTime, {2023, 1, 1, 0, 0, 0}, 3, {"<right>"}, "00:00:00", 3},
        {"time typed through", kTime, {2001, 1, 1, 0, 0, 0}, 1, {"235958"}, "23:59:58", 3},
        {"an hour digit that cannot grow moves on", kTime, {2001, 1, 1, 0, 0, 0}, 1, {"3", "9"}, "03:09:00", 3},
        {"hour down wraps to 23", kTime, {2001, 1, 1, 0, 30, 0}, 1, {"<down>"}, "23:30:00", 1},
        {"arrows then digits start a fresh entry", kTime, {2001, 1, 1, 10, 0, 0}, 2, {"<right>", "<left>", "45"},
         "10:45:00", 3},
        {"other characters change nothing", kTime, {2001, 1, 1, 10, 0, 0}, 1, {"x"}, "10:00:00", 1},
        {"a separator moves on", kTime, {2001, 1, 1, 10, 0, 0}, 1, {"9:"}, "09:00:00", 2},
        {"a separator after a completed part does not move again", kTime, {2001, 1, 1, 10, 0, 0}, 1, {"09:3"},
         "09:03:00", 2},
    };
    // Some rows turn on what happens midway. Stepping from January 31 passes through a 28-day
    // February and must still reach March 31, so the chosen day is remembered apart from the
    // clamped one. In "09:3" the 9 completes the hour and moves on by itself; the colon must then
    // be swallowed, or the 3 would land in the seconds.
    for (const Row &row : rows) {
        // Names the row in failures reported from inside set and run, which do not know it.
        SCOPED_TRACE(row.name);
        set(row.field, row.start[0], row.start[1], row.start[2], row.start[3], row.start[4], row.start[5]);
        run(row.field, row.part, row.steps);
        // Read after all the steps, so only the end state of a session is checked. Every row
        // reuses the same controls and relies on set to replace what the row before it left.
        hx::ControlInfo shown = info(row.field);
        EXPECT_EQ(shown.clockText, row.text);
        EXPECT_EQ(shown.focusedPart, row.focus);
    }
}

TEST_F(ClockTest, ADateFieldKeepsTheTimeOfDayItWasGivenAndViceVersa)
{
    set(kDate, 2020, 6, 15, 8, 9, 10);
    set(kTime, 2020, 6, 15, 8, 9, 10);
    // Four digits complete the year. The hour of 8 given above is not visible in a date field and
    // must come through this edit.
    run(kDate, 1, {"1999"});
    // A 2 could still become 20 to 23, but it already counts as the hour, so 2 is read back
    // without a further digit.
    run(kTime, 1, {"2"});
    LongDateRec date{}, time{};
    ASSERT_EQ(GetControlData(control(kDate), 0, kControlClockLongDateTag, sizeof date, &date, nullptr), noErr);
    ASSERT_EQ(GetControlData(control(kTime), 0, kControlClockLongDateTag, sizeof time, &time, nullptr), noErr);
    EXPECT_EQ(date.year, 1999);
    EXPECT_EQ(date.hour, 8);
    EXPECT_EQ(time.year, 2020);
    EXPECT_EQ(time.hour, 2);
    EXPECT_EQ(time.minute, 9);
}

TEST_F(ClockTest, ClockTextPartsLocateTheEditableParts)
{
    set(kDate, 2024, 3, 4, 0, 0, 0);
    hx::ControlInfo shown = info(kDate);
    ASSERT_EQ(shown.clockParts.size(), 3u);
    // Parts are numbered from 0 here, in the order year, month, day. In "2024-03-04" the day is
    // the two characters at offset 8.
    EXPECT_EQ(shown.clockText.substr(shown.clockParts[0].offset, shown.clockParts[0].length), "2024");
    EXPECT_EQ(shown.clockText.substr(shown.clockParts[2].offset, shown.clockParts[2].length), "04");
}

TEST_F(ClockTest, TypingAndMovingFollowTheLocalesOrderOnScreen)
{
    // Only the C locales are installed on the test machines: the order comes from ICU alone.
    struct Row {
        const char *name;
        const char *locale;
        SInt32 field;
        int part;  // clicked first: 1 year/hour, 2 month/minute, 3 day/second
        std::vector<std::string> steps;
        // The text in the locale's own order, against shownText.
        const char *shown;
        // The same value as clockText, which keeps one order in every locale.
        const char *iso;
        // Numbered like part, by meaning and not by place on screen: after a full date in en_US
        // the focus is on the year, which is 1 although it stands last.
        int focus;
        // True in the rows where typing completed the last part on screen, even if others were
        // skipped, as with "1999" after two moves. False when that part was not typed, or can
        // still take a digit, like the day "1" in sv_SE.
        bool filled;
    } rows[] = {
        {"en_US digits", "en_US.UTF-8", kDate, 2, {"05012018"}, "05/01/2018", "2018-05-01", 1, true},
        {"en_US separators", "en_US.UTF-8", kDate, 2, {"5/1/2018"}, "05/01/2018", "2018-05-01", 1, true},
        {"en_US tab and right in screen order", "en_US.UTF-8", kDate, 2, {"<tab>", "<right>", "1999"},
         "12/19/1999", "1999-12-19", 1, true},
        {"en_US left from the year is the day", "en_US.UTF-8", kDate, 1, {"<left>", "3"}, "12/03/2026",
         "2026-12-03", 3, false},
        {"de_DE digits", "de_DE.UTF-8", kDate, 3, {"01052018"}, "01.05.2018", "2018-05-01", 1, true},
        {"de_DE separators", "de_DE.UTF-8", kDate, 3, {"1.5.2018"}, "01.05.2018", "2018-05-01", 1, true},
        {"de_DE tab wraps to the day", "de_DE.UTF-8", kDate, 1, {"<tab>", "07"}, "07.12.2026", "2026-12-07", 2,
         false},
        {"fr_FR digits", "fr_FR.UTF-8", kDate, 3, {"01052018"}, "01/05/2018", "2018-05-01", 1, true},
        {"fr_FR separators", "fr_FR.UTF-8", kDate, 3, {"1/5/2018"}, "01/05/2018", "2018-05-01", 1, true},
        {"ja_JP digits", "ja_JP.UTF-8", kDate, 1, {"20180501"}, "2018/05/01", "2018-05-01", 3, true},
        {"sv_SE separators", "sv_SE.UTF-8", kDate, 1, {"2018-5-1"}, "2018-05-01", "2018-05-01", 3, false},
        {"en_US time", "en_US.UTF-8", kTime, 1, {"091500"}, "09:15:00", "09:15:00", 3, true},
        {"de_DE time with separators", "de_DE.UTF-8", kTime, 1, {"9:5:7"}, "09:05:07", "09:05:07", 3, true},
        {"C follows ICU's POSIX locale", "C.UTF-8", kDate, 2, {"05012018"}, "05/01/2018", "2018-05-01", 1, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Comes before set and run, so that the clicks, keys and text of the row all happen under
        // its locale.
        setenv("LC_ALL", row.locale, 1);
        set(row.field, 2026, 12, 19, 0, 51, 0);
        run(row.field, row.part, row.steps);
        hx::ControlInfo shown = info(row.field);
        EXPECT_EQ(shown.shownText, row.shown);
        // The same date needs different keys: "05012018" starting at the month in en_US and
        // "01052018" starting at the day in de_DE both end as 2018-05-01.
        EXPECT_EQ(shown.clockText, row.iso);
        EXPECT_EQ(shown.focusedPart, row.focus);
        EXPECT_EQ(shown.clockFilled, row.filled);
    }
}

TEST_F(ClockTest, ShownPartsLocateEachPartInTheLocalesText)
{
    struct Row {
        const char *locale;
        const char *shown;
        // Part numbers from left to right on screen, with 1 for year, 2 for month and 3 for day.
        std::array<int, 3> order;
    } rows[] = {
        {"en_US.UTF-8", "03/04/2024", {2, 3, 1}},
        {"de_DE.UTF-8", "04.03.2024", {3, 2, 1}},
        {"ja_JP.UTF-8", "2024/03/04", {1, 2, 3}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.locale);
        setenv("LC_ALL", row.locale, 1);
        set(kDate, 2024, 3, 4, 0, 0, 0);
        hx::ControlInfo shown = info(kDate);
        EXPECT_EQ(shown.shownText, row.shown);
        EXPECT_EQ(shown.shownOrder, row.order);
        ASSERT_EQ(shown.shownParts.size(), 3u);
        // shownParts is indexed by meaning, unlike shownOrder: entry 0 is the year wherever it
        // stands, at offset 6 in "03/04/2024" and at offset 0 in "2024/03/04".
        EXPECT_EQ(shown.shownText.substr(shown.shownParts[0].offset, shown.shownParts[0].length), "2024");
        EXPECT_EQ(shown.shownText.substr(shown.shownParts[1].offset, shown.shownParts[1].length), "03");
        EXPECT_EQ(shown.shownText.substr(shown.shownParts[2].offset, shown.shownParts[2].length), "04");
    }
}

TEST_F(ClockTest, AFirstClickWithoutAPartStartsAtTheFirstPartOnScreen)
{
    setenv("LC_ALL", "de_DE.UTF-8", 1);
    // Part 0 names no part, so the field has to choose one itself.
    ASSERT_EQ(hx::ClickControl(control(kDate), 0), hx::ActionResult::Done);
    // A German date begins with the day, which is part 3; starting at part 1 would put the focus
    // on the year at the far end.
    EXPECT_EQ(info(kDate).focusedPart, 3);
}

}  // namespace
