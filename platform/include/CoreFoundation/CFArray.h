/* Ordered collections of CF objects or plain pointers. */
#ifndef HORLIX_CFARRAY_H
#define HORLIX_CFARRAY_H

#include <CoreFoundation/CFBase.h>

/* An array is created with a table of callbacks that decides how its values are held and compared,
   so the same calls serve CF objects and plain pointers. Mutable arrays are then filled and
   emptied by index, and both kinds are read through the same functions. */
HX_EXTERN_C_BEGIN

typedef const void *(*CFArrayRetainCallBack)(CFAllocatorRef allocator, const void *value);
typedef void (*CFArrayReleaseCallBack)(CFAllocatorRef allocator, const void *value);
typedef CFStringRef (*CFArrayCopyDescriptionCallBack)(const void *value);
typedef Boolean (*CFArrayEqualCallBack)(const void *value1, const void *value2);

/* With retain and release NULL the array does not own its values, and the caller must keep them
   alive while they are in it. */
typedef struct {
    CFIndex version;
    CFArrayRetainCallBack retain;
    CFArrayReleaseCallBack release;
    CFArrayCopyDescriptionCallBack copyDescription;
    CFArrayEqualCallBack equal;
} CFArrayCallBacks;

/* Retains on insertion, releases on removal, compares with CFEqual. */
HX_EXPORT extern const CFArrayCallBacks kCFTypeArrayCallBacks;

/* Both names point to the same struct, so a mutable array passes to the reading functions without
   a cast. */
typedef const struct __CFArray *CFArrayRef;
typedef struct __CFArray *CFMutableArrayRef;

HX_EXPORT CFTypeID CFArrayGetTypeID(void);
HX_EXPORT CFArrayRef CFArrayCreate(CFAllocatorRef allocator, const void **values, CFIndex numValues,
                                   const CFArrayCallBacks *callBacks);
HX_EXPORT CFMutableArrayRef CFArrayCreateMutable(CFAllocatorRef allocator, CFIndex capacity,
                                                 const CFArrayCallBacks *callBacks);
HX_EXPORT CFIndex CFArrayGetCount(CFArrayRef theArray);
/* The value is not retained for the caller; retain it before removing it from the array if it is
   still needed. */
HX_EXPORT const void *CFArrayGetValueAtIndex(CFArrayRef theArray, CFIndex idx);
HX_EXPORT void CFArrayAppendValue(CFMutableArrayRef theArray, const void *value);
/* Later values move down by one: removing index 1 of a, b, c puts c at 1. A loop that removes
   should run from the last index down. */
HX_EXPORT void CFArrayRemoveValueAtIndex(CFMutableArrayRef theArray, CFIndex idx);
HX_EXPORT void CFArrayRemoveAllValues(CFMutableArrayRef theArray);

HX_EXTERN_C_END

#endif
