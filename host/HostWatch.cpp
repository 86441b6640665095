#include "HostWatch.h"

#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <new>

namespace hxhost {

BundleWatch *gChildWatch = nullptr;

namespace {

// The kernel sends it when the host ends (PR_SET_PDEATHSIG); nothing else uses it.
constexpr int kHostGoneSignal = SIGUSR2;

volatile sig_atomic_t sHostGone = 0;
struct termios sTty {};
bool sHaveTty = false;

void onHostGone(int)
{
    sHostGone = 1;
    // A wait for a person has nobody left to answer: end now, the terminal put back first
    // (tcsetattr and _exit are async-signal-safe). Elsewhere the next keyboard poll cancels.
    BundleWatch *w = gChildWatch;
    if (w && w->askingPerson.load(std::memory_order_relaxed) > 0) {
        if (sHaveTty)
            tcsetattr(0, TCSANOW, &sTty);
        _exit(1);
    }
}

}  // namespace

const char *BundlePhaseName(BundlePhase phase)
{
    switch (phase) {
    case BundlePhase::Loading: return "loading";
    case BundlePhase::Menu: return "menu";
    case BundlePhase::Command: return "command";
    case BundlePhase::Finished: return "finished";
    }
    return "unknown";
}

BundleWatch *NewSharedWatch()
{
    void *page = mmap(nullptr, sizeof(BundleWatch), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED)
        return nullptr;
    return new (page) BundleWatch();
}

void DisposeSharedWatch(BundleWatch *watch)
{
    if (!watch)
        return;
    watch->~BundleWatch();
    munmap(watch, sizeof(BundleWatch));
}

void BecomeWatchedChild(BundleWatch *watch, pid_t host, const struct termios *tty)
{
    gChildWatch = watch;
    watch->started.store(1, std::memory_order_release);
    if (tty) {
        sTty = *tty;
        sHaveTty = true;
    }
    struct sigaction sa {};
    sa.sa_handler = onHostGone;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigaction(kHostGoneSignal, &sa, nullptr);
    prctl(PR_SET_PDEATHSIG, kHostGoneSignal);
    // The host may have ended between fork and prctl: then no signal comes.
    if (getppid() != host)
        sHostGone = 1;
}

bool HostGone()
{
    return sHostGone != 0;
}

void SetBundlePhase(BundlePhase phase)
{
    if (gChildWatch)
        gChildWatch->phase.store(static_cast<int>(phase), std::memory_order_relaxed);
}

void ReportScriptError(const HostMessage &message)
{
    BundleWatch *w = gChildWatch;
    if (!w || w->scriptError.load(std::memory_order_relaxed))
        return;
    auto copy = [](char *to, size_t size, const std::string &text) {
        size_t n = std::min(text.size(), size - 1);
        memcpy(to, text.data(), n);
        to[n] = 0;
    };
    copy(w->scriptMessage, sizeof w->scriptMessage, message.english);
    copy(w->scriptMessageShown, sizeof w->scriptMessageShown, message.shown);
    w->scriptError.store(1, std::memory_order_release);
}

AskingPerson::AskingPerson(bool reallyAPerson) : counted_(reallyAPerson && gChildWatch)
{
    if (counted_) {
        gChildWatch->askingPerson.fetch_add(1, std::memory_order_relaxed);
        SignOfLife();
    }
    // A host already gone leaves nobody to answer.
    if (counted_ && HostGone())
        onHostGone(kHostGoneSignal);
}

AskingPerson::~AskingPerson()
{
    if (counted_) {
        SignOfLife();
        gChildWatch->askingPerson.fetch_sub(1, std::memory_order_relaxed);
    }
}

}  // namespace hxhost
