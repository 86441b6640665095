// Small helpers for the Apple Event Manager's tests.
#pragma once

#include <Carbon/AppleEvents.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace aetest {

// A descriptor disposed of when the scope ends.
struct ScopedDesc {
    AEDesc desc{typeNull, nullptr};
    ScopedDesc() = default;
    ScopedDesc(const ScopedDesc &) = delete;
    ScopedDesc &operator=(const ScopedDesc &) = delete;
    ~ScopedDesc() { AEDisposeDesc(&desc); }
    AEDesc *operator&() { return &desc; }
    const AEDesc *get() const { return &desc; }
};

// A descriptor's data bytes, read back through the public calls.
inline std::vector<UInt8> DataOf(const AEDesc &desc)
{
    std::vector<UInt8> bytes(static_cast<size_t>(AEGetDescDataSize(&desc)));
    EXPECT_EQ(noErr, AEGetDescData(&desc, bytes.data(), static_cast<Size>(bytes.size())));
    return bytes;
}

template <class T>
std::vector<UInt8> BytesOf(const T &value)
{
    const auto *p = reinterpret_cast<const UInt8 *>(&value);
    return std::vector<UInt8>(p, p + sizeof value);
}

inline std::vector<UInt8> BytesOf(const std::string &text)
{
    return std::vector<UInt8>(text.begin(), text.end());
}

inline std::vector<UInt8> BytesOf(const std::u16string &units)
{
    const auto *p = reinterpret_cast<const UInt8 *>(units.data());
    return std::vector<UInt8>(p, p + units.size() * sizeof(char16_t));
}

inline std::string FourCC(FourCharCode code)
{
    std::string s;
    for (int shift = 24; shift >= 0; shift -= 8)
        s += static_cast<char>((code >> shift) & 0xFF);
    return "'" + s + "'";
}

// A poisoned descriptor, so that an untouched output shows.
inline AEDesc Poison()
{
    return AEDesc{HX_FOURCC('B', 'A', 'D', '!'), reinterpret_cast<AEDataStorage>(0x1)};
}

// Everything a caller can read of a descriptor, as text: its type, then its data in hex, or its
// items (an event's parameters) with their keywords, nested ones in full.
inline std::string Contents(const AEDesc &desc)
{
    std::string text = FourCC(desc.descriptorType);
    long count = 0;
    if (AECountItems(&desc, &count) == noErr) {
        text += "{";
        for (long i = 1; i <= count; ++i) {
            AEKeyword key = 0;
            AEDesc item{typeNull, nullptr};
            EXPECT_EQ(noErr, AEGetNthDesc(&desc, i, typeWildCard, &key, &item)) << i;
            text += FourCC(key) + "=" + Contents(item) + ";";
            AEDisposeDesc(&item);
        }
        return text + "}";
    }
    static const char kHex[] = "0123456789abcdef";
    text += ":";
    for (UInt8 byte : DataOf(desc)) {
        text += kHex[byte >> 4];
        text += kHex[byte & 15];
    }
    return text;
}

inline SInt32 ReadSInt32(const AEDesc &desc)
{
    SInt32 v = 0;
    EXPECT_EQ(static_cast<Size>(sizeof v), AEGetDescDataSize(&desc));
    AEGetDescData(&desc, &v, sizeof v);
    return v;
}

}  // namespace aetest
