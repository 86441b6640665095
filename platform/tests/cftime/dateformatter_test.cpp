// Locales from the environment and dates formatted in a locale's styles in the default time zone.
#include "TimeTestSupport.h"

#include <HorlixPlatform/Platform.h>

using namespace cftime;

namespace {

// 2026-12-18 14:05:00 in Berlin (CET, one hour ahead of UTC).
const CFAbsoluteTime kInstant = UtcTime(2026, 12, 18, 13, 5, 0);

// Pins the process-wide default zone to Berlin, because CFDateFormatterCreate takes no zone
// argument and the expected strings hold local wall times. A test that needs another zone calls
// setDefault again in its body, and TearDown clears whichever was set last.
class DateFormatterTest : public ::testing::Test {
protected:
    void SetUp() override { setDefault("Europe/Berlin"); }
    void TearDown() override { CFTimeZoneSetDefault(nullptr); }
    // A failed ASSERT_TRUE returns from this helper only. During SetUp that makes googletest skip
    // the test body, but a call from a test body records the failure and carries on with the
    // previous default zone.
    static void setDefault(const char *name)
    {
        Owned<CFTimeZoneRef> zone = Zone(name);
        ASSERT_TRUE(zone) << name;
        CFTimeZoneSetDefault(zone.get());
    }
    // Folds failures into the returned text, so one string comparison covers them: "NULL
    // formatter" when creation is refused, "(null)" when no string comes back. Both differ from
    // the empty string that a formatter without any style gives.
    static std::string format(const char *localeID, CFDateFormatterStyle dateStyle, CFDateFormatterStyle timeStyle,
                              CFAbsoluteTime at = kInstant)
    {
        Owned<CFLocaleRef> locale(localeID ? CFLocaleCreate(nullptr, Str(localeID).get()) : nullptr);
        Owned<CFDateFormatterRef> formatter(CFDateFormatterCreate(nullptr, locale.get(), dateStyle, timeStyle));
        if (!formatter)
            return "NULL formatter";
        Owned<CFStringRef> text(CFDateFormatterCreateStringWithAbsoluteTime(nullptr, formatter.get(), at));
        return Text(text.get());
    }
};

// The first non-empty variable of LC_ALL, LC_TIME and LANG decides. Its codeset after the dot and
// its modifier after the at sign are dropped, so fr_FR.ISO-8859-15@euro becomes fr_FR.
TEST(Locale, CurrentLocaleComesFromTheEnvironment)
{
    // A null entry unsets the variable and "" sets it to an empty value; both let the next
    // variable decide. "C" is a real value, so in LC_ALL it beats a French LC_TIME and gives
    // en_US_POSIX.
    const struct {
        const char *lcAll, *lcTime, *lang;
        const char *expected;
    } rows[] = {
        {nullptr, nullptr, "de_DE.UTF-8", "de_DE"},
        {nullptr, nullptr, "fr_FR@euro", "fr_FR"},
        {nullptr, nullptr, "fr_FR.ISO-8859-15@euro", "fr_FR"},
        {nullptr, nullptr, "en_US", "en_US"},
        {nullptr, nullptr, "C", "en_US_POSIX"},
        {nullptr, nullptr, "C.UTF-8", "en_US_POSIX"},
        {nullptr, nullptr, "POSIX", "en_US_POSIX"},
        {nullptr, nullptr, nullptr, "en_US_POSIX"},
        {"", "", "", "en_US_POSIX"},
        {nullptr, "fr_FR.UTF-8", "de_DE.UTF-8", "fr_FR"},
        {"", "fr_FR.UTF-8", "de_DE.UTF-8", "fr_FR"},
        {"en_GB.UTF-8", "fr_FR.UTF-8", "de_DE.UTF-8", "en_GB"},
        {"C", "fr_FR.UTF-8", "de_DE.UTF-8", "en_US_POSIX"},
        {nullptr, "", "de_AT.UTF-8", "de_AT"},
    };
    for (const auto &row : rows) {
        // The guards must be alive before CFLocaleCopyCurrent runs, and they restore the
        // environment at the end of each pass. Since the rows expect different locales within one
        // process, a result cached from an earlier row would fail here.
        ScopedEnv all("LC_ALL", row.lcAll), time("LC_TIME", row.lcTime), lang("LANG", row.lang);
        Owned<CFLocaleRef> locale(CFLocaleCopyCurrent());
        ASSERT_TRUE(locale);
        EXPECT_EQ(Text(CFLocaleGetIdentifier(locale.get())), row.expected)
            << "LC_ALL=" << (row.lcAll ? row.lcAll : "(unset)") << " LC_TIME=" << (row.lcTime ? row.lcTime : "(unset)")
            << " LANG=" << (row.lang ? row.lang : "(unset)");
        EXPECT_EQ(CFGetTypeID(locale.get()), CFLocaleGetTypeID());
    }
}

TEST(Locale, CreateKeepsTheIdentifierInCanonicalForm)
{
    const struct {
        const char *given, *expected;
    } rows[] = {{"de_DE", "de_DE"}, {"fr_FR", "fr_FR"}, {"en_US_POSIX", "en_US_POSIX"}, {"de-DE", "de_DE"}};
    for (const auto &row : rows) {
        Owned<CFLocaleRef> locale(CFLocaleCreate(nullptr, Str(row.given).get()));
        ASSERT_TRUE(locale) << row.given;
        EXPECT_EQ(Text(CFLocaleGetIdentifier(locale.get())), row.expected) << row.given;
    }
    // Null passes through in both directions: no identifier gives no locale, and no locale gives
    // no identifier.
    EXPECT_EQ(CFLocaleCreate(nullptr, nullptr), nullptr);
    EXPECT_EQ(CFLocaleGetIdentifier(nullptr), nullptr);
}

TEST_F(DateFormatterTest, ShortStylesInThreeLocales)
{
    // kInstant is 13:05 UTC, so Berlin's winter offset of one hour gives 14:05. The texts are
    // compared byte for byte, including the comma that French lacks and the two-digit year in the
    // German and US forms.
    const struct {
        const char *locale, *expected;
    } rows[] = {
        {"de_DE", "18.12.26, 14:05"},
        {"en_US", "12/18/26, 2:05\u202FPM"},  // ICU 72 puts a narrow no-break space before PM
        {"fr_FR", "18/12/2026 14:05"},
        {"en_GB", "18/12/2026, 14:05"},
    };
    for (const auto &row : rows)
        EXPECT_EQ(format(row.locale, kCFDateFormatterShortStyle, kCFDateFormatterShortStyle), row.expected)
            << row.locale;
}

// With one style set to none, the separator goes as well as the missing part. With both set to
// none the result is an empty string, not null, which Text would show as "(null)".
TEST_F(DateFormatterTest, EachStyleAndNoStyleLeavesItsPartOut)
{
    const struct {
        CFDateFormatterStyle date, time;
        const char *expected;
    } rows[] = {
        {kCFDateFormatterShortStyle, kCFDateFormatterNoStyle, "18.12.26"},
        {kCFDateFormatterNoStyle, kCFDateFormatterShortStyle, "14:05"},
        {kCFDateFormatterMediumStyle, kCFDateFormatterMediumStyle, "18.12.2026, 14:05:00"},
        {kCFDateFormatterLongStyle, kCFDateFormatterNoStyle, "18. Dezember 2026"},
        {kCFDateFormatterFullStyle, kCFDateFormatterNoStyle, "Freitag, 18. Dezember 2026"},
        {kCFDateFormatterNoStyle, kCFDateFormatterNoStyle, ""},
    };
    for (const auto &row : rows)
        EXPECT_EQ(format("de_DE", row.date, row.time), row.expected) << "date " << row.date << " time " << row.time;
    // The styles run from 0 (none) to 4 (full), so 5 and -1 lie just outside either end. Creation
    // itself must refuse them, whichever of the two arguments is bad.
    EXPECT_EQ(format("de_DE", CFDateFormatterStyle(5), kCFDateFormatterShortStyle), "NULL formatter");
    EXPECT_EQ(format("de_DE", kCFDateFormatterShortStyle, CFDateFormatterStyle(-1)), "NULL formatter");
}

TEST_F(DateFormatterTest, TheZoneIsTheDefaultOneAtCreation)
{
    Owned<CFLocaleRef> locale(CFLocaleCreate(nullptr, CFSTR("de_DE")));
    Owned<CFDateFormatterRef> berlin(
        CFDateFormatterCreate(nullptr, locale.get(), kCFDateFormatterShortStyle, kCFDateFormatterShortStyle));
    // The switch has to come between the two creations. Both formatters then run under the Tokyo
    // default, so only the zone captured at creation can explain 14:05 from one and 22:05 from the
    // other.
    setDefault("Asia/Tokyo");
    Owned<CFDateFormatterRef> tokyo(
        CFDateFormatterCreate(nullptr, locale.get(), kCFDateFormatterShortStyle, kCFDateFormatterShortStyle));
    Owned<CFStringRef> before(CFDateFormatterCreateStringWithAbsoluteTime(nullptr, berlin.get(), kInstant));
    Owned<CFStringRef> after(CFDateFormatterCreateStringWithAbsoluteTime(nullptr, tokyo.get(), kInstant));
    EXPECT_EQ(Text(before.get()), "18.12.26, 14:05");
    EXPECT_EQ(Text(after.get()), "18.12.26, 22:05");
    // Summer time in the same zone: one hour more.
    EXPECT_EQ(format("de_DE", kCFDateFormatterShortStyle, kCFDateFormatterShortStyle, UtcTime(2026, 7, 1, 12)),
              "01.07.26, 21:00");
}

TEST_F(DateFormatterTest, WithoutADefaultZoneDatesAreShownInGMT)
{
    // The fixture's Berlin default has to go first, or it would still be used. TZ names Tokyo on
    // purpose: a formatter that took its zone from there would show 22:05 instead of 13:05.
    CFTimeZoneSetDefault(nullptr);
    ScopedEnv tz("TZ", "Asia/Tokyo");
    // Drops the cached system zone, so that the next lookup happens under the settings made here.
    CFTimeZoneResetSystem();
    hx::test::SetNoSystemTimeZone(true);
    EXPECT_EQ(format("de_DE", kCFDateFormatterShortStyle, kCFDateFormatterShortStyle), "18.12.26, 13:05");
    // The switch outlives the test unless it is turned off, and the second reset discards the
    // system zone found while it was on. The check above is an EXPECT, so these lines run even
    // when it fails.
    hx::test::SetNoSystemTimeZone(false);
    CFTimeZoneResetSystem();
}

TEST_F(DateFormatterTest, OldDatesUseTheProlepticGregorianCalendar)
{
    // The expected text is midnight, which Berlin's offset from UTC would shift.
    setDefault("UTC");
    // The same day CFAbsoluteTimeGetGregorianDate gives, not the Julian 26 December 999.
    const CFAbsoluteTime at = UtcTime(1000, 1, 1, 0, 0, 0);
    CFGregorianDate split = CFAbsoluteTimeGetGregorianDate(at, nullptr);
    ASSERT_EQ(split.year, 1000);
    EXPECT_EQ(format("de_DE", kCFDateFormatterMediumStyle, kCFDateFormatterMediumStyle, at), "01.01.1000, 00:00:00");
}

TEST_F(DateFormatterTest, BadArgumentsGiveNull)
{
    // A null locale is accepted, unlike a null formatter or an object of another type. The
    // formatter made here also serves the NaN check below, so that null can only come from the
    // time.
    Owned<CFDateFormatterRef> formatter(
        CFDateFormatterCreate(nullptr, nullptr, kCFDateFormatterShortStyle, kCFDateFormatterShortStyle));
    ASSERT_TRUE(formatter);
    EXPECT_EQ(CFGetTypeID(formatter.get()), CFDateFormatterGetTypeID());
    EXPECT_EQ(CFDateFormatterCreateStringWithAbsoluteTime(nullptr, formatter.get(), NAN), nullptr);
    EXPECT_EQ(CFDateFormatterCreateStringWithAbsoluteTime(nullptr, nullptr, kInstant), nullptr);
    // A string where a locale belongs is refused, not used as one.
    EXPECT_EQ(CFDateFormatterCreate(nullptr, reinterpret_cast<CFLocaleRef>(CFSTR("de_DE")), kCFDateFormatterShortStyle,
                                    kCFDateFormatterShortStyle),
              nullptr);
}

}  // namespace
