/*
 * Shows menus, alerts and dialogs as text in a terminal and turns key presses into the person's
 * answers. Output goes through print, and readKey gives keys as names or single bytes, which the
 * loops in runAlert, chooseFromMenu and runModalLoop turn into a button, a menu index or actions
 * on controls. The dialog loop keeps only a focus index and a note between turns and lists the
 * controls anew each time, since an action may have changed them. getKeys reads the same input
 * without waiting. The terminal's settings change on construction and are put back on destruction.
 */
#include "HostTerminal.h"
#include "HostText.h"

#include <HorlixPlatform/Toolbox.h>
#include <HorlixPlatform/VisibleText.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace hxhost {

std::unique_ptr<TerminalDriver> TerminalDriver::Open(std::string *error)
{
    // /dev/tty reaches the person even when standard input or output is redirected. O_CLOEXEC
    // keeps the descriptor out of programs started with exec, and O_NOCTTY keeps the open from
    // changing the controlling terminal.
    int fd = open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd >= 0 && isatty(fd))
        return std::unique_ptr<TerminalDriver>(new TerminalDriver(fd, fd, true));
    if (fd >= 0)
        close(fd);
    if (isatty(0) && isatty(1))
        return std::unique_ptr<TerminalDriver>(new TerminalDriver(0, 1, false));
    if (error)
        *error = "neither /dev/tty nor standard input and output are a terminal";
    return nullptr;
}

TerminalDriver::TerminalDriver(int in, int out, bool ownFds) : in_(in), out_(out), ownFds_(ownFds)
{
    // If the settings cannot be read, haveSaved_ stays false and raw does nothing: there would be
    // nothing to go back to.
    haveSaved_ = tcgetattr(in_, &saved_) == 0;
    raw(true);
}

TerminalDriver::~TerminalDriver()
{
    // The settings go back first, while in_ is still open. With ownFds_ set, in_ and out_ are the
    // same descriptor, so one close is enough.
    raw(false);
    if (ownFds_)
        close(in_);
}

// Keys arrive one by one and unechoed; output processing stays on so console lines keep their
// line ends, and signals stay on so Control-C still ends the host.
void TerminalDriver::raw(bool on)
{
    if (!haveSaved_ || on == rawOn_)
        return;
    if (on) {
        struct termios t = saved_;
        t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        // Without ICRNL the Return key arrives as a carriage return, not a newline, and without
        // IXON Control-S and Control-Q arrive as bytes instead of halting and resuming output.
        // readKey accepts both line ends.
        t.c_iflag &= ~static_cast<tcflag_t>(ICRNL | IXON);
        // A read waits for one byte and returns as soon as it has it. Timeouts are left to poll in
        // readKey.
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        tcsetattr(in_, TCSANOW, &t);
    } else {
        tcsetattr(in_, TCSANOW, &saved_);
    }
    rawOn_ = on;
}

void TerminalDriver::print(const std::string &text)
{
    // write bypasses stdio's buffer, so console lines still waiting in stdout go out first and the
    // order on screen stays right.
    fflush(stdout);
    const char *p = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t n = write(out_, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        // write may take only part of the text, so the loop goes on with the rest.
        p += n;
        left -= static_cast<size_t>(n);
    }
}

