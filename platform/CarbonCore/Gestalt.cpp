// Gestalt: the system facts this platform answers, settable by tests.
#include <HorlixPlatform/Platform.h>

namespace {

constexpr SInt32 kDefaultSystemVersion = 0x1049;  // 10.4.9
SInt32 systemVersion = kDefaultSystemVersion;
OSErr failure = noErr;
int callCount = 0;

}  // namespace

// <-- response: the fact for the selector (gestaltSystemVersion only); gestaltUndefSelectorErr for
// any other. While a test has set a failure, every call returns it and writes nothing. Every call
// is counted.
extern "C" OSErr Gestalt(OSType selector, SInt32 *response)
{
    ++callCount;
    if (failure != noErr)
        return failure;
    if (response == nullptr)
        return paramErr;
    if (selector != gestaltSystemVersion)
        return gestaltUndefSelectorErr;
    *response = systemVersion;
    return noErr;
}

namespace hx::test {

// What gestaltSystemVersion answers from now on.
void SetSystemVersion(SInt32 version)
{
    systemVersion = version;
}

// Makes every Gestalt call fail with status; noErr answers again.
void SetGestaltFailure(OSErr status)
{
    failure = status;
}

// The number of Gestalt calls made in this process, failed ones included.
int GestaltCallCount()
{
    return callCount;
}

}  // namespace hx::test
