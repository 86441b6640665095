// The Gregorian calendar over absolute time: splitting, assembling, daylight-saving gaps and overlaps.
#include "TimeTestSupport.h"

#include <cmath>
#include <sstream>

using namespace cftime;

namespace {

// Gives dates a comparable and printable form. The int casts matter because SInt8 is a character
// type and would be streamed as a character. Seconds keep the stream's default six significant
// digits, so 59.9999999 prints as 60 and fine differences need a separate check.
std::string Show(const CFGregorianDate &d)
{
    std::ostringstream out;
    out << d.year << "-" << int(d.month) << "-" << int(d.day) << " " << int(d.hour) << ":" << int(d.minute) << ":"
        << d.second;
    return out.str();
}

// Takes plain ints so that table rows need no casts, and narrows them to SInt8, so month, day,
// hour and minute must stay within -128 to 127. Nothing is normalised, which lets the carry-over
// test pass month 25 or minute -1 through unchanged.
CFGregorianDate Date(SInt32 year, int month, int day, int hour, int minute, double second)
{
    return CFGregorianDate{year, SInt8(month), SInt8(day), SInt8(hour), SInt8(minute), second};
}

TEST(GregorianDate, SplitsInGMTAcrossEpochsAndLeapYears)
{
    // Times before 2001 are negative and must round down to the day, not towards zero: -0.25 lies
    // in the day before the epoch, 86399.75 seconds in, hence 23:59:59.75 on 31 December 2000.
    // Years are counted with a year 0, so the day before 1 January of year 1 falls in year 0.
    const struct {
        CFAbsoluteTime at;
        CFGregorianDate expected;
    } rows[] = {
        {0, Date(2001, 1, 1, 0, 0, 0)},
        {-1, Date(2000, 12, 31, 23, 59, 59)},
        {-0.25, Date(2000, 12, 31, 23, 59, 59.75)},
        {0.5, Date(2001, 1, 1, 0, 0, 0.5)},
        {-kCFAbsoluteTimeIntervalSince1970, Date(1970, 1, 1, 0, 0, 0)},
        {-kCFAbsoluteTimeIntervalSince1904, Date(1904, 1, 1, 0, 0, 0)},
        {-kCFAbsoluteTimeIntervalSince1904 - 1, Date(1903, 12, 31, 23, 59, 59)},
        {UtcTime(2000, 2, 29, 12, 30, 15), Date(2000, 2, 29, 12, 30, 15)},
        {UtcTime(1900, 2, 28) + 86400, Date(1900, 3, 1, 0, 0, 0)},  // 1900 has no 29 February
        {UtcTime(2100, 2, 28) + 86400, Date(2100, 3, 1, 0, 0, 0)},
        {UtcTime(2024, 12, 31, 23, 59, 59), Date(2024, 12, 31, 23, 59, 59)},
        {UtcTime(1582, 10, 10), Date(1582, 10, 10, 0, 0, 0)},  // proleptic: no Julian days
        {UtcTime(1, 1, 1), Date(1, 1, 1, 0, 0, 0)},
        {UtcTime(1, 1, 1) - 86400, Date(0, 12, 31, 0, 0, 0)},
        {UtcTime(-400, 3, 1, 6), Date(-400, 3, 1, 6, 0, 0)},
        {UtcTime(9999, 12, 31, 23, 59, 59), Date(9999, 12, 31, 23, 59, 59)},
    };
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
        CFGregorianDate got = CFAbsoluteTimeGetGregorianDate(rows[i].at, nullptr);
        EXPECT_EQ(Show(got), Show(rows[i].expected)) << "row " << i << " at " << rows[i].at;
        // Show rounds the seconds, so they are compared once more as doubles.
        EXPECT_DOUBLE_EQ(got.second, rows[i].expected.second) << "row " << i;
    }
}

TEST(GregorianDate, SplitsInZonesWithTheirOffsetAtThatInstant)
{
    // The offset is the one in force at the instant, and adding it may change the day or year:
    // 20:15 UTC plus 5:30 in Kolkata is 01:45 the next day. The last two rows are an hour apart
    // yet split alike, because the offset falls from two hours to one between them.
    const struct {
        const char *zone;
        CFAbsoluteTime at;
        CFGregorianDate expected;
    } rows[] = {
        {"Europe/Berlin", UtcTime(2024, 7, 1, 12), Date(2024, 7, 1, 14, 0, 0)},
        {"Europe/Berlin", UtcTime(2024, 1, 1, 12), Date(2024, 1, 1, 13, 0, 0)},
        {"Europe/Berlin", UtcTime(2024, 12, 31, 23, 30), Date(2025, 1, 1, 0, 30, 0)},
        {"America/New_York", UtcTime(2024, 1, 1, 3), Date(2023, 12, 31, 22, 0, 0)},
        {"Asia/Kolkata", UtcTime(2024, 7, 1, 20, 15), Date(2024, 7, 2, 1, 45, 0)},
        {"Europe/Berlin", UtcTime(2024, 10, 27, 0, 30), Date(2024, 10, 27, 2, 30, 0)},  // first 02:30
        {"Europe/Berlin", UtcTime(2024, 10, 27, 1, 30), Date(2024, 10, 27, 2, 30, 0)},  // second 02:30
    };
    for (const auto &row : rows) {
        Owned<CFTimeZoneRef> zone = Zone(row.zone);
        ASSERT_TRUE(zone) << row.zone;
        EXPECT_EQ(Show(CFAbsoluteTimeGetGregorianDate(row.at, zone.get())), Show(row.expected))
            << row.zone << " at " << row.at;
    }
}

