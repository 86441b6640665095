// The host as the file manager's process: receives the plug-in's update events.
#pragma once

#include <Carbon/Carbon.h>

#include <string>
#include <vector>

namespace hxhost {

// The items an update event names: its direct object, a list of aliases, each resolved.
struct UpdateItems {
    std::vector<std::string> paths;
    std::vector<OSStatus> unresolved;  // statuses of the aliases that did not resolve
    OSStatus status = noErr;           // of reading the direct object
};
UpdateItems ReadUpdateItems(const AppleEvent &event);
// The same into items, whose room is kept from event to event (one comes per touched item).
void ReadUpdateItems(const AppleEvent &event, UpdateItems &items);

// Registers the host as the file manager ('FNDR', 'MACS', "horlix-host"); each 'fndr'/'fupd'
// event becomes one "update" report event, any other one an "apple-event" report event.
ProcessSerialNumber RegisterAsFileManager();

// A text's bytes named exactly, for the report: bytes that are not UTF-8 as \xNN, a backslash as
// \\; empty when the text is UTF-8 already (then the text itself says it exactly).
std::string ExactBytesText(const std::string &text);

}  // namespace hxhost
