// The host's own texts for people (undo and preview), in English, German and French, chosen
// from LANGUAGE, LC_ALL, LC_MESSAGES and LANG as the plug-in's strings are.
#pragma once

#include <string>

namespace hxhost {

// The text for english in the user's language; english itself when none is known.
const char *HostText(const char *english);
// HostText with each "%d" replaced by count, in order.
std::string HostTextCount(const char *english, long long count);

}  // namespace hxhost
