// The Control Manager: values, enabling and clock data of the controls a nib made.
#include "HIToolbox/ToolboxInternal.h"

#include <algorithm>
#include <cstring>

namespace hx::tb {

// Finds controls by ID and reads or changes their value, enabled flag and clock record. Control
// refs are resolved through LiveControl first, and one that is not live gives an error or a
// neutral result. Setters write the fields and then call NotifyChanged for the control's window. A
// radio button inside a parent has no value of its own: the parent's value holds the position of
// the chosen child, counted from 1.
Registry<Control> &Controls()
{
    static Registry<Control> registry;
    return registry;
}

// One disabled ancestor is enough for false, whatever the control's own flag says. A null control
// gives true.
bool EffectivelyEnabled(const Control *control)
{
    for (const Control *c = control; c != nullptr; c = c->parent) {
        if (!c->enabled)
            return false;
    }
    return true;
}

// The same walk for visibility: a visible control in a hidden parent counts as hidden.
bool EffectivelyVisible(const Control *control)
{
    for (const Control *c = control; c != nullptr; c = c->parent) {
        if (!c->visible)
            return false;
    }
    return true;
}

}  // namespace hx::tb

using namespace hx::tb;
using hx::ControlKind;

namespace {

bool IsClock(const Control *control)
{
    return control->kind == ControlKind::DateField || control->kind == ControlKind::TimeField;
}

}  // namespace

extern "C" {

// If several controls share an ID, the first in the window's list is returned. On failure the
// output is left untouched.
HX_EXPORT OSStatus GetControlByID(WindowRef inWindow, const ControlID *inID, ControlRef *outControl)
{
    Window *window = LiveWindow(inWindow);
    if (window == nullptr)
        return errInvalidWindowRef;
    if (inID == nullptr || outControl == nullptr)
        return paramErr;
    for (auto &control : window->controls) {
        if (control->id.signature == inID->signature && control->id.id == inID->id) {
            *outControl = Ref(control.get());
            return noErr;
        }
    }
    return errUnknownControl;
}

HX_EXPORT SInt32 GetControl32BitValue(ControlRef theControl)
{
    Control *control = LiveControl(theControl);
    if (control == nullptr)
        return 0;
    if (control->kind == ControlKind::RadioButton && control->parent != nullptr) {
        const auto &siblings = control->parent->children;
        // The position counts all children of the parent, not just radio buttons. With the
        // parent's value at 3, the third child reads 1 and its siblings 0.
        auto index = std::find(siblings.begin(), siblings.end(), control) - siblings.begin() + 1;
        return control->parent->value == index ? 1 : 0;
    }
    return control->value;
}

HX_EXPORT void SetControl32BitValue(ControlRef theControl, SInt32 newValue)
{
    Control *control = LiveControl(theControl);
    if (control == nullptr)
        return;
    if (control->kind == ControlKind::RadioButton && control->parent != nullptr) {
        // Setting a radio button on selects it in its group; off clears the group.
        const auto &siblings = control->parent->children;
        auto index = static_cast<SInt32>(std::find(siblings.begin(), siblings.end(), control) - siblings.begin() + 1);
        // Turning off a button that is not the chosen one changes nothing: with the group at 2,
        // clearing button 1 leaves 2.
        if (newValue != 0)
            control->parent->value = index;
        else if (control->parent->value == index)
            control->parent->value = 0;
    } else {
        // Out-of-range values are pulled to the nearest end: with limits 0 and 10, 15 becomes 10
        // and -3 becomes 0.
        control->value = std::min(std::max(newValue, control->minimum), control->maximum);
    }
    NotifyChanged(control->window);
}

// Changes this control's own flag only. Children keep theirs, and EffectivelyEnabled takes the
// parents into account.
static OSStatus SetControlEnabled(ControlRef inControl, bool enabled)
{
    Control *control = LiveControl(inControl);
    if (control == nullptr)
        return controlHandleInvalidErr;
    control->enabled = enabled;
    NotifyChanged(control->window);
    return noErr;
}

HX_EXPORT OSStatus EnableControl(ControlRef inControl)
{
    return SetControlEnabled(inControl, true);
}

HX_EXPORT OSStatus DisableControl(ControlRef inControl)
{
    return SetControlEnabled(inControl, false);
}

// Reports the control's own flag, so it can be true inside a disabled parent.
HX_EXPORT Boolean IsControlEnabled(ControlRef inControl)
{
    Control *control = LiveControl(inControl);
    return control != nullptr && control->enabled;
}

// Accepts one kind of data, the whole LongDateRec of a date or time field, and its size must match
// exactly.
HX_EXPORT OSErr SetControlData(ControlRef inControl, ControlPartCode inPart, ResType inTagName, Size inSize,
                               const void *inData)
{
    Control *control = LiveControl(inControl);
    if (control == nullptr)
        return controlHandleInvalidErr;
    if (!IsClock(control) || inTagName != kControlClockLongDateTag)
        return errDataNotSupported;
    if (inPart != kControlEntireControl)
        return errInvalidPartCode;
    if (inSize != static_cast<Size>(sizeof(LongDateRec)))
        return errDataNotSupported;
    if (inData == nullptr)
        return paramErr;
    std::memcpy(&control->clock, inData, sizeof(LongDateRec));
    // Drops half-typed digits. Otherwise a 1 typed before this call and a 2 after it would be read
    // together as 12.
    control->entry.clear();
    // Zero makes ClockHandleKey take the day from the new record at the next digit or up/down
    // arrow. A remembered 31 would otherwise overwrite a newly set 5.
    control->wantedDay = 0;
    NotifyChanged(control->window);
    return noErr;
}

// A null buffer with a size pointer asks for the size alone; at least one of the two must be
// given.
HX_EXPORT OSErr GetControlData(ControlRef inControl, ControlPartCode inPart, ResType inTagName, Size inBufferSize,
                               void *inBuffer, Size *outActualSize)
{
    Control *control = LiveControl(inControl);
    if (control == nullptr)
        return controlHandleInvalidErr;
    if (!IsClock(control) || inTagName != kControlClockLongDateTag)
        return errDataNotSupported;
    if (inPart != kControlEntireControl)
        return errInvalidPartCode;
    if (inBuffer == nullptr && outActualSize == nullptr)
        return paramErr;
    if (inBuffer != nullptr) {
        if (inBufferSize != static_cast<Size>(sizeof(LongDateRec)))
            return errDataNotSupported;
        std::memcpy(inBuffer, &control->clock, sizeof(LongDateRec));
    }
    if (outActualSize != nullptr)
        *outActualSize = sizeof(LongDateRec);
    return noErr;
}

}  // extern "C"
