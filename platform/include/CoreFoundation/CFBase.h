/* The object model: every CF object carries a type and a retain count. */
#ifndef HORLIX_CFBASE_H
#define HORLIX_CFBASE_H

#include <MacTypes.h>

HX_EXTERN_C_BEGIN

typedef const void *CFTypeRef;
typedef long CFIndex;
typedef unsigned long CFTypeID;
typedef unsigned long CFHashCode;
typedef unsigned long CFOptionFlags;

typedef struct {
    CFIndex location;
    CFIndex length;
} CFRange;

static inline CFRange CFRangeMake(CFIndex location, CFIndex length)
{
    CFRange r = {location, length};
    return r;
}

enum { kCFNotFound = -1 };

typedef enum { kCFCompareLessThan = -1, kCFCompareEqualTo = 0, kCFCompareGreaterThan = 1 } CFComparisonResult;

typedef const struct __CFAllocator *CFAllocatorRef;
typedef const struct __CFString *CFStringRef;
typedef struct __CFString *CFMutableStringRef;
typedef CFTypeRef CFPropertyListRef;

/* Allocators are accepted for signature compatibility; every object comes from the heap. */
HX_EXPORT extern const CFAllocatorRef kCFAllocatorDefault;
HX_EXPORT extern const CFAllocatorRef kCFAllocatorSystemDefault;

HX_EXPORT CFTypeRef CFRetain(CFTypeRef cf);
HX_EXPORT void CFRelease(CFTypeRef cf);
HX_EXPORT CFIndex CFGetRetainCount(CFTypeRef cf);
HX_EXPORT CFTypeID CFGetTypeID(CFTypeRef cf);
HX_EXPORT Boolean CFEqual(CFTypeRef cf1, CFTypeRef cf2);
HX_EXPORT CFHashCode CFHash(CFTypeRef cf);
/* A new string describing the object, for diagnostics and %@. */
HX_EXPORT CFStringRef CFCopyDescription(CFTypeRef cf);

typedef const struct __CFNull *CFNullRef;
HX_EXPORT extern const CFNullRef kCFNull;
HX_EXPORT CFTypeID CFNullGetTypeID(void);

HX_EXTERN_C_END

#endif
