// Small questions the plug-in asks of the system.
#pragma once

#include "support/MyCommon.h"

SInt32 GetOSVersion(void);
// The bundle with that identifier, not owned by the caller; NULL when none is loaded.
CFBundleRef GetMyBundle(CFStringRef bundleIdentifier);
OSStatus GetUserAccessPerm(const FSRef *item, UInt8 *outAccess);
// userCanceledErr while Command-period or Escape is held, else noErr.
OSStatus UserCanceled(void);
OSStatus FindAProcess(OSType type, OSType signature, ProcessSerialNumber *outPSN);
OSStatus GetFinderProcessSerialNumber(ProcessSerialNumber *outPSN);
