// CFDateFormatter on ICU's date formats: a locale's date and time styles in the default time zone.
#include "CFTimeInternal.h"

#include <unicode/datefmt.h>
#include <unicode/gregocal.h>
#include <unicode/smpdtfmt.h>

#include <cmath>
#include <limits>

namespace hx::cf {

namespace {

struct DateFormatter : Object {
    explicit DateFormatter(std::unique_ptr<icu::DateFormat> f) : Object(kTypeDateFormatter), format(std::move(f)) {}
    std::unique_ptr<icu::DateFormat> format;
};

bool icuStyle(CFDateFormatterStyle style, icu::DateFormat::EStyle &out)
{
    switch (style) {
    case kCFDateFormatterNoStyle: out = icu::DateFormat::kNone; return true;
    case kCFDateFormatterShortStyle: out = icu::DateFormat::kShort; return true;
    case kCFDateFormatterMediumStyle: out = icu::DateFormat::kMedium; return true;
    case kCFDateFormatterLongStyle: out = icu::DateFormat::kLong; return true;
    case kCFDateFormatterFullStyle: out = icu::DateFormat::kFull; return true;
    }
    return false;
}

// The calendar dates are shown in: Gregorian back to any year, as CFAbsoluteTimeGetGregorianDate
// counts, instead of ICU's switch to the Julian calendar in 1582.
void makeProleptic(icu::DateFormat &format)
{
    auto gregorian = dynamic_cast<const icu::GregorianCalendar *>(format.getCalendar());
    if (!gregorian)
        return;
    std::unique_ptr<icu::GregorianCalendar> calendar(gregorian->clone());
    UErrorCode status = U_ZERO_ERROR;
    calendar->setGregorianChange(-std::numeric_limits<double>::max(), status);
    if (U_SUCCESS(status))
        format.adoptCalendar(calendar.release());
}

}  // namespace

}  // namespace hx::cf

using namespace hx::cf;

// The type ID every date formatter carries.
CFTypeID CFDateFormatterGetTypeID(void)
{
    return kTypeDateFormatter;
}

// A new formatter for the locale's date and time styles (NoStyle leaves that part out; both
// NoStyle format to an empty string). The locale NULL is ICU's root locale. The zone is the
// default time zone at this call, GMT when there is none. NULL for a style out of range or a
// locale argument that is not a locale. The caller releases it.
CFDateFormatterRef CFDateFormatterCreate(CFAllocatorRef, CFLocaleRef locale, CFDateFormatterStyle dateStyle,
                                         CFDateFormatterStyle timeStyle)
{
    icu::DateFormat::EStyle icuDate, icuTime;
    if (!icuStyle(dateStyle, icuDate) || !icuStyle(timeStyle, icuTime))
        return nullptr;
    const Locale *object = nullptr;
    if (locale && !(object = as<Locale>(locale, kTypeLocale)))
        return nullptr;
    icu::Locale icuLocale(object ? object->identifier.c_str() : "");

    std::unique_ptr<icu::DateFormat> format;
    if (icuDate == icu::DateFormat::kNone && icuTime == icu::DateFormat::kNone) {
        UErrorCode status = U_ZERO_ERROR;
        format = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString(), icuLocale, status);
        if (U_FAILURE(status))
            return nullptr;
    } else {
        format.reset(icu::DateFormat::createDateTimeInstance(icuDate, icuTime, icuLocale));
    }
    if (!format)
        return nullptr;
    makeProleptic(*format);
    format->adoptTimeZone(CreateDefaultICUZone().release());
    return reinterpret_cast<CFDateFormatterRef>(static_cast<Object *>(new DateFormatter(std::move(format))));
}

// A new string showing the time in the formatter's styles, or NULL when the formatter is not
// one or the time is not finite. The caller releases it.
CFStringRef CFDateFormatterCreateStringWithAbsoluteTime(CFAllocatorRef, CFDateFormatterRef formatter,
                                                        CFAbsoluteTime at)
{
    DateFormatter *object = as<DateFormatter>(formatter, kTypeDateFormatter);
    if (!object || !std::isfinite(at))
        return nullptr;
    icu::UnicodeString text;
    object->format->format((at + kCFAbsoluteTimeIntervalSince1970) * 1000.0, text);
    return createString(std::u16string_view(text.getBuffer(), static_cast<size_t>(text.length())));
}
