/* Date formatting in a locale's styles, in the default time zone. */
#ifndef HORLIX_CFDATEFORMATTER_H
#define HORLIX_CFDATEFORMATTER_H

#include <CoreFoundation/CFDate.h>
#include <CoreFoundation/CFLocale.h>

/* A formatter is built from a locale and two separate styles, one for the date and one for the
   time, and can then turn many absolute times into strings. */
HX_EXTERN_C_BEGIN

typedef struct __CFDateFormatter *CFDateFormatterRef;

typedef enum {
    /* Leaves that half out, so this as timeStyle gives the date alone. */
    kCFDateFormatterNoStyle = 0,
    kCFDateFormatterShortStyle = 1,
    kCFDateFormatterMediumStyle = 2,
    kCFDateFormatterLongStyle = 3,
    kCFDateFormatterFullStyle = 4
} CFDateFormatterStyle;

HX_EXPORT CFTypeID CFDateFormatterGetTypeID(void);
HX_EXPORT CFDateFormatterRef CFDateFormatterCreate(CFAllocatorRef allocator, CFLocaleRef locale,
                                                   CFDateFormatterStyle dateStyle, CFDateFormatterStyle timeStyle);
/* The caller releases the string. An at of 0.0 is midnight GMT on 2001-01-01, so a zone west of
   Greenwich shows 31 December 2000. */
HX_EXPORT CFStringRef CFDateFormatterCreateStringWithAbsoluteTime(CFAllocatorRef allocator,
                                                                  CFDateFormatterRef formatter, CFAbsoluteTime at);

HX_EXTERN_C_END

#endif
