// The seven application hooks the shell calls; the touch command supplies their bodies.
#pragma once

#include "support/MyCommon.h"

// A new per-instance record, or NULL when memory is exhausted. Called by the factory, no pool open.
void *MyVekCreateYourData(void);
// Frees what MyVekCreateYourData made; NULL allowed.
void MyVekDisposeYourData(void *yourData);
// Non-zero refuses the interface. Called inside the call's release pool.
OSStatus MyVekQueryInterfaceSelf(void *yourData);
OSStatus MyVekExamineContextSelf(const AEDesc *inContext, AEDescList *outCommandPairs, void *yourData);
OSStatus MyVekHandleSelectionSelf(AEDesc *inContext, SInt32 inCommandID, void *yourData);
void MyVekPostMenuCleanupSelf(void *yourData);
// Shows a failed host call to the user as its phase calls for; never called for 0 or kMyNoBeepErr.
void MyVekHandleErrorSelf(OSStatus status, MyVekPhase phase);
