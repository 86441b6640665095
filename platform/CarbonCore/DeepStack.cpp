// A stack that holds a walk down the deepest folder the File Manager lists.
#include "HorlixPlatform/Platform.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <exception>

namespace hx {

namespace {

// Room for each level of such a walk (a plug-in's frame per level is about a hundred bytes, a few
// times that in a sanitizer build), and for what the deepest level calls: alerts, dialogs, events.
constexpr size_t kStackPerLevel = 512;
constexpr size_t kStackBase = 16u << 20;
constexpr size_t kDeepStackSize = kMaxFolderDepth * kStackPerLevel + kStackBase;

struct Call {
    const std::function<void()> *fn;
    std::exception_ptr failure;
};

void *runCall(void *arg)
{
    auto *call = static_cast<Call *>(arg);
    try {
        (*call->fn)();
    } catch (...) {
        call->failure = std::current_exception();
    }
    return nullptr;
}

}  // namespace

// The main thread's stack grows on demand up to the soft limit, and the kernel keeps at least
// 128 MiB below it clear of other mappings: raising the limit gives it room for the deepest walk
// while the calls stay on the main thread, where the UI toolkits and their accessibility bridges
// expect them. Where the limit cannot be raised, or off the main thread, a thread of that size runs fn.
void CallOnDeepStack(const std::function<void()> &fn)
{
    struct rlimit saved {};
    if (getpid() == static_cast<pid_t>(syscall(SYS_gettid)) && getrlimit(RLIMIT_STACK, &saved) == 0) {
        if (saved.rlim_cur == RLIM_INFINITY || saved.rlim_cur >= kDeepStackSize) {
            fn();
            return;
        }
        struct rlimit raised = {kDeepStackSize, saved.rlim_max};
        if ((saved.rlim_max == RLIM_INFINITY || saved.rlim_max >= kDeepStackSize) &&
            setrlimit(RLIMIT_STACK, &raised) == 0) {
            struct Restore {
                const struct rlimit &limit;
                ~Restore() { setrlimit(RLIMIT_STACK, &limit); }
            } restore{saved};
            fn();
            return;
        }
    }
    Call call{&fn, nullptr};
    pthread_attr_t attr;
    pthread_t thread;
    bool started = false;
    if (pthread_attr_init(&attr) == 0) {
        started = pthread_attr_setstacksize(&attr, kDeepStackSize) == 0 &&
                  pthread_create(&thread, &attr, runCall, &call) == 0;
        pthread_attr_destroy(&attr);
    }
    if (!started) {
        fn();
        return;
    }
    pthread_join(thread, nullptr);
    if (call.failure)
        std::rethrow_exception(call.failure);
}

}  // namespace hx
