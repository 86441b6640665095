// Escapes for texts shown to a person; see HorlixPlatform/VisibleText.h.
#include <HorlixPlatform/VisibleText.h>

namespace hx {
namespace {

// The length of the valid UTF-8 sequence at text[i] (1 to 4), or 0 when the byte there does not
// start one (a stray continuation byte, an overlong form, a surrogate, beyond U+10FFFF, cut off).
size_t sequenceLength(std::string_view text, size_t i) noexcept
{
    auto at = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char b = at(i);
    if (b < 0x80)
        return 1;
    // C0 and C1 are left out because they could only begin overlong forms, and F5 and above would
    // pass U+10FFFF.
    size_t n = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
    // Must come before the reads below, as at() does no bounds check.
    if (n == 0 || i + n > text.size())
        return 0;
    for (size_t k = 1; k < n; ++k)
        if ((at(i + k) & 0xC0) != 0x80)
            return 0;
    // Some lead bytes narrow the second byte: E0 80 would be overlong, ED A0 starts a surrogate,
    // and F4 90 is U+110000.
    unsigned char second = at(i + 1);
    if ((b == 0xE0 && second < 0xA0) || (b == 0xED && second > 0x9F) || (b == 0xF0 && second < 0x90) ||
        (b == 0xF4 && second > 0x8F))
        return 0;
    return n;
}

bool isControl(unsigned char b) noexcept { return b < 0x20 || b == 0x7F; }

// U+0080 to U+009F: C2 80 to C2 9F.
bool isC1(std::string_view text, size_t i, size_t n) noexcept
{
    // Testing n first keeps text[i + 1] inside the text.
    return n == 2 && static_cast<unsigned char>(text[i]) == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
}

const char kHex[] = "0123456789ABCDEF";

}  // namespace

// A backslash alone does not count, so a text whose only oddity is a backslash is shown unchanged.
bool NeedsVisibleEscapes(std::string_view text) noexcept
{
    for (size_t i = 0; i < text.size();) {
        auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            if (isControl(b))
                return true;
            ++i;
            continue;
        }
        size_t n = sequenceLength(text, i);
        if (n == 0 || isC1(text, i, n))
            return true;
        i += n;
    }
    return false;
}

std::string VisibleText(std::string_view text)
{
    if (!NeedsVisibleEscapes(text))
        return std::string(text);
    std::string out;
    out.reserve(text.size() + 16);
    // Two upper-case digits each time: 0x1B becomes \x1B.
    auto byteEscape = [&](unsigned char b) {
        out += "\\x";
        out += kHex[b >> 4];
        out += kHex[b & 0xF];
    };
    for (size_t i = 0; i < text.size();) {
        auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            switch (b) {
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            // Doubled so that a backslash already in the text cannot be taken for an escape
            // written here.
            case '\\': out += "\\\\"; break;
            default:
                if (isControl(b))
                    byteEscape(b);
                else
                    out += static_cast<char>(b);
            }
            ++i;
            continue;
        }
        size_t n = sequenceLength(text, i);
        if (n == 0) {
            // Only one byte is consumed, so valid text after a broken sequence survives: E2 82 41
            // gives \xE2\x82A.
            byteEscape(b);
            ++i;
        } else if (isC1(text, i, n)) {
            auto c = static_cast<unsigned char>(text[i + 1]);
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
            i += 2;
        } else {
            out.append(text.substr(i, n));
            i += n;
        }
    }
    return out;
}

}  // namespace hx
