// Names every part of the plug-in shares: its identity, its private status codes and the phases
// of a host call.
#pragma once

#include <Carbon/Carbon.h>

// The bundle identifier; also the application ID of the preferences.
#define kMyBundleIdentifier CFSTR(HORLIX_BUNDLE_ID)

// A needed object was missing: a release pool, an item, an event target, a string, the bundle.
enum { kMyNilErr = HX_FOURCC('N', 'i', 'l', 'P') };
// The failure has already been shown to the user; nobody beeps, logs or shows it again.
enum { kMyNoBeepErr = HX_FOURCC('N', 'B', 'e', 'p') };

// The entry point an instance is in.
typedef UInt32 MyVekPhase;
enum {
    kPhaseUndefined = 0,
    kPhaseAllocate = 1,
    kPhaseQuery = 2,
    kPhaseExamineContext = 3,
    kPhaseHandleSelection = 4,
    kPhasePostMenuCleanup = 5,
    kPhaseDealloc = 6
};
