// Retain counting, equality, hashing and descriptions for every CF object; the null object
// and the allocators.
#include "CFObjects.h"

#include <climits>

using namespace hx::cf;

// Constants are objects of static storage with immortal set, so that CFRetain and CFRelease
// leave them alone and a stray release can never free them.
struct __CFNull final : Object {
    constexpr __CFNull() : Object(kTypeNull) { immortal = true; }
    std::u16string description() const override { return u"<null>"; }
};

struct __CFAllocator final : Object {
    constexpr __CFAllocator() : Object(kTypeAllocator) { immortal = true; }
    std::u16string description() const override { return u"<CFAllocator>"; }
};

static constinit __CFNull nullObject;
static constinit __CFAllocator defaultAllocator;
static constinit __CFAllocator systemAllocator;

const CFNullRef kCFNull = &nullObject;
const CFAllocatorRef kCFAllocatorDefault = &defaultAllocator;
const CFAllocatorRef kCFAllocatorSystemDefault = &systemAllocator;

// The retain count an immortal object reports; it never changes.
static constexpr CFIndex kImmortalCount = LONG_MAX;

// Retains a live object and returns it; NULL and stale references come back unchanged.
CFTypeRef CFRetain(CFTypeRef cf)
{
    Object *object = checkedAny(cf);
    if (object && !object->immortal)
        ++object->retainCount;
    else if (cf && !object)
        diagnostic("CFRetain of an object that is not live");
    return cf;
}

// Drops one reference and frees the object with the last. NULL is ignored silently; a stale
// reference gives a console line instead of a second free.
void CFRelease(CFTypeRef cf)
{
    if (!cf)
        return;
    Object *object = checkedAny(cf);
    if (!object) {
        diagnostic("CFRelease of an object that is not live");
        return;
    }
    if (object->immortal)
        return;
    if (--object->retainCount == 0)
        delete object;
}

// The object's retain count; 0 for NULL or a stale reference.
CFIndex CFGetRetainCount(CFTypeRef cf)
{
    Object *object = checkedAny(cf);
    if (!object)
        return 0;
    return object->immortal ? kImmortalCount : object->retainCount;
}

// The object's type ID; 0 for NULL or a stale reference.
CFTypeID CFGetTypeID(CFTypeRef cf)
{
    Object *object = checkedAny(cf);
    return object ? object->typeID : 0;
}

// True for the same object or for two live objects of one type with equal values.
Boolean CFEqual(CFTypeRef cf1, CFTypeRef cf2)
{
    if (cf1 == cf2)
        return cf1 != nullptr;
    Object *a = checkedAny(cf1);
    Object *b = checkedAny(cf2);
    if (!a || !b || a->typeID != b->typeID)
        return false;
    return a->equals(*b);
}

// A hash that agrees with CFEqual; 0 for NULL.
CFHashCode CFHash(CFTypeRef cf)
{
    Object *object = checkedAny(cf);
    return object ? object->hash() : 0;
}

// A new string describing the object; NULL for NULL. The caller releases it.
CFStringRef CFCopyDescription(CFTypeRef cf)
{
    Object *object = checkedAny(cf);
    return object ? createString(object->description()) : nullptr;
}

CFTypeID CFNullGetTypeID(void) { return kTypeNull; }
