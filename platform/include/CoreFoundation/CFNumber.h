/* Numbers and the two boolean constants. */
#ifndef HORLIX_CFNUMBER_H
#define HORLIX_CFNUMBER_H

#include <CoreFoundation/CFBase.h>

/* Numbers are created from and read back into C variables through an untyped pointer, with a type
   code telling how to treat the memory; booleans are two shared constants with a type ID of their
   own. */
HX_EXTERN_C_BEGIN

typedef const struct __CFBoolean *CFBooleanRef;
HX_EXPORT extern const CFBooleanRef kCFBooleanTrue;
HX_EXPORT extern const CFBooleanRef kCFBooleanFalse;
HX_EXPORT CFTypeID CFBooleanGetTypeID(void);
HX_EXPORT Boolean CFBooleanGetValue(CFBooleanRef boolean);

typedef const struct __CFNumber *CFNumberRef;
typedef enum {
    kCFNumberSInt8Type = 1,
    kCFNumberSInt16Type = 2,
    kCFNumberSInt32Type = 3,
    kCFNumberSInt64Type = 4,
    kCFNumberFloat32Type = 5,
    kCFNumberFloat64Type = 6,
    /* From here the codes name C types, whose width follows the platform: a long takes 8 bytes on
       64-bit Linux and 4 on 32-bit. */
    kCFNumberCharType = 7,
    kCFNumberShortType = 8,
    kCFNumberIntType = 9,
    kCFNumberLongType = 10,
    kCFNumberLongLongType = 11,
    kCFNumberFloatType = 12,
    kCFNumberDoubleType = 13,
    kCFNumberCFIndexType = 14
} CFNumberType;

HX_EXPORT CFTypeID CFNumberGetTypeID(void);
/* valuePtr must point to a variable of exactly theType; kCFNumberSInt64Type with a 4-byte int
   would read 4 bytes too many. */
HX_EXPORT CFNumberRef CFNumberCreate(CFAllocatorRef allocator, CFNumberType theType, const void *valuePtr);
HX_EXPORT Boolean CFNumberIsFloatType(CFNumberRef number);
/* True when the value fits the asked type exactly. */
HX_EXPORT Boolean CFNumberGetValue(CFNumberRef number, CFNumberType theType, void *valuePtr);

HX_EXTERN_C_END

#endif
