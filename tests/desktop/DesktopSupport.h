// Running the built or installed host as a person's desktop or a file manager would.
#pragma once

#include <nlohmann/json.hpp>

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace hxtest {

// An X server of the test's own (Xvfb on a display number it picks itself), gone with the object.
class VirtualDisplay {
public:
    VirtualDisplay();
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay &) = delete;
    VirtualDisplay &operator=(const VirtualDisplay &) = delete;

    bool ok() const { return pid_ > 0 && !name_.empty(); }
    const std::string &name() const { return name_; }  // ":N"

private:
    pid_t pid_ = -1;
    std::string name_;
};

struct Command {
    std::vector<std::string> argv;
    std::map<std::string, std::string> env;  // set on top of the test's environment
    std::vector<std::string> unset;          // taken out of it
    std::string cwd;                         // empty: the test's
};

// Starts the command with standard input from /dev/null and output into out/err files.
pid_t Spawn(const Command &command, const std::string &outFile = "/dev/null", const std::string &errFile = "/dev/null");
// Waits up to timeoutSeconds; the exit status, or -1 (killed after the time, or a signal).
int WaitFor(pid_t pid, int timeoutSeconds);
// Spawn and WaitFor together.
int RunCommand(const Command &command, int timeoutSeconds, std::string *out = nullptr);

// xdotool with these arguments on the display; its standard output.
std::string Xdotool(const std::string &display, const std::vector<std::string> &args);
// The first window with exactly this title, polling up to timeoutSeconds; empty when none came.
std::string WaitForWindow(const std::string &display, const std::string &title, int timeoutSeconds);
// Whether the host's pop-up menu shows (its window beside the one-pixel window it is placed
// against, both of the host's class), polling up to timeoutSeconds: it has the keyboard then.
bool WaitForMenu(const std::string &display, int timeoutSeconds);
// The titles of the windows on screen, one per line: what a failed wait found instead.
std::string WindowsOnScreen(const std::string &display);
// Saves the whole screen as a PNG under <build>/artifacts/desktop/; true when the file was made.
bool Screenshot(const std::string &display, const std::string &name);

// A control's box in the dialog window, from the desktop driver's layout log
// (HORLIX_DESKTOP_LAYOUT_LOG): the places follow the font and the language.
struct Placed {
    int x = 0, y = 0, width = 0, height = 0;
    bool found = false;
    int cx() const { return x + width / 2; }
    int cy() const { return y + height / 2; }
};
// The log's lines once the dialog is on screen (the window first, OK last); empty after the time.
std::vector<nlohmann::json> WaitForLayout(const std::string &path, int timeoutSeconds);
// The nth (from 0) control of that kind ("radio", "date", "push", ...); with an id, the one with it.
Placed FindPlaced(const std::vector<nlohmann::json> &layout, const std::string &kind, int nth);
Placed FindPlacedById(const std::vector<nlohmann::json> &layout, int id);

std::string ReadFile(const std::string &path);
std::vector<nlohmann::json> ReadReport(const std::string &path);
std::vector<nlohmann::json> Events(const std::vector<nlohmann::json> &report, const std::string &event);

}  // namespace hxtest
