// Release pools: a global stack of object arrays, the innermost being the current pool.
#include "support/MyCFAutoreleasePool.h"

#include <stdlib.h>

#include "support/MyLog.h"

// The stack of pools; each element is one pool's object array. Made on first use, never freed.
static CFMutableArrayRef sPools = NULL;

// The pool stack, made if needed; NULL (after a message) when it cannot be made.
static CFMutableArrayRef GetPools(void)
{
    if (sPools == NULL) {
        sPools = CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks);
        if (sPools == NULL)
            MyLogMessage("MyCFAutoreleasePool GetPools() cannot alloc data\n");
    }
    return sPools;
}

// The current pool's object array, not owned by the caller; NULL (after a message) when none is open.
static CFMutableArrayRef GetCurrentPool(void)
{
    CFMutableArrayRef pools = GetPools();
    CFMutableArrayRef current = NULL;

    if (pools != NULL) {
        CFIndex count = CFArrayGetCount(pools);
        if (count > 0)
            current = (CFMutableArrayRef)CFArrayGetValueAtIndex(pools, count - 1);
        else
            MyLogMessage("MyCFAutoreleasePool GetCurrentPool: no pool\n");
    }
    return current;
}

// Opens a new pool on top of the stack. <-- a handle for MyCFAutoreleasePoolDispose, or NULL.
MyCFAutoreleasePool *MyCFAutoreleasePoolCreate(void)
{
    MyCFAutoreleasePool *pool = NULL;
    CFMutableArrayRef pools = GetPools();

    if (pools != NULL) {
        pool = (MyCFAutoreleasePool *)calloc(1, sizeof(MyCFAutoreleasePool));
        if (pool != NULL) {
            pool->objects = CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks);
            if (pool->objects == NULL) {
                MyLogMessage("MyCFAutoreleasePoolCreate: cannot alloc data\n");
                free(pool);
                pool = NULL;
            } else {
                CFArrayAppendValue(pools, pool->objects);
                CFRelease(pool->objects);  // the stack now holds the only reference
            }
        }
    }
    return pool;
}

// --> object, owned by the caller, or NULL. The current pool takes over the caller's reference;
// with no pool open the reference stays with the caller. Returns object.
CFTypeRef MyCFAutorelease(CFTypeRef object)
{
    if (object != NULL) {
        CFMutableArrayRef current = GetCurrentPool();
        if (current != NULL) {
            CFArrayAppendValue(current, object);
            CFRelease(object);
        }
    }
    return object;
}

// --> pool, the current pool's handle, or NULL. Releases every object handed to it and frees the
// handle; a handle that is not the current pool's is refused and left as it is.
void MyCFAutoreleasePoolDispose(MyCFAutoreleasePool *pool)
{
    if (pool == NULL)
        return;

    CFMutableArrayRef current = GetCurrentPool();
    if (pool->objects == NULL || pool->objects != current) {
        MyLogMessage("MyCFAutoreleasePoolDispose: illegal dispose\n");
        return;
    }

    CFMutableArrayRef pools = GetPools();
    if (pools != NULL && CFArrayGetCount(pools) > 0)
        CFArrayRemoveValueAtIndex(pools, CFArrayGetCount(pools) - 1);
    else
        MyLogMessage("MyCFAutoreleasePool RemoveCurrentPool: no pool\n");
    free(pool);
}
