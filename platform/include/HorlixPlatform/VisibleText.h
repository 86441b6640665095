// Texts that may hold names from the file system, made safe to show to a person: on a terminal
// a control character in a name could move the cursor, change the title or forge a line, and a
// byte that is not UTF-8 would show as U+FFFD, so that two names could read the same.
#pragma once

#include <MacTypes.h>

#include <string>
#include <string_view>

namespace hx {

// Whether the text holds a C0 control character, DEL, a C1 control character (U+0080 to
// U+009F) or a byte that is not part of valid UTF-8. One pass; no allocation.
HX_EXPORT bool NeedsVisibleEscapes(std::string_view text) noexcept;

// The text unchanged when it needs no escapes (the usual case); otherwise with \n, \r, \t for
// those three, \xNN for any other C0 character, DEL and each byte that is not UTF-8, \u0080 to
// \u009F for C1 characters, and a backslash as \\, so that two texts that needed escapes never
// read the same.
HX_EXPORT std::string VisibleText(std::string_view text);

}  // namespace hx
