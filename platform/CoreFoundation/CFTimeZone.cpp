// CFTimeZone on ICU's zone data: named zones, fixed offsets, the system's and the default zone.
// The system's zone is the C library's, so that every TZ it honours shows what `date` shows.
#include "CFTimeInternal.h"

#include <HorlixPlatform/Platform.h>

#include <unicode/gregocal.h>
#include <unicode/simpletz.h>

#include <unistd.h>

#include <cmath>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>

namespace hx::cf {

namespace {

struct ZoneState {
    CFTimeZoneRef defaultZone = nullptr;  // set with CFTimeZoneSetDefault; owned
    bool systemRead = false;
    CFTimeZoneRef systemZone = nullptr;   // owned; NULL when the system names no zone
    bool noSystemZone = false;            // test control
    std::string localtimeLink = "/etc/localtime";
    std::string timezoneFile = "/etc/timezone";
};

ZoneState &state()
{
    static ZoneState s;
    return s;
}

CFTimeZoneRef toRef(TimeZone *zone)
{
    return reinterpret_cast<CFTimeZoneRef>(static_cast<Object *>(zone));
}

// The ICU zone for a name, or nullptr when the name names no zone. ICU itself hands back
// its "Etc/Unknown" zone for any name it does not know; that is not a zone to us.
std::unique_ptr<icu::TimeZone> icuZoneForName(const std::string &name)
{
    if (name.empty() || name.find('\0') != std::string::npos)
        return nullptr;
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(name)));
    if (!zone)
        return nullptr;
    icu::UnicodeString id;
    zone->getID(id);
    if (id == icu::UnicodeString(u"Etc/Unknown"))
        return nullptr;
    return zone;
}

// The zone the C library keeps for this process (TZ, else /etc/localtime), with the very offsets
// localtime_r gives: POSIX rules ("CET-1CEST,M3.5.0,M10.5.0/3"), zone files named by path and
// zone names alike. ICU knows zone names only. The C library tells the whole offset and whether
// it is summer time, not how the two split: summer time counts as one hour of it.
class CLibraryZone : public icu::TimeZone {
public:
    explicit CLibraryZone(const std::string &name) : icu::TimeZone(icu::UnicodeString::fromUTF8(name)) {}
    CLibraryZone *clone() const override { return new CLibraryZone(*this); }

    void getOffset(UDate date, UBool local, int32_t &rawOffset, int32_t &dstOffset, UErrorCode &status) const override
    {
        if (U_FAILURE(status))
            return;
        double seconds = std::floor(date / 1000.0);
        bool summer = false;
        long offset = offsetAt(seconds, &summer);
        if (local)  // a wall time: the offset one offset-step back, as CFGregorianDateGetAbsoluteTime places it
            offset = offsetAt(seconds - offsetAt(seconds - offset, nullptr), &summer);
        dstOffset = summer ? 3600000 : 0;
        rawOffset = int32_t(offset * 1000) - dstOffset;
    }
    int32_t getOffset(uint8_t era, int32_t year, int32_t month, int32_t day, uint8_t, int32_t millis,
                      UErrorCode &status) const override
    {
        if (U_FAILURE(status))
            return 0;
        const int32_t signedYear = era == icu::GregorianCalendar::BC ? 1 - year : year;
        const double days = double(DaysFromCivil(signedYear, month + 1, day));
        int32_t raw = 0, dst = 0;
        getOffset(days * 86400000.0 + millis, true, raw, dst, status);
        return raw + dst;
    }
    int32_t getOffset(uint8_t era, int32_t year, int32_t month, int32_t day, uint8_t dayOfWeek, int32_t millis,
                      int32_t, UErrorCode &status) const override
    {
        return getOffset(era, year, month, day, dayOfWeek, millis, status);
    }
    void setRawOffset(int32_t) override {}
    int32_t getRawOffset() const override
    {
        int32_t raw = 0, dst = 0;
        UErrorCode status = U_ZERO_ERROR;
        getOffset(double(time(nullptr)) * 1000.0, false, raw, dst, status);
        return raw;
    }
    UBool useDaylightTime() const override
    {
        const double now = double(time(nullptr));
        return offsetAt(now, nullptr) != offsetAt(now + 182 * 86400.0, nullptr);
    }
    UBool inDaylightTime(UDate date, UErrorCode &status) const override
    {
        bool summer = false;
        if (U_SUCCESS(status))
            offsetAt(std::floor(date / 1000.0), &summer);
        return summer;
    }
    UBool hasSameRules(const icu::TimeZone &other) const override
    {
        return dynamic_cast<const CLibraryZone *>(&other) != nullptr;  // one TZ per process
    }
    UClassID getDynamicClassID() const override { return getStaticClassID(); }
    static UClassID getStaticClassID()
    {
        static char id = 0;
        return &id;
    }

private:
    // Seconds east of GMT at a time in seconds since 1970; 0 where localtime_r cannot tell.
    static long offsetAt(double seconds, bool *summer)
    {
        struct tm local = {};
        const auto t = static_cast<time_t>(seconds);
        if (!std::isfinite(seconds) || std::fabs(seconds) > 6.7e16 || !localtime_r(&t, &local)) {
            if (summer)
                *summer = false;
            return 0;
        }
        if (summer)
            *summer = local.tm_isdst > 0;
        return local.tm_gmtoff;
    }
};

