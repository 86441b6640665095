// Points where the fault tests step in (faults_hooks_support.cpp).
#pragma once

#include <functional>
#include <string>

namespace hxtest {

// Called with the item's path right before and right after each item of a walk is touched.
extern std::function<void(const std::string &)> gBeforeTouch;
extern std::function<void(const std::string &)> gAfterTouch;

// Where a preferences save kills its own process (set in a child only).
enum class CrashPoint { None, HalfWritten, BeforeFlush, BeforeRename, AfterRename };
extern CrashPoint gCrashPoint;

}  // namespace hxtest
