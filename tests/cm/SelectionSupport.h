// Builds selections the way a host does (a list of alias descriptors) and reads descriptors back.
#pragma once

#include <Carbon/Carbon.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hxtest {

// The FSRef of path; fails the test when the platform cannot make one.
inline FSRef RefForPath(const std::string &path)
{
    FSRef ref;
    OSStatus err = FSPathMakeRef(reinterpret_cast<const UInt8 *>(path.c_str()), &ref, nullptr);
    EXPECT_EQ(noErr, err) << path;
    return ref;
}

// The POSIX path of ref, or "" when it has none.
inline std::string PathForRef(const FSRef &ref)
{
    UInt8 buffer[4096] = {0};
    if (FSRefMakePath(&ref, buffer, sizeof(buffer)) != noErr)
        return "";
    return reinterpret_cast<const char *>(buffer);
}

// A typeAlias descriptor for path, as a host puts it in a selection.
inline AEDesc AliasDescForPath(const std::string &path)
{
    AEDesc desc = {typeNull, nullptr};
    FSRef ref = RefForPath(path);
    AliasHandle alias = nullptr;
    EXPECT_EQ(noErr, FSNewAlias(nullptr, &ref, &alias)) << path;
    if (alias == nullptr)
        return desc;
    EXPECT_EQ(noErr, AECreateDesc(typeAlias, *alias, GetHandleSize(reinterpret_cast<Handle>(alias)), &desc));
    DisposeHandle(reinterpret_cast<Handle>(alias));
    return desc;
}

// A descriptor list holding copies of items; the items themselves are disposed of.
inline AEDescList ListOf(std::vector<AEDesc> items)
{
    AEDescList list = {typeNull, nullptr};
    EXPECT_EQ(noErr, AECreateList(nullptr, 0, false, &list));
    for (AEDesc &item : items) {
        EXPECT_EQ(noErr, AEPutDesc(&list, 0, &item));
        AEDisposeDesc(&item);
    }
    return list;
}

// A selection of alias descriptors for paths.
inline AEDescList SelectionOf(const std::vector<std::string> &paths)
{
    std::vector<AEDesc> items;
    for (const std::string &path : paths)
        items.push_back(AliasDescForPath(path));
    return ListOf(items);
}

inline long CountOf(const AEDescList &list)
{
    long count = -1;
    EXPECT_EQ(noErr, AECountItems(&list, &count));
    return count;
}

// The bytes of a descriptor.
inline std::vector<UInt8> BytesOf(const AEDesc &desc)
{
    std::vector<UInt8> bytes(static_cast<size_t>(AEGetDescDataSize(&desc)));
    if (!bytes.empty()) {
        EXPECT_EQ(noErr, AEGetDescData(&desc, bytes.data(), static_cast<Size>(bytes.size())));
    }
    return bytes;
}

// "abcd" for a four-character code, for readable failures.
inline std::string FourCC(FourCharCode code)
{
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8)
        text += static_cast<char>((code >> shift) & 0xFF);
    return text;
}

// Owns a descriptor for the length of a test.
struct ScopedDesc {
    AEDesc desc = {typeNull, nullptr};
    ScopedDesc() = default;
    explicit ScopedDesc(AEDesc d) : desc(d) {}
    ~ScopedDesc() { AEDisposeDesc(&desc); }
    ScopedDesc(const ScopedDesc &) = delete;
    ScopedDesc &operator=(const ScopedDesc &) = delete;
};

}  // namespace hxtest
