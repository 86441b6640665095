/* 128-bit identifiers; constant UUIDs are unique per value and never freed. */
#ifndef HORLIX_CFUUID_H
#define HORLIX_CFUUID_H

#include <CoreFoundation/CFBase.h>

/* Declares an opaque 128-bit identifier that is made from sixteen separate bytes, from a
   CFUUIDBytes struct or from text, and can be turned back into bytes or text. By CoreFoundation's
   naming rule, the caller owns what a Create function returns and releases it with CFRelease. */
HX_EXTERN_C_BEGIN

typedef const struct __CFUUID *CFUUIDRef;

/* Sixteen one-byte members leave no padding, so the struct is exactly 16 bytes with byte0 first in
   memory, whatever the machine's byte order. */
typedef struct {
    UInt8 byte0, byte1, byte2, byte3, byte4, byte5, byte6, byte7;
    UInt8 byte8, byte9, byte10, byte11, byte12, byte13, byte14, byte15;
} CFUUIDBytes;

HX_EXPORT CFTypeID CFUUIDGetTypeID(void);
/* The caller does not own the result and must not release it. */
HX_EXPORT CFUUIDRef CFUUIDGetConstantUUIDWithBytes(CFAllocatorRef alloc, UInt8 byte0, UInt8 byte1, UInt8 byte2,
                                                   UInt8 byte3, UInt8 byte4, UInt8 byte5, UInt8 byte6, UInt8 byte7,
                                                   UInt8 byte8, UInt8 byte9, UInt8 byte10, UInt8 byte11,
                                                   UInt8 byte12, UInt8 byte13, UInt8 byte14, UInt8 byte15);
HX_EXPORT CFUUIDRef CFUUIDCreateWithBytes(CFAllocatorRef alloc, UInt8 byte0, UInt8 byte1, UInt8 byte2, UInt8 byte3,
                                          UInt8 byte4, UInt8 byte5, UInt8 byte6, UInt8 byte7, UInt8 byte8,
                                          UInt8 byte9, UInt8 byte10, UInt8 byte11, UInt8 byte12, UInt8 byte13,
                                          UInt8 byte14, UInt8 byte15);
HX_EXPORT CFUUIDRef CFUUIDCreateFromUUIDBytes(CFAllocatorRef alloc, CFUUIDBytes bytes);
/* Parses "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX"; NULL when malformed. */
HX_EXPORT CFUUIDRef CFUUIDCreateFromString(CFAllocatorRef alloc, CFStringRef uuidStr);
HX_EXPORT CFStringRef CFUUIDCreateString(CFAllocatorRef alloc, CFUUIDRef uuid);
HX_EXPORT CFUUIDBytes CFUUIDGetUUIDBytes(CFUUIDRef uuid);

HX_EXTERN_C_END

#endif
