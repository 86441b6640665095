/* Immutable byte buffers. */
#ifndef HORLIX_CFDATA_H
#define HORLIX_CFDATA_H

#include <CoreFoundation/CFBase.h>

/* Bytes go in once at creation and are then read through a length and a pointer valid only while
   the object lives. */
HX_EXTERN_C_BEGIN

typedef const struct __CFData *CFDataRef;

HX_EXPORT CFTypeID CFDataGetTypeID(void);
HX_EXPORT CFDataRef CFDataCreate(CFAllocatorRef allocator, const UInt8 *bytes, CFIndex length);
HX_EXPORT CFIndex CFDataGetLength(CFDataRef theData);
HX_EXPORT const UInt8 *CFDataGetBytePtr(CFDataRef theData);

HX_EXTERN_C_END

#endif
