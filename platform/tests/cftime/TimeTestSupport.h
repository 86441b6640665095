// Small helpers for the time, locale and formatter tests.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include "common/CFOwned.h"

#include <ctime>
#include <optional>
#include <string>

namespace cftime {

using hxtest::Owned;

inline Owned<CFStringRef> Str(const char *utf8)
{
    return Owned<CFStringRef>(CFStringCreateWithCString(nullptr, utf8, kCFStringEncodingUTF8));
}

inline std::string Text(CFStringRef s)
{
    if (!s)
        return "(null)";
    char buffer[1024];
    return CFStringGetCString(s, buffer, sizeof buffer, kCFStringEncodingUTF8) ? buffer : "(unconvertible)";
}

inline Owned<CFTimeZoneRef> Zone(const char *name)
{
    return Owned<CFTimeZoneRef>(CFTimeZoneCreateWithName(nullptr, Str(name).get(), false));
}

// The absolute time of a UTC wall time, computed by the C library (proleptic Gregorian too),
// independently of the code under test.
inline CFAbsoluteTime UtcTime(long year, int month, int day, int hour = 0, int minute = 0, int second = 0)
{
    struct tm t = {};
    t.tm_year = static_cast<int>(year - 1900);
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return static_cast<double>(timegm(&t)) - kCFAbsoluteTimeIntervalSince1970;
}

// Sets or clears an environment variable for the life of the object, then restores it.
class ScopedEnv {
public:
    ScopedEnv(const char *name, const char *value) : name_(name)
    {
        if (const char *old = getenv(name))
            old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (old_)
            setenv(name_.c_str(), old_->c_str(), 1);
        else
            unsetenv(name_.c_str());
    }
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

}  // namespace cftime