// Splitting and reassembling must return the same instant. That cannot hold for both instants of
// an autumn overlap, which share one wall time, so a time added to the table must not fall into an
// overlap in any of the listed zones.
TEST(GregorianDate, RoundTripsInSeveralZones)
{
    // Kolkata and Chatham have offsets that are not whole hours, which catches arithmetic that
    // carries hours but loses minutes.
    const char *zones[] = {"UTC", "Europe/Berlin", "America/New_York", "Asia/Kolkata", "Australia/Sydney",
                           "Pacific/Chatham"};
    const CFAbsoluteTime times[] = {
        0, -1, 0.125, UtcTime(1969, 7, 20, 20, 17, 40) + 0.5, UtcTime(1904, 1, 1), UtcTime(1850, 6, 15, 8),
        UtcTime(2024, 3, 31, 1), UtcTime(2024, 6, 30, 23, 59, 59), UtcTime(2038, 1, 19, 3, 14, 8),
        UtcTime(2100, 2, 28, 12) + 0.999, UtcTime(1600, 2, 29, 5, 6, 7),
    };
    for (const char *name : zones) {
        Owned<CFTimeZoneRef> zone = Zone(name);
        ASSERT_TRUE(zone) << name;
        for (CFAbsoluteTime at : times) {
            CFGregorianDate split = CFAbsoluteTimeGetGregorianDate(at, zone.get());
            // Fractions such as 0.999 have no exact binary form and are split off and added back
            // at a large magnitude, so the comparison allows a few units in the last place.
            EXPECT_DOUBLE_EQ(CFGregorianDateGetAbsoluteTime(split, zone.get()), at)
                << name << " at " << at << " split as " << Show(split);
        }
    }
}

// Expected instants derived by hand from the rule: t0 = the wall time read as GMT,
// o1 = offset(t0), o2 = offset(t0 - o1), result = t0 - o2.
TEST(GregorianDate, DaylightSavingGapsAndOverlapsFollowTheTwoStepOffsetRule)
{
    // Berlin's 02:30 in the March gap: t0 is 02:30Z, o1 is +2h, the offset at 00:30Z is +1h, so
    // the result is 01:30Z, or 03:30 local. New York's gap moves back instead: 02:30Z, -5h, then
    // -4h at 07:30Z gives 06:30Z, or 01:30 local. Overlaps differ likewise, because t0 already
    // lies past Berlin's change but still before New York's.
    const struct {
        const char *zone;
        CFGregorianDate wall;
        CFAbsoluteTime expected;
        const char *why;
    } rows[] = {
        // Berlin springs forward at 01:00 UTC (02:00 -> 03:00 local) on 2024-03-31.
        {"Europe/Berlin", Date(2024, 3, 31, 1, 59, 59), UtcTime(2024, 3, 31, 0, 59, 59), "o1 +2h, o2 +1h"},
        {"Europe/Berlin", Date(2024, 3, 31, 2, 0, 0), UtcTime(2024, 3, 31, 1, 0, 0), "gap start: o2 at 00:00Z +1h"},
        {"Europe/Berlin", Date(2024, 3, 31, 2, 30, 0), UtcTime(2024, 3, 31, 1, 30, 0), "gap: reads as 03:30 CEST"},
        {"Europe/Berlin", Date(2024, 3, 31, 3, 0, 0), UtcTime(2024, 3, 31, 1, 0, 0), "o2 at 01:00Z is +2h"},
        // Berlin falls back at 01:00 UTC (03:00 -> 02:00 local) on 2024-10-27.
        {"Europe/Berlin", Date(2024, 10, 27, 1, 59, 59), UtcTime(2024, 10, 26, 23, 59, 59), "o1 +1h, o2 +2h"},
        {"Europe/Berlin", Date(2024, 10, 27, 2, 0, 0), UtcTime(2024, 10, 27, 1, 0, 0), "overlap: the later 02:00"},
        {"Europe/Berlin", Date(2024, 10, 27, 2, 30, 0), UtcTime(2024, 10, 27, 1, 30, 0), "overlap: the later 02:30"},
        {"Europe/Berlin", Date(2024, 10, 27, 3, 0, 0), UtcTime(2024, 10, 27, 2, 0, 0), "after the overlap"},
        // New York springs forward at 07:00 UTC (02:00 -> 03:00 local) on 2024-03-10.
        {"America/New_York", Date(2024, 3, 10, 2, 0, 0), UtcTime(2024, 3, 10, 6, 0, 0), "gap: reads as 01:00 EST"},
        {"America/New_York", Date(2024, 3, 10, 2, 30, 0), UtcTime(2024, 3, 10, 6, 30, 0), "gap: o1 -5h, o2 -4h"},
        {"America/New_York", Date(2024, 3, 10, 3, 0, 0), UtcTime(2024, 3, 10, 7, 0, 0), "03:00 EDT"},
        // New York falls back at 06:00 UTC (02:00 -> 01:00 local) on 2024-11-03.
        {"America/New_York", Date(2024, 11, 3, 1, 0, 0), UtcTime(2024, 11, 3, 5, 0, 0), "overlap: the earlier 01:00"},
        {"America/New_York", Date(2024, 11, 3, 1, 30, 0), UtcTime(2024, 11, 3, 5, 30, 0), "overlap: 01:30 EDT"},
        {"America/New_York", Date(2024, 11, 3, 2, 0, 0), UtcTime(2024, 11, 3, 7, 0, 0), "02:00 EST"},
        // Sydney springs forward at 16:00 UTC on 2024-10-05 (02:00 -> 03:00 local on the 6th).
        {"Australia/Sydney", Date(2024, 10, 6, 2, 30, 0), UtcTime(2024, 10, 5, 16, 30, 0), "gap: o1 +11h, o2 +10h"},
    };
    for (const auto &row : rows) {
        Owned<CFTimeZoneRef> zone = Zone(row.zone);
        ASSERT_TRUE(zone) << row.zone;
        // Exact equality works here because the wall times and offsets are whole seconds, which a
        // double holds exactly at this size.
        EXPECT_EQ(CFGregorianDateGetAbsoluteTime(row.wall, zone.get()), row.expected)
            << row.zone << " " << Show(row.wall) << " (" << row.why << ")";
    }
}

