// 128-bit identifiers. Constants are interned per value and never freed, so that code may
// compare them by pointer as it does on the original platform.
#include "CFObjects.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <map>

using namespace hx::cf;

namespace {

using Bytes = std::array<UInt8, 16>;

struct UUID final : Object {
    explicit UUID(const Bytes &b) : Object(kTypeUUID), bytes(b) {}
    bool equals(const Object &other) const override { return bytes == static_cast<const UUID &>(other).bytes; }
    CFHashCode hash() const override { return hashBytes(bytes.data(), bytes.size()); }
    std::u16string description() const override { return fromUTF8(text()); }
    std::string text() const
    {
        char buf[40];
        std::snprintf(buf, sizeof buf, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                      bytes[0], bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                      bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
        return buf;
    }
    Bytes bytes;
};

CFUUIDRef wrap(UUID *u) { return reinterpret_cast<CFUUIDRef>(static_cast<Object *>(u)); }

CFUUIDRef constantFor(const Bytes &b)
{
    static std::map<Bytes, UUID *> constants;
    auto found = constants.find(b);
    if (found != constants.end())
        return wrap(found->second);
    auto u = new UUID(b);
    u->immortal = true;
    constants.emplace(b, u);
    return wrap(u);
}

}  // namespace

CFTypeID CFUUIDGetTypeID(void) { return kTypeUUID; }

// The one immortal UUID with these bytes; not to be released (releasing it does nothing).
CFUUIDRef CFUUIDGetConstantUUIDWithBytes(CFAllocatorRef, UInt8 b0, UInt8 b1, UInt8 b2, UInt8 b3, UInt8 b4, UInt8 b5,
                                         UInt8 b6, UInt8 b7, UInt8 b8, UInt8 b9, UInt8 b10, UInt8 b11, UInt8 b12,
                                         UInt8 b13, UInt8 b14, UInt8 b15)
{
    return constantFor({b0, b1, b2, b3, b4, b5, b6, b7, b8, b9, b10, b11, b12, b13, b14, b15});
}

// A new UUID with these bytes; the caller releases it.
CFUUIDRef CFUUIDCreateWithBytes(CFAllocatorRef, UInt8 b0, UInt8 b1, UInt8 b2, UInt8 b3, UInt8 b4, UInt8 b5, UInt8 b6,
                                UInt8 b7, UInt8 b8, UInt8 b9, UInt8 b10, UInt8 b11, UInt8 b12, UInt8 b13, UInt8 b14,
                                UInt8 b15)
{
    return wrap(new UUID({b0, b1, b2, b3, b4, b5, b6, b7, b8, b9, b10, b11, b12, b13, b14, b15}));
}

// A new UUID with the bytes of the record; the caller releases it.
CFUUIDRef CFUUIDCreateFromUUIDBytes(CFAllocatorRef, CFUUIDBytes bytes)
{
    Bytes b;
    std::memcpy(b.data(), &bytes, b.size());
    return wrap(new UUID(b));
}

// A new UUID from "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" (hex digits in either case); NULL when
// the text has any other shape. The caller releases it.
CFUUIDRef CFUUIDCreateFromString(CFAllocatorRef, CFStringRef uuidStr)
{
    if (!checked(uuidStr, kTypeString))
        return nullptr;
    const std::u16string &t = units(uuidStr);
    if (t.size() != 36)
        return nullptr;
    Bytes b{};
    size_t n = 0;
    for (size_t i = 0; i < t.size(); ++i) {
        char16_t c = t[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != u'-')
                return nullptr;
            continue;
        }
        int v = c >= u'0' && c <= u'9' ? c - u'0' : c >= u'a' && c <= u'f' ? c - u'a' + 10
                                                  : c >= u'A' && c <= u'F' ? c - u'A' + 10 : -1;
        if (v < 0)
            return nullptr;
        b[n / 2] = UInt8(b[n / 2] << 4 | v);
        ++n;
    }
    return wrap(new UUID(b));
}

// A new string, upper-case 8-4-4-4-12; NULL for NULL. The caller releases it.
CFStringRef CFUUIDCreateString(CFAllocatorRef, CFUUIDRef uuid)
{
    auto u = as<UUID>(uuid, kTypeUUID);
    return u ? createStringFromUTF8(u->text()) : nullptr;
}

// The 16 bytes; all zero for NULL.
CFUUIDBytes CFUUIDGetUUIDBytes(CFUUIDRef uuid)
{
    CFUUIDBytes out{};
    if (auto u = as<UUID>(uuid, kTypeUUID))
        std::memcpy(&out, u->bytes.data(), sizeof out);
    return out;
}