TimeZone *createNamed(const std::string &name)
{
    std::unique_ptr<icu::TimeZone> zone = icuZoneForName(name);
    if (!zone)
        return nullptr;
    return new TimeZone(name, std::move(zone));
}

// A zone name taken from a path into the zone database: what follows "zoneinfo/", without the
// "posix/" or "right/" variants' folder. Empty when the path is not inside the database.
std::string nameFromZoneinfoPath(const std::string &path)
{
    static const std::string marker = "zoneinfo/";
    size_t at = path.rfind(marker);
    if (at == std::string::npos)
        return {};
    std::string name = path.substr(at + marker.size());
    for (const char *variant : {"posix/", "right/"}) {
        if (name.rfind(variant, 0) == 0)
            name.erase(0, std::char_traits<char>::length(variant));
    }
    return name;
}

// The system zone's name: TZ, else the /etc/localtime link, else /etc/timezone, else "UTC". Only
// a name: the C library reads the zone itself.
std::string systemZoneName()
{
    const ZoneState &s = state();
    if (const char *tz = getenv("TZ")) {
        std::string name = tz;
        if (!name.empty() && name[0] == ':')
            name.erase(0, 1);
        if (name.empty())
            return "UTC";  // POSIX: an empty TZ is Coordinated Universal Time
        if (name[0] == '/') {
            std::string fromPath = nameFromZoneinfoPath(name);
            char target[4096];
            ssize_t n = fromPath.empty() ? readlink(name.c_str(), target, sizeof target - 1) : -1;
            if (n > 0)  // such as /etc/localtime
                fromPath = nameFromZoneinfoPath(std::string(target, static_cast<size_t>(n)));
            return fromPath.empty() ? name : fromPath;
        }
        return name;
    }
    char target[4096];
    ssize_t n = readlink(s.localtimeLink.c_str(), target, sizeof target - 1);
    if (n > 0) {
        std::string name = nameFromZoneinfoPath(std::string(target, static_cast<size_t>(n)));
        if (!name.empty())
            return name;
    }
    std::ifstream file(s.timezoneFile);
    std::string line;
    if (file && std::getline(file, line)) {
        const char *blanks = " \t\r\n";
        size_t first = line.find_first_not_of(blanks);
        if (first != std::string::npos)
            return line.substr(first, line.find_last_not_of(blanks) - first + 1);
    }
    return "UTC";
}

}  // namespace

TimeZone::~TimeZone()
{
    if (nameString)
        CFRelease(nameString);
}

bool TimeZone::equals(const Object &other) const
{
    return name == static_cast<const TimeZone &>(other).name;
}

CFHashCode TimeZone::hash() const
{
    return std::hash<std::string>{}(name);
}

std::u16string TimeZone::description() const
{
    return fromUTF8(name);
}

double SecondsFromGMT(const TimeZone *zone, CFAbsoluteTime at)
{
    if (!zone)
        return 0;
    if (!std::isfinite(at))
        return zone->icuZone->getRawOffset() / 1000.0;
    int32_t raw = 0, dst = 0;
    UErrorCode status = U_ZERO_ERROR;
    zone->icuZone->getOffset((at + kCFAbsoluteTimeIntervalSince1970) * 1000.0, false, raw, dst, status);
    if (U_FAILURE(status))
        return zone->icuZone->getRawOffset() / 1000.0;
    return (raw + dst) / 1000.0;
}

std::unique_ptr<icu::TimeZone> CreateDefaultICUZone()
{
    CFTimeZoneRef ref = CFTimeZoneCopyDefault();
    TimeZone *zone = as<TimeZone>(ref, kTypeTimeZone);
    std::unique_ptr<icu::TimeZone> result(zone ? zone->icuZone->clone() : icu::TimeZone::getGMT()->clone());
    if (ref)
        CFRelease(ref);
    return result;
}

void SetSystemTimeZoneFiles(const char *localtimeLink, const char *timezoneFile)
{
    ZoneState &s = state();
    s.localtimeLink = localtimeLink ? localtimeLink : "/etc/localtime";
    s.timezoneFile = timezoneFile ? timezoneFile : "/etc/timezone";
    CFTimeZoneResetSystem();
}

}  // namespace hx::cf

