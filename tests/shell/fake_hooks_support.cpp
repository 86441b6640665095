/*
 * Replaces the plug-in's hooks with ones that log each call in a single shared Hooks object and
 * answer with the statuses a test has set there. Hooks that run inside a pool also hand it a probe
 * string, whose retain count later tells whether that pool was closed. Two counters make the next
 * calls of calloc or CFArrayCreateMutable return NULL before calls go through to the library
 * again. All this state lasts as long as the process, so a test has to reset it, and ResetHooks
 * leaves the two counters alone.
 */
#include "shell/fake_hooks_support.h"

#include <stdlib.h>

#include "shell/MyVekHooks.h"
#include "support/MyCFAutoreleasePool.h"

namespace shelltest {

static int sFailingCallocs = 0;
static int sFailingArrays = 0;

Hooks &TheHooks()
{
    static Hooks hooks;
    return hooks;
}

void ResetHooks()
{
    Hooks &h = TheHooks();
    // The test's own references have to be released first, because the assignment below drops the
    // pointers without releasing them.
    for (CFStringRef probe : h.probes)
        CFRelease(probe);
    h = Hooks();
}

std::vector<std::string> HookNames()
{
    std::vector<std::string> names;
    for (const HookCall &c : TheHooks().calls)
        names.push_back(c.hook);
    return names;
}

void FailNextCallocs(int count)
{
    sFailingCallocs = count;
}

void FailNextArrayCreations(int count)
{
    sFailingArrays = count;
}

// Hands a new string to the current pool and keeps one reference for the test.
static void handProbeToPool()
{
    CFStringRef probe = CFStringCreateWithCString(kCFAllocatorDefault, "probe", kCFStringEncodingUTF8);
    // Creation gives a count of 1 and this makes it 2. The pool takes over one reference, so the
    // count is back at 1 once the pool is closed.
    CFRetain(probe);
    TheHooks().probes.push_back(probe);
    MyCFAutorelease(probe);
}

// The returned reference points into the calls vector, and the next record may move its elements.
// Callers therefore fill in their fields at once and don't keep it.
static HookCall &record(const char *hook, const void *yourData)
{
    HookCall call;
    call.hook = hook;
    call.yourData = yourData;
    TheHooks().calls.push_back(call);
    return TheHooks().calls.back();
}

}  // namespace shelltest

using namespace shelltest;

// With the linker's --wrap option, calls of calloc go to the __wrap_ function and the __real_ name
// reaches the library's own. The array pair below works the same way.
extern "C" void *__real_calloc(size_t count, size_t size);
extern "C" void *__wrap_calloc(size_t count, size_t size)
{
    if (sFailingCallocs > 0) {
        --sFailingCallocs;
        return NULL;
    }
    return __real_calloc(count, size);
}

extern "C" CFMutableArrayRef __real_CFArrayCreateMutable(CFAllocatorRef allocator, CFIndex capacity,
                                                         const CFArrayCallBacks *callBacks);
extern "C" CFMutableArrayRef __wrap_CFArrayCreateMutable(CFAllocatorRef allocator, CFIndex capacity,
                                                         const CFArrayCallBacks *callBacks)
{
    if (sFailingArrays > 0) {
        --sFailingArrays;
        return NULL;
    }
    return __real_CFArrayCreateMutable(allocator, capacity, callBacks);
}

// Only its address matters, as a non-null pointer that tests can compare.
static int sYourData;  // what the fake MyVekCreateYourData hands out

void *MyVekCreateYourData(void)
{
    void *data = TheHooks().createReturnsNull ? nullptr : &sYourData;
    record("CreateYourData", data);
    return data;
}

void MyVekDisposeYourData(void *yourData)
{
    HookCall &call = record("DisposeYourData", yourData);
    if (TheHooks().watched)
        call.phase = TheHooks().watched->phase;
}

OSStatus MyVekQueryInterfaceSelf(void *yourData)
{
    record("QueryInterfaceSelf", yourData);
    handProbeToPool();
    return TheHooks().queryStatus;
}

OSStatus MyVekExamineContextSelf(const AEDesc *inContext, AEDescList *outCommandPairs, void *yourData)
{
    HookCall &call = record("ExamineContextSelf", yourData);
    call.context = inContext;
    call.commandPairs = outCommandPairs;
    handProbeToPool();
    return TheHooks().examineStatus;
}

OSStatus MyVekHandleSelectionSelf(AEDesc *inContext, SInt32 inCommandID, void *yourData)
{
    HookCall &call = record("HandleSelectionSelf", yourData);
    call.context = inContext;
    call.commandID = inCommandID;
    handProbeToPool();
    return TheHooks().handleStatus;
}

void MyVekPostMenuCleanupSelf(void *yourData)
{
    record("PostMenuCleanupSelf", yourData);
    handProbeToPool();
}

void MyVekHandleErrorSelf(OSStatus status, MyVekPhase phase)
{
    // Read before this hook adds its own probe, so back() is still the one from the hook before. A
    // count of 2 means that hook's pool is still open, 1 that it is closed, and 0 that there was
    // no earlier probe.
    CFIndex earlier = TheHooks().probes.empty() ? 0 : CFGetRetainCount(TheHooks().probes.back());
    HookCall &call = record("HandleErrorSelf", nullptr);
    call.status = status;
    call.phase = phase;
    call.earlierProbeRetainCount = earlier;
    handProbeToPool();
}
