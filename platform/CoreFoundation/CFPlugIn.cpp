// Plug-ins: the factories and types a bundle's Info.plist registers, kept process-wide, and
// the per-factory instance counts by which a host tells that a plug-in's instances are gone.
#include "CFObjects.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>

using namespace hx::cf;

// Under this key a bundle's Info.plist holds a dictionary from factory UUID text to the name of
// the function that creates instances. The types dictionary below maps type UUID text to an array
// of factory UUID texts.
const CFStringRef kCFPlugInFactoriesKey = CFSTR("CFPlugInFactories");
const CFStringRef kCFPlugInTypesKey = CFSTR("CFPlugInTypes");

namespace {

using Bytes = std::array<UInt8, 16>;

// The bundle pointer is not retained here; it stays valid because bundles are never freed. The
// function is kept by name, since the executable need not be loaded at registration.
struct Factory {
    Bytes id;
    __CFBundle *bundle;
    std::string function;
};

// One row for each pair of type and factory, so a type that lists two factories takes two rows.
struct TypeEntry {
    Bytes type;
    Bytes factory;
    __CFBundle *bundle;
};

std::vector<Factory> &factories()
{
    static std::vector<Factory> all;
    return all;
}

std::vector<TypeEntry> &types()
{
    static std::vector<TypeEntry> all;
    return all;
}

// Keyed by UUID bytes alone, so counting works for a factory that no bundle has registered.
std::map<Bytes, CFIndex> &instanceCounts()
{
    static std::map<Bytes, CFIndex> counts;
    return counts;
}

// Callers check the type first. The array form is used because it compares with == and orders as a
// map key, which the plain CFUUIDBytes struct does not.
Bytes bytesOf(CFUUIDRef uuid)
{
    CFUUIDBytes b = CFUUIDGetUUIDBytes(uuid);
    Bytes out;
    std::memcpy(out.data(), &b, out.size());
    return out;
}

std::optional<Bytes> parseUUID(CFTypeRef text)
{
    if (!checked(text, kTypeString))
        return std::nullopt;
    CFUUIDRef u = CFUUIDCreateFromString(nullptr, static_cast<CFStringRef>(text));
    if (!u)
        return std::nullopt;
    Bytes b = bytesOf(u);
    CFRelease(u);
    return b;
}

std::string uuidText(const Bytes &b)
{
    CFUUIDBytes raw;
    std::memcpy(&raw, b.data(), b.size());
    CFUUIDRef u = CFUUIDCreateFromUUIDBytes(nullptr, raw);
    std::string out = describe(u);
    CFRelease(u);
    return out;
}

// Every entry of a dictionary, in order.
std::vector<std::pair<CFTypeRef, CFTypeRef>> entries(CFTypeRef dict)
{
    // The pairs are borrowed from the dictionary, not retained, so they must not outlive it.
    // Anything other than a dictionary gives no pairs, and registration then passes over that
    // section silently.
    std::vector<std::pair<CFTypeRef, CFTypeRef>> out;
    if (!checked(dict, kTypeDictionary))
        return out;
    auto d = static_cast<CFDictionaryRef>(dict);
    CFIndex n = CFDictionaryGetCount(d);
    std::vector<const void *> keys(static_cast<size_t>(n)), values(static_cast<size_t>(n));
    CFDictionaryGetKeysAndValues(d, keys.data(), values.data());
    for (CFIndex k = 0; k < n; ++k)
        out.emplace_back(keys[size_t(k)], values[size_t(k)]);
    return out;
}

// Registers the bundle's factories and types once; malformed entries are skipped with a console line.
void registerPlugIn(__CFBundle *b)
{
    if (b->plugInRegistered)
        return;
    // Set before the work, so a bundle with bad entries is not tried again, and a second
    // CFPlugInCreate neither repeats the console lines nor adds the type rows twice.
    b->plugInRegistered = true;
    for (auto [key, value] : entries(CFDictionaryGetValue(b->info, kCFPlugInFactoriesKey))) {
        auto id = parseUUID(key);
        if (!id || !checked(value, kTypeString)) {
            diagnostic("bad CFPlugInFactories entry " + describe(key) + ": " + b->path);
            continue;
        }
        // The first registration of a factory UUID wins. This keeps IDs unique in the list, which
        // the lookup in CFPlugInInstanceCreate relies on.
        bool known = false;
        for (const Factory &f : factories())
            known = known || f.id == *id;
        if (known) {
            diagnostic("factory " + uuidText(*id) + " already registered by another plug-in: " + b->path);
            continue;
        }
        factories().push_back({*id, b, toUTF8(static_cast<CFStringRef>(value))});
    }
    // The factories named here are not looked up in factories(). A type may name one that nobody
    // registered: it is still found by type, and CFPlugInInstanceCreate then reports it as
    // unknown.
    for (auto [key, value] : entries(CFDictionaryGetValue(b->info, kCFPlugInTypesKey))) {
        auto type = parseUUID(key);
        if (!type || !checked(value, kTypeArray)) {
            diagnostic("bad CFPlugInTypes entry " + describe(key) + ": " + b->path);
            continue;
        }
        auto list = static_cast<CFArrayRef>(value);
        for (CFIndex k = 0; k < CFArrayGetCount(list); ++k) {
            auto factory = parseUUID(CFArrayGetValueAtIndex(list, k));
            // Only the bad element is dropped; the rest of the type's list still registers.
            if (!factory) {
                diagnostic("bad factory in CFPlugInTypes " + describe(key) + ": " + b->path);
                continue;
            }
            types().push_back({*type, *factory, b});
        }
    }
}

// With only null, every bundle's rows count. Results follow registration order, each factory once:
// rows (T, F1, A), (T, F2, A), (T, F1, B) give F1, F2, and with only = B just F1.
CFArrayRef findFactories(CFUUIDRef typeUUID, const __CFBundle *only)
{
    CFMutableArrayRef out = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    if (!checked(typeUUID, kTypeUUID))
        return out;
    Bytes type = bytesOf(typeUUID);
    std::vector<Bytes> seen;
    for (const TypeEntry &t : types()) {
        if (t.type != type || (only && t.bundle != only))
            continue;
        if (std::find(seen.begin(), seen.end(), t.factory) != seen.end())
            continue;
        seen.push_back(t.factory);
        CFUUIDBytes raw;
        std::memcpy(&raw, t.factory.data(), t.factory.size());
        CFUUIDRef u = CFUUIDCreateFromUUIDBytes(nullptr, raw);
        CFArrayAppendValue(out, u);
        // The array's callbacks retain the UUID, so the reference from its creation is dropped
        // here.
        CFRelease(u);
    }
    return out;
}

}  // namespace

