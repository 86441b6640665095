// The toolbox model as UI drivers see it: what a window holds, and the user's actions on it.
// A driver draws what these functions report and turns a person's input into the actions
// below; the model runs the handlers, changes the values and sends the commands.
// C++ only; plug-in code never includes it.
#pragma once

#include <Carbon/Carbon.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

namespace hx {

enum class ControlKind {
    PushButton,
    CheckBox,
    CheckGroupBox,  // a check box heading a group of controls (its children)
    RadioGroup,     // value = the 1-based index of the selected radio button among its children
    RadioButton,    // a child of a radio group; value 1 when selected
    DateField,      // a clock control showing the calendar date of its LongDateRec
    TimeField,      // a clock control showing the time of day of its LongDateRec
    StaticText,
};

// "push", "checkbox", "checkGroup", "radioGroup", "radio", "date", "time", "text": the nib's names.
HX_EXPORT const char *ControlKindName(ControlKind kind);

struct ControlFrame {
    SInt32 x = 0, y = 0, width = 0, height = 0;  // in the window, top left origin
};

// One editable part of a clock field's text.
struct ClockPartSpan {
    size_t offset = 0;  // in bytes of clockText
    size_t length = 0;
};

struct ControlInfo {
    ControlRef ref = nullptr;
    ControlKind kind = ControlKind::StaticText;
    std::string title;  // UTF-8
    ControlID id{0, 0};  // signature 0 when the nib gives none
    UInt32 command = 0;  // 0: the control sends no command
    SInt32 value = 0, minimum = 0, maximum = 0;
    bool enabled = true;  // enabled itself and inside enabled parents: the user can work it
    bool visible = true;
    ControlFrame frame;
    ControlRef parent = nullptr;  // the group box or radio group it sits in; NULL at top level
    // Clock fields only: "YYYY-MM-DD" or "HH:MM:SS", its three parts, the focused part (1..3, 0 none).
    std::string clockText;
    std::vector<ClockPartSpan> clockParts;
    int focusedPart = 0;
    // Clock fields as the person sees them, in the current locale (the one every date shown
    // follows, from ICU): the text ("05/01/2018", "01.05.2018", "2018/05/01"), where each part
    // lies in it (by part: [0] is part 1), and the part at each place from left to right.
    // Digits, tab, left/right and separators move through the parts in this order.
    std::string shownText;
    std::vector<ClockPartSpan> shownParts;
    std::array<int, 3> shownOrder{1, 2, 3};
    // The last keystroke completed the last part on screen: a driver may move to the next field.
    bool clockFilled = false;
};

struct WindowInfo {
    WindowRef ref = nullptr;
    std::string name;   // the nib's name for it
    std::string title;  // UTF-8
    SInt32 width = 0, height = 0;
    bool visible = false;
    WindowPositionMethod position = 0;  // the last RepositionWindow method, 0 if none
    bool inModalLoop = false;
    bool quitRequested = false;  // QuitAppModalLoopForWindow was called during the current loop
};

// Every window made and not yet disposed, oldest first.
HX_EXPORT std::vector<WindowRef> ListWindows();
// false for a window that is not live.
HX_EXPORT bool GetWindowInfo(WindowRef window, WindowInfo *info);
// The window's controls, parents before their children, in the nib's order; empty for a bad window.
HX_EXPORT std::vector<ControlInfo> ListControls(WindowRef window);
HX_EXPORT bool GetControlInfo(ControlRef control, ControlInfo *info);
// The first control with that ControlID; NULL when none.
HX_EXPORT ControlRef FindControl(WindowRef window, ControlID id);

// What became of a user action.
enum class ActionResult {
    Done,      // the model took it (values changed, commands and keystrokes sent)
    Ignored,   // the control is disabled, hidden or of a kind that takes no such action
    NotFound,  // no such live control or window, or no button issues the command
};
HX_EXPORT const char *ActionResultName(ActionResult result);

// The user clicks the control, as a person would: a check box toggles, a radio button (or
// part N of a radio group) is selected in its group, a push button just commands, a clock
// field takes the focus (part 1..3, or the part it had, else its first part on screen, when part is 0). Then the control's
// command goes to its target, falling through to the window and the application.
HX_EXPORT ActionResult ClickControl(ControlRef control, int part = 0);
// Types UTF-8 text into a clock field: each character is one kEventTextInputUnicodeForKeyEvent
// sent to the field's target; the field's own handling edits its focused part.
HX_EXPORT ActionResult TypeText(ControlRef control, const std::string &utf8);
// Presses one key (a virtual key code below) in a clock field, sent like a typed character.
HX_EXPORT ActionResult PressKey(ControlRef control, UInt16 keyCode);
// A person pressing Return (OK) or Escape (Cancel): sends the command of the first visible
// push button issuing it, and only when that button is enabled.
HX_EXPORT ActionResult PressCommand(WindowRef window, UInt32 commandID);
// Whether QuitAppModalLoopForWindow was called for the window's current modal loop.
HX_EXPORT bool ModalLoopQuitRequested(WindowRef window);

// Virtual key codes a driver sends.
enum : UInt16 {
    kVirtualKeyReturn = 36,
    kVirtualKeyTab = 48,
    kVirtualKeyEscape = 53,
    kVirtualKeyCommand = 55,
    kVirtualKeyPeriod = 47,
    kVirtualKeyLeftArrow = 123,
    kVirtualKeyRightArrow = 124,
    kVirtualKeyDownArrow = 125,
    kVirtualKeyUpArrow = 126,
};
// "up", "down", "left", "right", "tab" to their key codes; false for another name.
HX_EXPORT bool KeyCodeForName(const std::string &name, UInt16 *keyCode);

// Called after anything a driver shows has changed in a window (values, enabling, visibility,
// position, focus) or a window came or went; empty to stop. One observer: the active driver's.
HX_EXPORT void SetModelObserver(std::function<void(WindowRef)> observer);

// Four-character codes as text, for reports: 'ok  ' -> "ok  "; unprintable bytes become '?'.
HX_EXPORT std::string FourCharText(UInt32 code);

namespace test {
// Routine descriptors made with NewEventHandlerUPP and not yet disposed.
HX_EXPORT size_t LiveEventHandlerUPPCount();
}  // namespace test

}  // namespace hx
