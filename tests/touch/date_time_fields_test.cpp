// Times in and out of a pair of clock fields, in the default time zone, in whole seconds.
#include "dialog/DialogFixture.h"
#include "touch/MyDateTimeFields.h"

#include <cmath>
#include <cstdlib>
#include <ctime>

using namespace dlgtest;

namespace {

// The first two IDs are the fields most tests use as a pair. No control of the dialog has the
// third, so looking it up gives errUnknownControl.
const ControlID kCrDate = TochID(12), kCrTime = TochID(13), kMissing = TochID(99);

// The absolute time of a UTC calendar moment, computed without CF.
CFAbsoluteTime FromUTC(int year, int month, int day, int hour, int minute, int second)
{
    // Zeroed first, so the members not set below hold no stray values. timegm then reads the
    // fields as UTC, whatever TZ the fixture has set.
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // timegm counts from 1970 and CFAbsoluteTime from 2001-01-01 00:00:00 UTC. The constant is the
    // seconds between the two, so FromUTC(2001, 1, 1, 0, 0, 0) gives 0.
    return static_cast<CFAbsoluteTime>(timegm(&tm)) - 978307200.0;
}

class DateTimeFieldsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The zone has to be in place before the dialog and the conversions use it: tzset makes
        // the C library read TZ again, and CFTimeZoneResetSystem drops the zone that CF has
        // cached. zone() is virtual, and calling it here rather than in a constructor lets a
        // derived fixture choose another zone.
        setenv("TZ", zone(), 1);
        tzset();
        CFTimeZoneResetSystem();
        ASSERT_NE(BuiltBundle(), nullptr);
        ASSERT_EQ(MyModalDialogCreate(BuiltBundle(), CFSTR("Dialog"), CFSTR("Dialog"), &dialog), noErr);
    }
    void TearDown() override { MyModalDialogDispose(dialog); }
    virtual const char *zone() const { return "America/New_York"; }
    LongDateRec read(const ControlID &id)
    {
        LongDateRec d;
        // A 16-bit field that GetLongDate leaves unwritten reads as 0x5A5A, 23130, so a zero in
        // the result was really put there.
        std::memset(&d, 0x5A, sizeof d);
        EXPECT_EQ(GetLongDate(dialog, &id, &d), noErr);
        return d;
    }
    Pool pool;
    MyModalDialog *dialog = nullptr;
};

TEST_F(DateTimeFieldsTest, RoundTripDropsTheFraction)
{
    // 12:34:56.9 local (EDT, UTC-4) on 6 May 2023.
    CFAbsoluteTime at = FromUTC(2023, 5, 6, 16, 34, 56) + 0.9;
    ASSERT_EQ(SetDateTimeFor(dialog, &kCrDate, &kCrTime, at), noErr);
    // Both fields receive the whole date and time, not just the half they show, so the same values
    // are expected from either ID.
    for (const ControlID &id : {kCrDate, kCrTime}) {
        LongDateRec d = read(id);
        EXPECT_EQ(d.year, 2023);
        EXPECT_EQ(d.month, 5);
        EXPECT_EQ(d.day, 6);
        EXPECT_EQ(d.hour, 12);
        EXPECT_EQ(d.minute, 34);
        EXPECT_EQ(d.second, 56);
        EXPECT_EQ(d.era, 0);
        // 6 May 2023 was a Saturday, yet the day of the week reads 0: the pair doesn't fill it in.
        // The other zeros here are checked against the 0x5A fill in the same way.
        EXPECT_EQ(d.dayOfWeek, 0);
        EXPECT_EQ(d.pm, 0);
        EXPECT_EQ(d.res3, 0);
    }
    CFAbsoluteTime back = 0;
    ASSERT_EQ(GetDateTimeFor(dialog, &kCrDate, &kCrTime, &back), noErr);
    // The fraction is cut, not rounded: 56.9 seconds comes back as 56, not 57.
    EXPECT_EQ(back, std::floor(at));
}

TEST_F(DateTimeFieldsTest, DateAndTimeComeFromTheirOwnFields)
{
    // Each record also carries values that must be ignored: hour 10 in the date field, and 1
    // January 2019 in the time field. If either leaked into the result, the sum below would not
    // match.
    LongDateRec date{}, time{};
    date.year = 2021;
    date.month = 3;
    date.day = 4;
    date.hour = 10;
    time.year = 2019;
    time.month = 1;
    time.day = 1;
    time.hour = 23;
    time.minute = 59;
    time.second = 58;
    ASSERT_EQ(SetLongDate(dialog, &kCrDate, &date), noErr);
    ASSERT_EQ(SetLongDate(dialog, &kCrTime, &time), noErr);
    CFAbsoluteTime at = 0;
    ASSERT_EQ(GetDateTimeFor(dialog, &kCrDate, &kCrTime, &at), noErr);
    // 4 March 2021 23:59:58 EST (UTC-5).
    EXPECT_EQ(at, FromUTC(2021, 3, 5, 4, 59, 58));
}

