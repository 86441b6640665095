// Hooks of the test's own in place of the touch command's, recording every call, and a calloc
// that the test can make fail for the code linked into this executable.
#pragma once

#include <Carbon/Carbon.h>

#include <string>
#include <vector>

#include "shell/MyVekInstance.h"
#include "support/MyCommon.h"

namespace shelltest {

struct HookCall {
    std::string hook;             // "CreateYourData", "QueryInterfaceSelf", ...
    const void *yourData = nullptr;
    const AEDesc *context = nullptr;
    const AEDescList *commandPairs = nullptr;
    SInt32 commandID = 0;
    OSStatus status = 0;          // MyVekHandleErrorSelf
    MyVekPhase phase = 0;         // MyVekHandleErrorSelf; MyVekDisposeYourData: the watched instance's
    CFIndex earlierProbeRetainCount = 0;  // MyVekHandleErrorSelf: the last probe's count at its call
};

struct Hooks {
    std::vector<HookCall> calls;
    // Answers of the hooks.
    OSStatus queryStatus = noErr;
    OSStatus examineStatus = noErr;
    OSStatus handleStatus = noErr;
    bool createReturnsNull = false;
    // Each hook that runs inside a pool hands one new string to the current pool; the test keeps a
    // reference of its own, so that a count of 1 afterwards shows that the pool has released it.
    std::vector<CFStringRef> probes;
    // The instance whose phase MyVekDisposeYourData records (it is freed right after the hook).
    const MyVekInstance *watched = nullptr;
};

Hooks &TheHooks();
// Forgets calls and probes and restores the default answers.
void ResetHooks();
// The names of the hooks called, in order.
std::vector<std::string> HookNames();

// The next `count` calls of calloc made by the code of this executable return NULL.
void FailNextCallocs(int count);
// The next `count` calls of CFArrayCreateMutable made by the code of this executable return NULL.
void FailNextArrayCreations(int count);

}  // namespace shelltest
