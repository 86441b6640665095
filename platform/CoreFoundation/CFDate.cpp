// Dates as absolute time: seconds since 2001-01-01 00:00:00 GMT.
#include "CFObjects.h"

#include <cmath>
#include <ctime>

using namespace hx::cf;

bool Date::equals(const Object &other) const { return time == static_cast<const Date &>(other).time; }

CFHashCode Date::hash() const { return hashBytes(&time, sizeof time); }

// "2001-01-01 00:00:00 +0000", in GMT so that it does not depend on the zone settings.
std::u16string Date::description() const
{
    time_t secs = time_t(std::floor(time + kCFAbsoluteTimeIntervalSince1970));
    struct tm parts {};
    gmtime_r(&secs, &parts);
    char buf[64];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S +0000", &parts);
    return fromUTF8(buf);
}

// Now, with the clock's sub-second precision.
CFAbsoluteTime CFAbsoluteTimeGetCurrent(void)
{
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    return (double(now.tv_sec) - kCFAbsoluteTimeIntervalSince1970) + double(now.tv_nsec) / 1e9;
}

CFTypeID CFDateGetTypeID(void) { return kTypeDate; }

// A new date for the absolute time; the caller releases it.
CFDateRef CFDateCreate(CFAllocatorRef, CFAbsoluteTime at)
{
    return reinterpret_cast<CFDateRef>(static_cast<Object *>(new Date(at)));
}

// The date's absolute time; 0 for NULL.
CFAbsoluteTime CFDateGetAbsoluteTime(CFDateRef theDate)
{
    auto d = as<Date>(theDate, kTypeDate);
    return d ? d->time : 0;
}
