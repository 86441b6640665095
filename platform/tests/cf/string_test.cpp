// Strings: creation from bytes, conversion to bytes in every supported encoding, formatting, comparison.
#include <CoreFoundation/CoreFoundation.h>

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The caller must pass a real string, because its length is read without a null check. The result
// ends at the first NUL, so a string holding U+0000 would come back cut short.
std::string text(CFStringRef s)
{
    // The maximum size is a worst-case byte count without the terminator, so one more byte is
    // added for the NUL that CFStringGetCString writes.
    std::string out(size_t(CFStringGetMaximumSizeForEncoding(CFStringGetLength(s), kCFStringEncodingUTF8)) + 1, '\0');
    if (!CFStringGetCString(s, out.data(), CFIndex(out.size()), kCFStringEncodingUTF8))
        return "<not convertible>";
    // The buffer was sized for the worst case and is full of NULs after the text. Without the
    // trim, comparing the result with a literal would fail on the padding.
    out.resize(std::strlen(out.c_str()));
    return out;
}

// The caller owns the returned reference and must release it.
CFStringRef utf8(const char *s) { return CFStringCreateWithCString(nullptr, s, kCFStringEncodingUTF8); }

// Gives exactly two lowercase digits per byte. GetBytesTable depends on that when it compares
// twice the byte count with the length of the expected text.
std::string hex(const std::vector<UInt8> &bytes)
{
    std::string out;
    // Two digits and the NUL take three bytes, so snprintf never truncates here.
    char buf[4];
    for (UInt8 b : bytes) {
        std::snprintf(buf, sizeof buf, "%02x", b);
        out += buf;
    }
    return out;
}

// "Aé€😀": A (1 unit), é (1), € (1), U+1F600 (a surrogate pair).
const char *const kMixed = "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";

