// Text encodings and the script systems of the original platform.
#include <Carbon/TextEncoding.h>

namespace {

// A text encoding's base encoding: the low 16 bits, without variant and format.
constexpr UInt32 baseOf(TextEncoding encoding)
{
    return encoding & 0xFFFF;
}

constexpr UInt32 kMacEncodingLast = 0x20;  // the Mac encodings whose value is their script code
constexpr UInt32 kUnicodeFirst = 0x0100;   // base encodings 0x0100..0x01FF are Unicode forms
constexpr UInt32 kUnicodeLast = 0x01FF;

struct ScriptOf {
    UInt32 base;
    ScriptCode script;
};

// Encodings outside the Mac range that belong to a script.
constexpr ScriptOf kOtherEncodings[] = {
    {0x0201, smRoman},     // ISO Latin-1
    {0x0500, smRoman},     // Windows Latin-1
    {0x0600, smRoman},     // ASCII
    {0x0B01, smRoman},     // NextStep Latin
    {0x0420, smJapanese},  // DOS Japanese (Shift-JIS)
    {0x0A01, smJapanese},  // Shift-JIS
    {0x0920, smJapanese},  // EUC-JP
    {0x0820, smJapanese},  // ISO-2022-JP
};

// The language a script's text is most likely in; other scripts answer "don't care".
LangCode defaultLanguage(ScriptCode script)
{
    switch (script) {
    case smRoman:
        return langEnglish;
    case smJapanese:
        return langJapanese;
    default:
        return kTextLanguageDontCare;
    }
}

}  // namespace

// <** oTextScriptID, oTextLanguageID: the script of the encoding (a Mac encoding 0..0x20 is its
// own script code) and that script's usual language (English for Roman, Japanese for Japanese,
// else kTextLanguageDontCare). <** oTextFontname: an empty Pascal string. Unicode has no script:
// kTECNoConversionPathErr; an encoding this platform does not know: kTextUnsupportedEncodingErr.
// Nothing is written on failure.
extern "C" OSStatus RevertTextEncodingToScriptInfo(TextEncoding iEncoding, ScriptCode *oTextScriptID,
                                                   LangCode *oTextLanguageID, Str255 oTextFontname)
{
    UInt32 base = baseOf(iEncoding);
    ScriptCode script;
    if (base <= kMacEncodingLast) {
        script = static_cast<ScriptCode>(base);
    } else if (base >= kUnicodeFirst && base <= kUnicodeLast) {
        return kTECNoConversionPathErr;
    } else {
        const ScriptOf *found = nullptr;
        for (const ScriptOf &entry : kOtherEncodings)
            if (entry.base == base)
                found = &entry;
        if (found == nullptr)
            return kTextUnsupportedEncodingErr;
        script = found->script;
    }
    if (oTextScriptID != nullptr)
        *oTextScriptID = script;
    if (oTextLanguageID != nullptr)
        *oTextLanguageID = defaultLanguage(script);
    if (oTextFontname != nullptr)
        oTextFontname[0] = 0;
    return noErr;
}
