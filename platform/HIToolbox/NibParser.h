// The nib format: an XML property list describing windows and their controls.
//   root dict: "windows" -> dict of window name -> window dict
//   window dict: "title" string, "width"/"height" integers, "controls" array of control dicts
//   control dict: "kind" (push, checkbox, checkGroup, radioGroup, radio, date, time, text),
//     "signature" (four characters) and "id" integer, "command" (four characters), "title",
//     "value"/"min"/"max" integers, "frame" array of four integers (x, y, width, height),
//     "enabled"/"visible" booleans, "controls" array of the controls it contains.
#pragma once

#include <HorlixPlatform/Toolbox.h>

#include <map>
#include <string>
#include <vector>

namespace hx::tb {

struct NibControl {
    ControlKind kind = ControlKind::StaticText;
    ControlID id{0, 0};
    UInt32 command = 0;
    std::string title;
    SInt32 value = 0, minimum = 0, maximum = 0;
    bool enabled = true;
    bool visible = true;
    ControlFrame frame;
    std::vector<NibControl> children;
};

struct NibWindow {
    std::string title;
    SInt32 width = 0, height = 0;
    std::vector<NibControl> controls;
};

struct NibDocument {
    std::map<std::string, NibWindow> windows;
};

// Limits that keep a hostile nib from exhausting the stack or memory.
inline constexpr size_t kNibMaxBytes = 4 * 1024 * 1024;
inline constexpr int kNibMaxDepth = 8;
inline constexpr size_t kNibMaxControls = 4096;

// Parses the bytes of a nib file; false (out untouched) for anything that is not a
// well-formed nib. Never crashes on malformed input: the fuzz target's entry.
HX_EXPORT bool ParseNib(const char *bytes, size_t size, NibDocument *out);

}  // namespace hx::tb