// Each row converts a whole string and checks three things: how many units were consumed, how many
// bytes were reported, and that nothing was written beyond those bytes.
TEST(CFString, GetBytesTable)
{
    // The rows pin the stopping rule: a character goes in whole or not at all. With 5 bytes of
    // room, A takes 1 and é takes 2; € needs 3 more, which makes 6, so the call stops at 2 units
    // and 3 bytes. With 9 bytes the first three characters fill 6 and the 4-byte emoji is left
    // out.
    struct Row {
        const char *name;
        const char *source;  // UTF-8
        CFStringEncoding encoding;
        // Zero means conversion stops at the first character the encoding cannot hold. Any other
        // value stands in for such a character, once per character and not per unit: the emoji's
        // two units become a single '?'.
        UInt8 lossByte;
        // Asks for the byte order mark in the UTF-16 and UTF-32 rows that do not fix an order. The
        // mark counts towards the bytes but not towards the converted units: "Ab" gives 6 bytes
        // and still 2 units.
        bool external;
        // Zero is a different case from -1: a real buffer with no room converts nothing, while
        // measuring reports the full size.
        CFIndex maxBufLen;  // -1: measure only (NULL buffer)
        // Counted in UTF-16 units of the source, neither characters nor output bytes. All of
        // kMixed is 5 units, though it has 4 characters and 10 UTF-8 bytes.
        CFIndex converted;
        const char *bytes;  // hex; for measuring, only its length counts
    } rows[] = {
        {"utf8 whole", kMixed, kCFStringEncodingUTF8, 0, false, 64, 5, "41c3a9e282acf09f9880"},
        {"utf8 measure", kMixed, kCFStringEncodingUTF8, 0, false, -1, 5, "41c3a9e282acf09f9880"},
        {"utf8 stops before a character that does not fit", kMixed, kCFStringEncodingUTF8, 0, false, 5, 2, "41c3a9"},
        {"utf8 pair does not split", kMixed, kCFStringEncodingUTF8, 0, false, 9, 3, "41c3a9e282ac"},
        {"utf8 zero buffer", kMixed, kCFStringEncodingUTF8, 0, false, 0, 0, ""},
        {"utf16le", kMixed, kCFStringEncodingUTF16LE, 0, false, 64, 5, "4100e900ac203dd800de"},
        {"utf16be", kMixed, kCFStringEncodingUTF16BE, 0, false, 64, 5, "004100e920acd83dde00"},
        {"utf16be pair needs 4 bytes", kMixed, kCFStringEncodingUTF16BE, 0, false, 8, 3, "004100e920ac"},
        {"utf16 host order, no BOM", "Ab", kCFStringEncodingUTF16, 0, false, 64, 2, "41006200"},
        {"utf16 external has a BOM", "Ab", kCFStringEncodingUTF16, 0, true, 64, 2, "fffe41006200"},
        {"utf16 external measure", "Ab", kCFStringEncodingUTF16, 0, true, -1, 2, "fffe41006200"},
        {"utf16 external no room for BOM", "Ab", kCFStringEncodingUTF16, 0, true, 1, 0, ""},
        {"utf32le pair is one unit", kMixed, kCFStringEncodingUTF32LE, 0, false, 64, 5,
         "41000000e9000000ac20000000f60100"},
        {"utf32be", "A", kCFStringEncodingUTF32BE, 0, false, 64, 1, "00000041"},
        {"utf32 external", "A", kCFStringEncodingUTF32, 0, true, 64, 1, "fffe000041000000"},
        {"ascii stops at first loss", kMixed, kCFStringEncodingASCII, 0, false, 64, 1, "41"},
        {"ascii loss byte, pair is one character", kMixed, kCFStringEncodingASCII, '?', false, 64, 5, "413f3f3f"},
        {"ascii loss byte measure", kMixed, kCFStringEncodingASCII, '?', false, -1, 5, "413f3f3f"},
        {"latin1", kMixed, kCFStringEncodingISOLatin1, '?', false, 64, 5, "41e93f3f"},
        {"latin1 stop", kMixed, kCFStringEncodingISOLatin1, 0, false, 64, 2, "41e9"},
        {"macroman", kMixed, kCFStringEncodingMacRoman, '?', false, 64, 5, "418edb3f"},
        {"windows latin1 euro", kMixed, kCFStringEncodingWindowsLatin1, '?', false, 64, 5, "41e9803f"},
        {"macjapanese", "A\xE3\x81\x82", kCFStringEncodingMacJapanese, 0, false, 64, 2, "4182a0"},
        {"nonlossy ascii", "\\\xC3\xA9", kCFStringEncodingNonLossyASCII, 0, false, 64, 2, "5c5c5c7530306539"},
        {"empty", "", kCFStringEncodingUTF8, 0, false, 64, 0, ""},
    };
    for (const Row &r : rows) {
        CFStringRef s = utf8(r.source);
        ASSERT_NE(s, nullptr) << r.name;
        // The fill acts as a guard value. The longest expected output is 16 bytes, so a correct
        // call leaves at least one 0xAA right after its bytes.
        std::vector<UInt8> buffer(64, 0xAA);
        // No row expects this value, so a call that never stores the byte count fails the length
        // check below.
        CFIndex used = -99;
        CFIndex converted = CFStringGetBytes(s, CFRangeMake(0, CFStringGetLength(s)), r.encoding, r.lossByte,
                                             r.external, r.maxBufLen < 0 ? nullptr : buffer.data(),
                                             r.maxBufLen < 0 ? 0 : r.maxBufLen, &used);
        EXPECT_EQ(converted, r.converted) << r.name;
        // This holds for measuring rows too, where the byte count is the only output there is to
        // check.
        EXPECT_EQ(size_t(used) * 2, std::strlen(r.bytes)) << r.name;
        // Measuring rows never hand the buffer over. The second condition keeps a negative count
        // out of the resize.
        if (r.maxBufLen >= 0 && used >= 0) {
            // Keeps the reported bytes and the one after them, so that back() is the guard byte
            // the last check looks at.
            buffer.resize(size_t(used) + 1);
            EXPECT_EQ(hex(std::vector<UInt8>(buffer.begin(), buffer.end() - 1)), r.bytes) << r.name;
            EXPECT_EQ(buffer.back(), 0xAA) << r.name << ": wrote past the bytes it reported";
        }
        CFRelease(s);
    }
}

// Ranges are given in UTF-16 units. In kMixed, unit 0 is A, 1 is é, 2 is €, and 3 and 4 are the
// two halves of the emoji.
TEST(CFString, GetBytesOfASubrangeAndAnInvalidOne)
{
    CFStringRef s = utf8(kMixed);
    UInt8 buf[16];
    CFIndex used = 0;
    // Units 1 and 2 are é and €, which take 2 and 3 bytes in UTF-8, so used becomes 5.
    EXPECT_EQ(CFStringGetBytes(s, CFRangeMake(1, 2), kCFStringEncodingUTF8, 0, false, buf, 16, &used), 2);
    // Pointers cannot be UInt8 elements, so the braces select the vector's iterator-pair
    // constructor and copy the first used bytes.
    EXPECT_EQ(hex({buf, buf + used}), "c3a9e282ac");
    // Half a surrogate pair cannot be carried by UTF-8.
    EXPECT_EQ(CFStringGetBytes(s, CFRangeMake(3, 1), kCFStringEncodingUTF8, 0, false, buf, 16, &used), 0);
    // UTF-16 can carry the lone half unchanged, so the same range that gave nothing in UTF-8 now
    // converts one unit. U+1F600 is 0xF600 above 0x10000, and its top ten bits, 0x3D, make the
    // high half 0xD83D.
    EXPECT_EQ(CFStringGetBytes(s, CFRangeMake(3, 1), kCFStringEncodingUTF16BE, 0, false, buf, 16, &used), 1);
    EXPECT_EQ(hex({buf, buf + used}), "d83d");
    // A nonzero start shows that the call below really writes the zero.
    used = 7;
    // Units 4 and 5 are requested from a string of 5 units, so the range runs one past the end and
    // nothing is converted.
    EXPECT_EQ(CFStringGetBytes(s, CFRangeMake(4, 2), kCFStringEncodingUTF8, 0, false, buf, 16, &used), 0);
    EXPECT_EQ(used, 0);
    CFRelease(s);
}

