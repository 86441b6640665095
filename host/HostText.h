// The host's own texts for people (terminal prompts, hints, window texts), in the user's
// language. The English text is the key; the catalogue in HostText.cpp gives its German and
// French, one row per text. The language comes from hx::UserLanguages(), the order the
// plug-in's strings tables are chosen by, so that host and plug-in speak the same language
// whether or not the C library has that locale. A text missing from the catalogue is shown
// in English.
#pragma once

#include <array>
#include <initializer_list>
#include <string>
#include <vector>

namespace hxhost {

// The text in the user's language, "%1" to "%9" replaced by args in order.
std::string HostText(const char *english, std::initializer_list<std::string> args = {});

// The catalogue's language for the user: "en", "de" or "fr" (numbers are formatted for it too).
std::string HostLanguage();

namespace test {
// Every row of the catalogue: English, German, French.
std::vector<std::array<const char *, 3>> HostCatalogue();
}  // namespace test

}  // namespace hxhost
