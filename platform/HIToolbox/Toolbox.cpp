// The model as drivers see it: snapshots of windows and controls, and the user's actions.
#include "HIToolbox/ToolboxInternal.h"

#include "CoreFoundation/CFRuntime.h"

#include <algorithm>

namespace hx::tb {
namespace {

// Gives drivers a view of the toolbox model and lets them act on it as a user would. The query
// functions check a handle against the registries and then copy the state out, so callers hold
// snapshots instead of pointers into the model. The action functions also start from the handle,
// test whether the control can be worked, change the value or focus where the kind calls for it,
// and send commands or key events through the event targets, so that installed handlers run.
// Handlers may dispose of windows in the meantime, which is why handles are checked again between
// keystrokes.
std::function<void(WindowRef)> &ModelObserver()
{
    static std::function<void(WindowRef)> observer;
    return observer;
}

// Copies the control's state at this moment; later changes do not show in it. Enabled and visible
// are the effective states, so a control that is enabled itself but sits in a disabled group reads
// as disabled.
ControlInfo Snapshot(Control *control)
{
    ControlInfo info;
    info.ref = Ref(control);
    info.kind = control->kind;
    info.title = control->title;
    info.id = control->id;
    info.command = control->command;
    info.value = GetControl32BitValue(Ref(control));
    info.minimum = control->minimum;
    info.maximum = control->maximum;
    info.enabled = EffectivelyEnabled(control);
    info.visible = EffectivelyVisible(control);
    info.frame = control->frame;
    info.parent = control->parent != nullptr ? Ref(control->parent) : nullptr;
    // Other kinds keep the defaults of these fields. The clock text has a fixed form, while the
    // shown text, parts and order follow the current locale.
    if (control->kind == ControlKind::DateField || control->kind == ControlKind::TimeField) {
        info.clockText = ClockText(control);
        info.clockParts = ClockParts(control);
        info.focusedPart = control->focusedPart;
        ClockShown shown = ClockShownText(control);
        info.shownText = shown.text;
        info.shownParts = shown.parts;
        info.shownOrder = shown.order;
        info.clockFilled = control->filled;
    }
    return info;
}

bool Workable(const Control *control)
{
    return EffectivelyEnabled(control) && EffectivelyVisible(control);
}

bool IsClock(const Control *control)
{
    return control->kind == ControlKind::DateField || control->kind == ControlKind::TimeField;
}

// One keystroke to the field's target, as the text input of a key event.
void SendKey(Control *field, UniChar character, const UInt32 *keyCode)
{
    EventRef event = nullptr;
    if (CreateEvent(nullptr, kEventClassTextInput, kEventTextInputUnicodeForKeyEvent, 0, 0, &event) != noErr)
        return;
    SetEventParameter(event, kEventParamTextInputSendText, typeUnicodeText, sizeof character, &character);
    // Present only for PressKey. Typed text comes without the parameter, which lets the receiver
    // tell a key from a character.
    if (keyCode != nullptr)
        SetEventParameter(event, kEventParamKeyCode, typeUInt32, sizeof *keyCode, keyCode);
    SendEventToEventTarget(event, GetControlEventTarget(Ref(field)));
    // Sending does not use up the event, so the reference from CreateEvent is given back here.
    ReleaseEvent(event);
}

}  // namespace

// Does nothing until SetModelObserver has installed a callback. A null window is passed on as a
// null ref, so the observer has to accept one.
void NotifyChanged(Window *window)
{
    if (ModelObserver())
        ModelObserver()(window != nullptr ? Ref(window) : nullptr);
}

}  // namespace hx::tb

