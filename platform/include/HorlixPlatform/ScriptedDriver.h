// A UI driver fed a list of user actions: for tests and automation. It never waits for a
// person: a modal loop runs the actions in order until the window's loop is asked to quit, and
// a script that runs dry ends the loop with eventLoopTimedOutErr.
#pragma once

#include <HorlixPlatform/Platform.h>
#include <HorlixPlatform/Toolbox.h>

#include <set>
#include <string>
#include <vector>

namespace hx {

struct HX_EXPORT ScriptAction {
    enum class Kind {
        Click,              // work the control `control` (part: a clock field's part or radio index)
        Type,               // type `text` (UTF-8) into the clock field `control`
        Key,                // press the named key `text` ("up", "down", "left", "right", "tab") in `control`
        PressOK,            // Return: kHICommandOK, if its button is enabled
        PressCancel,        // Escape: kHICommandCancel, if its button is enabled
        PressCommand,       // the button issuing `command`, if enabled
        HoldCancelKeys,     // GetKeys poll number `poll` (1-based) sees Escape held
        HoldCommandPeriod,  // GetKeys poll number `poll` sees Command and period held
        AnswerAlert,        // the next alert is answered with `button` (kAlertStdAlertOKButton ...)
    };
    Kind kind = Kind::Click;
    ControlID control{0, 0};
    std::string text;
    UInt32 command = 0;
    int part = 0;
    int poll = 0;
    DialogItemIndex button = 0;

    static ScriptAction Click(ControlID id, int part = 0);
    static ScriptAction Type(ControlID id, const std::string &utf8);
    static ScriptAction Key(ControlID id, const std::string &keyName);
    static ScriptAction PressOK();
    static ScriptAction PressCancel();
    static ScriptAction PressCommand(UInt32 commandID);
    static ScriptAction HoldCancelKeys(int poll);
    static ScriptAction HoldCommandPeriod(int poll);
    static ScriptAction AnswerAlert(DialogItemIndex button);
};

class HX_EXPORT ScriptedDriver : public UIDriver {
public:
    ScriptedDriver() = default;
    explicit ScriptedDriver(const std::vector<ScriptAction> &script);

    // Adds to the script. Hold and AnswerAlert actions take effect at their poll or alert; the
    // others are run by modal loops, in the order added.
    void add(const ScriptAction &action);

    const char *name() const override { return "scripted"; }
    void beep() override;
    // The next scripted answer, else the alert's default button.
    DialogItemIndex runAlert(const AlertRequest &alert) override;
    // Counts the poll; keys are held only at the polls the script names.
    void getKeys(UInt8 keys[16]) override;
    // Runs the window's actions until its loop is asked to quit: noErr. Stops with
    // eventLoopTimedOutErr when the script runs dry, errUnknownControl when an action names a
    // control the window lacks, paramErr for an unknown key name or a bad window, and, when
    // strict, paramErr for an action that does nothing.
    OSStatus runModalLoop(WindowRef window) override;

    // Strict: an action the window does not take (a disabled or hidden control, a kind that takes
    // no such action, a part the control does not have, a press whose button cannot be pressed)
    // ends the loop with paramErr and says why in problem(). For scripts that people write.
    void setStrict(bool strict) { strict_ = strict; }
    // Why the last loop stopped early ("action 2: click Toch/11 part 9: ..."); empty otherwise.
    const std::string &problem() const { return problem_; }
    // The same in parts, so that a host can say it in a person's language.
    struct Problem {
        size_t action = 0;              // counted from 1
        std::string what;               // the action as the script gives it: "click Toch/21 part 99"
        std::string why;                // English, with "%1".."%9" for args
        std::vector<std::string> args;  // a control's kind in English ("radio group"), or numbers
    };
    const Problem &problemParts() const { return parts_; }

    // One line per thing done, for reports: "click Toch/10: Done", "loop: quit", ...
    const std::vector<std::string> &log() const { return log_; }
    int pollCount() const { return polls_; }
    size_t pendingActions() const { return actions_.size() - next_; }

private:
    OSStatus perform(WindowRef window, const ScriptAction &action);
    struct Why {
        std::string format;  // empty: no reason
        std::vector<std::string> args;
    };
    // Strict mode's reason why the control cannot take the action; empty when it can.
    Why refusal(ControlRef control, const ScriptAction &action) const;
    OSStatus stop(OSStatus status, const std::string &what, const Why &why);

    std::vector<ScriptAction> actions_;
    size_t next_ = 0;
    std::vector<DialogItemIndex> alertAnswers_;
    size_t nextAnswer_ = 0;
    std::set<int> escapePolls_;
    std::set<int> commandPeriodPolls_;
    int polls_ = 0;
    std::vector<std::string> log_;
    bool strict_ = false;
    std::string problem_;
    Problem parts_;
};

}  // namespace hx
