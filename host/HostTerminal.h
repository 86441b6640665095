// The terminal driver: the menu, the dialog and the alerts in a terminal, worked with the
// keyboard, for a person without a desktop.
#pragma once

#include "HostMenu.h"
#include "HostProgress.h"

#include <HorlixPlatform/Platform.h>

#include <termios.h>

#include <memory>
#include <string>
#include <vector>

namespace hxhost {

// Whether Ctrl-C was pressed while a command ran since the last call; clears it.
bool TakeInterrupt();

class TerminalDriver : public hx::UIDriver, public ProgressView {
public:
    // On /dev/tty, else on standard input and output when both are terminals; NULL with a
    // message when there is no terminal.
    static std::unique_ptr<TerminalDriver> Open(std::string *error);
    ~TerminalDriver() override;

    const char *name() const override { return "terminal"; }
    void beep() override;
    DialogItemIndex runAlert(const hx::AlertRequest &alert) override;
    // Escape typed since the last poll, or Ctrl-C pressed while a command runs, counts as Escape
    // held for this poll.
    void getKeys(UInt8 keys[16]) override;
    OSStatus runModalLoop(WindowRef window) override;

    // Shows the numbered commands and reads the person's pick: an index into entries, or -1.
    int chooseFromMenu(const std::string &bundle, const std::vector<MenuEntry> &entries);
    // Writes the lines (a preview's table, undo's result) to the terminal.
    void showLines(const std::vector<std::string> &lines);

    // One line, rewritten in place, while a command runs; Ctrl-C stops the command then (a
    // second one before the command looked ends the host, as Ctrl-C does otherwise).
    void progressBegins() override;
    void showProgress(const ProgressState &state) override;
    void hideProgress() override;
    void showResult(const CommandResult &result) override;

private:
    TerminalDriver(int in, int out, bool ownFds);
    void raw(bool on);
    void print(const std::string &text);
    // One key press: a byte, or an escape sequence folded into a name ("up", "tab", ...).
    std::string readKey(int timeoutMs);
    void drawDialog(WindowRef window, size_t focus, const std::string &note);

    int in_, out_;
    bool ownFds_;
    bool rawOn_ = false;
    struct termios saved_ {};
    bool haveSaved_ = false;
    bool progressLine_ = false;  // the progress line is on the screen, the cursor at its end
    bool catchingInterrupt_ = false;
};

}  // namespace hxhost