TEST_F(DateTimeFieldsTest, AMissingTimeField)
{
    CFAbsoluteTime at = FromUTC(2022, 7, 1, 12, 0, 0);
    // The date is written before the time field is looked up, so a failure on the second field
    // leaves the first one changed, as the next line checks.
    EXPECT_EQ(SetDateTimeFor(dialog, &kCrDate, &kMissing, at), errUnknownControl);
    EXPECT_EQ(read(kCrDate).year, 2022);
    // A value no successful read would give here, so finding it afterwards shows that a failed
    // read leaves the output alone.
    CFAbsoluteTime out = -1;
    EXPECT_EQ(GetDateTimeFor(dialog, &kCrDate, &kMissing, &out), errUnknownControl);
    EXPECT_EQ(out, -1);
    // With the date field missing the call stops at once, and the time field is never reached.
    EXPECT_EQ(SetDateTimeFor(dialog, &kMissing, &kCrTime, at), errUnknownControl);
    EXPECT_EQ(read(kCrTime).year, 2001);  // left alone: still the nib's date
}

TEST_F(DateTimeFieldsTest, TimesAcrossADaylightSavingChange)
{
    // 12 March 2023: 01:59:59 EST is followed by 03:00:00 EDT.
    struct Row {
        const char *name;
        CFAbsoluteTime at;
        int hour, minute, second;
    } rows[] = {{"before the change", FromUTC(2023, 3, 12, 6, 59, 59), 1, 59, 59},
                {"first second after", FromUTC(2023, 3, 12, 7, 0, 0), 3, 0, 0},
                {"an hour later in absolute time", FromUTC(2023, 3, 12, 8, 30, 0), 4, 30, 0},
                {"autumn, after falling back", FromUTC(2023, 11, 5, 7, 15, 0), 2, 15, 0}};
    // New York goes from UTC-5 to UTC-4 in the spring, so 06:59:59 UTC shows as 01:59:59 and
    // 07:00:00 UTC as 03:00:00. In autumn the repeated hour is 01:00 to 02:00, so 02:15 occurs
    // once and reads back without doubt.
    for (const Row &row : rows) {
        ASSERT_EQ(SetDateTimeFor(dialog, &kCrDate, &kCrTime, row.at), noErr) << row.name;
        LongDateRec shown = read(kCrTime);
        EXPECT_EQ(shown.hour, row.hour) << row.name;
        EXPECT_EQ(shown.minute, row.minute) << row.name;
        EXPECT_EQ(shown.second, row.second) << row.name;
        // Zero is a moment in another year, so it can't match the shown wall time. The result
        // comes from the fields alone.
        CFAbsoluteTime back = 0;
        ASSERT_EQ(GetDateTimeFor(dialog, &kCrDate, &kCrTime, &back), noErr) << row.name;
        EXPECT_EQ(back, row.at) << row.name;
    }
}

// Berlin shows 02:00 to 03:00 twice on 27 October 2024. A pair whose shown wall time is still the
// one its time gave reads back that time; an edited one is placed as a wall time always is.
class RepeatedHourTest : public DateTimeFieldsTest {
protected:
    const char *zone() const override { return "Europe/Berlin"; }
};

TEST_F(RepeatedHourTest, AnUnchangedPairGivesBackItsOwnTime)
{
    // Berlin is at UTC+2 for the first and UTC+1 for the second, so both show 02:30 though they
    // lie 3600 seconds apart. The fields alone can't tell them apart.
    const CFAbsoluteTime summer = FromUTC(2024, 10, 27, 0, 30, 0), winter = FromUTC(2024, 10, 27, 1, 30, 0);
    const CFAbsoluteTime placed = [&] {  // where a typed 02:30 goes
        // CF itself is asked which of the two 02:30s it picks, so the expected values hold for
        // either choice.
        CFGregorianDate wall = {2024, 10, 27, 2, 30, 0};
        CFTimeZoneRef berlin = CFTimeZoneCopyDefault();
        CFAbsoluteTime at = CFGregorianDateGetAbsoluteTime(wall, berlin);
        CFRelease(berlin);
        return at;
    }();
    const struct {
        const char *name;
        CFAbsoluteTime set, before;  // the time the pair was set to; the time held before reading
        int typedMinute;              // -1: the fields as set
        CFAbsoluteTime expected;
    } rows[] = {
        {"first 02:30, unchanged", summer, summer, -1, summer},
        {"second 02:30, unchanged", winter, winter, -1, winter},
        {"first 02:30 with its fraction", summer + 0.75, summer + 0.75, -1, summer},
        {"02:30 not the held time's wall time", summer, FromUTC(2024, 10, 26, 0, 30, 0), -1, placed},
        {"minute typed", summer, summer, 31, placed + 60},
    };
    for (const auto &row : rows) {
        ASSERT_EQ(SetDateTimeFor(dialog, &kCrDate, &kCrTime, row.set), noErr) << row.name;
        // Reading the record back and changing the minute alone keeps the rest as set, so the edit
        // is the one difference from the held time.
        if (row.typedMinute >= 0) {
            LongDateRec time = read(kCrTime);
            time.minute = static_cast<SInt16>(row.typedMinute);
            ASSERT_EQ(SetLongDate(dialog, &kCrTime, &time), noErr) << row.name;
        }
        // The argument works both ways: GetDateTimeFor compares the time it holds on entry with
        // the fields, then replaces it. In the fourth row it holds 02:30 of the day before, so the
        // hour and minute agree but the day doesn't, and the pair is placed afresh.
        CFAbsoluteTime io = row.before;
        ASSERT_EQ(GetDateTimeFor(dialog, &kCrDate, &kCrTime, &io), noErr) << row.name;
        EXPECT_EQ(io, row.expected) << row.name;
    }
}

