// A thread whose stack holds a walk down the deepest folder the File Manager lists.
#include "HorlixPlatform/Platform.h"

#include <pthread.h>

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

void CallOnDeepStack(const std::function<void()> &fn)
{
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
