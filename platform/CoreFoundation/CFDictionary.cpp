// Key-value collections that keep their entries in insertion order, as property lists and
// preferences files show them to a person.
#include "CFObjects.h"

using namespace hx::cf;

static const void *retainValue(CFAllocatorRef, const void *value) { return CFRetain(value); }
static void releaseValue(CFAllocatorRef, const void *value) { CFRelease(value); }
static Boolean equalValues(const void *a, const void *b) { return CFEqual(a, b); }

const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks = {0, retainValue, releaseValue, CFCopyDescription,
                                                                equalValues, CFHash};
const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks = {0, retainValue, releaseValue, CFCopyDescription,
                                                                    equalValues};

namespace {

struct Dictionary final : Object {
    Dictionary(const CFDictionaryKeyCallBacks *k, const CFDictionaryValueCallBacks *v) : Object(kTypeDictionary)
    {
        if (k)
            keyCB = *k;
        if (v)
            valueCB = *v;
    }
    ~Dictionary() override
    {
        for (auto &e : entries)
            releaseEntry(e);
    }
    struct Entry {
        const void *key;
        const void *value;
        CFHashCode hash;
    };

    CFHashCode hashKey(const void *key) const
    {
        return keyCB.hash ? keyCB.hash(key) : reinterpret_cast<CFHashCode>(key);
    }
    long find(const void *key) const
    {
        CFHashCode h = hashKey(key);
        for (size_t i = 0; i < entries.size(); ++i) {
            if (entries[i].hash != h)
                continue;
            if (entries[i].key == key || (keyCB.equal && keyCB.equal(entries[i].key, key)))
                return long(i);
        }
        return -1;
    }
    void releaseEntry(const Entry &e)
    {
        if (keyCB.release)
            keyCB.release(kCFAllocatorDefault, e.key);
        if (valueCB.release)
            valueCB.release(kCFAllocatorDefault, e.value);
    }
    bool equals(const Object &other) const override
    {
        auto &o = static_cast<const Dictionary &>(other);
        if (entries.size() != o.entries.size())
            return false;
        for (auto &e : entries) {
            long j = o.find(e.key);
            if (j < 0)
                return false;
            const void *v = o.entries[size_t(j)].value;
            if (!(v == e.value || (valueCB.equal && valueCB.equal(e.value, v))))
                return false;
        }
        return true;
    }
    CFHashCode hash() const override { return entries.size(); }
    std::u16string description() const override
    {
        std::u16string out = u"{\n";
        for (auto &e : entries) {
            out += indentLines(fromUTF8(describe(e.key)) + u" = " + fromUTF8(describe(e.value)) + u";");
            out += u"\n";
        }
        return out + u"}";
    }

    CFDictionaryKeyCallBacks keyCB{};
    CFDictionaryValueCallBacks valueCB{};
    std::vector<Entry> entries;
};

Dictionary *dictOf(CFDictionaryRef d) { return as<Dictionary>(d, kTypeDictionary); }

}  // namespace

CFTypeID CFDictionaryGetTypeID(void) { return kTypeDictionary; }

// A new empty dictionary; capacity is only a hint. The caller releases it.
CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef, CFIndex, const CFDictionaryKeyCallBacks *keyCallBacks,
                                                 const CFDictionaryValueCallBacks *valueCallBacks)
{
    auto d = new Dictionary(keyCallBacks, valueCallBacks);
    return reinterpret_cast<CFMutableDictionaryRef>(static_cast<Object *>(d));
}

// The number of entries; 0 for NULL.
CFIndex CFDictionaryGetCount(CFDictionaryRef theDict)
{
    Dictionary *d = dictOf(theDict);
    return d ? CFIndex(d->entries.size()) : 0;
}

// The value for key, not retained for the caller; NULL when absent.
const void *CFDictionaryGetValue(CFDictionaryRef theDict, const void *key)
{
    const void *value = nullptr;
    CFDictionaryGetValueIfPresent(theDict, key, &value);
    return value;
}

// True when key is present; *value (optional) gets its value, untouched when absent.
Boolean CFDictionaryGetValueIfPresent(CFDictionaryRef theDict, const void *key, const void **value)
{
    Dictionary *d = dictOf(theDict);
    if (!d)
        return false;
    long i = d->find(key);
    if (i < 0)
        return false;
    if (value)
        *value = d->entries[size_t(i)].value;
    return true;
}

// Adds or replaces the entry; a replaced entry keeps its place in the order.
void CFDictionarySetValue(CFMutableDictionaryRef theDict, const void *key, const void *value)
{
    Dictionary *d = dictOf(theDict);
    if (!d)
        return;
    const void *v = d->valueCB.retain ? d->valueCB.retain(kCFAllocatorDefault, value) : value;
    long i = d->find(key);
    if (i >= 0) {
        auto &e = d->entries[size_t(i)];
        const void *old = e.value;
        e.value = v;
        if (d->valueCB.release)
            d->valueCB.release(kCFAllocatorDefault, old);
        return;
    }
    const void *k = d->keyCB.retain ? d->keyCB.retain(kCFAllocatorDefault, key) : key;
    d->entries.push_back({k, v, d->hashKey(key)});
}

// Removes the entry for key, if any, releasing key and value.
void CFDictionaryRemoveValue(CFMutableDictionaryRef theDict, const void *key)
{
    Dictionary *d = dictOf(theDict);
    if (!d)
        return;
    long i = d->find(key);
    if (i < 0)
        return;
    auto e = d->entries[size_t(i)];
    d->entries.erase(d->entries.begin() + i);
    d->releaseEntry(e);
}

// Fills keys and values (either may be NULL; each must hold the count) in insertion order.
void CFDictionaryGetKeysAndValues(CFDictionaryRef theDict, const void **keys, const void **values)
{
    Dictionary *d = dictOf(theDict);
    if (!d)
        return;
    for (size_t i = 0; i < d->entries.size(); ++i) {
        if (keys)
            keys[i] = d->entries[i].key;
        if (values)
            values[i] = d->entries[i].value;
    }
}
