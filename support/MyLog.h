// Console lines ("Horlix: ...") on standard output, and the text services they need.
#pragma once

#include "support/MyCommon.h"

void MyLogMessage(const char *message);
// One line about a failed host call; nothing for 0 and kMyNoBeepErr.
void MyLogError(OSStatus status, MyVekPhase phase);
// "<label>: <path of item>"; label may be NULL.
void MyLogPathForFSRef(CFStringRef label, const FSRef *item);
// The item's POSIX path; the caller releases it. NULL for a NULL item or when it has none.
CFStringRef CopyPathForRef(const FSRef *item);
// A NUL-terminated UTF-8 copy from malloc, which the caller frees; NULL for NULL.
char *CreateUTF8CString(CFStringRef string);
