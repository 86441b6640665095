// Release pools: CF objects that live for one host call, released together when the pool closes.
#pragma once

#include "support/MyCommon.h"

typedef struct MyCFAutoreleasePool {
    CFMutableArrayRef objects;  // the pool's object array, owned by the pool stack
} MyCFAutoreleasePool;

// Opens a pool that becomes the current one; NULL when it cannot be made.
MyCFAutoreleasePool *MyCFAutoreleasePoolCreate(void);
// Hands the caller's reference to the current pool and returns the object; NULL gives NULL.
CFTypeRef MyCFAutorelease(CFTypeRef object);
// Closes the pool, which must be the current one; NULL allowed.
void MyCFAutoreleasePoolDispose(MyCFAutoreleasePool *pool);
