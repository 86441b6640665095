// The menu a plug-in handed back: command records read as the Contextual Menu Manager reads
// them ('pnam' title as 'utxt' or 'itxt', 'cmcd' command ID or 'cmsb' submenu, 'cmat').
#pragma once

#include "HostText.h"

#include "HostReport.h"

#include <Carbon/Carbon.h>

#include <optional>
#include <string>
#include <vector>

namespace hxhost {

struct MenuItem {
    std::string title;          // UTF-8
    DescType titleType = 0;     // 'utxt', 'itxt', ...; 0 when there is no title
    ScriptCode script = 0;      // 'itxt' header
    LangCode language = 0;
    std::optional<SInt32> commandID;
    std::optional<SInt32> attributes;
    bool isSubmenu = false;
    std::vector<MenuItem> submenu;
    std::string problem;        // why the record could not be read as a menu item; empty when fine
};

// Reads every record of a command list; records that cannot be read are kept with a problem.
std::vector<MenuItem> DecodeMenu(const AEDescList *commands);
// Decodes a title descriptor's data of the given type; false for an unknown type or bad data.
bool DecodeTitle(DescType type, const UInt8 *data, size_t size, std::string *title, ScriptCode *script,
                 LangCode *language, std::string *problem);

Json MenuToJson(const std::vector<MenuItem> &menu);

struct MenuChoice {
    bool found = false;
    SInt32 commandID = 0;
    HostMessage problem;  // when not found
};
// Follows titles level by level (each an exact title; the first item of that title wins);
// the last must be a command.
MenuChoice FindChoice(const std::vector<MenuItem> &menu, const std::vector<std::string> &titles);

// Every command of the menu in display order with its title path, for numbered menus.
struct MenuEntry {
    std::vector<std::string> titles;
    SInt32 commandID;
};
std::vector<MenuEntry> FlattenCommands(const std::vector<MenuItem> &menu);

}  // namespace hxhost
