// The plug-in shell: the exported factory, the instance and its interface table, and the frame
// around every host call (phase, release pool, error funnel) into the application's hooks.
#include "shell/MyVekInstance.h"

#include <stdlib.h>

#include "shell/MyVekHooks.h"
#include "support/MyCFAutoreleasePool.h"
#include "support/MyLog.h"

enum { kMyBadInstanceCount = 0xFFFFFFFFu };

static ContextualMenuInterfaceStruct interfaceFtbl = {
    NULL,
    MyVekQueryInterface,
    MyVekAddRef,
    MyVekRelease,
    MyVekExamineContext,
    MyVekHandleSelection,
    MyVekPostMenuCleanup,
};

// --> allocator (unused), typeID. <-- a new instance (reference count 1) registered under the
// factory UUID, or NULL for any other type or when memory is exhausted. Released through the table.
extern "C" __attribute__((visibility("default"))) void *MyCMMFactory(CFAllocatorRef allocator, CFUUIDRef typeID)
{
    (void)allocator;

    if (typeID == NULL || !CFEqual(typeID, kContextualMenuTypeID))
        return NULL;

    MyVekInstance *instance = (MyVekInstance *)calloc(1, sizeof(MyVekInstance));
    if (instance == NULL)
        return NULL;

    instance->phase = kPhaseAllocate;
    instance->interfaceTable = &interfaceFtbl;
    instance->factoryID = (CFUUIDRef)CFRetain(kMyFactoryID);
    CFPlugInAddInstanceForFactory(kMyFactoryID);
    instance->refCount = 1;
    instance->yourData = MyVekCreateYourData();
    return instance;
}

// --> thisInstance. <-- the new reference count; 0xFFFFFFFF for a NULL instance.
ULONG MyVekAddRef(void *thisInstance)
{
    MyVekInstance *instance = (MyVekInstance *)thisInstance;
    if (instance == NULL)
        return kMyBadInstanceCount;
    return ++instance->refCount;
}

// --> thisInstance. <-- the new reference count; at 0 the instance and its data are freed and it
// leaves its factory's count. 0xFFFFFFFF for a NULL instance.
ULONG MyVekRelease(void *thisInstance)
{
    MyVekInstance *instance = (MyVekInstance *)thisInstance;
    if (instance == NULL)
        return kMyBadInstanceCount;

    if (--instance->refCount != 0)
        return instance->refCount;

    instance->phase = kPhaseDealloc;
    MyVekDisposeYourData(instance->yourData);
    CFUUIDRef factoryID = instance->factoryID;
    free(instance);

    if (factoryID != NULL) {
        CFPlugInRemoveInstanceForFactory(factoryID);
        CFRelease(factoryID);
    }
    return 0;
}

// --> thisInstance, iid; <-- ppv, the instance for the contextual-menu interface or IUnknown, else
// NULL. S_OK adds one reference and reloads the application's data; E_NOINTERFACE otherwise.
HRESULT MyVekQueryInterface(void *thisInstance, REFIID iid, LPVOID *ppv)
{
    MyVekInstance *instance = (MyVekInstance *)thisInstance;

    if (ppv != NULL)
        *ppv = NULL;
    if (instance == NULL || ppv == NULL)
        return E_NOINTERFACE;

    CFUUIDRef interfaceID = CFUUIDCreateFromUUIDBytes(kCFAllocatorDefault, iid);
    if (interfaceID == NULL)
        return E_NOINTERFACE;

    if (!CFEqual(interfaceID, kContextualMenuInterfaceID) && !CFEqual(interfaceID, IUnknownUUID)) {
        CFRelease(interfaceID);
        return E_NOINTERFACE;
    }

    instance->phase = kPhaseQuery;
    MyCFAutoreleasePool *pool = MyCFAutoreleasePoolCreate();
    if (pool == NULL) {
        CFRelease(interfaceID);
        return E_NOINTERFACE;
    }

    HRESULT result;
    OSStatus status = MyVekQueryInterfaceSelf(instance->yourData);
    if (status != noErr) {
        MyVekHandleError(status, instance);
        result = E_NOINTERFACE;
    } else {
        instance->refCount++;
        *ppv = instance;
        result = S_OK;
    }

    MyCFAutoreleasePoolDispose(pool);
    CFRelease(interfaceID);
    return result;
}

// --> thisInstance, inContext (the host's selection), outCommandPairs (the host's command list).
// Counts one open ExamineContext and lets the application add its commands. Returns its status,
// paramErr for a NULL instance, kMyNilErr when no release pool can be made.
OSStatus MyVekExamineContext(void *thisInstance, const AEDesc *inContext, AEDescList *outCommandPairs)
{
    MyVekInstance *instance = (MyVekInstance *)thisInstance;
    OSStatus status;

    if (instance == NULL) {
        status = paramErr;
    } else {
        instance->phase = kPhaseExamineContext;
        instance->examineCount++;
        MyCFAutoreleasePool *pool = MyCFAutoreleasePoolCreate();
        if (pool == NULL) {
            status = kMyNilErr;
        } else {
            status = MyVekExamineContextSelf(inContext, outCommandPairs, instance->yourData);
            MyCFAutoreleasePoolDispose(pool);
        }
    }

    if (status != noErr)
        MyVekHandleError(status, instance);
    return status;
}

// --> thisInstance, inContext (the host's selection), inCommandID. Lets the application carry out
// the chosen command. Returns its status, paramErr for a NULL instance, kMyNilErr when no release
// pool can be made.
OSStatus MyVekHandleSelection(void *thisInstance, AEDesc *inContext, SInt32 inCommandID)
{
    MyVekInstance *instance = (MyVekInstance *)thisInstance;
    OSStatus status;

    if (instance == NULL) {
        status = paramErr;
    } else {
        instance->phase = kPhaseHandleSelection;
        MyCFAutoreleasePool *pool = MyCFAutoreleasePoolCreate();
        if (pool == NULL) {
            status = kMyNilErr;
        } else {
            status = MyVekHandleSelectionSelf(inContext, inCommandID, instance->yourData);
            MyCFAutoreleasePoolDispose(pool);
        }
    }

    if (status != noErr)
        MyVekHandleError(status, instance);
    return status;
}

// --> thisInstance. Balances one ExamineContext; the application's clean-up runs once no
// ExamineContext is left open.
void MyVekPostMenuCleanup(void *thisInstance)
{
    MyVekInstance *instance = (MyVekInstance *)thisInstance;
    if (instance == NULL)
        return;

    instance->phase = kPhasePostMenuCleanup;
    if (instance->examineCount > 0) {
        instance->examineCount--;
        if (instance->examineCount > 0)
            return;
    }

    MyCFAutoreleasePool *pool = MyCFAutoreleasePoolCreate();
    MyVekPostMenuCleanupSelf(instance->yourData);
    MyCFAutoreleasePoolDispose(pool);
}

// --> status, instance (may be NULL). For a failure other than kMyNoBeepErr: one beep and, with an
// instance, one console line with its phase and the application's report.
void MyVekHandleError(OSStatus status, MyVekInstance *instance)
{
    if (status == noErr || status == kMyNoBeepErr)
        return;

    SysBeep(0);
    if (instance == NULL)
        return;

    MyCFAutoreleasePool *pool = MyCFAutoreleasePoolCreate();
    MyLogError(status, instance->phase);
    MyVekHandleErrorSelf(status, instance->phase);
    if (pool != NULL)
        MyCFAutoreleasePoolDispose(pool);
}
