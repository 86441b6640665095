/* The user's locale, from the environment (LC_ALL, LC_TIME, LANG). */
#ifndef HORLIX_CFLOCALE_H
#define HORLIX_CFLOCALE_H

#include <CoreFoundation/CFBase.h>

HX_EXTERN_C_BEGIN

typedef const struct __CFLocale *CFLocaleRef;

HX_EXPORT CFTypeID CFLocaleGetTypeID(void);
HX_EXPORT CFLocaleRef CFLocaleCopyCurrent(void);
HX_EXPORT CFLocaleRef CFLocaleCreate(CFAllocatorRef allocator, CFStringRef localeIdentifier);
HX_EXPORT CFStringRef CFLocaleGetIdentifier(CFLocaleRef locale);

HX_EXTERN_C_END

#endif
