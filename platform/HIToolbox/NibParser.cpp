// Reads the nib property list with libplist into plain records; every field is checked.
#include "HIToolbox/NibParser.h"

#include <plist/plist.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace hx::tb {
namespace {

// Turns the bytes of an XML property list into a NibDocument. ParseNib checks the size and the
// root, then hands each entry of the "windows" dict to ParseWindow; below that, ParseControls and
// ParseControl call each other to descend through nested controls. The readers return false for a
// wrong type or range, and that false travels straight up, so one bad field rejects the whole
// document. The Optional readers leave the record's default in place when a key is absent. Nodes
// fetched on the way are borrowed from the root's tree, which has to outlive the parse.
struct PlistFree {
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

bool ReadString(plist_t node, std::string *out)
{
    // The null test covers a missing key, so a required field such as "kind" can be passed
    // straight from the dict lookup.
    if (node == nullptr || plist_get_node_type(node) != PLIST_STRING)
        return false;
    char *text = nullptr;
    // libplist hands out an allocated copy, which is freed once the std::string holds its own.
    plist_get_string_val(node, &text);
    if (text == nullptr)
        return false;
    *out = text;
    std::free(text);
    return true;
}

// An optional string field: absent is fine, present must be a string.
bool OptionalString(plist_t dict, const char *key, std::string *out)
{
    plist_t node = plist_dict_get_item(dict, key);
    return node == nullptr || ReadString(node, out);
}

bool ReadInt(plist_t node, SInt32 *out)
{
    if (node == nullptr || plist_get_node_type(node) != PLIST_UINT)
        return false;
    uint64_t raw = 0;
    plist_get_uint_val(node, &raw);
    // libplist keeps negative integers as their two's complement.
    auto value = static_cast<int64_t>(raw);
    // The range is tested after the conversion: raw 0xFFFFFFFFFFFFFFFF becomes -1 and passes,
    // while 2147483648 is one over INT32_MAX and fails.
    if (value < INT32_MIN || value > INT32_MAX)
        return false;
    *out = static_cast<SInt32>(value);
    return true;
}

bool OptionalInt(plist_t dict, const char *key, SInt32 *out)
{
    plist_t node = plist_dict_get_item(dict, key);
    return node == nullptr || ReadInt(node, out);
}

bool OptionalBool(plist_t dict, const char *key, bool *out)
{
    plist_t node = plist_dict_get_item(dict, key);
    // Absent leaves *out alone, so a control stays enabled and visible unless its dict says
    // otherwise.
    if (node == nullptr)
        return true;
    if (plist_get_node_type(node) != PLIST_BOOLEAN)
        return false;
    uint8_t value = 0;
    plist_get_bool_val(node, &value);
    *out = value != 0;
    return true;
}

// A four-character code written as exactly four bytes of text.
bool OptionalFourChar(plist_t dict, const char *key, UInt32 *out)
{
    std::string text;
    plist_t node = plist_dict_get_item(dict, key);
    if (node == nullptr)
        return true;
    // The size is in UTF-8 bytes: three plain letters and an accented one come to five and are
    // refused. A shorter code has to be padded to four in the nib.
    if (!ReadString(node, &text) || text.size() != 4)
        return false;
    *out = HX_FOURCC(text[0], text[1], text[2], text[3]);
    return true;
}

bool KindFromName(const std::string &name, ControlKind *kind)
{
    // The names themselves come from ControlKindName, so the spelling lives in one place. A new
    // kind must also join this list, or nibs that use it are refused.
    static const ControlKind kinds[] = {ControlKind::PushButton, ControlKind::CheckBox,   ControlKind::CheckGroupBox,
                                        ControlKind::RadioGroup, ControlKind::RadioButton, ControlKind::DateField,
                                        ControlKind::TimeField,  ControlKind::StaticText};
    for (ControlKind candidate : kinds) {
        if (name == ControlKindName(candidate)) {
            *kind = candidate;
            return true;
        }
    }
    return false;
}

bool ParseControls(plist_t array, int depth, size_t *count, std::vector<NibControl> *out);

bool ParseControl(plist_t dict, int depth, size_t *count, NibControl *control)
{
    // The counter runs through all nesting levels of a window, so the control that takes it past
    // kNibMaxControls fails wherever it sits.
    if (plist_get_node_type(dict) != PLIST_DICT || ++*count > kNibMaxControls)
        return false;
    std::string kind;
    if (!ReadString(plist_dict_get_item(dict, "kind"), &kind) || !KindFromName(kind, &control->kind))
        return false;
    UInt32 signature = 0;
    if (!OptionalFourChar(dict, "signature", &signature) || !OptionalInt(dict, "id", &control->id.id) ||
        !OptionalFourChar(dict, "command", &control->command) || !OptionalString(dict, "title", &control->title) ||
        !OptionalInt(dict, "value", &control->value) || !OptionalInt(dict, "min", &control->minimum) ||
        !OptionalInt(dict, "max", &control->maximum) || !OptionalBool(dict, "enabled", &control->enabled) ||
        !OptionalBool(dict, "visible", &control->visible))
        return false;
    control->id.signature = signature;
    // Missing limits are 0 here, so a "min" of 1 without a "max" is refused as 1 > 0. The value
    // itself is not compared with the limits.
    if (control->minimum > control->maximum)
        return false;
    plist_t frame = plist_dict_get_item(dict, "frame");
    if (frame != nullptr) {
        if (plist_get_node_type(frame) != PLIST_ARRAY || plist_array_get_size(frame) != 4)
            return false;
        // Same order as the array in the nib: x, y, width, height. Without a "frame" key the
        // default ControlFrame stays.
        SInt32 *fields[] = {&control->frame.x, &control->frame.y, &control->frame.width, &control->frame.height};
        for (uint32_t i = 0; i < 4; ++i) {
            if (!ReadInt(plist_array_get_item(frame, i), fields[i]))
                return false;
        }
    }
    plist_t children = plist_dict_get_item(dict, "controls");
    if (children != nullptr && !ParseControls(children, depth + 1, count, &control->children))
        return false;
    // A radio button means something only inside a radio group.
    for (const NibControl &child : control->children) {
        if (child.kind == ControlKind::RadioButton && control->kind != ControlKind::RadioGroup)
            return false;
    }
    return true;
}

bool ParseControls(plist_t array, int depth, size_t *count, std::vector<NibControl> *out)
{
    // Testing the depth before walking the array bounds the recursion: top-level controls are at
    // depth 0, and an array at depth 9 is refused.
    if (depth > kNibMaxDepth || plist_get_node_type(array) != PLIST_ARRAY)
        return false;
    uint32_t size = plist_array_get_size(array);
    for (uint32_t i = 0; i < size; ++i) {
        NibControl control;
        if (!ParseControl(plist_array_get_item(array, i), depth, count, &control))
            return false;
        // ParseControl checks the radio buttons among its own children; one at the top level has
        // no parent to do that, so it is caught here.
        if (depth == 0 && control.kind == ControlKind::RadioButton)
            return false;
        out->push_back(std::move(control));
    }
    return true;
}

bool ParseWindow(plist_t dict, NibWindow *window)
{
    if (plist_get_node_type(dict) != PLIST_DICT)
        return false;
    if (!OptionalString(dict, "title", &window->title) || !OptionalInt(dict, "width", &window->width) ||
        !OptionalInt(dict, "height", &window->height) || window->width < 0 || window->height < 0)
        return false;
    plist_t controls = plist_dict_get_item(dict, "controls");
    // Starts again for each window, so the limit on controls applies per window and not to the
    // document.
    size_t count = 0;
    return controls == nullptr || ParseControls(controls, 0, &count, &window->controls);
}

}  // namespace

bool ParseNib(const char *bytes, size_t size, NibDocument *out)
{
    if (bytes == nullptr || out == nullptr || size == 0 || size > kNibMaxBytes)
        return false;
    // NUL is no XML character, and libplist 2.2 aborts when a key or string holding one is read.
    if (std::memchr(bytes, 0, size) != nullptr)
        return false;
    try {
        plist_t raw = nullptr;
        plist_from_xml(bytes, static_cast<uint32_t>(size), &raw);
        // Takes ownership before the first check, so the tree is freed on every return below.
        PlistPtr root(raw);
        if (raw == nullptr || plist_get_node_type(raw) != PLIST_DICT)
            return false;
        plist_t windows = plist_dict_get_item(raw, "windows");
        if (windows == nullptr || plist_get_node_type(windows) != PLIST_DICT)
            return false;
        // Filled aside and moved to the caller only at the end, so a bad window after several good
        // ones leaves *out untouched.
        NibDocument doc;
        plist_dict_iter iter = nullptr;
        plist_dict_new_iter(windows, &iter);
        bool ok = iter != nullptr;
        while (ok) {
            char *key = nullptr;
            plist_t value = nullptr;
            plist_dict_next_item(windows, iter, &key, &value);
            // A null key is how the iteration ends, and ok is still true then, so the document is
            // accepted.
            if (key == nullptr || value == nullptr) {
                std::free(key);
                break;
            }
            std::string name(key);
            std::free(key);
            NibWindow window;
            ok = ParseWindow(value, &window);
            if (ok)
                doc.windows[name] = std::move(window);
        }
        std::free(iter);
        if (!ok)
            return false;
        *out = std::move(doc);
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace hx::tb
