// The host's own texts: the catalogue keeps every placeholder, and the user's language picks
// the column the way the plug-in's bundle picks its .lproj folder.
#include "HostText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

using namespace hxhost;

namespace {

// Gathers each marker from %1 to %9 and sorts the single characters, so a translation may reorder
// its markers but not drop, add or repeat one. For example "%2 of %1" gives "%2%1", which sorts to
// "%%12", the same as for "%1 of %2".
std::string Placeholders(const std::string &text)
{
    std::string out;
    // Comparing i + 1 with the size keeps the loop out of an empty text, where size() - 1 would
    // wrap around, and keeps text[i + 1] inside the string.
    for (size_t i = 0; i + 1 < text.size(); ++i)
        if (text[i] == '%' && text[i + 1] >= '1' && text[i + 1] <= '9')
            out += text.substr(i, 2);
    std::sort(out.begin(), out.end());
    return out;
}

// A null value removes the variable, which is not the same as setting it to an empty string.
void SetOrUnset(const char *name, const char *value)
{
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

TEST(HostText, EveryRowIsTranslatedWithItsPlaceholders)
{
    auto rows = test::HostCatalogue();
    ASSERT_FALSE(rows.empty());
    for (const auto &row : rows) {
        for (int language = 1; language <= 2; ++language) {
            // This has to be an ASSERT: Placeholders below builds a std::string from the pointer,
            // which must not be null.
            ASSERT_NE(nullptr, row[language]) << row[0];
            EXPECT_STRNE("", row[language]) << row[0];
            EXPECT_EQ(Placeholders(row[0]), Placeholders(row[language])) << row[0] << " / " << row[language];
        }
    }
}

// The rows pin the order LANGUAGE, LC_ALL, LC_MESSAGES, LANG. In "es:de:fr" the first entry has no
// column, so German, the next one, is taken although LANG says French.
TEST(HostText, LanguageFollowsTheEnvironmentWithoutAnInstalledLocale)
{
    struct Row {
        const char *name, *language, *lcAll, *lcMessages, *lang, *expected;
    } rows[] = {
        {"LANG German", nullptr, nullptr, nullptr, "de_DE.UTF-8", "Zeitzone: UTC"},
        {"LANG French", nullptr, nullptr, nullptr, "fr_FR.UTF-8", "Fuseau horaire : UTC"},
        {"LC_ALL before LANG", nullptr, "fr_CA.UTF-8", nullptr, "de_DE.UTF-8", "Fuseau horaire : UTC"},
        {"LC_MESSAGES before LANG", nullptr, nullptr, "de_AT", "fr_FR", "Zeitzone: UTC"},
        {"LANGUAGE list, first known", "es:de:fr", nullptr, nullptr, "fr_FR.UTF-8", "Zeitzone: UTC"},
        {"English first in LANGUAGE", "en:de", nullptr, nullptr, "de_DE.UTF-8", "Time zone: UTC"},
        {"C locale", nullptr, "C.UTF-8", nullptr, "de_DE.UTF-8", "Time zone: UTC"},
        {"nothing set", nullptr, nullptr, nullptr, nullptr, "Time zone: UTC"},
        {"a language without a column", nullptr, nullptr, nullptr, "ja_JP.UTF-8", "Time zone: UTC"},
    };
    for (const Row &row : rows) {
        // All four variables are written for each row, so neither the row before nor the
        // environment of the test run can decide the result.
        SetOrUnset("LANGUAGE", row.language);
        SetOrUnset("LC_ALL", row.lcAll);
        SetOrUnset("LC_MESSAGES", row.lcMessages);
        SetOrUnset("LANG", row.lang);
        EXPECT_EQ(row.expected, HostText("Time zone: %1", {"UTC"})) << row.name;
    }
    for (const char *name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"})
        unsetenv(name);
}

TEST(HostText, PlaceholdersTakeTheirArgumentsInAnyOrder)
{
    unsetenv("LANGUAGE");
    // LC_ALL comes before LANG, so the C locale gives the English text whatever LANG holds.
    setenv("LC_ALL", "C", 1);
    EXPECT_EQ("Return: OK, Escape: Cancel", HostText("Return: %1, Escape: %2", {"OK", "Cancel"}));
    EXPECT_EQ("b-a-", HostText("%2-%1-%3", {"a", "b"}));  // a missing argument is left out
    // A text without a catalogue row comes back as it was passed, and a % with no digit after it
    // stays.
    EXPECT_EQ("not in the catalogue 100%", HostText("not in the catalogue 100%"));
    unsetenv("LC_ALL");
}

}  // namespace
