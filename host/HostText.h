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

// A message that a person reads and the report carries too: the report keeps English (its
// readers may be programs), the person reads it in their language.
struct HostMessage {
    HostMessage() = default;
    // A text that reads the same in every language (a path, a number, a system's message).
    HostMessage(std::string verbatim) : english(verbatim), shown(std::move(verbatim)) {}
    HostMessage(const char *verbatim) : HostMessage(std::string(verbatim)) {}
    bool empty() const { return english.empty(); }

    std::string english;
    std::string shown;
};

// The catalogue's text as a message, "%1" to "%9" replaced by args in each language.
HostMessage HostSays(const char *english, std::initializer_list<HostMessage> args = {});
HostMessage HostSays(const char *english, const std::vector<HostMessage> &args);

// A system call's failure (an errno) as a person reads it; english is the C library's own text.
HostMessage SystemError(int err);

// The catalogue's language for the user: "en", "de" or "fr" (numbers are formatted for it too).
std::string HostLanguage();

namespace test {
// Every row of the catalogue: English, German, French.
std::vector<std::array<const char *, 3>> HostCatalogue();
}  // namespace test

}  // namespace hxhost