// Decoding is all or nothing: bytes that are invalid for the encoding give no string at all, not
// the part that could be read.
TEST(CFString, CreateWithBytesTable)
{
    // Several rows sit on a limit. C0 80 is a two-byte spelling of U+0000, which UTF-8 forbids.
    // The big-endian bytes 00 11 00 00 make 0x110000, one past the last code point, while 00 01 F6
    // 00 is U+1F600 and comes back as four UTF-8 bytes.
    struct Row {
        const char *name;
        std::vector<UInt8> bytes;
        CFStringEncoding encoding;
        // When true, a leading byte order mark is taken as a mark: it picks the byte order for
        // plain UTF-16 and does not become part of the string.
        bool external;
        const char *expected;  // UTF-8, NULL when creation must fail
    } rows[] = {
        {"utf8", {0x41, 0xC3, 0xA9}, kCFStringEncodingUTF8, false, "A\xC3\xA9"},
        {"invalid utf8", {0x41, 0xC3}, kCFStringEncodingUTF8, false, nullptr},
        {"overlong utf8", {0xC0, 0x80}, kCFStringEncodingUTF8, false, nullptr},
        {"utf8 BOM dropped when external", {0xEF, 0xBB, 0xBF, 0x41}, kCFStringEncodingUTF8, true, "A"},
        {"utf16 with big-endian BOM", {0xFE, 0xFF, 0x00, 0x41, 0x20, 0xAC}, kCFStringEncodingUTF16, true,
         "A\xE2\x82\xAC"},
        {"utf16 with little-endian BOM", {0xFF, 0xFE, 0x41, 0x00}, kCFStringEncodingUTF16, true, "A"},
        {"utf16le pair", {0x3D, 0xD8, 0x00, 0xDE}, kCFStringEncodingUTF16LE, false, "\xF0\x9F\x98\x80"},
        {"utf16 odd length", {0x41, 0x00, 0x42}, kCFStringEncodingUTF16LE, false, nullptr},
        {"utf32be", {0, 1, 0xF6, 0}, kCFStringEncodingUTF32BE, false, "\xF0\x9F\x98\x80"},
        {"utf32 out of range", {0, 0x11, 0, 0}, kCFStringEncodingUTF32BE, false, nullptr},
        {"ascii high byte", {0x41, 0x80}, kCFStringEncodingASCII, false, nullptr},
        {"latin1", {0xE9, 0xFF}, kCFStringEncodingISOLatin1, false, "\xC3\xA9\xC3\xBF"},
        {"macroman", {0x8E, 0xDB, 0xA5}, kCFStringEncodingMacRoman, false, "\xC3\xA9\xE2\x82\xAC\xE2\x80\xA2"},
        {"windows latin1", {0x80, 0xE9}, kCFStringEncodingWindowsLatin1, false, "\xE2\x82\xAC\xC3\xA9"},
        {"macjapanese", {0x82, 0xA0, 0x41}, kCFStringEncodingMacJapanese, false, "\xE3\x81\x82" "A"},
        {"nonlossy ascii", {'\\', 'u', '0', '0', 'e', '9'}, kCFStringEncodingNonLossyASCII, false, "\xC3\xA9"},
        {"unsupported encoding", {0x41}, 0x7777, false, nullptr},
        {"empty", {}, kCFStringEncodingUTF8, false, ""},
    };
    for (const Row &r : rows) {
        // For the empty row data() may be null with a size of 0, and the result must still be an
        // empty string and not a failure.
        CFStringRef s = CFStringCreateWithBytes(nullptr, r.bytes.data(), CFIndex(r.bytes.size()), r.encoding,
                                                r.external);
        if (!r.expected) {
            EXPECT_EQ(s, nullptr) << r.name;
        } else {
            ASSERT_NE(s, nullptr) << r.name;
            EXPECT_EQ(text(s), r.expected) << r.name;
        }
        // The check also covers a string that was created where the row expected none.
        if (s)
            CFRelease(s);
    }
}