std::string TerminalDriver::readKey(int timeoutMs)
{
    struct pollfd pfd = {in_, POLLIN, 0};
    // A timeout of -1 waits for as long as it takes, so the loops that pass it do not get the
    // empty string that stands for "no key in time".
    int ready = poll(&pfd, 1, timeoutMs);
    if (ready == 0)
        return "";
    unsigned char c = 0;
    ssize_t n = read(in_, &c, 1);
    if (n <= 0)
        return "eof";
    if (c == 0x1B) {
        // A lone Escape, or the start of an arrow key's sequence.
        pfd.revents = 0;
        // An arrow key sends its bytes together, while the Escape key sends 0x1B alone. If nothing
        // follows within 30 ms, it was the key.
        if (poll(&pfd, 1, 30) <= 0)
            return "escape";
        unsigned char seq[2] = {0, 0};
        if (read(in_, &seq[0], 1) <= 0)
            return "escape";
        // Terminals introduce arrow keys with either '[' or 'O', depending on their cursor key
        // mode. The bytes 0x1B, '[', 'A' thus give "up", as do 0x1B, 'O', 'A'.
        if (seq[0] != '[' && seq[0] != 'O')
            return "escape";
        if (read(in_, &seq[1], 1) <= 0)
            return "escape";
        switch (seq[1]) {
        case 'A': return "up";
        case 'B': return "down";
        case 'C': return "right";
        case 'D': return "left";
        case 'Z': return "shift-tab";
        default: return "unknown";
        }
    }
    if (c == '\r' || c == '\n')
        return "return";
    if (c == '\t')
        return "tab";
    if (c == ' ')
        return "space";
    // Terminals differ in which of these two bytes their Backspace key sends.
    if (c == 0x7F || c == 0x08)
        return "backspace";
    // Names have more than one character, so callers can tell a typed byte by its size of 1. A
    // character of several UTF-8 bytes arrives over several calls.
    return std::string(1, static_cast<char>(c));
}

void TerminalDriver::beep()
{
    print("\a");
}

DialogItemIndex TerminalDriver::runAlert(const hx::AlertRequest &alert)
{
    static const char *names[] = {"Stop", "Note", "Caution", "Alert"};
    std::string kind = HostText(alert.type >= 0 && alert.type <= 3 ? names[alert.type] : "Alert");
    // The texts name files: their control characters and bytes that are not UTF-8 are shown
    // escaped, never sent to the terminal.
    std::string text = "\r\n*** " + kind + ": " + hx::VisibleText(alert.message) + "\r\n";
    if (!alert.explanation.empty())
        text += "    " + hx::VisibleText(alert.explanation) + "\r\n";
    std::string buttons;
    for (const std::string &b : alert.buttons)
        buttons += "[" + hx::VisibleText(b) + "] ";
    if (buttons.empty())
        buttons = "[OK] ";
    std::string defaultText = alert.buttons.empty() ? std::string("OK") : hx::VisibleText(alert.buttons.front());
    std::string cancelText = alert.buttons.size() > 1 ? hx::VisibleText(alert.buttons[1]) : HostText("Cancel");
    text += "    " + buttons + "\r\n    " +
            (alert.cancelButton ? HostText("Return: %1, Escape: %2", {defaultText, cancelText})
                                : HostText("Return: %1", {defaultText})) +
            "\r\n";
    print(text);
    for (;;) {
        std::string key = readKey(-1);
        // End of input answers as Return does. Further reads would give "eof" again, and the loop
        // would not end.
        if (key == "return" || key == "eof")
            return alert.defaultButton;
        if (key == "escape" && alert.cancelButton)
            return alert.cancelButton;
    }
}

void TerminalDriver::getKeys(UInt8 keys[16])
{
    // The 16 bytes are a bitmap of 128 key codes: a code's byte is code / 8 and its bit code % 8,
    // so code 10 would be bit 2 of byte 1.
    memset(keys, 0, 16);
    // Everything typed since the last poll; an Escape among it counts as Escape held now.
    for (;;) {
        struct pollfd pfd = {in_, POLLIN, 0};
        // A timeout of 0 makes this a look, not a wait, so the polling command is not held up. The
        // loop goes on until the input is empty, since more than one buffer may be waiting.
        if (poll(&pfd, 1, 0) <= 0)
            break;
        unsigned char buf[64];
        ssize_t n = read(in_, buf, sizeof buf);
        if (n <= 0)
            break;
        if (memchr(buf, 0x1B, static_cast<size_t>(n)))
            keys[hx::kVirtualKeyEscape / 8] |= static_cast<UInt8>(1u << (hx::kVirtualKeyEscape % 8));
    }
    // TakeInterrupt clears its flag, so one Ctrl-C shows up in one poll only.
    if (TakeInterrupt())
        keys[hx::kVirtualKeyEscape / 8] |= static_cast<UInt8>(1u << (hx::kVirtualKeyEscape % 8));
}

