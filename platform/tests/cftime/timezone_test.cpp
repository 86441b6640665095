// Time zones: names, offsets, the system's zone from TZ and the system files, the default zone.
#include "TimeTestSupport.h"

#include "CoreFoundation/CFTimeInternal.h"
#include "common/TestSupport.h"

#include <unistd.h>

#include <cmath>

using namespace cftime;

namespace {

// Checks time zone lookup, offsets, equality and the choice of the system and default zones,
// against tables of expected values and, in the last test, against the C library's localtime_r.
// That choice rests on state shared by the whole process: the TZ variable, the paths of the system
// files, a cached system zone and a default that overrides it. The fixture therefore clears the
// default and the cache around each test. A test that changes TZ must call CFTimeZoneResetSystem
// before it reads the zone, or the cached one answers.
class TimeZoneTest : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override
    {
        // Drops the paths a test has set before the cache is cleared, so that the next lookup does
        // not go to that test's temporary files.
        hx::cf::SetSystemTimeZoneFiles(nullptr, nullptr);
        reset();
    }
    static void reset()
    {
        // With the default cleared, CFTimeZoneCopyDefault follows the system zone again, so a zone
        // set by one test does not reach the next.
        CFTimeZoneSetDefault(nullptr);
        CFTimeZoneResetSystem();
    }
    static std::string systemName()
    {
        // A Copy function hands over a reference, which Owned releases. A missing zone becomes the
        // text "NULL", so a failed comparison prints something readable.
        Owned<CFTimeZoneRef> zone(CFTimeZoneCopySystem());
        return zone ? Text(CFTimeZoneGetName(zone.get())) : "NULL";
    }
    static std::string defaultName()
    {
        Owned<CFTimeZoneRef> zone(CFTimeZoneCopyDefault());
        return zone ? Text(CFTimeZoneGetName(zone.get())) : "NULL";
    }
};

TEST_F(TimeZoneTest, NamedZonesExistAndUnknownNamesGiveNull)
{
    // A name must match a zone exactly: an empty name, a trailing slash or a path that climbs out
    // of the zone directory gives no zone at all, not UTC.
    const struct {
        const char *name;
        bool exists;
    } rows[] = {
        {"Europe/Berlin", true}, {"America/New_York", true}, {"Asia/Kolkata", true}, {"UTC", true},
        {"GMT", true},           {"Etc/UTC", true},          {"Not/AZone", false},   {"", false},
        {"Etc/Unknown", false},  {"Europe/Berlin/", false},  {"../../etc/passwd", false},
    };
    for (const auto &row : rows) {
        Owned<CFTimeZoneRef> zone = Zone(row.name);
        EXPECT_EQ(bool(zone), row.exists) << "name \"" << row.name << "\"";
        if (zone) {
            EXPECT_EQ(Text(CFTimeZoneGetName(zone.get())), row.name);
            EXPECT_EQ(CFGetTypeID(zone.get()), CFTimeZoneGetTypeID()) << row.name;
        }
    }
    EXPECT_EQ(CFTimeZoneCreateWithName(nullptr, nullptr, false), nullptr);
}

