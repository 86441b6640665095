// How the host watches a bundle's process, and how that process notices that its host has gone.
// Host and process share one page, which only the process writes: its phase, a count of signs
// of life, whether it is waiting for a person, and a script error to report.
#pragma once

#include "HostText.h"

#include <atomic>
#include <string>

#include <sys/types.h>
#include <termios.h>

namespace hxhost {

enum class BundlePhase : int { Loading, Menu, Command, Finished };

// "loading", "menu", "command", "finished": the report's names.
const char *BundlePhaseName(BundlePhase phase);

struct BundleWatch {
    std::atomic<int> phase{static_cast<int>(BundlePhase::Loading)};
    std::atomic<int> started{0};           // 1 once the process runs (its fork handlers done)
    std::atomic<unsigned> signsOfLife{0};  // update events and keyboard polls
    std::atomic<int> askingPerson{0};      // waits for a person now running (nested)
    std::atomic<int> loaded{0};            // plug-in instances loaded
    std::atomic<int> scriptError{0};       // 1: scriptMessage says which action did nothing
    char scriptMessage[512] = {};       // in English, for the report
    char scriptMessageShown[512] = {};  // in the person's language
};

// A zero-filled page shared with the processes forked after it; NULL when it cannot be made.
BundleWatch *NewSharedWatch();
void DisposeSharedWatch(BundleWatch *watch);

// ---- In the bundle's process -----------------------------------------------------------------

// Makes watch this process's page, and arranges that the end of the host (pid host) is noticed:
// a signal the kernel sends when the parent dies, checked once against a parent already gone.
// tty, when not NULL, is the terminal's state to put back if the process then has to end at once.
void BecomeWatchedChild(BundleWatch *watch, pid_t host, const struct termios *tty);
// True once the host has ended; the process then stops as if cancelled.
bool HostGone();

void SetBundlePhase(BundlePhase phase);
void ReportScriptError(const HostMessage &message);

extern BundleWatch *gChildWatch;  // NULL in the host itself

// Called on the hot path (one per touched item): one relaxed increment.
inline void SignOfLife()
{
    if (BundleWatch *w = gChildWatch)
        w->signsOfLife.fetch_add(1, std::memory_order_relaxed);
}

// While alive, a person is being asked something: no time bound runs.
class AskingPerson {
public:
    explicit AskingPerson(bool reallyAPerson = true);
    ~AskingPerson();
    AskingPerson(const AskingPerson &) = delete;
    AskingPerson &operator=(const AskingPerson &) = delete;

private:
    bool counted_;
};

}  // namespace hxhost
