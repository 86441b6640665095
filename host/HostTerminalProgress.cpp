// The terminal driver's progress line and result line, and Ctrl-C as Stop while a command runs.
#include "HostReport.h"
#include "HostTerminal.h"

#include <HorlixPlatform/VisibleText.h>

#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>

namespace hxhost {

namespace {

volatile std::sig_atomic_t interrupted = 0;
struct sigaction savedInterrupt {};  // what Ctrl-C did before the command ran

// A first Ctrl-C asks the command to stop; a second before it looked ends the process as
// Ctrl-C always did, so that a command that never looks can still be ended.
void onInterrupt(int sig)
{
    if (interrupted) {
        TheReport().flush();
        signal(sig, SIG_DFL);
        raise(sig);
        return;
    }
    interrupted = 1;
}

// Code points of UTF-8 text: a column each, near enough for paths and these texts.
size_t columns(const std::string &s)
{
    size_t n = 0;
    for (unsigned char c : s)
        n += (c & 0xC0) != 0x80;
    return n;
}

// The last `width` columns of s behind "…", cut at a character's start.
std::string tail(const std::string &s, size_t width)
{
    if (columns(s) <= width)
        return s;
    if (width == 0)
        return "";
    size_t keep = width - 1, at = s.size();
    while (at > 0 && keep > 0) {
        --at;
        if ((static_cast<unsigned char>(s[at]) & 0xC0) != 0x80)
            --keep;
    }
    return "…" + s.substr(at);
}

}  // namespace

bool TakeInterrupt()
{
    bool was = interrupted != 0;
    interrupted = 0;
    return was;
}

void TerminalDriver::progressBegins()
{
    if (catchingInterrupt_)
        return;
    interrupted = 0;
    struct sigaction sa {};
    sa.sa_handler = onInterrupt;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, &savedInterrupt);
    catchingInterrupt_ = true;
}

void TerminalDriver::showProgress(const ProgressState &state)
{
    struct winsize ws {};
    size_t width = ioctl(out_, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 ? ws.ws_col : 80;
    std::string note = "(" + (interrupted ? state.stoppingText : state.hintText) + ")";
    std::string line = state.itemsText + "  ";
    // The line stays within the terminal's width, or rewriting it in place would scroll.
    size_t fixed = columns(line) + 2 + columns(note) + 1;
    std::string folder = fixed < width ? tail(hx::VisibleText(state.folder), width - fixed) : "";
    line += folder + "  " + note;
    print("\r\x1b[K" + line);
    progressLine_ = true;
}

void TerminalDriver::hideProgress()
{
    if (progressLine_)
        print("\r\x1b[K");
    progressLine_ = false;
    if (catchingInterrupt_) {
        sigaction(SIGINT, &savedInterrupt, nullptr);
        catchingInterrupt_ = false;
    }
}

void TerminalDriver::showResult(const CommandResult &result)
{
    print("\r\x1b[K" + hx::VisibleText(result.text) + "\r\n");
}

}  // namespace hxhost
