// What the time zone, calendar, locale and date formatter files share. Private to the platform.
#pragma once

#include "CFRuntime.h"

#include <unicode/timezone.h>

#include <memory>
#include <string>

namespace hx::cf {

struct TimeZone : Object {
    TimeZone(std::string zoneName, std::unique_ptr<icu::TimeZone> zone)
        : Object(kTypeTimeZone), name(std::move(zoneName)), icuZone(std::move(zone))
    {
    }
    ~TimeZone() override;
    bool equals(const Object &other) const override;
    CFHashCode hash() const override;
    std::u16string description() const override;

    std::string name;                   // as asked for: "Europe/Berlin", "GMT+0100"
    std::unique_ptr<icu::TimeZone> icuZone;
    CFStringRef nameString = nullptr;   // made at the first CFTimeZoneGetName; owned
};

// The zone's offset from GMT in seconds at the given absolute time; 0 for NULL (GMT).
double SecondsFromGMT(const TimeZone *zone, CFAbsoluteTime at);

// Days from 1970-01-01 to the given proleptic Gregorian date; month 1 to 12, day 1 to 31.
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day);

// A new ICU zone for the default time zone, or for GMT when there is none.
std::unique_ptr<icu::TimeZone> CreateDefaultICUZone();

// Test control: the files read for the system zone's name when TZ is not set (NULL restores
// /etc/localtime and /etc/timezone). The cached system zone is dropped.
HX_EXPORT void SetSystemTimeZoneFiles(const char *localtimeLink, const char *timezoneFile);

}  // namespace hx::cf

namespace hx::cf {

struct Locale : Object {
    explicit Locale(std::string id) : Object(kTypeLocale), identifier(std::move(id)) {}
    ~Locale() override;
    bool equals(const Object &other) const override;
    CFHashCode hash() const override;
    std::u16string description() const override;

    std::string identifier;             // ICU form: "de_DE", "en_US_POSIX"
    CFStringRef identifierString = nullptr;  // made at the first CFLocaleGetIdentifier; owned
};

}  // namespace hx::cf
