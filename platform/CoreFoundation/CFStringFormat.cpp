// CFStringCreateWithFormat: the printf conversions plus %@, with positional arguments
// (%2$@) so that a translation may reorder what it shows.
#include "CFObjects.h"

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

using namespace hx::cf;

namespace {

// The C type an argument is read as with va_arg. None marks a conversion that takes no argument,
// or an index that no conversion has claimed yet.
enum class ArgType { None, Int, Long, LongLong, SizeT, IntMax, PtrDiff, Double, LongDouble, Pointer };

// The length modifier as parsed. It picks the type to fetch in typeFor and is written back into
// the snprintf spec by lengthText.
enum class Length { None, hh, h, l, ll, z, j, t, L };

// One parsed conversion. Width and precision each come either from digits in the format (width,
// precision) or from an argument (widthArg, precisionArg); -1 means not given. Argument indexes
// count from 0.
struct Spec {
    size_t start = 0, end = 0;  // the conversion's units in the format, for unknown conversions
    // Also stays -1 for a conversion typeFor does not know.
    int arg = -1;               // argument index of the value; -1 for %%
    std::string flags;
    int width = -1, widthArg = -1;
    int precision = -1, precisionArg = -1;
    Length length = Length::None;
    char16_t conv = 0;
};

// One fetched argument. Only the member that matches type is filled; the others keep their zero
// defaults.
struct Arg {
    ArgType type = ArgType::None;
    long long i = 0;  // every integer kind, widened
    double d = 0;
    long double ld = 0;
    const void *p = nullptr;
};

// hh and h need no case of their own, because C promotes char and short to int when they pass
// through "...". Signed and unsigned conversions share a type here; the conversion letter decides
// how the bits are shown.
ArgType typeFor(const Spec &s)
{
    switch (s.conv) {
    case u'd': case u'i': case u'u': case u'o': case u'x': case u'X':
        switch (s.length) {
        case Length::l: return ArgType::Long;
        case Length::ll: return ArgType::LongLong;
        case Length::z: return ArgType::SizeT;
        case Length::j: return ArgType::IntMax;
        case Length::t: return ArgType::PtrDiff;
        default: return ArgType::Int;
        }
    case u'c': case u'C': return ArgType::Int;
    case u'f': case u'F': case u'e': case u'E': case u'g': case u'G': case u'a': case u'A':
        return s.length == Length::L ? ArgType::LongDouble : ArgType::Double;
    case u's': case u'S': case u'@': case u'p': case u'n': return ArgType::Pointer;
    default: return ArgType::None;
    }
}

bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Reads digits at i; -1 when there are none.
int readNumber(const std::u16string &f, size_t &i)
{
    if (i >= f.size() || !isDigit(f[i]))
        return -1;
    long v = 0;
    while (i < f.size() && isDigit(f[i])) {
        // Stops accumulating once v has six digits, so v cannot overflow, while the remaining
        // digits are still consumed: "12345678" yields 123456.
        if (v < 100000)
            v = v * 10 + (f[i] - u'0');
        ++i;
    }
    return int(v);
}

// An argument index written as "N$" at i (1-based in the text), or -1 with i unchanged.
int readPosition(const std::u16string &f, size_t &i)
{
    // Works on a copy of i, because digits without a '$' are a width and must be read again: in
    // "%10d" this reads 10, finds no '$' and leaves i on the '1'.
    size_t j = i;
    int n = readNumber(f, j);
    if (n > 0 && j < f.size() && f[j] == u'$') {
        i = j + 1;
        return n - 1;
    }
    return -1;
}

// Parses the conversion starting after '%' at i; false when the format ends inside it.
bool parseSpec(const std::u16string &f, size_t &i, int &nextArg, Spec &s)
{
    // The position has to be tried before the flags and the width, since it comes first in the
    // text: "%2$-5d" gives pos 1, flags "-" and width 5.
    int pos = readPosition(f, i);
    // A leading 0 is taken here as a flag, so "%05d" ends up with flag 0 and width 5.
    while (i < f.size() && (f[i] == u'-' || f[i] == u'+' || f[i] == u' ' || f[i] == u'#' || f[i] == u'0' ||
                            f[i] == u'\''))
        s.flags += char(f[i++]);
    if (i < f.size() && f[i] == u'*') {
        ++i;
        int p = readPosition(f, i);
        // A '*' without a position takes its index before the value does, in the order C passes
        // them: "%*d" as the first conversion uses argument 0 for the width and 1 for the value.
        s.widthArg = p >= 0 ? p : nextArg++;
    } else {
        s.width = readNumber(f, i);
    }
    if (i < f.size() && f[i] == u'.') {
        ++i;
        if (i < f.size() && f[i] == u'*') {
            ++i;
            int p = readPosition(f, i);
            s.precisionArg = p >= 0 ? p : nextArg++;
        } else {
            s.precision = readNumber(f, i);
            // A '.' without digits means precision 0, as in printf, and not an absent precision:
            // "%.f" prints no decimals.
            if (s.precision < 0)
                s.precision = 0;
        }
    }
    if (i < f.size()) {
        switch (f[i]) {
        case u'h':
            ++i;
            s.length = Length::h;
            if (i < f.size() && f[i] == u'h') {
                ++i;
                s.length = Length::hh;
            }
            break;
        case u'l':
            ++i;
            s.length = Length::l;
            if (i < f.size() && f[i] == u'l') {
                ++i;
                s.length = Length::ll;
            }
            break;
        // The BSD spelling of ll.
        case u'q': ++i; s.length = Length::ll; break;
        case u'z': ++i; s.length = Length::z; break;
        case u'j': ++i; s.length = Length::j; break;
        case u't': ++i; s.length = Length::t; break;
        case u'L': ++i; s.length = Length::L; break;
        default: break;
        }
    }
    if (i >= f.size())
        return false;
    s.conv = f[i++];
    // %% and unknown conversions claim no argument, so the conversions after them keep their
    // places in the list.
    if (s.conv != u'%' && typeFor(s) != ArgType::None)
        s.arg = pos >= 0 ? pos : nextArg++;
    return true;
}

// Takes the list by reference so that each call moves it past one argument. Calls must therefore
// follow the order of the arguments, each with the type really passed.
Arg fetch(ArgType type, va_list &ap)
{
    Arg a;
    a.type = type;
    switch (type) {
    case ArgType::Int: a.i = va_arg(ap, int); break;
    case ArgType::Long: a.i = va_arg(ap, long); break;
    case ArgType::LongLong: a.i = va_arg(ap, long long); break;
    // The cast back to size_t in render restores the same value, even one above the range of long
    // long.
    case ArgType::SizeT: a.i = static_cast<long long>(va_arg(ap, size_t)); break;
    case ArgType::IntMax: a.i = va_arg(ap, intmax_t); break;
    case ArgType::PtrDiff: a.i = va_arg(ap, ptrdiff_t); break;
    case ArgType::Double: a.d = va_arg(ap, double); break;
    case ArgType::LongDouble: a.ld = va_arg(ap, long double); break;
    case ArgType::Pointer: a.p = va_arg(ap, const void *); break;
    case ArgType::None: break;
    }
    return a;
}

const char *lengthText(Length l)
{
    switch (l) {
    case Length::hh: return "hh";
    case Length::h: return "h";
    case Length::l: return "l";
    case Length::ll: return "ll";
    case Length::z: return "z";
    case Length::j: return "j";
    case Length::t: return "t";
    case Length::L: return "L";
    default: return "";
    }
}

// Runs snprintf with one value, growing the buffer when needed.
template <class T>
std::string printOne(const std::string &spec, T value)
{
    char small[128];
    // snprintf returns the full length without the NUL even when it had to cut the text, which
    // gives the size for the second run.
    int n = std::snprintf(small, sizeof small, spec.c_str(), value);
    if (n < 0)
        return std::string();
    // Strictly less, because the NUL needs a place too: 127 characters fit in small, 128 do not.
    if (size_t(n) < sizeof small)
        return std::string(small, size_t(n));
    std::string big(size_t(n) + 1, '\0');
    std::snprintf(big.data(), big.size(), spec.c_str(), value);
    big.resize(size_t(n));
    return big;
}

// Applies precision (at most that many characters) and width (padding with blanks, on the
// right with the '-' flag) to text, counting a surrogate pair as one character.
std::u16string padText(std::u16string text, const Spec &s, int width, int precision)
{
    // Counts characters in the first upTo units by skipping each trail surrogate that follows a
    // lead one. A lone surrogate counts as a character.
    auto characters = [](const std::u16string &t, size_t upTo) {
        size_t count = 0;
        for (size_t i = 0; i < upTo; ++i)
            if (!(t[i] >= 0xDC00 && t[i] <= 0xDFFF && i > 0 && t[i - 1] >= 0xD800 && t[i - 1] <= 0xDBFF))
                ++count;
        return count;
    };
    if (precision >= 0) {
        size_t count = 0, i = 0;
        for (; i < text.size(); ++i) {
            bool trail = text[i] >= 0xDC00 && text[i] <= 0xDFFF && i > 0 && text[i - 1] >= 0xD800 &&
                         text[i - 1] <= 0xDBFF;
            // Stops at the first unit of the character after the last one allowed, so a pair is
            // never split. With precision 1, a pair followed by "a" stops at i = 2 and keeps both
            // units of the pair.
            if (!trail && count++ == size_t(precision))
                break;
        }
        text.resize(i);
    }
    size_t shown = characters(text, text.size());
    if (width > 0 && shown < size_t(width)) {
        std::u16string pad(size_t(width) - shown, u' ');
        text = s.flags.find('-') != std::string::npos ? text + pad : pad + text;
    }
    return text;
}

// Produces the text of one conversion. Numbers go through snprintf, which applies flags, width and
// precision itself; characters, strings, pointers and objects are padded by padText, which counts
// in characters.
std::u16string render(const Spec &s, const std::vector<Arg> &args, const std::u16string &format)
{
    if (s.conv == u'%')
        return u"%";
    // An index of -1, as in unknown conversions, yields an empty Arg. It is static because the
    // lambda returns a reference.
    auto argAt = [&](int index) -> const Arg & {
        static const Arg none;
        return index >= 0 && size_t(index) < args.size() ? args[size_t(index)] : none;
    };
    int width = s.width;
    int precision = s.precision;
    std::string flags = s.flags;
    if (s.widthArg >= 0) {
        width = int(argAt(s.widthArg).i);
        if (width < 0) {  // a negative '*' width means left-justified
            flags += '-';
            width = -width;
        }
    }
    if (s.precisionArg >= 0) {
        precision = int(argAt(s.precisionArg).i);
        // A negative precision argument counts as none given.
        if (precision < 0)
            precision = -1;
    }
    const Arg &a = argAt(s.arg);
    // A copy carrying the final flags, so that padText also sees the '-' that a negative '*' width
    // added.
    Spec padded = s;
    padded.flags = flags;
    // Rebuilds the spec with positions and stars resolved, since printOne passes a single value:
    // "%2$*1$d" with a width of 6 becomes "%6d".
    std::string spec = "%" + flags;
    if (width >= 0)
        spec += std::to_string(width);
    if (precision >= 0)
        spec += "." + std::to_string(precision);
    switch (s.conv) {
    case u'd': case u'i': case u'u': case u'o': case u'x': case u'X': {
        spec += lengthText(s.length);
        spec += char(s.conv);
        // Casts the widened value back to the type it was fetched as, because snprintf takes it
        // through "..." and reads it by its exact type.
        switch (a.type) {
        case ArgType::Long: return fromUTF8(printOne(spec, long(a.i)));
        case ArgType::SizeT: return fromUTF8(printOne(spec, size_t(a.i)));
        case ArgType::IntMax: return fromUTF8(printOne(spec, intmax_t(a.i)));
        case ArgType::PtrDiff: return fromUTF8(printOne(spec, ptrdiff_t(a.i)));
        case ArgType::LongLong: return fromUTF8(printOne(spec, a.i));
        default: return fromUTF8(printOne(spec, int(a.i)));
        }
    }
    case u'f': case u'F': case u'e': case u'E': case u'g': case u'G': case u'a': case u'A':
        spec += char(s.conv);
        // Puts the L just before the conversion letter: "%.3f" becomes "%.3Lf".
        if (a.type == ArgType::LongDouble)
            return fromUTF8(printOne(std::string(spec).insert(spec.size() - 1, "L"), a.ld));
        return fromUTF8(printOne(spec, a.d));
    // The pointer is printed bare and padded afterwards, so of the flags only '-' has an effect,
    // and precision is ignored.
    case u'p': return padText(fromUTF8(printOne("%p", a.p)), padded, width, -1);
    case u'c':
    case u'C': {
        // %c is one byte, read as Latin-1; %lc and %C a Unicode character.
        uint32_t cp = (s.conv == u'C' || s.length == Length::l) ? uint32_t(a.i) : uint32_t(uint8_t(a.i));
        std::u16string one;
        // Beyond the 16-bit range the character becomes a surrogate pair: 0x1F600 less 0x10000 is
        // 0xF600, which gives 0xD83D and 0xDE00.
        if (cp >= 0x10000 && cp <= 0x10FFFF) {
            one += char16_t(0xD800 + ((cp - 0x10000) >> 10));
            one += char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            one += char16_t(cp);
        }
        return padText(one, padded, width, -1);
    }
    case u's': {
        // The placeholder obeys precision like other text: "%.3s" shows "(nu".
        if (!a.p)
            return padText(u"(null)", padded, width, precision);
        if (s.length == Length::l) {
            std::u16string text;
            for (auto w = static_cast<const wchar_t *>(a.p); *w; ++w) {
                uint32_t cp = uint32_t(*w);
                if (cp >= 0x10000) {
                    text += char16_t(0xD800 + ((cp - 0x10000) >> 10));
                    text += char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF));
                } else {
                    text += char16_t(cp);
                }
            }
            return padText(text, padded, width, precision);
        }
        // Decoded before padText cuts it, so precision counts characters and not UTF-8 bytes.
        return padText(fromUTF8(static_cast<const char *>(a.p)), padded, width, precision);
    }
    case u'S': {
        if (!a.p)
            return padText(u"(null)", padded, width, precision);
        return padText(std::u16string(static_cast<const char16_t *>(a.p)), padded, width, precision);
    }
    case u'@': {
        Object *object = checkedAny(a.p);
        std::u16string text = object ? object->description() : u"(null)";
        return padText(text, padded, width, precision);
    }
    // typeFor still gives this conversion a pointer argument, which is fetched and dropped, so the
    // arguments after it stay aligned.
    case u'n':
        return u"";  // writing through a pointer taken from a format is never done
    default:
        // An unknown conversion is shown just as it stands in the format, from its '%' to its
        // letter.
        return format.substr(s.start, s.end - s.start);
    }
}

}  // namespace

