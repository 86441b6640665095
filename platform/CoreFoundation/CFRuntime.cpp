// The shared pieces of the object model: checking references, descriptions, UTF-8 helpers
// and the platform's console lines.
#include "CFObjects.h"

#include <cstdio>

namespace hx::cf {

// Gives types without their own override a fallback text: the type ID in decimal, then the
// object's address.
std::u16string Object::description() const
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "<CFType %lu %p>", static_cast<unsigned long>(typeID),
                  static_cast<const void *>(this));
    return fromUTF8(buf);
}

// Casts the pointer straight back to Object, with no adjustment, so a reference must hold the
// address of the Object base itself. createString casts to Object * first for that reason.
Object *checkedAny(CFTypeRef ref)
{
    if (!ref)
        return nullptr;
    auto object = static_cast<Object *>(const_cast<void *>(ref));
    return object->tag == kLiveTag ? object : nullptr;
}

// Null, a cleared tag and a different type all give the same nullptr, so callers can't tell them
// apart.
Object *checked(CFTypeRef ref, CFTypeID type)
{
    Object *object = checkedAny(ref);
    return object && object->typeID == type ? object : nullptr;
}

void diagnostic(std::string_view text)
{
    // The precision bounds the read, as a string_view need not end in a NUL.
    std::printf("HorlixPlatform: %.*s\n", int(text.size()), text.data());
    std::fflush(stdout);
}

std::string describe(CFTypeRef ref)
{
    Object *object = checkedAny(ref);
    if (!object)
        return "(null)";
    return toUTF8(object->description());
}

// Indents after every newline, even a final one: "a\n" ends with four spaces, and empty text
// becomes just four spaces.
std::u16string indentLines(const std::u16string &text)
{
    std::u16string out = u"    ";
    for (char16_t c : text) {
        out += c;
        if (c == u'\n')
            out += u"    ";
    }
    return out;
}

enum class Invalid { Fail, Replace, KeepByte };

// Decodes UTF-8; invalid sequences (overlong, surrogates, beyond U+10FFFF, truncated) either
// fail the whole decode, become one U+FFFD per offending byte, or keep each offending byte as
// the lone surrogate U+DC00 + byte.
static bool decodeUTF8(std::string_view in, std::u16string &out, Invalid invalid)
{
    out.clear();
    // Enough for any input: no sequence gives more units than it has bytes (four bytes give two
    // units, an invalid byte one).
    out.reserve(in.size());
    size_t i = 0;
    while (i < in.size()) {
        auto b = static_cast<unsigned char>(in[i]);
        uint32_t cp = 0;
        size_t n = 0;
        if (b < 0x80) {
            out += char16_t(b);
            ++i;
            continue;
        } else if (b >= 0xC2 && b <= 0xDF) {
            // C0 and C1 are left out above because they could only begin overlong forms. n counts
            // the continuation bytes still to come.
            cp = b & 0x1F;
            n = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            cp = b & 0x0F;
            n = 2;
        } else if (b >= 0xF0 && b <= 0xF4) {
            cp = b & 0x07;
            n = 3;
        }
        // n is still 0 for a stray continuation byte or an impossible lead. The length test keeps
        // the loop below from reading past the end.
        bool ok = n > 0 && i + n < in.size();
        for (size_t k = 1; ok && k <= n; ++k) {
            auto c = static_cast<unsigned char>(in[i + k]);
            if ((c & 0xC0) != 0x80)
                ok = false;
            else
                cp = cp << 6 | (c & 0x3F);
        }
        if (ok) {
            // Length alone does not prove validity: E0 80 80 decodes to 0, which is overlong, and
            // F4 90 80 80 to 0x110000, past the last code point.
            if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
                (cp >= 0xD800 && cp <= 0xDFFF))
                ok = false;
        }
        if (!ok) {
            if (invalid == Invalid::Fail)
                return false;
            out += invalid == Invalid::KeepByte ? char16_t(kKeptByteBase + b) : u'\uFFFD';
            // Steps over one byte only, so the bytes after it are tried afresh: E2 82 41 gives two
            // replacements, then "A".
            ++i;
            continue;
        }
        // U+1F600 leaves 0xF600, whose top bits 0x3D give D83D and low ten bits 0x200 give DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += char16_t(0xD800 + (cp >> 10));
            out += char16_t(0xDC00 + (cp & 0x3FF));
        } else {
            out += char16_t(cp);
        }
        i += n + 1;
    }
    return true;
}

std::u16string fromUTF8(std::string_view utf8)
{
    std::u16string out;
    decodeUTF8(utf8, out, Invalid::Replace);
    return out;
}

std::string toUTF8(std::u16string_view units)
{
    std::string out;
    out.reserve(units.size());
    for (size_t i = 0; i < units.size(); ++i) {
        uint32_t cp = units[i];
        // Pairs are tested before kept bytes, since the low half of a real pair may also lie in
        // DC80 to DCFF.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        } else if (isKeptByte(units[i])) {
            // DCE9 becomes the single byte E9, so the result need not be valid UTF-8.
            out += char(cp - kKeptByteBase);  // a name's byte that is not UTF-8, as it was
            continue;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;  // a lone surrogate has no UTF-8 form
        }
        if (cp < 0x80) {
            out += char(cp);
        } else if (cp < 0x800) {
            out += char(0xC0 | cp >> 6);
            out += char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += char(0xE0 | cp >> 12);
            out += char(0x80 | (cp >> 6 & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        } else {
            out += char(0xF0 | cp >> 18);
            out += char(0x80 | (cp >> 12 & 0x3F));
            out += char(0x80 | (cp >> 6 & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

std::string toUTF8(CFStringRef str)
{
    auto s = as<String>(str, kTypeString);
    return s ? toUTF8(s->text) : std::string();
}

const std::u16string &units(CFStringRef str)
{
    // Static, so that the reference returned for a failed check stays valid after the call.
    static const std::u16string empty;
    auto s = as<String>(str, kTypeString);
    return s ? s->text : empty;
}

CFStringRef createString(std::u16string_view text)
{
    return reinterpret_cast<CFStringRef>(static_cast<Object *>(new String(std::u16string(text))));
}

CFStringRef createStringFromUTF8(std::string_view utf8)
{
    std::u16string text;
    // One bad byte refuses the whole text, while empty input still gives an empty string, not
    // NULL.
    if (!decodeUTF8(utf8, text, Invalid::Fail))
        return nullptr;
    return createString(text);
}

CFStringRef createStringFromBytesLossy(std::string_view bytes)
{
    return createString(fromUTF8(bytes));
}

CFStringRef createStringFromPathBytes(std::string_view bytes)
{
    std::u16string text;
    // The result can be ignored: only Invalid::Fail makes the decoder return false.
    decodeUTF8(bytes, text, Invalid::KeepByte);
    return createString(text);
}

// Exposed for the encoding code in CFString.cpp.
bool decodeUTF8Strict(std::string_view in, std::u16string &out) { return decodeUTF8(in, out, Invalid::Fail); }

}  // namespace hx::cf
