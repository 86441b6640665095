// Property lists: libplist trees to CF objects and back. libplist does the reading and writing
// of the XML and binary forms; this file only maps node kinds to CF types.
#include "CFObjects.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

using namespace hx::cf;

// libplist 2.2 keeps integers as 64 bits without telling the sign, so a node's value is read
// as SInt64 (two's complement): negative numbers, common in preferences, come back right, and
// an unsigned value above INT64_MAX, which a property list of ours never holds, reads as negative.
CFPropertyListRef hx::cf::createFromPlist(plist_t node)
{
    if (!node)
        return nullptr;
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t v = 0;
        plist_get_bool_val(node, &v);
        return v ? kCFBooleanTrue : kCFBooleanFalse;
    }
    case PLIST_UINT: {
        uint64_t v = 0;
        plist_get_uint_val(node, &v);
        auto i = static_cast<int64_t>(v);
        return CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt64Type, &i);
    }
    case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(node, &d);
        return CFNumberCreate(kCFAllocatorDefault, kCFNumberFloat64Type, &d);
    }
    case PLIST_STRING: {
        char *text = nullptr;
        plist_get_string_val(node, &text);
        CFStringRef s = createStringFromBytesLossy(text ? text : "");
        std::free(text);
        return s;
    }
    case PLIST_DATE: {
        int32_t sec = 0, usec = 0;
        plist_get_date_val(node, &sec, &usec);
        // libplist 2.2 hands out the seconds truncated toward zero and the microseconds without
        // their sign, so a time before 2001 has its fraction taken off, not added. Between -1 and 0
        // seconds the sign is lost in libplist itself and the time reads as positive.
        double fraction = double(usec) / 1e6;
        return CFDateCreate(kCFAllocatorDefault, sec < 0 ? double(sec) - fraction : double(sec) + fraction);
    }
    case PLIST_DATA: {
        char *bytes = nullptr;
        uint64_t length = 0;
        plist_get_data_val(node, &bytes, &length);
        CFDataRef d = CFDataCreate(kCFAllocatorDefault, reinterpret_cast<const UInt8 *>(bytes), CFIndex(length));
        std::free(bytes);
        return d;
    }
    case PLIST_ARRAY: {
        // Elements of kinds CF has no type for are left out.
        CFMutableArrayRef a = CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks);
        uint32_t n = plist_array_get_size(node);
        for (uint32_t k = 0; k < n; ++k) {
            CFPropertyListRef item = createFromPlist(plist_array_get_item(node, k));
            if (item) {
                CFArrayAppendValue(a, item);
                CFRelease(item);
            }
        }
        return a;
    }
    case PLIST_DICT: {
        CFMutableDictionaryRef d = CFDictionaryCreateMutable(kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks,
                                                             &kCFTypeDictionaryValueCallBacks);
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        for (;;) {
            char *key = nullptr;
            plist_t value = nullptr;
            plist_dict_next_item(node, it, &key, &value);
            if (!value) {
                std::free(key);
                break;
            }
            CFPropertyListRef v = createFromPlist(value);
            if (v && key) {
                CFStringRef k = createStringFromBytesLossy(key);
                CFDictionarySetValue(d, k, v);
                CFRelease(k);
            }
            if (v)
                CFRelease(v);
            std::free(key);
        }
        std::free(it);
        return d;
    }
    default: return nullptr;  // keys, UIDs and anything newer
    }
}

