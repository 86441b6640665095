// The console: the plug-in's console lines are written with printf, and the bundle is linked
// with --wrap=printf so that they come here. A line keeps its format, but a control character
// or a byte that is not UTF-8 inside a string argument (a file's name) is written escaped, so
// that a name cannot end the line and forge another, nor send the terminal an escape sequence.
#include <HorlixPlatform/VisibleText.h>

#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>

namespace {

// Formats one conversion (directive is "%...X" with any '*' already replaced by digits).
template <typename T>
void appendOne(std::string &out, const std::string &directive, T value)
{
    char small[128];
    int n = std::snprintf(small, sizeof small, directive.c_str(), value);
    if (n < 0)
        return;
    if (static_cast<size_t>(n) < sizeof small) {
        out.append(small, static_cast<size_t>(n));
        return;
    }
    std::string big(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(big.data(), big.size(), directive.c_str(), value);
    out.append(big.data(), static_cast<size_t>(n));
}

// A string argument as shown: escaped when it needs it. Line feeds that end the argument stay
// when nothing but the line's end follows in the format: they make empty lines, never a line of
// text (the plug-in's free messages end in a line feed of their own).
std::string shownArgument(const char *text, const char *restOfFormat)
{
    std::string_view s = text;
    if (!hx::NeedsVisibleEscapes(s))
        return std::string(s);
    size_t keep = 0;
    if (restOfFormat[0] != '\0' && restOfFormat[std::strspn(restOfFormat, "\n")] == '\0')
        while (keep < s.size() && s[s.size() - 1 - keep] == '\n')
            ++keep;
    return hx::VisibleText(s.substr(0, s.size() - keep)) + std::string(keep, '\n');
}

std::string formatLine(const char *format, va_list ap)
{
    std::string out;
    const char *p = format;
    while (*p) {
        if (*p != '%') {
            const char *next = std::strchr(p, '%');
            size_t n = next ? static_cast<size_t>(next - p) : std::strlen(p);
            out.append(p, n);
            p += n;
            continue;
        }
        std::string directive = "%";
        ++p;
        while (*p && std::strchr("-+ #0'I", *p))
            directive += *p++;
        auto number = [&] {
            if (*p == '*') {
                directive += std::to_string(va_arg(ap, int));
                ++p;
            }
            while (*p >= '0' && *p <= '9')
                directive += *p++;
        };
        number();
        if (*p == '.') {
            directive += *p++;
            number();
        }
        std::string length;
        while (*p && std::strchr("hlLqjzZt", *p))
            length += *p++;
        char conversion = *p;
        if (conversion == '\0')
            break;
        ++p;
        directive += length;
        directive += conversion;
        switch (conversion) {
        case 'd':
        case 'i':
            if (length == "l")
                appendOne(out, directive, va_arg(ap, long));
            else if (length == "ll" || length == "q")
                appendOne(out, directive, va_arg(ap, long long));
            else if (length == "j")
                appendOne(out, directive, va_arg(ap, intmax_t));
            else if (length == "z" || length == "Z")
                appendOne(out, directive, va_arg(ap, ptrdiff_t));
            else if (length == "t")
                appendOne(out, directive, va_arg(ap, ptrdiff_t));
            else
                appendOne(out, directive, va_arg(ap, int));
            break;
        case 'o':
        case 'u':
        case 'x':
        case 'X':
            if (length == "l")
                appendOne(out, directive, va_arg(ap, unsigned long));
            else if (length == "ll" || length == "q")
                appendOne(out, directive, va_arg(ap, unsigned long long));
            else if (length == "j")
                appendOne(out, directive, va_arg(ap, uintmax_t));
            else if (length == "z" || length == "Z" || length == "t")
                appendOne(out, directive, va_arg(ap, size_t));
            else
                appendOne(out, directive, va_arg(ap, unsigned int));
            break;
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
            if (length == "L")
                appendOne(out, directive, va_arg(ap, long double));
            else
                appendOne(out, directive, va_arg(ap, double));
            break;
        case 'c':
            if (length == "l")
                appendOne(out, directive, va_arg(ap, wint_t));
            else
                appendOne(out, directive, va_arg(ap, int));
            break;
        case 's':
            if (length == "l") {
                appendOne(out, directive, va_arg(ap, const wchar_t *));
            } else {
                const char *text = va_arg(ap, const char *);
                std::string shown = shownArgument(text ? text : "(null)", p);
                appendOne(out, directive, shown.c_str());
            }
            break;
        case 'p':
            appendOne(out, directive, va_arg(ap, void *));
            break;
        case 'n':
            (void)va_arg(ap, void *);  // a console line stores nothing through its arguments
            break;
        case 'm':
            out += std::strerror(errno);
            break;
        case '%':
            out += '%';
            break;
        default:
            out += directive;  // not a conversion: written as it stands
            break;
        }
    }
    return out;
}

}  // namespace

// Stands in for printf in the bundle (linked with --wrap=printf): one write per call, as before.
extern "C" HX_EXPORT int __wrap_printf(const char *format, ...)
{
    if (format == nullptr)
        return -1;
    int saved = errno;
    try {
        va_list ap;
        va_start(ap, format);
        errno = saved;
        std::string line = formatLine(format, ap);
        va_end(ap);
        if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size())
            return -1;
        return static_cast<int>(line.size());
    } catch (...) {
        return -1;
    }
}
