// The user's actions for the scripted driver, read from a JSON script file.
#pragma once

#include "HostText.h"

#include <HorlixPlatform/ScriptedDriver.h>

#include <string>
#include <vector>

namespace hxhost {

// The scripted driver's actions in the script's order; the held keys after them.
struct Script {
    std::vector<hx::ScriptAction> actions;
    bool preview = false;  // "preview": true: the command runs as with --dry-run
};

// The names "key" accepts.
const std::vector<std::string> &ScriptKeyNames();

// Parses the script's text; false with a message naming what is wrong (and where).
bool ParseScript(const std::string &text, Script *script, HostMessage *error);
// Reads and parses a script file ("-": standard input); the message names the file.
bool LoadScript(const std::string &path, Script *script, HostMessage *error);

}  // namespace hxhost