// The bundle at the URL, retained for the caller, with its factories and types registered.
CFPlugInRef CFPlugInCreate(CFAllocatorRef allocator, CFURLRef plugInURL)
{
    CFBundleRef bundle = CFBundleCreate(allocator, plugInURL);
    if (auto b = as<__CFBundle>(bundle, kTypeBundle))
        registerPlugIn(b);
    return bundle;
}

// A plug-in is its bundle; not retained for the caller.
CFBundleRef CFPlugInGetBundle(CFPlugInRef plugIn) { return as<__CFBundle>(plugIn, kTypeBundle); }

// A new array (possibly empty) of new UUIDs; the caller releases it.
CFArrayRef CFPlugInFindFactoriesForPlugInType(CFUUIDRef typeUUID) { return findFactories(typeUUID, nullptr); }

CFArrayRef CFPlugInFindFactoriesForPlugInTypeInPlugIn(CFUUIDRef typeUUID, CFPlugInRef plugIn)
{
    auto b = as<__CFBundle>(plugIn, kTypeBundle);
    // Returns early because passing null on to findFactories would search every plug-in instead of
    // none.
    if (!b)
        return CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    return findFactories(typeUUID, b);
}

// The factory function's result (the caller owns what it returns); NULL, with a console line,
// when the factory is unknown, the executable does not load or the function is missing.
void *CFPlugInInstanceCreate(CFAllocatorRef allocator, CFUUIDRef factoryUUID, CFUUIDRef typeUUID)
{
    if (!checked(factoryUUID, kTypeUUID))
        return nullptr;
    Bytes id = bytesOf(factoryUUID);
    const Factory *factory = nullptr;
    // There is no need to stop at the first match, as registerPlugIn admits each ID once.
    for (const Factory &f : factories())
        if (f.id == id)
            factory = &f;
    if (!factory) {
        diagnostic("no plug-in registers factory " + uuidText(id));
        return nullptr;
    }
    __CFBundle *b = factory->bundle;
    // Registration only reads Info.plist; the plug-in's code is first needed here.
    if (!CFBundleLoadExecutable(b)) {
        diagnostic("factory " + uuidText(id) + ": executable did not load: " + b->path);
        return nullptr;
    }
    CFStringRef name = createStringFromUTF8(factory->function);
    void *symbol = CFBundleGetFunctionPointerForName(b, name);
    if (name)
        CFRelease(name);
    if (!symbol) {
        diagnostic("factory " + uuidText(id) + ": no function " + factory->function + ": " + b->path);
        return nullptr;
    }
    auto function = reinterpret_cast<CFPlugInFactoryFunction>(symbol);
    // The type is passed on unchecked, so the factory function must judge it. The instance count
    // is not changed here; that takes a call to CFPlugInAddInstanceForFactory.
    return function(allocator, typeUUID);
}

void CFPlugInAddInstanceForFactory(CFUUIDRef factoryID)
{
    // A first use creates the entry at zero, so the first add gives 1.
    if (checked(factoryID, kTypeUUID))
        ++instanceCounts()[bytesOf(factoryID)];
}

// Never goes below zero; an unbalanced removal gives a console line.
void CFPlugInRemoveInstanceForFactory(CFUUIDRef factoryID)
{
    if (!checked(factoryID, kTypeUUID))
        return;
    CFIndex &count = instanceCounts()[bytesOf(factoryID)];
    // Checked before the decrement: one add followed by two removals goes 1, 0, then a console
    // line with the count still 0.
    if (count == 0) {
        diagnostic("CFPlugInRemoveInstanceForFactory without an instance of " + uuidText(bytesOf(factoryID)));
        return;
    }
    --count;
}

CFIndex HXPlugInGetInstanceCountForFactory(CFUUIDRef factoryID)
{
    if (!checked(factoryID, kTypeUUID))
        return 0;
    // Uses find rather than [] so that asking about an unknown factory adds no entry to the map.
    auto found = instanceCounts().find(bytesOf(factoryID));
    return found == instanceCounts().end() ? 0 : found->second;
}