void hx::test::SetNoSystemTimeZone(bool none)
{
    hx::cf::state().noSystemZone = none;
}

using namespace hx::cf;

// The type ID every time zone carries.
CFTypeID CFTimeZoneGetTypeID(void)
{
    return kTypeTimeZone;
}

// The system's zone, the C library's (TZ, else /etc/localtime; a TZ it cannot read is UTC to it
// and so here), read once and kept until CFTimeZoneResetSystem. The caller releases the result.
CFTimeZoneRef CFTimeZoneCopySystem(void)
{
    ZoneState &s = state();
    if (s.noSystemZone)
        return nullptr;
    if (!s.systemRead) {
        tzset();
        const std::string name = systemZoneName();
        s.systemZone = toRef(new TimeZone(name, std::make_unique<CLibraryZone>(name)));
        s.systemRead = true;
    }
    return s.systemZone ? static_cast<CFTimeZoneRef>(CFRetain(s.systemZone)) : nullptr;
}

// The zone set with CFTimeZoneSetDefault, else the system's; NULL when there is neither.
// The caller releases the result.
CFTimeZoneRef CFTimeZoneCopyDefault(void)
{
    ZoneState &s = state();
    if (s.defaultZone)
        return static_cast<CFTimeZoneRef>(CFRetain(s.defaultZone));
    return CFTimeZoneCopySystem();
}

// Makes tz the default zone (retained); NULL goes back to the system's. Anything that is not
// a time zone leaves the default as it was.
void CFTimeZoneSetDefault(CFTimeZoneRef tz)
{
    ZoneState &s = state();
    if (tz && !as<TimeZone>(tz, kTypeTimeZone))
        return;
    if (tz)
        CFRetain(tz);
    if (s.defaultZone)
        CFRelease(s.defaultZone);
    s.defaultZone = tz;
}

// Forgets the cached system zone, so that the next use reads the system's setting (TZ) again.
void CFTimeZoneResetSystem(void)
{
    ZoneState &s = state();
    if (s.systemZone)
        CFRelease(s.systemZone);
    s.systemZone = nullptr;
    s.systemRead = false;
}

// A new zone for a zone-database name or a "GMT+hh:mm" form, or NULL when the name names
// no zone. Abbreviations are not looked up: tryAbbrev is accepted and ignored.
CFTimeZoneRef CFTimeZoneCreateWithName(CFAllocatorRef, CFStringRef name, Boolean)
{
    if (!checked(name, kTypeString))
        return nullptr;
    return toRef(createNamed(toUTF8(name)));
}

// A new zone a fixed number of seconds from GMT (rounded to whole seconds, at most 18 hours
// either way), named "GMT" or "GMT+hhmm" ("GMT+hhmmss" when seconds remain). NULL outside that range.
CFTimeZoneRef CFTimeZoneCreateWithTimeIntervalFromGMT(CFAllocatorRef, CFTimeInterval ti)
{
    if (!std::isfinite(ti) || std::fabs(ti) > 18 * 3600.0)
        return nullptr;
    long seconds = std::lround(ti);
    std::string name = "GMT";
    if (seconds != 0) {
        long magnitude = std::labs(seconds);
        char text[32];
        if (magnitude % 60 == 0)
            snprintf(text, sizeof text, "%c%02ld%02ld", seconds < 0 ? '-' : '+', magnitude / 3600, magnitude / 60 % 60);
        else
            snprintf(text, sizeof text, "%c%02ld%02ld%02ld", seconds < 0 ? '-' : '+', magnitude / 3600,
                     magnitude / 60 % 60, magnitude % 60);
        name += text;
    }
    auto zone = std::make_unique<icu::SimpleTimeZone>(static_cast<int32_t>(seconds * 1000),
                                                      icu::UnicodeString::fromUTF8(name));
    return toRef(new TimeZone(name, std::move(zone)));
}

// The zone's name, owned by the zone; NULL for anything that is not a zone.
CFStringRef CFTimeZoneGetName(CFTimeZoneRef tz)
{
    TimeZone *zone = as<TimeZone>(tz, kTypeTimeZone);
    if (!zone)
        return nullptr;
    if (!zone->nameString)
        zone->nameString = createStringFromUTF8(zone->name);
    return zone->nameString;
}

// Seconds east of GMT in effect in the zone at the given time, daylight saving included;
// 0 for anything that is not a zone.
CFTimeInterval CFTimeZoneGetSecondsFromGMT(CFTimeZoneRef tz, CFAbsoluteTime at)
{
    return SecondsFromGMT(as<TimeZone>(tz, kTypeTimeZone), at);
}
