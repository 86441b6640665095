// The old-style strings-table format of .strings files: "key" = "value"; entries with C
// comments, in UTF-8 or in UTF-16 with a byte-order mark. libplist does not read this format.
#include "CFObjects.h"

namespace hx::cf {
namespace {

// Turns the bytes of a strings table into a key-to-value table, or into the number of the line
// that stopped it. parseStringsTable first has decodeTable make UTF-16 of the bytes, then runs
// Parser over that text with a single cursor, pos, and a line count kept in step with it. The
// parsing methods return false on failure after noting the line in errorLine, and callers pass the
// false straight up. One bad entry rejects the whole table.
struct Parser {
    const std::u16string &text;
    size_t pos = 0;
    int line = 1;
    int errorLine = 0;

    bool fail(int at)
    {
        errorLine = at;
        return false;
    }
    bool atEnd() const { return pos >= text.size(); }
    // Gives 0 past the end, so callers may look ahead without a bounds check. A NUL in the text
    // looks the same, which is why loops test atEnd as well.
    char16_t peek(size_t ahead = 0) const { return pos + ahead < text.size() ? text[pos + ahead] : 0; }
    void advance()
    {
        // Reads text[pos] unchecked: call only when not atEnd.
        if (text[pos] == u'\n')
            ++line;
        ++pos;
    }

    // Skips blanks and both kinds of comment; false for a comment left open at the end.
    bool skipSpace()
    {
        while (!atEnd()) {
            char16_t c = peek();
            if (c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\f' || c == u'\v' || c == 0xFEFF) {
                advance();
            } else if (c == u'/' && peek(1) == u'*') {
                // Kept because line has moved on to the end of the text by the time an open
                // comment is noticed.
                int start = line;
                pos += 2;
                while (!atEnd() && !(peek() == u'*' && peek(1) == u'/'))
                    advance();
                if (atEnd())
                    return fail(start);
                pos += 2;
            } else if (c == u'/' && peek(1) == u'/') {
                // Stops before the newline, so that the outer loop counts it.
                while (!atEnd() && peek() != u'\n')
                    advance();
            } else {
                break;
            }
        }
        return true;
    }

    static bool isWordChar(char16_t c)
    {
        // The slash is a word character, so an unquoted a//b is one word, not a word and a
        // comment.
        return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'_' ||
               c == u'.' || c == u'$' || c == u':' || c == u'/' || c == u'-';
    }

    static int hexValue(char16_t c)
    {
        if (c >= u'0' && c <= u'9')
            return c - u'0';
        if (c >= u'a' && c <= u'f')
            return c - u'a' + 10;
        if (c >= u'A' && c <= u'F')
            return c - u'A' + 10;
        return -1;
    }

    // A quoted string with its escapes, or an unquoted word.
    bool token(std::u16string &out)
    {
        out.clear();
        int start = line;
        if (peek() != u'"') {
            // No word character is a newline, so pos can move without advance.
            while (!atEnd() && isWordChar(peek()))
                out += text[pos++];
            // An empty unquoted word is an error, while the quoted "" is a valid empty string.
            return out.empty() ? fail(start) : true;
        }
        ++pos;
        while (!atEnd() && peek() != u'"') {
            char16_t c = peek();
            if (c != u'\\') {
                out += c;
                advance();
                continue;
            }
            ++pos;
            if (atEnd())
                return fail(start);
            c = text[pos++];
            switch (c) {
            case u'n': out += u'\n'; break;
            case u't': out += u'\t'; break;
            case u'r': out += u'\r'; break;
            case u'a': out += u'\a'; break;
            case u'b': out += u'\b'; break;
            case u'f': out += u'\f'; break;
            case u'v': out += u'\v'; break;
            case u'u':
            case u'U': {
                // One to four hex digits, as the old-style format writes them.
                unsigned v = 0;
                int digits = 0;
                while (digits < 4 && !atEnd() && hexValue(peek()) >= 0) {
                    // Four digits at most fit one UTF-16 unit: \U00e9 gives 0xE9. A character
                    // beyond 0xFFFF takes two escapes, one per surrogate.
                    v = v << 4 | unsigned(hexValue(peek()));
                    ++pos;
                    ++digits;
                }
                if (digits == 0)
                    return fail(line);
                out += char16_t(v);
                break;
            }
            default:
                if (c >= u'0' && c <= u'7') {
                    unsigned v = unsigned(c - u'0');
                    // Up to three octal digits in all: \101 goes 1, 8, 65, which is 'A'.
                    for (int k = 0; k < 2 && peek() >= u'0' && peek() <= u'7'; ++k)
                        v = v << 3 | unsigned(text[pos++] - u'0');
                    // Three digits can exceed a byte: \777 is 511 and is cut to 255.
                    out += char16_t(v & 0xFF);
                } else {
                    // The escaped character was taken without advance, so its newline is counted
                    // here.
                    if (c == u'\n')
                        ++line;
                    out += c;  // \" \\ \' and any other character stand for themselves
                }
            }
        }
        if (atEnd())
            return fail(start);
        ++pos;
        return true;
    }