TEST_F(DateTimeFieldsTest, NullArguments)
{
    LongDateRec d{};
    CFAbsoluteTime at = 0;
    // One argument is null in each call and the rest are valid, so paramErr can be put down to
    // that argument.
    EXPECT_EQ(SetLongDate(nullptr, &kCrDate, &d), paramErr);
    EXPECT_EQ(SetLongDate(dialog, nullptr, &d), paramErr);
    EXPECT_EQ(SetLongDate(dialog, &kCrDate, nullptr), paramErr);
    EXPECT_EQ(GetLongDate(dialog, &kCrDate, nullptr), paramErr);
    EXPECT_EQ(SetDateTimeFor(dialog, nullptr, &kCrTime, 0), paramErr);
    EXPECT_EQ(SetDateTimeFor(dialog, &kCrDate, nullptr, 0), paramErr);
    EXPECT_EQ(GetDateTimeFor(dialog, &kCrDate, &kCrTime, nullptr), paramErr);
    EXPECT_EQ(GetDateTimeFor(nullptr, &kCrDate, &kCrTime, &at), paramErr);
}

// A system without a time zone, which Linux never is (the C library takes UTC for a TZ it cannot
// read): the platform's test control stands in for one.
class NoTimeZoneTest : public DateTimeFieldsTest {
protected:
    void SetUp() override
    {
        // The dialog is built while a zone still exists. Only the conversions under test then run
        // without one.
        DateTimeFieldsTest::SetUp();
        hx::test::SetNoSystemTimeZone(true);
    }
    void TearDown() override
    {
        // The switch is process-wide, so it is put back before the rest of the teardown and
        // doesn't reach later tests.
        hx::test::SetNoSystemTimeZone(false);
        DateTimeFieldsTest::TearDown();
    }
};

TEST_F(NoTimeZoneTest, BothDirectionsGiveNilErrAndChangeNothing)
{
    CFTimeZoneRef none = CFTimeZoneCopyDefault();
    // If a zone were still found, the checks below would fail for a misleading reason, so the test
    // stops here.
    ASSERT_EQ(none, nullptr) << "the platform still found a default time zone";

    LongDateRec date{}, time{};
    date.year = 2021;
    date.month = 3;
    date.day = 4;
    time.hour = 23;
    time.minute = 59;
    time.second = 58;
    // Writing a record straight to a field needs no time zone, which is why the setup can succeed
    // here.
    ASSERT_EQ(SetLongDate(dialog, &kCrDate, &date), noErr);
    ASSERT_EQ(SetLongDate(dialog, &kCrTime, &time), noErr);
    const LongDateRec dateBefore = read(kCrDate), timeBefore = read(kCrTime);

    // The new time differs from the old contents in both fields, so a write to either would show.
    EXPECT_EQ(SetDateTimeFor(dialog, &kCrDate, &kCrTime, FromUTC(2030, 1, 2, 3, 4, 5)), kMyNilErr);
    LongDateRec dateAfter = read(kCrDate), timeAfter = read(kCrTime);
    // Whole records can be compared bytewise because read() fills them with the same pattern
    // first. Bytes GetLongDate doesn't write are then equal on both sides.
    EXPECT_EQ(std::memcmp(&dateBefore, &dateAfter, sizeof dateAfter), 0) << "the date field was written";
    EXPECT_EQ(std::memcmp(&timeBefore, &timeAfter, sizeof timeAfter), 0) << "the time field was written";

    CFAbsoluteTime out = -1;
    EXPECT_EQ(GetDateTimeFor(dialog, &kCrDate, &kCrTime, &out), kMyNilErr);
    EXPECT_EQ(out, -1);
}

TEST_F(DateTimeFieldsTest, AFieldThatRefusesTheDataPassesItsStatusOn)
{
    // This control exists but doesn't take a LongDateRec, so the status differs from that of a
    // missing one. In the pair below the date field reads well and the error comes from the time
    // field.
    const ControlID recursion = TochID(30);
    LongDateRec d{};
    EXPECT_EQ(SetLongDate(dialog, &recursion, &d), errDataNotSupported);
    CFAbsoluteTime out = -1;
    EXPECT_EQ(GetDateTimeFor(dialog, &kCrDate, &recursion, &out), errDataNotSupported);
    EXPECT_EQ(out, -1);
}

}  // namespace
