// Ordered collections; with kCFTypeArrayCallBacks they own a reference to each element,
// without callbacks they hold plain pointers.
#include "CFObjects.h"

#include <cstdio>

using namespace hx::cf;

static const void *retainValue(CFAllocatorRef, const void *value) { return CFRetain(value); }
static void releaseValue(CFAllocatorRef, const void *value) { CFRelease(value); }
static Boolean equalValues(const void *a, const void *b) { return CFEqual(a, b); }

const CFArrayCallBacks kCFTypeArrayCallBacks = {0, retainValue, releaseValue, CFCopyDescription, equalValues};

Array::Array(const CFArrayCallBacks *cb, bool mut) : Object(kTypeArray), isMutable(mut)
{
    if (cb)
        callBacks = *cb;
}

Array::~Array()
{
    if (callBacks.release)
        for (const void *v : values)
            callBacks.release(kCFAllocatorDefault, v);
}

bool Array::equals(const Object &other) const
{
    auto &o = static_cast<const Array &>(other);
    if (values.size() != o.values.size())
        return false;
    for (size_t i = 0; i < values.size(); ++i) {
        bool same = callBacks.equal ? callBacks.equal(values[i], o.values[i]) : values[i] == o.values[i];
        if (!same)
            return false;
    }
    return true;
}

std::u16string Array::description() const
{
    std::u16string out = u"(\n";
    for (size_t i = 0; i < values.size(); ++i) {
        std::u16string item;
        if (callBacks.copyDescription) {
            CFStringRef d = callBacks.copyDescription(values[i]);
            item = units(d);
            CFRelease(d);
        } else {
            char buf[32];
            std::snprintf(buf, sizeof buf, "%p", values[i]);
            item = fromUTF8(buf);
        }
        out += indentLines(item);
        out += i + 1 < values.size() ? u",\n" : u"\n";
    }
    return out + u")";
}

void Array::append(const void *value)
{
    values.push_back(callBacks.retain ? callBacks.retain(kCFAllocatorDefault, value) : value);
}

void Array::removeAt(size_t index)
{
    const void *v = values[index];
    values.erase(values.begin() + long(index));
    if (callBacks.release)
        callBacks.release(kCFAllocatorDefault, v);
}

static Array *arrayOf(CFArrayRef a) { return as<Array>(a, kTypeArray); }

CFTypeID CFArrayGetTypeID(void) { return kTypeArray; }

// A new immutable array of the values (retained through the callbacks); the caller releases it.
CFArrayRef CFArrayCreate(CFAllocatorRef, const void **values, CFIndex numValues, const CFArrayCallBacks *callBacks)
{
    if (numValues < 0 || (!values && numValues > 0))
        return nullptr;
    auto a = new Array(callBacks, false);
    for (CFIndex i = 0; i < numValues; ++i)
        a->append(values[i]);
    return reinterpret_cast<CFArrayRef>(static_cast<Object *>(a));
}

// A new empty mutable array; capacity is only a hint. The caller releases it.
CFMutableArrayRef CFArrayCreateMutable(CFAllocatorRef, CFIndex, const CFArrayCallBacks *callBacks)
{
    return reinterpret_cast<CFMutableArrayRef>(static_cast<Object *>(new Array(callBacks, true)));
}

// The number of values; 0 for NULL.
CFIndex CFArrayGetCount(CFArrayRef theArray)
{
    Array *a = arrayOf(theArray);
    return a ? CFIndex(a->values.size()) : 0;
}

// The value at idx, not retained for the caller; NULL when idx is out of range.
const void *CFArrayGetValueAtIndex(CFArrayRef theArray, CFIndex idx)
{
    Array *a = arrayOf(theArray);
    if (!a || idx < 0 || size_t(idx) >= a->values.size())
        return nullptr;
    // Arrays are mostly read in order: the next value's object is fetched into the cache ahead
    // (a hint, which never faults).
    if (size_t(idx) + 1 < a->values.size()) {
        const char *next = static_cast<const char *>(a->values[size_t(idx) + 1]);
        __builtin_prefetch(next);
        __builtin_prefetch(next + 64);
    }
    return a->values[size_t(idx)];
}

// Appends to a mutable array; an immutable array is left as it is, with a console line.
void CFArrayAppendValue(CFMutableArrayRef theArray, const void *value)
{
    Array *a = arrayOf(theArray);
    if (!a)
        return;
    if (!a->isMutable) {
        diagnostic("CFArrayAppendValue on an immutable array");
        return;
    }
    a->append(value);
}

// Removes (and releases through the callbacks) the value at idx; out of range does nothing.
void CFArrayRemoveValueAtIndex(CFMutableArrayRef theArray, CFIndex idx)
{
    Array *a = arrayOf(theArray);
    if (!a || !a->isMutable || idx < 0 || size_t(idx) >= a->values.size())
        return;
    a->removeAt(size_t(idx));
}

// Removes every value, last first.
void CFArrayRemoveAllValues(CFMutableArrayRef theArray)
{
    Array *a = arrayOf(theArray);
    if (!a || !a->isMutable)
        return;
    while (!a->values.empty())
        a->removeAt(a->values.size() - 1);
}