int TerminalDriver::chooseFromMenu(const std::string &bundle, const std::vector<MenuEntry> &entries)
{
    if (entries.empty())
        return -1;
    std::string text = "\r\n" + HostText("Contextual menu of %1:", {hx::VisibleText(bundle)}) + "\r\n";
    for (size_t i = 0; i < entries.size(); ++i) {
        std::string titles;
        for (const std::string &t : entries[i].titles)
            titles += (titles.empty() ? "" : " > ") + hx::VisibleText(t);
        text += "  " + std::to_string(i + 1) + "  " + titles + "\r\n";
    }
    text += HostText("Type a number and Return (Escape: choose nothing): ");
    print(text);
    std::string typed;
    for (;;) {
        std::string key = readKey(-1);
        if (key == "eof" || key == "escape") {
            print("\r\n");
            return -1;
        }
        if (key == "backspace" && !typed.empty()) {
            typed.pop_back();
            // Steps back, overwrites the digit with a space and steps back again. This works
            // because typed holds digits alone, one column each.
            print("\b \b");
        } else if (key.size() == 1 && key[0] >= '0' && key[0] <= '9' && typed.size() < 6) {
            typed += key;
            print(key);
        } else if (key == "return") {
            // At most six digits are taken, so the number is 999999 or less and fits both long and
            // int. An empty entry counts as 0, which the range check refuses like any other number
            // not in the menu.
            long n = typed.empty() ? 0 : std::stol(typed);
            if (n >= 1 && static_cast<size_t>(n) <= entries.size()) {
                print("\r\n");
                return static_cast<int>(n - 1);
            }
            typed.clear();
            print("\r\n" + HostText("No such item. Type a number from 1 to %1: ", {std::to_string(entries.size())}));
        }
    }
}

static bool focusable(const hx::ControlInfo &c)
{
    if (!c.visible || !c.enabled)
        return false;
    // A radio group cannot be focused itself: the person moves among its buttons. Static text is
    // passed over too.
    switch (c.kind) {
    case hx::ControlKind::PushButton:
    case hx::ControlKind::CheckBox:
    case hx::ControlKind::CheckGroupBox:
    case hx::ControlKind::RadioButton:
    case hx::ControlKind::DateField:
    case hx::ControlKind::TimeField:
        return true;
    default:
        return false;
    }
}

static bool isClock(const hx::ControlInfo &c)
{
    return c.kind == hx::ControlKind::DateField || c.kind == hx::ControlKind::TimeField;
}

// The field as the locale shows it, the focused part in brackets.
static std::string clockWithFocus(const hx::ControlInfo &c, bool focused)
{
    const std::string &text = c.shownText;
    // focusedPart counts from 1, and a value with no span leaves the text unmarked. For
    // "12/31/2024" with part 2 focused at offset 3, length 2, the result is "12/[31]/2024".
    if (!focused || c.focusedPart < 1 || static_cast<size_t>(c.focusedPart) > c.shownParts.size())
        return text;
    const hx::ClockPartSpan &span = c.shownParts[static_cast<size_t>(c.focusedPart - 1)];
    // A span that runs past the text is ignored, because substr throws when its start lies beyond
    // the end.
    if (span.offset + span.length > text.size())
        return text;
    return text.substr(0, span.offset) + "[" + text.substr(span.offset, span.length) + "]" +
           text.substr(span.offset + span.length);
}

