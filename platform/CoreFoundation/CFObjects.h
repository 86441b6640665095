// The object classes the core CF files share. Private to those files; the rest of the
// platform reaches them through CFRuntime.h and the C API.
#pragma once

#include "CFRuntime.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace hx::cf {

struct String final : Object {
    explicit String(std::u16string u) : Object(kTypeString), text(std::move(u)) {}
    bool equals(const Object &other) const override;
    CFHashCode hash() const override;
    std::u16string description() const override { return text; }
    std::u16string text;
};

struct Array final : Object {
    Array(const CFArrayCallBacks *cb, bool isMutable);
    ~Array() override;
    bool equals(const Object &other) const override;
    CFHashCode hash() const override { return values.size(); }
    std::u16string description() const override;
    void append(const void *value);
    void removeAt(size_t index);
    CFArrayCallBacks callBacks{};
    bool isMutable;
    std::vector<const void *> values;
};

struct Number final : Object {
    explicit Number(int64_t v) : Object(kTypeNumber), isFloat(false), i(v), d(double(v)) {}
    explicit Number(double v) : Object(kTypeNumber), isFloat(true), i(0), d(v) {}
    bool equals(const Object &other) const override;
    CFHashCode hash() const override;
    std::u16string description() const override;
    bool isFloat;
    int64_t i;
    double d;
};

struct Date final : Object {
    explicit Date(double at) : Object(kTypeDate), time(at) {}
    bool equals(const Object &other) const override;
    CFHashCode hash() const override;
    std::u16string description() const override;
    double time;
};

struct URL final : Object {
    URL(std::string p, bool dir) : Object(kTypeURL), path(std::move(p)), isDirectory(dir) {}
    bool equals(const Object &other) const override;
    CFHashCode hash() const override;
    std::u16string description() const override;
    std::string path;
    bool isDirectory;
};

// FNV-1a over bytes, the hash every value type here uses.
inline CFHashCode hashBytes(const void *data, size_t length, uint64_t h = 1469598103934665603ULL)
{
    auto p = static_cast<const unsigned char *>(data);
    for (size_t i = 0; i < length; ++i) {
        h ^= p[i];
        h *= 1099511628211ULL;
    }
    return CFHashCode(h);
}

// Retains value and hands it back, for expressions that take over a reference.
inline CFTypeRef retained(CFTypeRef value) { return value ? CFRetain(value) : nullptr; }

// UTF-8 to UTF-16; false for any invalid sequence.
bool decodeUTF8Strict(std::string_view in, std::u16string &out);

// The element texts of a collection's description, indented the way the original shows them.
std::u16string indentLines(const std::u16string &text);

}  // namespace hx::cf

// A bundle, as CFBundle and CFPlugIn share it. Bundles are never freed: the registry keeps one
// reference to each for the life of the process.
struct __CFBundle final : hx::cf::Object {
    __CFBundle() : Object(hx::cf::kTypeBundle) {}
    ~__CFBundle() override;
    std::u16string description() const override;

    std::string path;                  // the folder, as realpath gives it
    CFDictionaryRef info = nullptr;    // owned
    void *handle = nullptr;            // the executable once loaded
    bool localizationChosen = false;
    std::string chosenFolder;          // "de.lproj", or empty for Resources itself
    std::string developmentFolder;     // the development region's folder, or empty
    std::map<std::string, std::optional<hx::cf::StringsTable>> tables;  // by table name
    bool plugInRegistered = false;
};