TEST(CFString, CharactersAndCString)
{
    // H, é and the two halves of U+1F600: 4 units, which become 1 + 2 + 4 = 7 bytes in UTF-8.
    const UniChar chars[] = {0x48, 0xE9, 0xD83D, 0xDE00};
    CFStringRef s = CFStringCreateWithCharacters(nullptr, chars, 4);
    EXPECT_EQ(CFStringGetLength(s), 4);
    EXPECT_EQ(CFStringGetCharacterAtIndex(s, 2), 0xD83D);
    // Index 4 is one past the last unit, and the expected answer is 0.
    EXPECT_EQ(CFStringGetCharacterAtIndex(s, 4), 0);
    UniChar out[2] = {0, 0};
    // Copying works on raw units and ignores pairs, so this range ends with only the high half of
    // the emoji.
    CFStringGetCharacters(s, CFRangeMake(1, 2), out);
    EXPECT_EQ(out[0], 0xE9);
    EXPECT_EQ(out[1], 0xD83D);
    char buf[16];
    EXPECT_TRUE(CFStringGetCString(s, buf, 16, kCFStringEncodingUTF8));
    EXPECT_STREQ(buf, "H\xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_FALSE(CFStringGetCString(s, buf, 7, kCFStringEncodingUTF8)) << "7 bytes and the NUL need 8";
    // The earlier success left the whole text in buf, so this shows that a failed call empties the
    // buffer.
    EXPECT_STREQ(buf, "");
    EXPECT_TRUE(CFStringGetCString(s, buf, 8, kCFStringEncodingUTF8));
    // There is no loss byte in this call, so a single character outside ASCII makes the whole
    // conversion fail, however large the buffer is.
    EXPECT_FALSE(CFStringGetCString(s, buf, 16, kCFStringEncodingASCII));
    CFStringRef copy = CFStringCreateCopy(nullptr, s);
    EXPECT_TRUE(CFEqual(copy, s));
    CFRelease(copy);
    CFRelease(s);
    EXPECT_EQ(CFStringGetSystemEncoding(), kCFStringEncodingMacRoman);
}

TEST(CFString, Compare)
{
    // With no options the unit values decide: 'A' is 0x41 and 'a' is 0x61, so "ABC" sorts first.
    // Ignoring case must also fold letters outside ASCII, which the row with É and é covers.
    struct Row {
        const char *a, *b;
        CFOptionFlags options;
        // Describes a relative to b, so "abc" against its own prefix "ab" is greater.
        CFComparisonResult expected;
    } rows[] = {
        {"abc", "abc", 0, kCFCompareEqualTo},
        {"abc", "abd", 0, kCFCompareLessThan},
        {"abc", "ab", 0, kCFCompareGreaterThan},
        {"ABC", "abc", 0, kCFCompareLessThan},
        {"ABC", "abc", kCFCompareCaseInsensitive, kCFCompareEqualTo},
        {"\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9", kCFCompareCaseInsensitive, kCFCompareEqualTo},
        {"Apple", "banana", kCFCompareCaseInsensitive, kCFCompareLessThan},
    };
    for (const Row &r : rows) {
        CFStringRef a = utf8(r.a), b = utf8(r.b);
        EXPECT_EQ(CFStringCompare(a, b, r.options), r.expected) << r.a << " vs " << r.b;
        CFRelease(a);
        CFRelease(b);
    }
}

// Arguments undergo the usual C promotions and carry no type information, so each must match its
// conversion in the format string.
std::string format(CFStringRef fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    CFStringRef s = CFStringCreateWithFormatAndArguments(nullptr, nullptr, fmt, ap);
    va_end(ap);
    // The null test has to come before text(), which reads the length of whatever it is given.
    std::string out = s ? text(s) : "<NULL>";
    if (s)
        CFRelease(s);
    return out;
}

TEST(CFString, FormatTable)
{
    // Larger than 32 bits can hold, so a number object that narrowed its value would show in the
    // output.
    SInt64 big = 1234567890123LL;
    CFNumberRef n = CFNumberCreate(nullptr, kCFNumberSInt64Type, &big);
    double pi = 3.14159;
    CFNumberRef d = CFNumberCreate(nullptr, kCFNumberFloat64Type, &pi);
    // The format calls run while this array is being initialised, so n and d must exist before it,
    // and every result is ready before the first check.
    struct Row {
        const char *name;
        std::string got;
        // Worked cases: %hhd keeps the low 8 bits, 300 - 256 = 44, and %hd the low 16, 70000 -
        // 65536 = 4464. In "%.2s" two characters of "üßx" are kept, which is four bytes. 2.25 and
        // 1.25 are exact ties and round to the even digit, 2.2 and 1.2. In "%2$*1$d" the first
        // argument, 5, is the width and the second, 42, the value.
        const char *expected;
    } rows[] = {
        {"%@ string", format(CFSTR("[%@]"), CFSTR("text")), "[text]"},
        {"%@ number", format(CFSTR("%@ and %@"), n, d), "1234567890123 and 3.14159"},
        {"%@ NULL", format(CFSTR("<%@>"), (CFTypeRef) nullptr), "<(null)>"},
        {"%@ width", format(CFSTR("[%6@|%-4@]"), CFSTR("ab"), CFSTR("c")), "[    ab|c   ]"},
        {"%d negative", format(CFSTR("%d|%5d|%-5d|%05d"), -42, -42, -42, -42), "-42|  -42|-42  |-0042"},
        {"%ld and %lld", format(CFSTR("%ld %lld %lu"), -9000000000L, -1LL, 7UL), "-9000000000 -1 7"},
        {"%hhd and %hd truncate", format(CFSTR("%hhd %hd %hhu"), 300, 70000, 257), "44 4464 1"},
        {"%zu %jd %td", format(CFSTR("%zu %jd %td"), size_t(5), intmax_t(-6), ptrdiff_t(7)), "5 -6 7"},
        {"%s utf8", format(CFSTR("%s!"), "gr\xC3\xBC\xC3\x9F"), "gr\xC3\xBC\xC3\x9F!"},
        {"%s NULL", format(CFSTR("%s"), (const char *) nullptr), "(null)"},
        {"%.2s precision counts characters", format(CFSTR("%.2s|%4s"), "\xC3\xBC\xC3\x9Fx", "\xC3\xBC"),
         "\xC3\xBC\xC3\x9F|   \xC3\xBC"},
        {"%5.2f", format(CFSTR("[%5.2f]"), 3.14159), "[ 3.14]"},
        {"%e %g %E %G", format(CFSTR("%e %g %E %G"), 1234.5, 0.0001, 1e-10, 1e20), "1.234500e+03 0.0001 1.000000E-10 1E+20"},
        {"%Lf", format(CFSTR("%.1Lf"), 2.25L), "2.2"},
        {"%x %X %#x %o", format(CFSTR("%x %X %#x %o"), 255, 255, 255, 8), "ff FF 0xff 10"},
        {"%c and %C", format(CFSTR("%c%C"), 'A', 0x20AC), "A\xE2\x82\xAC"},
        {"%%", format(CFSTR("100%% %d%%"), 5), "100% 5%"},
        {"* width and precision", format(CFSTR("[%*.*f][%-*d]"), 8, 3, 2.5, 4, 7), "[   2.500][7   ]"},
        {"positional reorders", format(CFSTR("%2$@ -- %1$@"), CFSTR("first"), CFSTR("second")), "second -- first"},
        {"positional mixed types", format(CFSTR("%3$s %1$d %2$.1f %1$d"), 7, 1.25, "x"), "x 7 1.2 7"},
        {"positional * width", format(CFSTR("[%2$*1$d]"), 5, 42), "[   42]"},
        {"unknown conversion kept", format(CFSTR("a%yb"), 1), "a%yb"},
        {"dangling percent", format(CFSTR("50%")), "50%"},
        {"no conversions", format(CFSTR("plain \xC3\xA9")), "plain \xC3\xA9"},
        {"%p", format(CFSTR("%p"), (void *) 0x1234), "0x1234"},
    };
    for (const Row &r : rows)
        EXPECT_EQ(r.got, r.expected) << r.name;
    CFRelease(n);
    CFRelease(d);
}

// Goes through the entry point that takes the arguments directly; the table above uses the one
// that takes a va_list. A null format must give null.
TEST(CFString, FormatVariadicEntry)
{
    CFStringRef s = CFStringCreateWithFormat(nullptr, nullptr, CFSTR("Set to %@ -- %@"), CFSTR("a"), CFSTR("b"));
    EXPECT_EQ(text(s), "Set to a -- b");
    CFRelease(s);
    EXPECT_EQ(CFStringCreateWithFormat(nullptr, nullptr, nullptr), nullptr);
}

}  // namespace
