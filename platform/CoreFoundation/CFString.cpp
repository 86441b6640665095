// Strings: UTF-16 code units, constants interned per literal, and conversion to and from the
// encodings the platform supports (Unicode forms natively, legacy ones through ICU).
#include "CFObjects.h"

#include <unicode/ucnv.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <cstring>
#include <map>
#include <memory>

using namespace hx::cf;

bool String::equals(const Object &other) const { return text == static_cast<const String &>(other).text; }

CFHashCode String::hash() const { return hashBytes(text.data(), text.size() * sizeof(char16_t)); }

CFTypeID CFStringGetTypeID(void) { return kTypeString; }

static String *stringOf(CFStringRef str) { return as<String>(str, kTypeString); }

static CFStringRef wrap(String *s) { return reinterpret_cast<CFStringRef>(static_cast<Object *>(s)); }

// One immortal string per literal text, made on first use and kept for the life of the process.
CFStringRef __CFStringMakeConstantString(const char *cStr)
{
    if (!cStr)
        return nullptr;
    static std::map<std::string, String *, std::less<>> constants;
    auto found = constants.find(std::string_view(cStr));
    if (found != constants.end())
        return wrap(found->second);
    auto s = new String(fromUTF8(cStr));
    s->immortal = true;
    constants.emplace(cStr, s);
    return wrap(s);
}

// ---- Encodings ------------------------------------------------------------------------------

