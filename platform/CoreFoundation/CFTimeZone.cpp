// CFTimeZone on ICU's zone data: named zones, fixed offsets, the system's and the default zone.
#include "CFTimeInternal.h"

#include <unicode/simpletz.h>

#include <unistd.h>

#include <cmath>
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

// The system zone's name: TZ, else the /etc/localtime link, else /etc/timezone, else "UTC".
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

using namespace hx::cf;

// The type ID every time zone carries.
CFTypeID CFTimeZoneGetTypeID(void)
{
    return kTypeTimeZone;
}

// The system's zone, read once and kept until CFTimeZoneResetSystem; NULL when the system's
// setting names no zone. The caller releases the result.
CFTimeZoneRef CFTimeZoneCopySystem(void)
{
    ZoneState &s = state();
    if (!s.systemRead) {
        s.systemZone = toRef(createNamed(systemZoneName()));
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

// Forgets the cached system zone, so that the next use reads the system's setting again.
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
