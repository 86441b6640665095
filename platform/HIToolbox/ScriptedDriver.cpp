// The scripted UI driver: user actions from a list, never a wait for a person.
#include "HIToolbox/ToolboxInternal.h"

#include <HorlixPlatform/ScriptedDriver.h>

#include <cstdint>
#include <cstring>

namespace hx {

// Plays a list of user actions against the toolbox in place of a person. The static makers build
// the actions, and add sorts them: key holds and alert answers go to their own stores, the rest to
// a queue. runModalLoop takes that queue one action at a time through perform until the window
// asks to quit, an action fails or the queue is empty, while runAlert and getKeys use their stores
// whenever they are called. Positions in the queue, the answers and the key polls carry on from
// one loop to the next. In strict mode refusal and stop turn an impossible action into an error
// with an explanation.
ScriptAction ScriptAction::Click(ControlID id, int part)
{
    ScriptAction a;
    a.kind = Kind::Click;
    a.control = id;
    a.part = part;
    return a;
}

ScriptAction ScriptAction::Type(ControlID id, const std::string &utf8)
{
    ScriptAction a;
    a.kind = Kind::Type;
    a.control = id;
    a.text = utf8;
    return a;
}

ScriptAction ScriptAction::Key(ControlID id, const std::string &keyName)
{
    ScriptAction a;
    a.kind = Kind::Key;
    a.control = id;
    a.text = keyName;
    return a;
}

ScriptAction ScriptAction::PressOK()
{
    ScriptAction a;
    a.kind = Kind::PressOK;
    return a;
}

ScriptAction ScriptAction::PressCancel()
{
    ScriptAction a;
    a.kind = Kind::PressCancel;
    return a;
}

ScriptAction ScriptAction::PressCommand(UInt32 commandID)
{
    ScriptAction a;
    a.kind = Kind::PressCommand;
    a.command = commandID;
    return a;
}

// The poll is the number of the getKeys call, counted from 1 over the driver's whole life, during
// which the keys are down.
ScriptAction ScriptAction::HoldCancelKeys(int poll)
{
    ScriptAction a;
    a.kind = Kind::HoldCancelKeys;
    a.poll = poll;
    return a;
}

ScriptAction ScriptAction::HoldCommandPeriod(int poll)
{
    ScriptAction a;
    a.kind = Kind::HoldCommandPeriod;
    a.poll = poll;
    return a;
}

ScriptAction ScriptAction::AnswerAlert(DialogItemIndex button)
{
    ScriptAction a;
    a.kind = Kind::AnswerAlert;
    a.button = button;
    return a;
}

ScriptedDriver::ScriptedDriver(const std::vector<ScriptAction> &script)
{
    for (const ScriptAction &action : script)
        add(action);
}

// Holds and answers are not steps of a modal loop, so they keep no place in the order of actions:
// an alert answer listed after a click can still be used by an alert which that click raises.
void ScriptedDriver::add(const ScriptAction &action)
{
    switch (action.kind) {
    case ScriptAction::Kind::HoldCancelKeys:
        escapePolls_.insert(action.poll);
        break;
    case ScriptAction::Kind::HoldCommandPeriod:
        commandPeriodPolls_.insert(action.poll);
        break;
    case ScriptAction::Kind::AnswerAlert:
        alertAnswers_.push_back(action.button);
        break;
    default:
        actions_.push_back(action);
        break;
    }
}

void ScriptedDriver::beep()
{
    log_.push_back("beep");
}

DialogItemIndex ScriptedDriver::runAlert(const AlertRequest &alert)
{
    DialogItemIndex hit = alert.defaultButton;
    // Answers are used up in script order, one per alert. With two answers, a third alert gets its
    // own default button.
    if (nextAnswer_ < alertAnswers_.size())
        hit = alertAnswers_[nextAnswer_++];
    log_.push_back("alert \"" + alert.message + "\": button " + std::to_string(hit));
    return hit;
}

void ScriptedDriver::getKeys(UInt8 keys[16])
{
    std::memset(keys, 0, 16);
    // Counted before the lookups, so the first call is poll 1 and a hold at poll 0 never matches.
    ++polls_;
    // One bit per key, low bit first within each byte: code 53 sets bit 5 of byte 6. Using |= lets
    // several keys be down in the same poll.
    auto hold = [keys](UInt16 code) { keys[code / 8] |= static_cast<UInt8>(1u << (code % 8)); };
    if (escapePolls_.count(polls_) != 0) {
        hold(kVirtualKeyEscape);
        log_.push_back("keys at poll " + std::to_string(polls_) + ": escape");
    }
    if (commandPeriodPolls_.count(polls_) != 0) {
        hold(kVirtualKeyCommand);
        hold(kVirtualKeyPeriod);
        log_.push_back("keys at poll " + std::to_string(polls_) + ": command-period");
    }
}

namespace {

std::string IDText(ControlID id)
{
    return FourCharText(id.signature) + "/" + std::to_string(id.id);
}

// The kind of control as a script's author knows it.
const char *KindWords(ControlKind kind)
{
    switch (kind) {
    case ControlKind::PushButton: return "push button";
    case ControlKind::CheckBox:
    case ControlKind::CheckGroupBox: return "check box";
    case ControlKind::RadioGroup: return "radio group";
    case ControlKind::RadioButton: return "radio button";
    case ControlKind::DateField: return "date field";
    case ControlKind::TimeField: return "time field";
    case ControlKind::StaticText: return "static text";
    }
    return "control";
}

}  // namespace

// Says why a person could not do this to the control, or returns an empty format when nothing
// speaks against it. The tests go from general to particular, so a hidden and disabled control is
// reported as hidden. The words stay apart from their arguments, and stop puts them together.
ScriptedDriver::Why ScriptedDriver::refusal(ControlRef control, const ScriptAction &action) const
{
    using Kind = ScriptAction::Kind;
    ControlInfo info;
    if (!GetControlInfo(control, &info))
        return {"the control is gone", {}};
    std::string kind = KindWords(info.kind);
    if (!info.visible)
        return {"the %1 is hidden", {kind}};
    if (!info.enabled)
        return {"the %1 is disabled", {kind}};
    bool clock = info.kind == ControlKind::DateField || info.kind == ControlKind::TimeField;
    if (action.kind == Kind::Type && !clock)
        return {"a %1 takes no typing (only date and time fields do)", {kind}};
    if (action.kind == Kind::Key && !clock)
        return {"a %1 takes no keys (only date and time fields do)", {kind}};
    if (action.kind != Kind::Click)
        return {};
    // The number of parts a click may name: a group's maximum, or the parts of a clock field. It
    // stays 0 for the other kinds, which take only part 0.
    int parts = 0;
    if (info.kind == ControlKind::RadioGroup)
        parts = static_cast<int>(info.maximum);
    else if (clock)
        parts = static_cast<int>(info.clockParts.size());
    if (info.kind == ControlKind::StaticText)
        return {"static text takes no clicks", {}};
    if (info.kind == ControlKind::RadioGroup && action.part == 0)
        return {"a radio group needs a \"part\" (1 to %1)", {std::to_string(parts)}};
    if (action.part != 0 && parts == 0)
        return {"a %1 has no parts", {kind}};
    // A group with maximum 3 clicked at part 4 gives "the radio group has no part 4 (its parts are
    // 1 to 3)". A clock field may be clicked with part 0, which leaves the choice to ClickControl.
    if (action.part < 0 || action.part > parts)
        return {"the %1 has no part %2 (its parts are 1 to %3)",
                {kind, std::to_string(action.part), std::to_string(parts)}};
    return {};
}

// Records a failure in three forms and passes the status through, so callers can return the call
// directly: the pieces in parts_, one full sentence in problem_, and a log line without the action
// number.
OSStatus ScriptedDriver::stop(OSStatus status, const std::string &what, const Why &why)
{
    std::string text;
    for (const char *p = why.format.c_str(); *p; ++p) {
        // %1 to %9 select args[0] to args[8]; SIZE_MAX marks an ordinary character. Looking at
        // p[1] is fine on a final percent sign, since the string ends in a NUL.
        size_t index = p[0] == '%' && p[1] >= '1' && p[1] <= '9' ? static_cast<size_t>(p[1] - '1') : SIZE_MAX;
        if (index == SIZE_MAX) {
            text += *p;
            continue;
        }
        if (index < why.args.size())
            text += why.args[index];
        // Steps over the digit; the loop's own increment steps over the percent sign. A
        // placeholder without an argument adds nothing.
        ++p;
    }
    // runModalLoop has already moved next_ past the action, so its value is the action's number
    // counted from 1.
    parts_ = {next_, what, why.format, why.args};
    problem_ = "action " + std::to_string(next_) + ": " + what + ": " + text;
    log_.push_back(what + ": " + text);
    return status;
}

// A status other than noErr ends the loop. Without strict mode that happens only for a missing
// control or an unknown key name; other results, such as Ignored, are just logged and the script
// goes on.
OSStatus ScriptedDriver::perform(WindowRef window, const ScriptAction &action)
{
    using Kind = ScriptAction::Kind;
    ActionResult result = ActionResult::NotFound;
    std::string what;
    switch (action.kind) {
    case Kind::Click:
    case Kind::Type:
    case Kind::Key: {
        ControlRef control = FindControl(window, action.control);
        const char *verb = action.kind == Kind::Click ? "click " : action.kind == Kind::Type ? "type " : "key ";
        what = verb + IDText(action.control);
        if (action.kind != Kind::Click)
            what += " \"" + action.text + "\"";
        // The part number appears only in the text of a refusal; the ordinary log line uses what.
        std::string shown = what;
        if (action.kind == Kind::Click && action.part != 0)
            shown += " part " + std::to_string(action.part);
        if (control == nullptr) {
            if (strict_)
                return stop(errUnknownControl, shown, {"the window has no such control", {}});
            log_.push_back(what + ": no such control");
            return errUnknownControl;
        }
        // Asked before acting, because ClickControl and its siblings would answer a hidden and a
        // disabled control alike with Ignored.
        if (strict_) {
            Why why = refusal(control, action);
            if (!why.format.empty())
                return stop(paramErr, shown, why);
        }
        if (action.kind == Kind::Click) {
            result = ClickControl(control, action.part);
        } else if (action.kind == Kind::Type) {
            result = TypeText(control, action.text);
        } else {
            UInt16 code = 0;
            if (!KeyCodeForName(action.text, &code)) {
                if (strict_)
                    return stop(paramErr, what, {"unknown key", {}});
                log_.push_back(what + ": unknown key");
                return paramErr;
            }
            result = PressKey(control, code);
        }
        break;
    }
    case Kind::PressOK:
        what = "press OK";
        result = PressCommand(window, kHICommandOK);
        break;
    case Kind::PressCancel:
        what = "press Cancel";
        result = PressCommand(window, kHICommandCancel);
        break;
    case Kind::PressCommand:
        what = "press '" + FourCharText(action.command) + "'";
        result = PressCommand(window, action.command);
        break;
    // add keeps holds and alert answers out of the queue, so they do not get this far.
    default:
        return noErr;
    }
    // PressCommand tells the two cases apart: NotFound when no visible push button carries the
    // command, Ignored when the first one that does is disabled.
    if (strict_ && result == ActionResult::NotFound)
        return stop(paramErr, what, {"no visible button issues this command", {}});
    if (strict_ && result != ActionResult::Done)
        return stop(paramErr, what, {"the button is disabled", {}});
    log_.push_back(what + ": " + ActionResultName(result));
    return noErr;
}

OSStatus ScriptedDriver::runModalLoop(WindowRef window)
{
    WindowInfo info;
    if (!GetWindowInfo(window, &info))
        return paramErr;
    log_.push_back("loop \"" + info.title + "\": start");
    // Only the last problem is cleared. next_ stays, so a second loop continues with the action
    // after the one that ended the first.
    problem_.clear();
    parts_ = {};
    // Quit is tested before the queue, so a last action that closes the loop counts as a quit and
    // not as a script that ran dry.
    while (!ModalLoopQuitRequested(window)) {
        if (next_ >= actions_.size()) {
            log_.push_back("loop \"" + info.title + "\": script ran dry");
            return eventLoopTimedOutErr;
        }
        // A copy, so that perform does not depend on actions_ while handlers run. Moving next_
        // first means a loop started by a handler takes the following action instead of repeating
        // this one.
        ScriptAction action = actions_[next_++];
        OSStatus status = perform(window, action);
        if (status != noErr) {
            log_.push_back("loop \"" + info.title + "\": stopped, status " + std::to_string(status));
            return status;
        }
        // A handler may dispose of the window; then nothing is left to drive.
        if (!GetWindowInfo(window, &info))
            return noErr;
    }
    log_.push_back("loop \"" + info.title + "\": quit");
    return noErr;
}

}  // namespace hx
