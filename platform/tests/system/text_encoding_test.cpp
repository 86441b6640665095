// RevertTextEncodingToScriptInfo: scripts and languages of text encodings.
#include <Carbon/TextEncoding.h>
#include <CoreFoundation/CFString.h>

#include <gtest/gtest.h>

#include <cstring>

namespace {
// Neither value is a script or language expected in the table, so an output that was not written
// stays recognisable.
const ScriptCode kPoisonScript = 0x7777;
const LangCode kPoisonLanguage = 0x6666;
}  // namespace

TEST(RevertTextEncodingToScriptInfo, EncodingsTable)
{
    // script and language count only in rows that expect noErr; the zeros in the failing rows are
    // never compared.
    struct Row {
        const char *name;
        // Values from 0 to 0x20 are Mac scripts and give the script of the same number, as 7 gives
        // 7, while 0x21 is already unsupported. A variant sits above the low 16 bits and does not
        // change the answer: 0x00010000 with Mac Roman is still Roman.
        TextEncoding encoding;
        OSStatus expected;
        ScriptCode script;
        LangCode language;
    } rows[] = {
        {"Mac Roman", kCFStringEncodingMacRoman, noErr, smRoman, langEnglish},
        {"Mac Japanese", kCFStringEncodingMacJapanese, noErr, smJapanese, langJapanese},
        {"Mac Cyrillic", 7, noErr, 7, kTextLanguageDontCare},
        {"last Mac script", 0x20, noErr, 0x20, kTextLanguageDontCare},
        {"Mac Roman, a variant", 0x00010000 | kCFStringEncodingMacRoman, noErr, smRoman, langEnglish},
        {"ISO Latin-1", kCFStringEncodingISOLatin1, noErr, smRoman, langEnglish},
        {"Windows Latin-1", kCFStringEncodingWindowsLatin1, noErr, smRoman, langEnglish},
        {"ASCII", kCFStringEncodingASCII, noErr, smRoman, langEnglish},
        {"NextStep Latin", kCFStringEncodingNextStepLatin, noErr, smRoman, langEnglish},
        {"Shift-JIS", 0x0A01, noErr, smJapanese, langJapanese},
        {"UTF-8", kCFStringEncodingUTF8, kTECNoConversionPathErr, 0, 0},
        {"UTF-16", kCFStringEncodingUnicode, kTECNoConversionPathErr, 0, 0},
        {"UTF-16BE", kCFStringEncodingUTF16BE, kTECNoConversionPathErr, 0, 0},
        {"UTF-32LE", kCFStringEncodingUTF32LE, kTECNoConversionPathErr, 0, 0},
        {"first value past the Mac scripts", 0x21, kTextUnsupportedEncodingErr, 0, 0},
        {"unknown", 0x0FFF, kTextUnsupportedEncodingErr, 0, 0},
        {"invalid", kCFStringEncodingInvalidId, kTextUnsupportedEncodingErr, 0, 0},
    };
    for (const Row &row : rows) {
        ScriptCode script = kPoisonScript;
        LangCode language = kPoisonLanguage;
        Str255 font;
        std::memset(font, 'X', sizeof font);
        // ASSERT stops at the first row with a wrong status, since the outputs to check depend on
        // it.
        ASSERT_EQ(row.expected, RevertTextEncodingToScriptInfo(row.encoding, &script, &language, font)) << row.name;
        if (row.expected == noErr) {
            EXPECT_EQ(row.script, script) << row.name;
            EXPECT_EQ(row.language, language) << row.name;
            // A length byte of 0 is an empty Pascal string. The buffer was filled with 'X', so the
            // zero must have been written by the call.
            EXPECT_EQ(0, font[0]) << row.name;
        } else {
            // Both kinds of error must leave all three outputs as the caller had them.
            EXPECT_EQ(kPoisonScript, script) << row.name;
            EXPECT_EQ(kPoisonLanguage, language) << row.name;
            EXPECT_EQ('X', font[0]) << row.name;
        }
    }
}

TEST(RevertTextEncodingToScriptInfo, EachOutputMayBeNull)
{
    ScriptCode script = kPoisonScript;
    LangCode language = kPoisonLanguage;
    EXPECT_EQ(noErr, RevertTextEncodingToScriptInfo(kCFStringEncodingMacJapanese, nullptr, nullptr, nullptr));
    // Asking for one output with the others null shows that a null skips only its own value.
    EXPECT_EQ(noErr, RevertTextEncodingToScriptInfo(kCFStringEncodingMacJapanese, &script, nullptr, nullptr));
    EXPECT_EQ(smJapanese, script);
    EXPECT_EQ(noErr, RevertTextEncodingToScriptInfo(kCFStringEncodingMacJapanese, nullptr, &language, nullptr));
    EXPECT_EQ(langJapanese, language);
}