TEST_F(TimeZoneTest, SecondsFromGMTFollowDaylightSaving)
{
    // Offsets are seconds east of GMT: New York in winter is -5 * 3600 = -18000, Kolkata 5.5 *
    // 3600 = 19800. Sydney has its summer time in January, so its larger offset (39600) comes
    // first. The Berlin pairs lie one second apart, so a switch made a second early or late fails.
    const struct {
        const char *zone;
        CFAbsoluteTime at;
        double seconds;
    } rows[] = {
        {"Europe/Berlin", UtcTime(2024, 1, 15, 12), 3600},
        {"Europe/Berlin", UtcTime(2024, 7, 15, 12), 7200},
        // The switch instants themselves: 01:00 UTC on the last Sundays of March and October.
        {"Europe/Berlin", UtcTime(2024, 3, 31, 0, 59, 59), 3600},
        {"Europe/Berlin", UtcTime(2024, 3, 31, 1, 0, 0), 7200},
        {"Europe/Berlin", UtcTime(2024, 10, 27, 0, 59, 59), 7200},
        {"Europe/Berlin", UtcTime(2024, 10, 27, 1, 0, 0), 3600},
        {"America/New_York", UtcTime(2024, 1, 15, 12), -18000},
        {"America/New_York", UtcTime(2024, 7, 15, 12), -14400},
        {"Asia/Kolkata", UtcTime(2024, 7, 15, 12), 19800},
        {"Australia/Sydney", UtcTime(2024, 1, 15, 12), 39600},
        {"Australia/Sydney", UtcTime(2024, 7, 15, 12), 36000},
        {"UTC", UtcTime(2024, 7, 15, 12), 0},
    };
    for (const auto &row : rows) {
        Owned<CFTimeZoneRef> zone = Zone(row.zone);
        ASSERT_TRUE(zone) << row.zone;
        EXPECT_EQ(CFTimeZoneGetSecondsFromGMT(zone.get(), row.at), row.seconds) << row.zone << " at " << row.at;
    }
}

TEST_F(TimeZoneTest, FixedOffsetZonesAreNamedByTheirOffset)
{
    // The name holds hours and minutes, and seconds only when there are some: -12600 is 3 h 30 min
    // west, "GMT-0330", while 45 gives "GMT+000045". Exactly 18 hours either way is still
    // accepted, one second more is refused, as are NaN and infinity.
    const struct {
        double interval;
        const char *name;  // NULL: refused
    } rows[] = {
        {0, "GMT"},          {3600, "GMT+0100"},      {-12600, "GMT-0330"},  {19800, "GMT+0530"},
        {3600.4, "GMT+0100"}, {45, "GMT+000045"},      {18 * 3600, "GMT+1800"}, {-18 * 3600, "GMT-1800"},
        {18 * 3600 + 1, nullptr}, {-18 * 3600 - 1, nullptr}, {NAN, nullptr},  {INFINITY, nullptr},
    };
    for (const auto &row : rows) {
        Owned<CFTimeZoneRef> zone(CFTimeZoneCreateWithTimeIntervalFromGMT(nullptr, row.interval));
        if (!row.name) {
            EXPECT_FALSE(zone) << "interval " << row.interval;
            continue;
        }
        ASSERT_TRUE(zone) << "interval " << row.interval;
        EXPECT_EQ(Text(CFTimeZoneGetName(zone.get())), row.name) << "interval " << row.interval;
        // The zone keeps whole seconds, so 3600.4 must come back as 3600 and not as the interval
        // that was passed in.
        EXPECT_EQ(CFTimeZoneGetSecondsFromGMT(zone.get(), UtcTime(2024, 7, 1)), std::round(row.interval))
            << "interval " << row.interval;
    }
}

TEST_F(TimeZoneTest, ZonesAreEqualByName)
{
    Owned<CFTimeZoneRef> berlin1 = Zone("Europe/Berlin"), berlin2 = Zone("Europe/Berlin"), paris = Zone("Europe/Paris");
    EXPECT_TRUE(CFEqual(berlin1.get(), berlin2.get()));
    // Equal objects must have equal hashes, or a dictionary or set keyed by zones would miss them.
    EXPECT_EQ(CFHash(berlin1.get()), CFHash(berlin2.get()));
    EXPECT_FALSE(CFEqual(berlin1.get(), paris.get()));
    Owned<CFTimeZoneRef> fixed1(CFTimeZoneCreateWithTimeIntervalFromGMT(nullptr, 3600));
    Owned<CFTimeZoneRef> fixed2(CFTimeZoneCreateWithTimeIntervalFromGMT(nullptr, 3600));
    EXPECT_TRUE(CFEqual(fixed1.get(), fixed2.get()));
    // Both are at 3600 seconds in winter, yet they differ: the name decides, not the offset.
    EXPECT_FALSE(CFEqual(fixed1.get(), berlin1.get()));
}