plist_t hx::cf::toPlist(CFPropertyListRef value)
{
    Object *object = checkedAny(value);
    if (!object)
        return nullptr;
    switch (object->typeID) {
    case kTypeBoolean: return plist_new_bool(CFBooleanGetValue(static_cast<CFBooleanRef>(value)));
    case kTypeNumber: {
        auto n = static_cast<const Number *>(object);
        return n->isFloat ? plist_new_real(n->d) : plist_new_uint(static_cast<uint64_t>(n->i));
    }
    case kTypeString: return plist_new_string(toUTF8(static_cast<CFStringRef>(value)).c_str());
    case kTypeDate: {
        // libplist 2.2 dates are seconds and microseconds from 2001, the seconds in 32 bits; it adds
        // the two, so both carry the time's sign.
        double t = static_cast<const Date *>(object)->time;
        // NaN and infinities name no date; a file must never hold a made-up one instead.
        if (!std::isfinite(t))
            return nullptr;
        double whole = std::trunc(t);
        auto usec = int32_t(std::lround((t - whole) * 1e6));
        if (usec >= 1000000 || usec <= -1000000) {
            whole += usec > 0 ? 1 : -1;
            usec += usec > 0 ? -1000000 : 1000000;
        }
        if (whole < double(INT32_MIN) || whole > double(INT32_MAX))
            return nullptr;
        return plist_new_date(int32_t(whole), usec);
    }
    case kTypeData: {
        auto d = static_cast<CFDataRef>(value);
        return plist_new_data(reinterpret_cast<const char *>(CFDataGetBytePtr(d)), uint64_t(CFDataGetLength(d)));
    }
    case kTypeArray: {
        auto a = static_cast<CFArrayRef>(value);
        plist_t out = plist_new_array();
        for (CFIndex k = 0; k < CFArrayGetCount(a); ++k) {
            plist_t item = toPlist(CFArrayGetValueAtIndex(a, k));
            if (!item) {
                plist_free(out);
                return nullptr;
            }
            plist_array_append_item(out, item);
        }
        return out;
    }
    case kTypeDictionary: {
        auto d = static_cast<CFDictionaryRef>(value);
        CFIndex n = CFDictionaryGetCount(d);
        std::vector<const void *> keys(static_cast<size_t>(n)), values(static_cast<size_t>(n));
        CFDictionaryGetKeysAndValues(d, keys.data(), values.data());
        plist_t out = plist_new_dict();
        for (CFIndex k = 0; k < n; ++k) {
            plist_t item = checked(keys[size_t(k)], kTypeString) ? toPlist(values[size_t(k)]) : nullptr;
            if (!item) {
                plist_free(out);
                return nullptr;
            }
            plist_dict_set_item(out, toUTF8(static_cast<CFStringRef>(keys[size_t(k)])).c_str(), item);
        }
        return out;
    }
    default: return nullptr;
    }
}

namespace {

uint64_t bigEndian(const unsigned char *p, size_t size)
{
    uint64_t v = 0;
    for (size_t k = 0; k < size; ++k)
        v = v << 8 | p[k];
    return v;
}

// True when a binary property list's ASCII or UTF-16 string objects hold a NUL character, or its
// object table cannot be walked (then libplist refuses it too, or should).
bool binaryHoldsNul(std::string_view bytes)
{
    auto p = reinterpret_cast<const unsigned char *>(bytes.data());
    const size_t size = bytes.size();
    if (size < 8 + 32)
        return true;
    const unsigned char *trailer = p + size - 32;
    const size_t offsetSize = trailer[6];
    const uint64_t objects = bigEndian(trailer + 8, 8), table = bigEndian(trailer + 24, 8);
    if (offsetSize < 1 || offsetSize > 8 || table > size || objects > (size - table) / offsetSize)
        return true;
    for (uint64_t k = 0; k < objects; ++k) {
        const uint64_t at = bigEndian(p + table + k * offsetSize, offsetSize);
        if (at >= size)
            return true;
        const unsigned kind = p[at] >> 4;
        if (kind != 0x5 && kind != 0x6)
            continue;
        uint64_t count = p[at] & 0xF, start = at + 1;
        if (count == 0xF) {  // the count follows as an integer object
            if (start >= size || (p[start] >> 4) != 0x1 || (p[start] & 0xF) > 3)
                return true;
            const size_t intSize = size_t(1) << (p[start] & 0xF);
            if (start + 1 + intSize > size)
                return true;
            count = bigEndian(p + start + 1, intSize);
            start += 1 + intSize;
        }
        const uint64_t unit = kind == 0x6 ? 2 : 1;
        if (count > (size - start) / unit)
            return true;
        for (uint64_t c = 0; c < count; ++c) {
            if (p[start + c * unit] == 0 && (unit == 1 || p[start + c * unit + 1] == 0))
                return true;
        }
    }
    return false;
}

}  // namespace

plist_t hx::cf::readPlistBytes(std::string_view bytes)
{
    if (bytes.empty() || bytes.size() > UINT32_MAX)
        return nullptr;
    const bool binary = bytes.substr(0, 6) == "bplist";
    // NUL is no XML character at all.
    if (binary ? binaryHoldsNul(bytes) : bytes.find('\0') != std::string_view::npos)
        return nullptr;
    plist_t root = nullptr;
    plist_from_memory(bytes.data(), uint32_t(bytes.size()), &root);
    return root;
}

CFPropertyListRef hx::cf::createFromPlistBytes(std::string_view bytes)
{
    plist_t root = readPlistBytes(bytes);
    if (!root)
        return nullptr;
    CFPropertyListRef result = createFromPlist(root);
    plist_free(root);
    return result;
}
