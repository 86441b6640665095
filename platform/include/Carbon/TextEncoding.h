/* Text encodings and their script codes. */
#ifndef HORLIX_TEXTENCODING_H
#define HORLIX_TEXTENCODING_H

#include <MacTypes.h>

HX_EXTERN_C_BEGIN

typedef UInt32 TextEncoding;

enum {
    smRoman = 0,
    smJapanese = 1,
    smSystemScript = -1,
    langEnglish = 0,
    langJapanese = 11,
    kTextLanguageDontCare = -128
};

/* The script and language of a CFStringEncoding value; fontName (may be NULL) is set to an empty string. */
HX_EXPORT OSStatus RevertTextEncodingToScriptInfo(TextEncoding iEncoding, ScriptCode *oTextScriptID,
                                                  LangCode *oTextLanguageID, Str255 oTextFontname);

HX_EXTERN_C_END

#endif