TEST_F(TimeZoneTest, SystemZoneFromTZ)
{
    // One leading colon and the zoneinfo directory are taken off the name, and a TZ that is set
    // but empty means UTC. Other text, POSIX rules included, becomes the zone's name unchanged.
    const struct {
        const char *tz;
        const char *expected;  // "NULL": no zone
    } rows[] = {
        {":Europe/Paris", "Europe/Paris"},
        {"Europe/Paris", "Europe/Paris"},
        {"America/New_York", "America/New_York"},
        {"", "UTC"},
        {":", "UTC"},
        {":/usr/share/zoneinfo/Asia/Tokyo", "Asia/Tokyo"},
        {"Not/AZone", "Not/AZone"},  // UTC to the C library, named as TZ says
        {":Not/AZone", "Not/AZone"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", "CET-1CEST,M3.5.0,M10.5.0/3"},
        {"UTC0", "UTC0"},
    };
    for (const auto &row : rows) {
        ScopedEnv tz("TZ", row.tz);
        // Without this every row after the first would see the first row's cached zone. It has to
        // follow the change of TZ, not precede it.
        CFTimeZoneResetSystem();
        EXPECT_EQ(systemName(), row.expected) << "TZ=\"" << row.tz << "\"";
        EXPECT_EQ(defaultName(), row.expected) << "TZ=\"" << row.tz << "\"";
    }
    // The rows compare names only; this checks that the zone for an empty TZ also has UTC's
    // offset.
    ScopedEnv tz("TZ", "");
    CFTimeZoneResetSystem();
    Owned<CFTimeZoneRef> utc(CFTimeZoneCopySystem());
    ASSERT_TRUE(utc);
    EXPECT_EQ(CFTimeZoneGetSecondsFromGMT(utc.get(), UtcTime(2024, 7, 1)), 0);
}

TEST_F(TimeZoneTest, SystemZoneIsCachedUntilReset)
{
    ScopedEnv paris("TZ", "Europe/Paris");
    CFTimeZoneResetSystem();
    EXPECT_EQ(systemName(), "Europe/Paris");
    ScopedEnv tokyo("TZ", "Asia/Tokyo");
    // TZ already says Tokyo here, but nothing has reset the cache, so the zone found earlier still
    // answers.
    EXPECT_EQ(systemName(), "Europe/Paris");
    CFTimeZoneResetSystem();
    EXPECT_EQ(systemName(), "Asia/Tokyo");
}

TEST_F(TimeZoneTest, SystemZoneFromLocaltimeLinkThenTimezoneFileThenUTC)
{
    // TZ has to be unset, not empty: an empty value means UTC and the files would not be
    // consulted.
    ScopedEnv tz("TZ", nullptr);
    hxtest::TempDir dir;
    const std::string link = dir / "localtime", regular = dir / "localtime-copy", missing = dir / "missing";
    ASSERT_EQ(symlink("/usr/share/zoneinfo/America/Chicago", link.c_str()), 0);
    // The name is the link's text after "zoneinfo/", so a relative target works, and so does one
    // that names no existing zone: the row expects "Nowhere/Land".
    const std::string badLink = dir / "bad-localtime";
    ASSERT_EQ(symlink("../usr/share/zoneinfo/Nowhere/Land", badLink.c_str()), 0);
    // The "posix/" directory below zoneinfo is not part of the name, so this link gives
    // "Europe/Rome".
    const std::string posixLink = dir / "posix-localtime";
    ASSERT_EQ(symlink("/usr/share/zoneinfo/posix/Europe/Rome", posixLink.c_str()), 0);
    dir.makeFile("localtime-copy", "TZif2...");
    // The name must come back without the line feed that ends the file.
    const std::string timezone = dir.makeFile("timezone", "Europe/Vienna\n");
    const std::string badTimezone = dir.makeFile("bad-timezone", "Bad/Zone\n");
    const std::string blankTimezone = dir.makeFile("blank-timezone", "  \n");

    const struct {
        std::string localtime, timezone;
        const char *expected;
    } rows[] = {
        {link, timezone, "America/Chicago"},
        {posixLink, timezone, "Europe/Rome"},
        {badLink, timezone, "Nowhere/Land"},
        {regular, timezone, "Europe/Vienna"},  // a copied file has no name: the timezone file decides
        {missing, timezone, "Europe/Vienna"},
        {missing, badTimezone, "Bad/Zone"},
        {missing, blankTimezone, "UTC"},
        {missing, missing, "UTC"},
    };
    for (const auto &row : rows) {
        // There is no CFTimeZoneResetSystem here although each row needs a new lookup, so setting
        // the paths has to drop the cached zone as well.
        hx::cf::SetSystemTimeZoneFiles(row.localtime.c_str(), row.timezone.c_str());
        EXPECT_EQ(systemName(), row.expected) << row.localtime << " + " << row.timezone;
    }
}

TEST_F(TimeZoneTest, SetDefaultOverridesTheSystemZoneAndNullClearsIt)
{
    // The system zone differs from every default set below, so the checks can tell which of the
    // two answered.
    ScopedEnv tz("TZ", "Europe/Paris");
    CFTimeZoneResetSystem();
    {
        Owned<CFTimeZoneRef> tokyo = Zone("Asia/Tokyo");
        CFTimeZoneSetDefault(tokyo.get());
    }  // the default keeps its own reference
    EXPECT_EQ(defaultName(), "Asia/Tokyo");
    EXPECT_EQ(systemName(), "Europe/Paris");

    CFTimeZoneSetDefault(reinterpret_cast<CFTimeZoneRef>(CFSTR("Asia/Seoul")));  // not a zone: ignored
    EXPECT_EQ(defaultName(), "Asia/Tokyo");

    CFTimeZoneSetDefault(nullptr);
    EXPECT_EQ(defaultName(), "Europe/Paris");
}

// Whatever TZ holds, the system zone shows the local times of the C library's localtime_r, both
// ways, and so does a date formatter in it. A TZ that the C library cannot read is UTC to it.
TEST_F(TimeZoneTest, SystemZoneGivesTheCLibrarysLocalTimes)
{
    // POSIX offsets count westwards, so "JST-9" is nine hours ahead of UTC and "<+0545>-5:45" is
    // 20700 seconds ahead. Lord Howe shifts by only half an hour in summer. The closing nullptr
    // leaves TZ unset.
    const char *zones[] = {"UTC0", "JST-9", "CET-1CEST,M3.5.0,M10.5.0/3", ":/etc/localtime", "<+0545>-5:45",
                           "NZST-12NZDT,M9.5.0,M4.1.0/3", "EST5EDT", "Europe/Berlin", ":America/New_York",
                           "/usr/share/zoneinfo/Asia/Kolkata", "Australia/Lord_Howe", "", "Not/AZone", nullptr};
    // The first two straddle Berlin's spring switch by a second. The early dates give negative
    // Unix times, and the years 2100 and 2300 lie beyond what 32-bit times can hold.
    const CFAbsoluteTime instants[] = {
        UtcTime(2024, 3, 31, 0, 59, 59), UtcTime(2024, 3, 31, 1, 0, 0), UtcTime(2024, 10, 27, 0, 30),
        UtcTime(2024, 10, 27, 1, 30),    UtcTime(2024, 7, 1, 10, 20, 30), UtcTime(2024, 1, 15, 23, 45),
        UtcTime(1970, 1, 1),             UtcTime(1950, 6, 1, 12),         UtcTime(1905, 2, 3, 4, 5, 6),
        UtcTime(2100, 1, 1, 4, 5, 6),    UtcTime(2300, 8, 9, 10, 11, 12),
    };
    for (const char *value : zones) {
        ScopedEnv tz("TZ", value);
        // localtime_r need not read TZ again by itself, so without this the expected values could
        // belong to the previous row.
        tzset();
        CFTimeZoneResetSystem();
        const std::string row = std::string("TZ=") + (value ? value : "(unset)");
        Owned<CFTimeZoneRef> zone(CFTimeZoneCopyDefault());
        ASSERT_TRUE(zone) << row;
        for (CFAbsoluteTime at : instants) {
            // CFAbsoluteTime counts from the start of 2001, time_t from 1970. For UtcTime(1970, 1,
            // 1) the sum is -978307200 + 978307200 = 0.
            const time_t t = static_cast<time_t>(at + kCFAbsoluteTimeIntervalSince1970);
            struct tm local = {};
            ASSERT_TRUE(localtime_r(&t, &local)) << row;
            const std::string where = row + " at " + std::to_string(t);
            EXPECT_EQ(CFTimeZoneGetSecondsFromGMT(zone.get(), at), local.tm_gmtoff) << where;
            CFGregorianDate date = CFAbsoluteTimeGetGregorianDate(at, zone.get());
            // struct tm counts years from 1900 and months from 0: July 2024 is held as 124 and 6.
            EXPECT_EQ(date.year, local.tm_year + 1900) << where;
            EXPECT_EQ(date.month, local.tm_mon + 1) << where;
            EXPECT_EQ(date.day, local.tm_mday) << where;
            EXPECT_EQ(date.hour, local.tm_hour) << where;
            EXPECT_EQ(date.minute, local.tm_min) << where;
            EXPECT_EQ(date.second, local.tm_sec) << where;
            // Back from the wall time, away from a change of offset (where one wall time is two instants).
            struct tm before = {}, after = {};
            const time_t dayBefore = t - 86400, dayAfter = t + 86400;
            localtime_r(&dayBefore, &before);
            localtime_r(&dayAfter, &after);
            // In Berlin, 01:30 UTC on 27 October 2024 reads 02:30, as 00:30 UTC did. The offsets a
            // day either side are 7200 and 3600, so the way back is not checked there.
            if (before.tm_gmtoff == after.tm_gmtoff) {
                EXPECT_EQ(CFGregorianDateGetAbsoluteTime(date, zone.get()), at) << where;
            }

            // The formatter in the system zone writes what one at the C library's fixed offset writes.
            Owned<CFLocaleRef> locale(CFLocaleCreate(nullptr, CFSTR("en_US")));
            // No zone is passed, so the formatter takes the default, which is the system zone at
            // this point. It must be made before the fixed zone is set below.
            Owned<CFDateFormatterRef> system(
                CFDateFormatterCreate(nullptr, locale.get(), kCFDateFormatterShortStyle, kCFDateFormatterMediumStyle));
            Owned<CFTimeZoneRef> fixed(CFTimeZoneCreateWithTimeIntervalFromGMT(nullptr, double(local.tm_gmtoff)));
            CFTimeZoneSetDefault(fixed.get());
            Owned<CFDateFormatterRef> atOffset(
                CFDateFormatterCreate(nullptr, locale.get(), kCFDateFormatterShortStyle, kCFDateFormatterMediumStyle));
            // Cleared once the second formatter exists, so that the next instant's first formatter
            // gets the system zone again. The strings are written after this, so each formatter
            // must have kept the zone it was made with.
            CFTimeZoneSetDefault(nullptr);
            Owned<CFStringRef> shown(CFDateFormatterCreateStringWithAbsoluteTime(nullptr, system.get(), at));
            Owned<CFStringRef> expected(CFDateFormatterCreateStringWithAbsoluteTime(nullptr, atOffset.get(), at));
            EXPECT_EQ(Text(shown.get()), Text(expected.get())) << where;
        }
    }
    // The loop's last ScopedEnv is gone by now; this makes the C library take up the TZ that later
    // tests run with.
    tzset();
}

}  // namespace
