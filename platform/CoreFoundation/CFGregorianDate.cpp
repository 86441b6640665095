// The proleptic Gregorian calendar over absolute time, in a time zone.
#include "CFTimeInternal.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

constexpr int64_t kDaysFrom1970To2001 = 11323;  // kCFAbsoluteTimeIntervalSince1970 / 86400
constexpr double kSecondsPerDay = 86400.0;

}  // namespace

// Days from 1970-01-01 to the given proleptic Gregorian date; month 1 to 12, day 1 to 31.
int64_t hx::cf::DaysFromCivil(int64_t year, int64_t month, int64_t day)
{
    year -= month <= 2;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yearOfEra = year - era * 400;
    const int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

namespace {

// The proleptic Gregorian date of a day counted from 1970-01-01.
void civilFromDays(int64_t days, int64_t &year, int &month, int &day)
{
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t dayOfEra = days - era * 146097;
    const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t monthIndex = (5 * dayOfYear + 2) / 153;  // March is 0
    day = static_cast<int>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
    month = static_cast<int>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
    year = yearOfEra + era * 400 + (month <= 2);
}

int64_t floorDiv(int64_t a, int64_t b)
{
    int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

using namespace hx::cf;

// The calendar fields of an instant as a clock in tz shows it (tz NULL: GMT). The second keeps
// its fraction. A time that is not finite or whose year does not fit 32 bits gives all zeros.
CFGregorianDate CFAbsoluteTimeGetGregorianDate(CFAbsoluteTime at, CFTimeZoneRef tz)
{
    CFGregorianDate result = {0, 0, 0, 0, 0, 0.0};
    const double local = at + SecondsFromGMT(as<TimeZone>(tz, kTypeTimeZone), at);
    // Beyond about 2^31 years the fields cannot hold the date.
    if (!std::isfinite(local) || std::fabs(local) > 6.7e16)
        return result;

    double dayNumber = std::floor(local / kSecondsPerDay);
    double secondOfDay = local - dayNumber * kSecondsPerDay;
    if (secondOfDay >= kSecondsPerDay) {  // rounding just below midnight
        dayNumber += 1;
        secondOfDay -= kSecondsPerDay;
    }
    if (secondOfDay < 0)
        secondOfDay = 0;

    int64_t year = 0;
    int month = 0, day = 0;
    civilFromDays(static_cast<int64_t>(dayNumber) + kDaysFrom1970To2001, year, month, day);
    if (year > std::numeric_limits<SInt32>::max() || year < std::numeric_limits<SInt32>::min())
        return result;

    const int hour = static_cast<int>(secondOfDay / 3600);
    const int minute = static_cast<int>((secondOfDay - hour * 3600.0) / 60);
    result.year = static_cast<SInt32>(year);
    result.month = static_cast<SInt8>(month);
    result.day = static_cast<SInt8>(day);
    result.hour = static_cast<SInt8>(hour);
    result.minute = static_cast<SInt8>(minute);
    result.second = secondOfDay - hour * 3600.0 - minute * 60.0;
    return result;
}

// The instant at which a clock in tz (NULL: GMT) shows the given fields. Fields out of their
// range carry over as calendar arithmetic does (month 13 is January of the next year, day 0 the
// last day of the month before). In a daylight-saving gap or overlap the wall time is placed
// by the offset found one offset-step back from the time read as GMT.
CFAbsoluteTime CFGregorianDateGetAbsoluteTime(CFGregorianDate gdate, CFTimeZoneRef tz)
{
    const int64_t monthIndex = static_cast<int64_t>(gdate.month) - 1;
    const int64_t year = static_cast<int64_t>(gdate.year) + floorDiv(monthIndex, 12);
    const int64_t month = monthIndex - floorDiv(monthIndex, 12) * 12 + 1;
    const int64_t days = DaysFromCivil(year, month, 1) + (gdate.day - 1) - kDaysFrom1970To2001;

    const double asGMT = static_cast<double>(days) * kSecondsPerDay + gdate.hour * 3600.0 + gdate.minute * 60.0 +
                         gdate.second;
    const TimeZone *zone = as<TimeZone>(tz, kTypeTimeZone);
    const double firstOffset = SecondsFromGMT(zone, asGMT);
    const double secondOffset = SecondsFromGMT(zone, asGMT - firstOffset);
    return asGMT - secondOffset;
}