namespace hx {

using namespace hx::tb;

// The nib parser matches its "kind" strings against these names, so changing one changes which
// nibs load. They differ from the words ScriptedDriver shows in refusals.
const char *ControlKindName(ControlKind kind)
{
    switch (kind) {
    case ControlKind::PushButton:
        return "push";
    case ControlKind::CheckBox:
        return "checkbox";
    case ControlKind::CheckGroupBox:
        return "checkGroup";
    case ControlKind::RadioGroup:
        return "radioGroup";
    case ControlKind::RadioButton:
        return "radio";
    case ControlKind::DateField:
        return "date";
    case ControlKind::TimeField:
        return "time";
    case ControlKind::StaticText:
        return "text";
    }
    return "?";
}

const char *ActionResultName(ActionResult result)
{
    switch (result) {
    case ActionResult::Done:
        return "Done";
    case ActionResult::Ignored:
        return "Ignored";
    case ActionResult::NotFound:
        return "NotFound";
    }
    return "?";
}

// Returns a copy of the list, which stays valid to walk while windows come and go; a ref in it may
// go stale and is checked again on use.
std::vector<WindowRef> ListWindows()
{
    std::vector<WindowRef> windows;
    for (Window *window : WindowList())
        windows.push_back(Ref(window));
    return windows;
}

// False leaves *info as it was. ScriptedDriver also uses the result to learn whether a window
// survived the last action.
bool GetWindowInfo(WindowRef window, WindowInfo *info)
{
    Window *w = LiveWindow(window);
    if (w == nullptr || info == nullptr)
        return false;
    info->ref = window;
    info->name = w->name;
    info->title = w->title;
    info->width = w->width;
    info->height = w->height;
    info->visible = w->visible;
    info->position = w->position;
    info->inModalLoop = w->inModalLoop;
    info->quitRequested = w->quitRequested;
    return true;
}

std::vector<ControlInfo> ListControls(WindowRef window)
{
    std::vector<ControlInfo> controls;
    if (Window *w = LiveWindow(window)) {
        for (auto &control : w->controls)
            controls.push_back(Snapshot(control.get()));
    }
    return controls;
}

bool GetControlInfo(ControlRef control, ControlInfo *info)
{
    Control *c = LiveControl(control);
    if (c == nullptr || info == nullptr)
        return false;
    *info = Snapshot(c);
    return true;
}

// Null for any failure of the lookup, so callers cannot tell an unknown ID from other errors.
ControlRef FindControl(WindowRef window, ControlID id)
{
    ControlRef control = nullptr;
    return GetControlByID(window, &id, &control) == noErr ? control : nullptr;
}

// Sets the new value before sending the command, so a handler that reads the control sees the
// state after the click. The part matters only for radio groups and clock fields. A control
// without a command still gives Done.
ActionResult ClickControl(ControlRef controlRef, int part)
{
    Control *control = LiveControl(controlRef);
    if (control == nullptr)
        return ActionResult::NotFound;
    if (!Workable(control))
        return ActionResult::Ignored;
    // The control whose command the click sends: a radio button speaks for its group.
    Control *sender = control;
    switch (control->kind) {
    case ControlKind::PushButton:
        break;
    case ControlKind::CheckBox:
    case ControlKind::CheckGroupBox:
        // Any value other than 0 counts as on: 0 becomes 1, while 1 or 2 becomes 0.
        SetControl32BitValue(controlRef, control->value != 0 ? 0 : 1);
        break;
    case ControlKind::RadioButton:
        // The command is taken from the group, so a button without a parent has nothing to speak
        // for it.
        if (control->parent == nullptr)
            return ActionResult::Ignored;
        sender = control->parent;
        SetControl32BitValue(controlRef, 1);
        break;
    case ControlKind::RadioGroup:
        // Parts are the group's values, counted from 1. With a maximum of 3, part 0 and part 4 are
        // both ignored and the selection stays.
        if (part < 1 || part > control->maximum)
            return ActionResult::Ignored;
        SetControl32BitValue(controlRef, part);
        break;
    case ControlKind::DateField:
    case ControlKind::TimeField:
        // A named part wins, then the part already focused, then the leftmost on screen: with the
        // order 2, 3, 1 a first click with part 0 focuses part 2.
        ClockFocus(control, part != 0 ? part : control->focusedPart != 0 ? control->focusedPart : LayoutOf(control).order[0]);
        NotifyChanged(control->window);
        break;
    case ControlKind::StaticText:
        return ActionResult::Ignored;
    }
    if (sender->command != 0)
        SendCommand(GetControlEventTarget(Ref(sender)), sender->command);
    return ActionResult::Done;
}

// Sends one event per UTF-16 unit, so "12" arrives as two keystrokes. Done means the typing was
// started: it is also the result when a handler stops it halfway or the text is empty.
ActionResult TypeText(ControlRef controlRef, const std::string &utf8)
{
    Control *control = LiveControl(controlRef);
    if (control == nullptr)
        return ActionResult::NotFound;
    if (!Workable(control) || !IsClock(control))
        return ActionResult::Ignored;
    for (UniChar unit : hx::cf::fromUTF8(utf8)) {
        // A handler may dispose of the window between keystrokes.
        if (LiveControl(controlRef) == nullptr || !Workable(control))
            break;
        SendKey(control, unit, nullptr);
    }
    return ActionResult::Done;
}

ActionResult PressKey(ControlRef controlRef, UInt16 keyCode)
{
    Control *control = LiveControl(controlRef);
    if (control == nullptr)
        return ActionResult::NotFound;
    if (!Workable(control) || !IsClock(control))
        return ActionResult::Ignored;
    // Tab and the arrows carry the control characters that Mac keyboards produce for them. Other
    // keys go out with character 0 and are known only by their key code.
    UniChar character = 0;
    switch (keyCode) {
    case kVirtualKeyTab:
        character = 0x09;
        break;
    case kVirtualKeyLeftArrow:
        character = 0x1C;
        break;
    case kVirtualKeyRightArrow:
        character = 0x1D;
        break;
    case kVirtualKeyUpArrow:
        character = 0x1E;
        break;
    case kVirtualKeyDownArrow:
        character = 0x1F;
        break;
    default:
        break;
    }
    UInt32 code = keyCode;
    SendKey(control, character, &code);
    return ActionResult::Done;
}

// Presses the first visible push button with this command, in the order of the window's controls.
// Hidden matches are passed over, but a visible disabled one ends the search with Ignored, even if
// an enabled one follows.
ActionResult PressCommand(WindowRef window, UInt32 commandID)
{
    Window *w = LiveWindow(window);
    if (w == nullptr)
        return ActionResult::NotFound;
    for (auto &control : w->controls) {
        if (control->kind != ControlKind::PushButton || control->command != commandID ||
            !EffectivelyVisible(control.get()))
            continue;
        if (!EffectivelyEnabled(control.get()))
            return ActionResult::Ignored;
        SendCommand(GetControlEventTarget(Ref(control.get())), commandID);
        return ActionResult::Done;
    }
    return ActionResult::NotFound;
}

// A disposed window gives false, the same as one still running, so a loop has to test separately
// that its window is alive.
bool ModalLoopQuitRequested(WindowRef window)
{
    Window *w = LiveWindow(window);
    return w != nullptr && w->quitRequested;
}

// Names must match exactly, in lower case. A null keyCode only asks whether the name is known, and
// an unknown name leaves *keyCode unchanged.
bool KeyCodeForName(const std::string &name, UInt16 *keyCode)
{
    static const std::pair<const char *, UInt16> names[] = {
        {"up", kVirtualKeyUpArrow},       {"down", kVirtualKeyDownArrow}, {"left", kVirtualKeyLeftArrow},
        {"right", kVirtualKeyRightArrow}, {"tab", kVirtualKeyTab},
    };
    for (const auto &[text, code] : names) {
        if (name == text) {
            if (keyCode != nullptr)
                *keyCode = code;
            return true;
        }
    }
    return false;
}

void SetModelObserver(std::function<void(WindowRef)> observer)
{
    ModelObserver() = std::move(observer);
}

// Gives exactly four characters, so the result fits in log lines and messages whatever the code
// holds.
std::string FourCharText(UInt32 code)
{
    std::string text(4, ' ');
    for (int i = 0; i < 4; ++i) {
        // Takes the highest byte first, with shifts of 24, 16, 8 and 0. Bytes outside printable
        // ASCII become question marks: 0x41420043 gives "AB?C".
        auto byte = static_cast<char>((code >> (24 - 8 * i)) & 0xFF);
        text[i] = byte >= 0x20 && byte < 0x7F ? byte : '?';
    }
    return text;
}

size_t test::LiveEventHandlerUPPCount()
{
    return UPPs().size();
}

}  // namespace hx
