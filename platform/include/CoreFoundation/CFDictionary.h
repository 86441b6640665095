/* Key-value collections, as property lists and bundles hand them out. */
#ifndef HORLIX_CFDICTIONARY_H
#define HORLIX_CFDICTIONARY_H

#include <CoreFoundation/CFBase.h>

/* A dictionary is created empty with one callback table for keys and one for values, then filled,
   read and emptied by key. The reading calls take the const reference, which a mutable one
   converts to. Property lists and bundle information are read through the same calls. */
HX_EXTERN_C_BEGIN

typedef const struct __CFDictionary *CFDictionaryRef;
typedef struct __CFDictionary *CFMutableDictionaryRef;

HX_EXPORT CFTypeID CFDictionaryGetTypeID(void);
/* equal and hash must agree: two keys that compare equal need the same hash, or a lookup can miss
   an entry that is present. */
typedef struct {
    CFIndex version;
    const void *(*retain)(CFAllocatorRef allocator, const void *value);
    void (*release)(CFAllocatorRef allocator, const void *value);
    CFStringRef (*copyDescription)(const void *value);
    Boolean (*equal)(const void *value1, const void *value2);
    CFHashCode (*hash)(const void *value);
} CFDictionaryKeyCallBacks;

/* The same as the key table but without a hash, since values are never looked up by content. */
typedef struct {
    CFIndex version;
    const void *(*retain)(CFAllocatorRef allocator, const void *value);
    void (*release)(CFAllocatorRef allocator, const void *value);
    CFStringRef (*copyDescription)(const void *value);
    Boolean (*equal)(const void *value1, const void *value2);
} CFDictionaryValueCallBacks;

/* CF objects as keys and values: retained, keys compared with CFEqual. The only kind supported. */
HX_EXPORT extern const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks;
HX_EXPORT extern const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks;

HX_EXPORT CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef allocator, CFIndex capacity,
                                                           const CFDictionaryKeyCallBacks *keyCallBacks,
                                                           const CFDictionaryValueCallBacks *valueCallBacks);
/* Call this first to size the arrays given to CFDictionaryGetKeysAndValues, which takes no length
   for them. */
HX_EXPORT CFIndex CFDictionaryGetCount(CFDictionaryRef theDict);
/* NULL when the key is absent. The value stays owned by the dictionary, so retain it to keep it
   past a removal or the dictionary's release. */
HX_EXPORT const void *CFDictionaryGetValue(CFDictionaryRef theDict, const void *key);
HX_EXPORT Boolean CFDictionaryGetValueIfPresent(CFDictionaryRef theDict, const void *key, const void **value);
/* Adds the key or replaces its value: setting one key twice leaves one entry holding the second
   value. The dictionary takes its own reference, so the caller still releases its own. */
HX_EXPORT void CFDictionarySetValue(CFMutableDictionaryRef theDict, const void *key, const void *value);
HX_EXPORT void CFDictionaryRemoveValue(CFMutableDictionaryRef theDict, const void *key);
/* Fills the arrays (either may be NULL) in insertion order. */
HX_EXPORT void CFDictionaryGetKeysAndValues(CFDictionaryRef theDict, const void **keys, const void **values);

HX_EXTERN_C_END

#endif