TEST(GregorianDate, OutOfRangeFieldsCarryOver)
{
    // Months count from 1, so 0 is December of the year before and -11 is January of that same
    // earlier year. Months must carry into the year before days are counted, since day 0 of March
    // 2024 is 29 February only in a leap year. Negative seconds borrow: 12:00 less 0.5 is
    // 11:59:59.5.
    const struct {
        CFGregorianDate fields;
        CFAbsoluteTime expected;
    } rows[] = {
        {Date(2023, 13, 1, 0, 0, 0), UtcTime(2024, 1, 1)},
        {Date(2023, 0, 15, 0, 0, 0), UtcTime(2022, 12, 15)},
        {Date(2023, -11, 1, 0, 0, 0), UtcTime(2022, 1, 1)},
        {Date(2023, 25, 1, 0, 0, 0), UtcTime(2025, 1, 1)},
        {Date(2024, 3, 0, 0, 0, 0), UtcTime(2024, 2, 29)},
        {Date(2023, 1, 32, 0, 0, 0), UtcTime(2023, 2, 1)},
        {Date(2023, 12, 31, 24, 0, 0), UtcTime(2024, 1, 1)},
        {Date(2023, 6, 1, 0, -1, 0), UtcTime(2023, 5, 31, 23, 59)},
        {Date(2023, 6, 1, 12, 0, 60.5), UtcTime(2023, 6, 1, 12, 1) + 0.5},
        {Date(2023, 6, 1, 12, 0, -0.5), UtcTime(2023, 6, 1, 11, 59, 59) + 0.5},
    };
    for (const auto &row : rows) {
        EXPECT_EQ(CFGregorianDateGetAbsoluteTime(row.fields, nullptr), row.expected) << Show(row.fields);
    }
    // In a zone the carried-over wall time gets that day's offset.
    Owned<CFTimeZoneRef> berlin = Zone("Europe/Berlin");
    // Month 13 of 2023 becomes January 2024 first; noon there is at Berlin's winter offset of one
    // hour, hence 11:00 UTC.
    EXPECT_EQ(CFGregorianDateGetAbsoluteTime(Date(2023, 13, 1, 12, 0, 0), berlin.get()), UtcTime(2024, 1, 1, 11));
}

// Month 0 and day 0 belong to no real date, so a caller can tell this result from a proper split.
// Converting NaN or an infinity to an integer is undefined in C++, so such input has to be caught
// before any integer date arithmetic.
TEST(GregorianDate, NonFiniteTimesGiveAZeroDate)
{
    for (double at : {NAN, INFINITY, -INFINITY}) {
        CFGregorianDate d = CFAbsoluteTimeGetGregorianDate(at, nullptr);
        EXPECT_EQ(Show(d), Show(Date(0, 0, 0, 0, 0, 0))) << "at " << at;
    }
}

}  // namespace