// A new string from the format and the arguments; formatOptions is ignored. NULL for no format.
// The caller releases it.
CFStringRef CFStringCreateWithFormatAndArguments(CFAllocatorRef, CFTypeRef, CFStringRef format, va_list arguments)
{
    if (!checked(format, kTypeString))
        return nullptr;
    const std::u16string &f = units(format);

    std::vector<std::u16string> literals;  // literals[k] precedes specs[k]; one more at the end
    std::vector<Spec> specs;
    std::u16string literal;
    // Shared by all conversions, and advanced only by those without a position.
    int nextArg = 0;
    for (size_t i = 0; i < f.size();) {
        if (f[i] != u'%') {
            literal += f[i++];
            continue;
        }
        Spec s;
        s.start = i;
        ++i;
        if (!parseSpec(f, i, nextArg, s)) {
            literal += f.substr(s.start);  // a format that ends inside a spec shows it as it is
            break;
        }
        s.end = i;
        literals.push_back(literal);
        literal.clear();
        specs.push_back(s);
    }
    // Added even when empty, so literals always has one entry more than specs: "a%db" gives "a"
    // and "b" around one spec.
    literals.push_back(literal);

    // Every argument's type, so that positional arguments can be fetched in order.
    std::vector<ArgType> types;
    // Records the type of one argument index, growing the table as needed. The first type recorded
    // for an index stays when several conversions use it.
    auto need = [&](int index, ArgType type) {
        if (index < 0)
            return;
        if (size_t(index) >= types.size())
            types.resize(size_t(index) + 1, ArgType::None);
        if (types[size_t(index)] == ArgType::None)
            types[size_t(index)] = type;
    };
    for (const Spec &s : specs) {
        need(s.widthArg, ArgType::Int);
        need(s.precisionArg, ArgType::Int);
        need(s.arg, typeFor(s));
    }
    std::vector<Arg> args;
    va_list ap;
    // Reads from a copy, so the caller's list is not advanced.
    va_copy(ap, arguments);
    // A va_list can only be walked from the front, so every index up to the highest is fetched:
    // "%2$@" alone reads an int for index 0 and then the pointer.
    for (ArgType type : types)
        args.push_back(fetch(type == ArgType::None ? ArgType::Int : type, ap));  // a gap is taken as an int
    va_end(ap);

    std::u16string out;
    for (size_t k = 0; k < specs.size(); ++k) {
        out += literals[k];
        out += render(specs[k], args, f);
    }
    out += literals.back();
    return createString(out);
}

// As CFStringCreateWithFormatAndArguments, with the arguments given in place.
CFStringRef CFStringCreateWithFormat(CFAllocatorRef alloc, CFTypeRef formatOptions, CFStringRef format, ...)
{
    va_list ap;
    va_start(ap, format);
    CFStringRef result = CFStringCreateWithFormatAndArguments(alloc, formatOptions, format, ap);
    va_end(ap);
    return result;
}
