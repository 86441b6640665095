// Time zones: names, offsets, the system's zone from TZ and the system files, the default zone.
#include "TimeTestSupport.h"

#include "CoreFoundation/CFTimeInternal.h"
#include "common/TestSupport.h"

#include <unistd.h>

#include <cmath>

using namespace cftime;

namespace {

class TimeZoneTest : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override
    {
        hx::cf::SetSystemTimeZoneFiles(nullptr, nullptr);
        reset();
    }
    static void reset()
    {
        CFTimeZoneSetDefault(nullptr);
        CFTimeZoneResetSystem();
    }
    static std::string systemName()
    {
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
        EXPECT_EQ(CFTimeZoneGetSecondsFromGMT(zone.get(), UtcTime(2024, 7, 1)), std::round(row.interval))
            << "interval " << row.interval;
    }
}

TEST_F(TimeZoneTest, ZonesAreEqualByName)
{
    Owned<CFTimeZoneRef> berlin1 = Zone("Europe/Berlin"), berlin2 = Zone("Europe/Berlin"), paris = Zone("Europe/Paris");
    EXPECT_TRUE(CFEqual(berlin1.get(), berlin2.get()));
    EXPECT_EQ(CFHash(berlin1.get()), CFHash(berlin2.get()));
    EXPECT_FALSE(CFEqual(berlin1.get(), paris.get()));
    Owned<CFTimeZoneRef> fixed1(CFTimeZoneCreateWithTimeIntervalFromGMT(nullptr, 3600));
    Owned<CFTimeZoneRef> fixed2(CFTimeZoneCreateWithTimeIntervalFromGMT(nullptr, 3600));
    EXPECT_TRUE(CFEqual(fixed1.get(), fixed2.get()));
    EXPECT_FALSE(CFEqual(fixed1.get(), berlin1.get()));
}

TEST_F(TimeZoneTest, SystemZoneFromTZ)
{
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
        {"Not/AZone", "NULL"},
        {":Not/AZone", "NULL"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", "NULL"},  // a POSIX rule, not a zone name
    };
    for (const auto &row : rows) {
        ScopedEnv tz("TZ", row.tz);
        CFTimeZoneResetSystem();
        EXPECT_EQ(systemName(), row.expected) << "TZ=\"" << row.tz << "\"";
        EXPECT_EQ(defaultName(), row.expected) << "TZ=\"" << row.tz << "\"";
    }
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
    EXPECT_EQ(systemName(), "Europe/Paris");
    CFTimeZoneResetSystem();
    EXPECT_EQ(systemName(), "Asia/Tokyo");
}

TEST_F(TimeZoneTest, SystemZoneFromLocaltimeLinkThenTimezoneFileThenUTC)
{
    ScopedEnv tz("TZ", nullptr);
    hxtest::TempDir dir;
    const std::string link = dir / "localtime", regular = dir / "localtime-copy", missing = dir / "missing";
    ASSERT_EQ(symlink("/usr/share/zoneinfo/America/Chicago", link.c_str()), 0);
    const std::string badLink = dir / "bad-localtime";
    ASSERT_EQ(symlink("../usr/share/zoneinfo/Nowhere/Land", badLink.c_str()), 0);
    const std::string posixLink = dir / "posix-localtime";
    ASSERT_EQ(symlink("/usr/share/zoneinfo/posix/Europe/Rome", posixLink.c_str()), 0);
    dir.makeFile("localtime-copy", "TZif2...");
    const std::string timezone = dir.makeFile("timezone", "Europe/Vienna\n");
    const std::string badTimezone = dir.makeFile("bad-timezone", "Bad/Zone\n");
    const std::string blankTimezone = dir.makeFile("blank-timezone", "  \n");

    const struct {
        std::string localtime, timezone;
        const char *expected;
    } rows[] = {
        {link, timezone, "America/Chicago"},
        {posixLink, timezone, "Europe/Rome"},
        {badLink, timezone, "NULL"},
        {regular, timezone, "Europe/Vienna"},  // a copied file has no name: the timezone file decides
        {missing, timezone, "Europe/Vienna"},
        {missing, badTimezone, "NULL"},
        {missing, blankTimezone, "UTC"},
        {missing, missing, "UTC"},
    };
    for (const auto &row : rows) {
        hx::cf::SetSystemTimeZoneFiles(row.localtime.c_str(), row.timezone.c_str());
        EXPECT_EQ(systemName(), row.expected) << row.localtime << " + " << row.timezone;
    }
}

TEST_F(TimeZoneTest, SetDefaultOverridesTheSystemZoneAndNullClearsIt)
{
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

TEST_F(TimeZoneTest, SetDefaultGivesAZoneWhenTheSystemHasNone)
{
    ScopedEnv tz("TZ", "Not/AZone");
    CFTimeZoneResetSystem();
    EXPECT_EQ(defaultName(), "NULL");
    Owned<CFTimeZoneRef> berlin = Zone("Europe/Berlin");
    CFTimeZoneSetDefault(berlin.get());
    EXPECT_EQ(defaultName(), "Europe/Berlin");
    EXPECT_EQ(systemName(), "NULL");
    CFTimeZoneSetDefault(nullptr);
    EXPECT_EQ(defaultName(), "NULL");
}

}  // namespace