namespace {

constexpr bool kHostLittleEndian = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

enum class Form { UTF8, UTF16, UTF32, ASCII, Latin1, NonLossyASCII, ICU, Unsupported };

struct EncodingInfo {
    Form form;
    bool bigEndian = false;  // UTF-16 and UTF-32
    bool withBOM = false;    // the form that reads and writes a byte-order mark
    const char *icuName = nullptr;
};

EncodingInfo encodingInfo(CFStringEncoding encoding)
{
    switch (encoding) {
    case kCFStringEncodingUTF8: return {Form::UTF8};
    case kCFStringEncodingUTF16: return {Form::UTF16, !kHostLittleEndian, true};
    case kCFStringEncodingUTF16BE: return {Form::UTF16, true};
    case kCFStringEncodingUTF16LE: return {Form::UTF16, false};
    case kCFStringEncodingUTF32: return {Form::UTF32, !kHostLittleEndian, true};
    case kCFStringEncodingUTF32BE: return {Form::UTF32, true};
    case kCFStringEncodingUTF32LE: return {Form::UTF32, false};
    case kCFStringEncodingASCII: return {Form::ASCII};
    case kCFStringEncodingISOLatin1: return {Form::Latin1};
    case kCFStringEncodingNonLossyASCII: return {Form::NonLossyASCII};
    case kCFStringEncodingMacRoman: return {Form::ICU, false, false, "macos-0_2-10.2"};
    case kCFStringEncodingWindowsLatin1: return {Form::ICU, false, false, "windows-1252"};
    // ICU has no MacJapanese table; Shift_JIS (ICU's ibm-943) is the encoding it extends, and
    // differs only in the Mac's vendor extensions and a few single-byte symbols.
    case kCFStringEncodingMacJapanese: return {Form::ICU, false, false, "Shift_JIS"};
    default: return {Form::Unsupported};
    }
}

// ICU converters, opened once per encoding and kept; they stop at the first character they
// cannot map instead of substituting, so that the callers decide what a loss means.
UConverter *converter(const char *name)
{
    static std::map<std::string, UConverter *> open;
    auto found = open.find(name);
    if (found != open.end())
        return found->second;
    UErrorCode status = U_ZERO_ERROR;
    UConverter *conv = ucnv_open(name, &status);
    if (U_FAILURE(status)) {
        diagnostic(std::string("no converter for encoding ") + name);
        conv = nullptr;
    } else {
        ucnv_setFromUCallBack(conv, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
        ucnv_setToUCallBack(conv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
        ucnv_setFallback(conv, false);
    }
    open.emplace(name, conv);
    return conv;
}

uint32_t readUnit(const unsigned char *p, int size, bool bigEndian)
{
    uint32_t v = 0;
    for (int k = 0; k < size; ++k)
        v |= uint32_t(p[k]) << (8 * (bigEndian ? size - 1 - k : k));
    return v;
}

void writeUnit(std::string &out, uint32_t v, int size, bool bigEndian)
{
    for (int k = 0; k < size; ++k)
        out += char(v >> (8 * (bigEndian ? size - 1 - k : k)));
}

void appendCodePoint(std::u16string &out, uint32_t cp)
{
    if (cp >= 0x10000) {
        cp -= 0x10000;
        out += char16_t(0xD800 + (cp >> 10));
        out += char16_t(0xDC00 + (cp & 0x3FF));
    } else {
        out += char16_t(cp);
    }
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::optional<std::u16string> decodeNonLossy(std::string_view in)
{
    std::u16string out;
    for (size_t i = 0; i < in.size(); ++i) {
        auto c = static_cast<unsigned char>(in[i]);
        if (c >= 0x80)
            return std::nullopt;
        if (c != '\\') {
            out += char16_t(c);
            continue;
        }
        if (i + 1 < in.size() && in[i + 1] == '\\') {
            out += u'\\';
            ++i;
        } else if (i + 5 < in.size() && in[i + 1] == 'u') {
            uint32_t v = 0;
            for (int k = 2; k < 6; ++k) {
                int h = hexValue(in[i + k]);
                if (h < 0)
                    return std::nullopt;
                v = v << 4 | h;
            }
            out += char16_t(v);
            i += 5;
        } else if (i + 3 < in.size() && in[i + 1] >= '0' && in[i + 1] <= '3') {
            uint32_t v = 0;
            for (int k = 1; k < 4; ++k) {
                if (in[i + k] < '0' || in[i + k] > '7')
                    return std::nullopt;
                v = v << 3 | (in[i + k] - '0');
            }
            out += char16_t(v);
            i += 3;
        } else {
            return std::nullopt;
        }
    }
    return out;
}

// The bytes of one character (one code unit, or a surrogate pair) in the encoding; nullopt
// when the encoding cannot carry it.
std::optional<std::string> encodeCharacter(const EncodingInfo &info, const char16_t *ch, size_t n)
{
    uint32_t cp = ch[0];
    bool lone = cp >= 0xD800 && cp <= 0xDFFF && n == 1;
    if (n == 2)
        cp = 0x10000 + ((cp - 0xD800) << 10) + (ch[1] - 0xDC00);
    std::string out;
    switch (info.form) {
    case Form::UTF8:
        if (lone && !isKeptByte(ch[0]))
            return std::nullopt;
        return toUTF8(std::u16string_view(ch, n));
    case Form::UTF16:
        for (size_t k = 0; k < n; ++k)
            writeUnit(out, ch[k], 2, info.bigEndian);
        return out;
    case Form::UTF32:
        if (lone)
            return std::nullopt;
        writeUnit(out, cp, 4, info.bigEndian);
        return out;
    case Form::ASCII:
        if (cp >= 0x80)
            return std::nullopt;
        return std::string(1, char(cp));
    case Form::Latin1:
        if (cp >= 0x100)
            return std::nullopt;
        return std::string(1, char(cp));
    case Form::NonLossyASCII:
        if (cp == '\\')
            return std::string("\\\\");
        if (cp < 0x80)
            return std::string(1, char(cp));
        for (size_t k = 0; k < n; ++k) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", unsigned(ch[k]));
            out += buf;
        }
        return out;
    case Form::ICU: {
        if (lone)
            return std::nullopt;
        UConverter *conv = converter(info.icuName);
        if (!conv)
            return std::nullopt;
        ucnv_reset(conv);
        char buf[16];
        UErrorCode status = U_ZERO_ERROR;
        int32_t len = ucnv_fromUChars(conv, buf, sizeof buf, reinterpret_cast<const UChar *>(ch), int32_t(n),
                                      &status);
        if (U_FAILURE(status) || len <= 0)
            return std::nullopt;
        return std::string(buf, size_t(len));
    }
    case Form::Unsupported: break;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::u16string> hx::cf::decodeBytes(std::string_view bytes, CFStringEncoding encoding,
                                                  bool isExternalRepresentation)
{
    EncodingInfo info = encodingInfo(encoding);
    auto p = reinterpret_cast<const unsigned char *>(bytes.data());
    std::u16string out;
    switch (info.form) {
    case Form::UTF8:
        if (isExternalRepresentation && bytes.size() >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF)
            bytes.remove_prefix(3);
        if (!decodeUTF8Strict(bytes, out))
            return std::nullopt;
        return out;
    case Form::UTF16:
    case Form::UTF32: {
        int size = info.form == Form::UTF16 ? 2 : 4;
        if (bytes.size() % size)
            return std::nullopt;
        size_t start = 0;
        bool bigEndian = info.bigEndian;
        // Only the plain form reads a byte-order mark; the explicit BE and LE forms keep U+FEFF as text.
        if (info.withBOM && bytes.size() >= size_t(size)) {
            uint32_t first = readUnit(p, size, true);
            if (first == 0xFEFF || first == (size == 2 ? 0xFFFEu : 0xFFFE0000u)) {
                bigEndian = first == 0xFEFF;
                start = size;
            }
        }
        for (size_t i = start; i < bytes.size(); i += size) {
            uint32_t v = readUnit(p + i, size, bigEndian);
            if (size == 4 && (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)))
                return std::nullopt;
            appendCodePoint(out, v);
        }
        return out;
    }
    case Form::ASCII:
    case Form::Latin1:
        for (unsigned char c : bytes) {
            if (info.form == Form::ASCII && c >= 0x80)
                return std::nullopt;
            out += char16_t(c);
        }
        return out;
    case Form::NonLossyASCII: return decodeNonLossy(bytes);
    case Form::ICU: {
        UConverter *conv = converter(info.icuName);
        if (!conv)
            return std::nullopt;
        ucnv_reset(conv);
        UErrorCode status = U_ZERO_ERROR;
        int32_t need = ucnv_toUChars(conv, nullptr, 0, bytes.data(), int32_t(bytes.size()), &status);
        if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status))
            return std::nullopt;
        out.resize(size_t(need));
        status = U_ZERO_ERROR;
        ucnv_reset(conv);
        ucnv_toUChars(conv, reinterpret_cast<UChar *>(out.data()), need + 1, bytes.data(), int32_t(bytes.size()),
                      &status);
        if (U_FAILURE(status))
            return std::nullopt;
        return out;
    }
    case Form::Unsupported: break;
    }
    return std::nullopt;
}

// ---- Creating -------------------------------------------------------------------------------

// A new string from a NUL-terminated C string in the encoding; NULL when the bytes are not
// valid in it. The caller releases it.
CFStringRef CFStringCreateWithCString(CFAllocatorRef, const char *cStr, CFStringEncoding encoding)
{
    if (!cStr)
        return nullptr;
    auto text = decodeBytes(cStr, encoding, false);
    return text ? createString(*text) : nullptr;
}

// A new string from bytes in the encoding (a BOM is read when isExternalRepresentation, and
// always for plain UTF-16 and UTF-32); NULL when they are not valid. The caller releases it.
CFStringRef CFStringCreateWithBytes(CFAllocatorRef, const UInt8 *bytes, CFIndex numBytes, CFStringEncoding encoding,
                                    Boolean isExternalRepresentation)
{
    if (numBytes < 0 || (!bytes && numBytes > 0))
        return nullptr;
    auto text = decodeBytes(std::string_view(reinterpret_cast<const char *>(bytes), size_t(numBytes)), encoding,
                            isExternalRepresentation);
    return text ? createString(*text) : nullptr;
}

// A new string holding the UTF-16 units; the caller releases it.
CFStringRef CFStringCreateWithCharacters(CFAllocatorRef, const UniChar *chars, CFIndex numChars)
{
    if (numChars < 0 || (!chars && numChars > 0))
        return nullptr;
    return createString(std::u16string_view(reinterpret_cast<const char16_t *>(chars), size_t(numChars)));
}

// Strings are immutable, so the copy is the same object with one more reference.
CFStringRef CFStringCreateCopy(CFAllocatorRef, CFStringRef theString)
{
    return stringOf(theString) ? static_cast<CFStringRef>(CFRetain(theString)) : nullptr;
}

// ---- Reading --------------------------------------------------------------------------------

// The number of UTF-16 units; 0 for NULL.
CFIndex CFStringGetLength(CFStringRef theString)
{
    String *s = stringOf(theString);
    return s ? CFIndex(s->text.size()) : 0;
}

// The unit at idx; 0 when idx is out of range.
UniChar CFStringGetCharacterAtIndex(CFStringRef theString, CFIndex idx)
{
    String *s = stringOf(theString);
    if (!s || idx < 0 || size_t(idx) >= s->text.size())
        return 0;
    return s->text[size_t(idx)];
}

static bool rangeValid(const String *s, CFRange range)
{
    return s && range.location >= 0 && range.length >= 0 && size_t(range.location) <= s->text.size() &&
           size_t(range.length) <= s->text.size() - size_t(range.location);
}

// Copies the units of range into buffer; a range outside the string copies nothing.
void CFStringGetCharacters(CFStringRef theString, CFRange range, UniChar *buffer)
{
    String *s = stringOf(theString);
    if (!buffer || !rangeValid(s, range))
        return;
    std::memcpy(buffer, s->text.data() + range.location, size_t(range.length) * sizeof(UniChar));
}

// Converts range character by character until the end, the first character the encoding cannot
// carry (lossByte 0) or the first that would not fit maxBufLen. Returns the UTF-16 units
// converted; *usedBufLen gets the bytes. With no buffer it only measures.
CFIndex CFStringGetBytes(CFStringRef theString, CFRange range, CFStringEncoding encoding, UInt8 lossByte,
                         Boolean isExternalRepresentation, UInt8 *buffer, CFIndex maxBufLen, CFIndex *usedBufLen)
{
    String *s = stringOf(theString);
    EncodingInfo info = encodingInfo(encoding);
    CFIndex used = 0;
    CFIndex converted = 0;
    if (!rangeValid(s, range) || info.form == Form::Unsupported || (buffer && maxBufLen < 0)) {
        if (usedBufLen)
            *usedBufLen = 0;
        return 0;
    }
    auto put = [&](const std::string &bytes) {
        if (buffer) {
            if (CFIndex(bytes.size()) > maxBufLen - used)
                return false;
            std::memcpy(buffer + used, bytes.data(), bytes.size());
        }
        used += CFIndex(bytes.size());
        return true;
    };
    bool room = true;
    if (isExternalRepresentation && info.withBOM) {
        std::string bom;
        writeUnit(bom, 0xFEFF, info.form == Form::UTF16 ? 2 : 4, info.bigEndian);
        room = put(bom);
    }
    const char16_t *text = s->text.data() + range.location;
    size_t end = size_t(range.length);
    for (size_t i = 0; room && i < end;) {
        size_t n = 1;
        if (text[i] >= 0xD800 && text[i] <= 0xDBFF && i + 1 < end && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF)
            n = 2;
        auto bytes = encodeCharacter(info, text + i, n);
        if (!bytes) {
            if (lossByte == 0)
                break;
            bytes = std::string(1, char(lossByte));
        }
        if (!put(*bytes))
            break;
        i += n;
        converted += CFIndex(n);
    }
    if (usedBufLen)
        *usedBufLen = used;
    return converted;
}

// The whole string, NUL-terminated, in the encoding; false (and an empty buffer) when it does
// not fit or a character cannot be carried.
Boolean CFStringGetCString(CFStringRef theString, char *buffer, CFIndex bufferSize, CFStringEncoding encoding)
{
    String *s = stringOf(theString);
    if (!buffer || bufferSize <= 0)
        return false;
    buffer[0] = 0;
    if (!s)
        return false;
    CFIndex used = 0;
    CFIndex length = CFIndex(s->text.size());
    CFIndex done = CFStringGetBytes(theString, CFRangeMake(0, length), encoding, 0, false,
                                    reinterpret_cast<UInt8 *>(buffer), bufferSize - 1, &used);
    if (done != length) {
        buffer[0] = 0;
        return false;
    }
    buffer[used] = 0;
    return true;
}

// The most bytes length UTF-16 units can take in the encoding; kCFNotFound when unsupported.
CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding)
{
    EncodingInfo info = encodingInfo(encoding);
    if (length < 0)
        return kCFNotFound;
    switch (info.form) {
    case Form::UTF8: return length * 3;
    case Form::UTF16: return length * 2;
    case Form::UTF32: return length * 4;
    case Form::NonLossyASCII: return length * 6;
    case Form::ICU: return length * 2;
    case Form::ASCII:
    case Form::Latin1: return length;
    case Form::Unsupported: break;
    }
    return kCFNotFound;
}

// MacRoman: the original's system encoding on Western systems, in which menus and other
// legacy text of that era are built.
CFStringEncoding CFStringGetSystemEncoding(void) { return kCFStringEncodingMacRoman; }

// Orders by UTF-16 units, or by case-folded text with kCFCompareCaseInsensitive. NULL sorts first.
CFComparisonResult CFStringCompare(CFStringRef a, CFStringRef b, CFOptionFlags options)
{
    String *sa = stringOf(a);
    String *sb = stringOf(b);
    if (!sa || !sb)
        return sa == sb ? kCFCompareEqualTo : (sa ? kCFCompareGreaterThan : kCFCompareLessThan);
    int result;
    if (options & kCFCompareCaseInsensitive) {
        UErrorCode status = U_ZERO_ERROR;
        result = u_strCaseCompare(reinterpret_cast<const UChar *>(sa->text.data()), int32_t(sa->text.size()),
                                  reinterpret_cast<const UChar *>(sb->text.data()), int32_t(sb->text.size()),
                                  U_FOLD_CASE_DEFAULT, &status);
    } else {
        result = sa->text.compare(sb->text);
    }
    return result < 0 ? kCFCompareLessThan : result > 0 ? kCFCompareGreaterThan : kCFCompareEqualTo;
}