// The place (0..2, left to right) of the field's focused part.
static int focusedPlace(const hx::ControlInfo &c)
{
    // shownOrder lists part numbers in screen order. With the order 2, 1, 3 and part 1 focused,
    // the place is 1.
    for (int place = 0; place < 3; ++place)
        if (c.shownOrder[static_cast<size_t>(place)] == c.focusedPart)
            return place;
    return 0;
}

void TerminalDriver::drawDialog(WindowRef window, size_t focus, const std::string &note)
{
    hx::WindowInfo info;
    hx::GetWindowInfo(window, &info);
    std::vector<hx::ControlInfo> controls = hx::ListControls(window);
    // Redrawn in place from the top, so the dialog stays one picture as it changes.
    std::string text = "\x1b[H\x1b[2J== " + hx::VisibleText(info.title.empty() ? info.name : info.title) + " ==\r\n";
    for (size_t i = 0; i < controls.size(); ++i) {
        const hx::ControlInfo &c = controls[i];
        if (!c.visible)
            continue;
        int depth = 0;
        // Each parent found adds one level of four spaces. The limit of 8 bounds both the indent
        // and the walk.
        for (ControlRef p = c.parent; p && depth < 8; ++depth) {
            hx::ControlInfo pi;
            if (!hx::GetControlInfo(p, &pi))
                break;
            p = pi.parent;
        }
        bool focused = i == focus;
        const std::string title = hx::VisibleText(c.title);
        std::string line = focused ? "> " : "  ";
        line += std::string(static_cast<size_t>(depth) * 4, ' ');
        switch (c.kind) {
        case hx::ControlKind::PushButton: line += "<" + title + ">"; break;
        case hx::ControlKind::CheckBox:
        case hx::ControlKind::CheckGroupBox: line += std::string(c.value ? "[x] " : "[ ] ") + title; break;
        case hx::ControlKind::RadioGroup: line += title.empty() ? HostText("(choose one)") : title; break;
        case hx::ControlKind::RadioButton: line += std::string(c.value ? "(*) " : "( ) ") + title; break;
        case hx::ControlKind::DateField:
        case hx::ControlKind::TimeField:
            line += (title.empty() ? HostText(c.kind == hx::ControlKind::DateField ? "date" : "time")
                                     : title) +
                    ": " + clockWithFocus(c, focused);
            break;
        case hx::ControlKind::StaticText: line += title; break;
        }
        if (!c.enabled && c.kind != hx::ControlKind::StaticText)
            line += "  " + HostText("(disabled)");
        text += line + "\r\n";
    }
    text += HostText("Tab/Shift-Tab: move  Space: toggle or press  digits, arrows: edit a date  Return: OK  "
                     "Escape: Cancel") +
            "\r\n";
    if (!note.empty())
        text += "(" + note + ")\r\n";
    print(text);
}

