// Texts shown to a person with names' control characters and stray bytes escaped, and the console
// that writes the plug-in's printf lines with them.
#include <HorlixPlatform/VisibleText.h>

#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>

// Checks that control characters and bytes that are not valid UTF-8 turn into readable escapes,
// and that the console's printf does this to its arguments while leaving the format's own text
// alone. The first tests call hx::VisibleText directly; the last calls __wrap_printf, the name the
// linker's wrap option gives a replacement for printf, and compares the captured output. The
// format attribute lets the compiler check the arguments of these direct calls too.
extern "C" int __wrap_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));

namespace {

TEST(VisibleText, EscapesControlsAndStrayBytesOnly)
{
    struct Row {
        const char *what;
        std::string given, shown;
    } rows[] = {
        {"plain ASCII", "/tmp/a b.txt", "/tmp/a b.txt"},
        {"a backslash alone stays", "a\\b", "a\\b"},
        {"UTF-8 letters and U+FFFD stay", "caf\xC3\xA9 \xE2\x86\x92 \xEF\xBF\xBD \xF0\x9F\x98\x80",
         "caf\xC3\xA9 \xE2\x86\x92 \xEF\xBF\xBD \xF0\x9F\x98\x80"},
        {"U+00A0 is no control", "a\xC2\xA0z", "a\xC2\xA0z"},
        {"line feed, return, tab", "a\nb\rc\td", "a\\nb\\rc\\td"},
        {"escape sequences", "t\x1B]0;pwned\x07\x1B[2J", "t\\x1B]0;pwned\\x07\\x1B[2J"},
        {"NUL inside", std::string("a\0b", 3), "a\\x00b"},
        {"DEL", "a\x7F", "a\\x7F"},
        {"C1: CSI and NEL", "a\xC2\x9B" "2J\xC2\x85", "a\\u009B2J\\u0085"},
        {"Latin-1 bytes", "caf\xE9-\xFF", "caf\\xE9-\\xFF"},
        {"a backslash beside them is doubled", "a\\xE9\xE9", "a\\\\xE9\\xE9"},
        {"overlong slash", "a\xC0\xAFz", "a\\xC0\\xAFz"},
        {"surrogate in UTF-8 form", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
        {"cut off at the end", "ab\xE2\x86", "ab\\xE2\\x86"},
        {"stray continuation byte", "\x80z", "\\x80z"},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(hx::VisibleText(row.given), row.shown) << row.what;
        // The quick test must say yes exactly when the text would change; for a backslash alone it
        // says no.
        EXPECT_EQ(hx::NeedsVisibleEscapes(row.given), row.given != row.shown) << row.what;
    }
}

TEST(VisibleText, TwoNamesThatNeedEscapesNeverReadTheSame)
{
    // Each pair once showed the same text (as U+FFFD, or by leaving a backslash alone).
    const std::string names[] = {"caf\xE9", "caf\xE8", "caf\xFF", "caf\xEF\xBF\xBD\n", "caf\\xE9\xE9",
                                 "caf\xE9\\xE9", "caf\\\xE9", "caf\\x5C\xE9", "a\nb", "a\\nb\x01"};
    // Every name here holds something to escape, so its own backslashes are doubled and stay
    // distinct from those added. A line feed between a and b shows as a\nb, a typed backslash and
    // n as a\\nb. insert reports false for a text already seen.
    std::set<std::string> shown;
    for (const std::string &n : names)
        EXPECT_TRUE(shown.insert(hx::VisibleText(n)).second) << hx::VisibleText(n);
}

TEST(Console, LinesKeepTheirFormatAndEscapeWhatArgumentsHold)
{
    // Line feeds that end the finished line are kept, even when an argument brought them; with a
    // "!" after it, the same line feed is escaped. In the last row "%*d" takes two arguments, 4 as
    // the width and 5 as the value, so a miscount would shift those after it.
    struct Row {
        const char *what;
        std::function<void()> print;
        std::string line;
    } rows[] = {
        {"a path line", [] { __wrap_printf("%s: %s: %s\n", "Horlix", "Permission denied", "/tmp/x"); },
         "Horlix: Permission denied: /tmp/x\n"},
        {"a line feed in a name makes no second line",
         [] { __wrap_printf("%s: %s: %s\n", "Horlix", "Permission denied", "/tmp/a\nHorlix: Permission denied: /etc"); },
         "Horlix: Permission denied: /tmp/a\\nHorlix: Permission denied: /etc\n"},
        {"escape sequences and stray bytes",
         [] { __wrap_printf("%s: %s: %s\n", "Horlix", "Permission denied", "/t/\x1B]0;x\x07\xE9"); },
         "Horlix: Permission denied: /t/\\x1B]0;x\\x07\\xE9\n"},
        {"a message's own line feed still leaves its empty line",
         [] { __wrap_printf("%s: %s\n", "Horlix", "MyCFAutoreleasePoolDispose: illegal dispose\n"); },
         "Horlix: MyCFAutoreleasePoolDispose: illegal dispose\n\n"},
        {"line feeds not at the line's end are escaped",
         [] { __wrap_printf("%s: %s!\n", "Horlix", "two\n"); }, "Horlix: two\\n!\n"},
        {"a negative status",
         [] { __wrap_printf("%s: execution fail: error=%ld, phase is '%s'\n", "Horlix", -43L, "HandleSelection"); },
         "Horlix: execution fail: error=-43, phase is 'HandleSelection'\n"},
        {"numbers, widths, precision, characters, percent",
         [] { __wrap_printf("%d|%5u|%-4x|%08.3f|%c|%lld|%zu|%.2s|%*d|%%|%-3s|", -7, 42u, 255u, 3.14159, 'q', -9LL,
                            size_t(12), "abcdef", 4, 5, "z"); },
         "-7|   42|ff  |0003.142|q|-9|12|ab|   5|%|z  |"},
    };
    for (const Row &row : rows)
        EXPECT_EQ(hxtest::CaptureStdout(row.print), row.line) << row.what;
    int count = 0;
    EXPECT_EQ(hxtest::CaptureStdout([&] { count = __wrap_printf("%s\n", "a\x1B"); }), "a\\x1B\n");
    // The count is taken after escaping: one byte for a, four for \x1B and one for the line feed,
    // where plain printf would return 3.
    EXPECT_EQ(count, 6) << "the count of bytes written";
}

}  // namespace
