// The Process Manager's list, as the Apple Event Manager reaches it. Private to the platform library.
#pragma once

#include <HorlixPlatform/Platform.h>

namespace hx::processes {

// The handler of the registered process psn (a copy, so that the process may unregister while
// it runs); false when no such process is registered.
bool handlerFor(const ProcessSerialNumber &psn, AppleEventHandler &out);

}  // namespace hx::processes