OSStatus TerminalDriver::runModalLoop(WindowRef window)
{
    hx::WindowInfo info;
    if (!hx::GetWindowInfo(window, &info))
        return paramErr;
    size_t focus = SIZE_MAX;
    std::string note;
    for (;;) {
        std::vector<hx::ControlInfo> controls = hx::ListControls(window);
        // Keep the focus on a control the user can work; else the first one that can.
        if (focus >= controls.size() || !focusable(controls[focus])) {
            // The search starts at the old focus and wraps round: with 6 controls and focus 4
            // disabled, it tries 4, 5, 0, 1, 2, 3. If none can be worked, focus stays SIZE_MAX,
            // which the later bounds checks treat as no focus.
            size_t from = focus >= controls.size() ? 0 : focus;
            focus = SIZE_MAX;
            for (size_t k = 0; k < controls.size(); ++k) {
                size_t i = (from + k) % controls.size();
                if (focusable(controls[i])) {
                    focus = i;
                    break;
                }
            }
            if (focus != SIZE_MAX && isClock(controls[focus]))
                hx::ClickControl(controls[focus].ref, controls[focus].shownOrder[0]);
        }
        drawDialog(window, focus, note);
        note.clear();
        std::string key = readKey(-1);
        bool inClock = focus < controls.size() && isClock(controls[focus]);
        auto move = [&](int step) {
            if (controls.empty())
                return;
            size_t n = controls.size();
            size_t start = focus < n ? focus : 0;
            for (size_t k = 1; k <= n; ++k) {
                // Both directions wrap, and k runs up to n, so the start itself is tried last.
                // With n = 5 and start = 1, going back gives 0 for k = 1, then (1 + 5 - 2) % 5 = 4
                // for k = 2.
                size_t i = step > 0 ? (start + k) % n : (start + n - k % n) % n;
                if (focusable(controls[i])) {
                    focus = i;
                    // A field is entered at its first part on screen going forward, its last going back.
                    if (isClock(controls[i]))
                        hx::ClickControl(controls[i].ref, controls[i].shownOrder[step > 0 ? 0 : 2]);
                    return;
                }
            }
        };
        if (key == "eof") {
            // With no more input to come, the dialog is cancelled. If that does not end the loop,
            // a timeout error is returned instead of waiting on.
            hx::PressCommand(window, kHICommandCancel);
            return hx::ModalLoopQuitRequested(window) ? OSStatus(noErr) : OSStatus(eventLoopTimedOutErr);
        }
        // Tab and Shift-Tab go through a clock field's parts on screen before leaving it.
        int place = inClock ? focusedPlace(controls[focus]) : 0;
        // Places run from 0 to 2, so Tab leaves the field from place 2 and Shift-Tab from place 0.
        // In both cases the next branches move the focus.
        if (inClock && key == "tab" && place < 2) {
            hx::PressKey(controls[focus].ref, hx::kVirtualKeyRightArrow);
        } else if (inClock && key == "shift-tab" && place > 0) {
            hx::PressKey(controls[focus].ref, hx::kVirtualKeyLeftArrow);
        } else if (key == "tab" || (key == "down" && !inClock)) {
            move(1);
        } else if (key == "shift-tab" || (key == "up" && !inClock)) {
            move(-1);
        } else if (inClock && (key == "up" || key == "down" || key == "left" || key == "right")) {
            UInt16 code = 0;
            if (hx::KeyCodeForName(key, &code))
                hx::PressKey(controls[focus].ref, code);
        } else if (inClock && key.size() == 1 && std::strchr("0123456789/.-:", key[0]) != nullptr) {
            hx::TypeText(controls[focus].ref, key);
            // A date typed to its end goes on into the time field beside it.
            hx::ControlInfo typed;
            // Only a time field that directly follows the date field in the list is entered this
            // way; otherwise the focus stays where the typing was.
            size_t next = focus + 1;
            if (hx::GetControlInfo(controls[focus].ref, &typed) && typed.clockFilled &&
                typed.kind == hx::ControlKind::DateField && next < controls.size() &&
                controls[next].kind == hx::ControlKind::TimeField && focusable(controls[next]))
                move(1);
        } else if (key == "space" && focus < controls.size()) {
            hx::ActionResult r = hx::ClickControl(controls[focus].ref, 0);
            if (r != hx::ActionResult::Done)
                note = HostText(r == hx::ActionResult::NotFound ? "the control is gone" : "not possible now");
        } else if (key == "return") {
            if (hx::PressCommand(window, kHICommandOK) != hx::ActionResult::Done)
                note = HostText("OK is not possible now");
        } else if (key == "escape") {
            if (hx::PressCommand(window, kHICommandCancel) != hx::ActionResult::Done)
                note = HostText("Cancel is not possible now");
        }
        // Asked after each key and before the next listing and drawing, as a click or a command
        // may have ended the dialog.
        if (hx::ModalLoopQuitRequested(window))
            return noErr;
    }
}

void TerminalDriver::showLines(const std::vector<std::string> &lines)
{
    std::string text;
    for (const std::string &line : lines)
        text += hx::VisibleText(line) + "\r\n";
    print(text);
}

}  // namespace hxhost
