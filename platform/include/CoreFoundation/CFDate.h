/* Absolute time, dates, time zones and the Gregorian calendar. */
#ifndef HORLIX_CFDATE_H
#define HORLIX_CFDATE_H

#include <CoreFoundation/CFBase.h>

HX_EXTERN_C_BEGIN

/* Seconds relative to 2001-01-01 00:00:00 GMT. */
typedef double CFTimeInterval;
typedef CFTimeInterval CFAbsoluteTime;

#define kCFAbsoluteTimeIntervalSince1970 978307200.0
#define kCFAbsoluteTimeIntervalSince1904 3061152000.0

HX_EXPORT CFAbsoluteTime CFAbsoluteTimeGetCurrent(void);

typedef const struct __CFDate *CFDateRef;
HX_EXPORT CFTypeID CFDateGetTypeID(void);
HX_EXPORT CFDateRef CFDateCreate(CFAllocatorRef allocator, CFAbsoluteTime at);
HX_EXPORT CFAbsoluteTime CFDateGetAbsoluteTime(CFDateRef theDate);

typedef const struct __CFTimeZone *CFTimeZoneRef;
HX_EXPORT CFTypeID CFTimeZoneGetTypeID(void);
/* The zone set with CFTimeZoneSetDefault, else the system's (TZ, else /etc/localtime); NULL when neither names a zone. */
HX_EXPORT CFTimeZoneRef CFTimeZoneCopyDefault(void);
HX_EXPORT CFTimeZoneRef CFTimeZoneCopySystem(void);
/* NULL clears the default, so that the system's zone is used again. */
HX_EXPORT void CFTimeZoneSetDefault(CFTimeZoneRef tz);
HX_EXPORT void CFTimeZoneResetSystem(void);
/* NULL for a name that names no zone. */
HX_EXPORT CFTimeZoneRef CFTimeZoneCreateWithName(CFAllocatorRef allocator, CFStringRef name, Boolean tryAbbrev);
HX_EXPORT CFTimeZoneRef CFTimeZoneCreateWithTimeIntervalFromGMT(CFAllocatorRef allocator, CFTimeInterval ti);
HX_EXPORT CFStringRef CFTimeZoneGetName(CFTimeZoneRef tz);
HX_EXPORT CFTimeInterval CFTimeZoneGetSecondsFromGMT(CFTimeZoneRef tz, CFAbsoluteTime at);

typedef struct {
    SInt32 year;
    SInt8 month;
    SInt8 day;
    SInt8 hour;
    SInt8 minute;
    double second;
} CFGregorianDate;

HX_EXPORT CFGregorianDate CFAbsoluteTimeGetGregorianDate(CFAbsoluteTime at, CFTimeZoneRef tz);
HX_EXPORT CFAbsoluteTime CFGregorianDateGetAbsoluteTime(CFGregorianDate gdate, CFTimeZoneRef tz);

HX_EXTERN_C_END

#endif
