// The contextual menu's commands.
#pragma once

#include "support/MyCommon.h"

enum { kCmdTouch = 1000, kCmdSetToItemDates = 1001 };

// The time in the current locale's short date and time styles; the caller releases it.
CFStringRef CreateDateTimeString(CFAbsoluteTime at);