    bool parse(StringsTable &table)
    {
        std::u16string key, value;
        for (;;) {
            if (!skipSpace())
                return false;
            if (atEnd())
                return true;
            int entryLine = line;
            if (!token(key) || !skipSpace())
                return false;
            // A key with no value stands for itself: "Yes"; maps Yes to Yes.
            if (peek() == u';') {
                ++pos;
                table[key] = key;
                continue;
            }
            if (peek() != u'=')
                return fail(line);
            ++pos;
            // Running out of text after the equals sign sets no errorLine, so the line where the
            // entry began is reported; the other failures have set their own.
            if (!skipSpace() || atEnd() || !token(value) || !skipSpace())
                return errorLine ? false : fail(entryLine);
            // The semicolon is required after the last entry too.
            if (peek() != u';')
                return fail(line);
            ++pos;
            table[key] = value;
        }
    }
};

// The table's text; nullopt (with the line at fault) for bytes that are not valid in their encoding.
std::optional<std::u16string> decodeTable(std::string_view bytes, int &badLine)
{
    auto p = reinterpret_cast<const unsigned char *>(bytes.data());
    if (bytes.size() >= 2 && ((p[0] == 0xFF && p[1] == 0xFE) || (p[0] == 0xFE && p[1] == 0xFF))) {
        bool big = p[0] == 0xFE;
        std::u16string out;
        // For big-endian, bytes 00 41 give 0x0041. The bound leaves out an odd last byte, which is
        // refused below.
        for (size_t i = 2; i + 1 < bytes.size(); i += 2)
            out += char16_t(big ? (p[i] << 8 | p[i + 1]) : (p[i + 1] << 8 | p[i]));
        if (bytes.size() % 2) {
            badLine = 1;
            for (char16_t c : out)
                badLine += c == u'\n';
            return std::nullopt;
        }
        return out;
    }
    if (bytes.size() >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF)
        bytes.remove_prefix(3);
    std::u16string out;
    if (decodeUTF8Strict(bytes, out))
        return out;
    // Finds the first line that is not UTF-8, for the message.
    badLine = 1;
    size_t start = 0;
    // Checking line by line is sound because the newline byte never occurs inside a multi-byte
    // UTF-8 sequence.
    for (;;) {
        size_t end = bytes.find('\n', start);
        std::u16string part;
        if (!decodeUTF8Strict(bytes.substr(start, end == std::string_view::npos ? end : end - start), part))
            return std::nullopt;
        if (end == std::string_view::npos)
            return std::nullopt;
        start = end + 1;
        ++badLine;
    }
}

}  // namespace

std::optional<StringsTable> parseStringsTable(std::string_view bytes, int *errorLine)
{
    int bad = 0;
    auto text = decodeTable(bytes, bad);
    if (!text) {
        if (errorLine)
            *errorLine = bad;
        return std::nullopt;
    }
    // Parser holds a reference to the decoded text, which must outlive it.
    Parser parser{*text};
    StringsTable table;
    if (!parser.parse(table)) {
        if (errorLine)
            *errorLine = parser.errorLine ? parser.errorLine : parser.line;
        return std::nullopt;
    }
    return table;
}

}  // namespace hx::cf
