// The plug-in instance that the host holds, and the entries of its interface table.
#pragma once

#include "support/MyCommon.h"

// The factory UUID that the bundle's property list registers for kContextualMenuTypeID; both
// come from HORLIX_FACTORY_UUID in CMakeLists.txt.
#define kMyFactoryID CFUUIDGetConstantUUIDWithBytes(kCFAllocatorSystemDefault, HORLIX_FACTORY_UUID_BYTES)

typedef struct MyVekInstance {
    ContextualMenuInterfaceStruct *interfaceTable;  // always the one static table; first, as the host expects
    CFUUIDRef factoryID;                            // owned: one retain
    ULONG refCount;
    MyVekPhase phase;
    UInt32 examineCount;                            // ExamineContext calls not yet balanced
    void *yourData;                                 // the application's data, owned
} MyVekInstance;

// The bundle's only export: a new instance for kContextualMenuTypeID, else NULL.
extern "C" __attribute__((visibility("default"))) void *MyCMMFactory(CFAllocatorRef allocator, CFUUIDRef typeID);

HRESULT MyVekQueryInterface(void *thisInstance, REFIID iid, LPVOID *ppv);
ULONG MyVekAddRef(void *thisInstance);
ULONG MyVekRelease(void *thisInstance);
OSStatus MyVekExamineContext(void *thisInstance, const AEDesc *inContext, AEDescList *outCommandPairs);
OSStatus MyVekHandleSelection(void *thisInstance, AEDesc *inContext, SInt32 inCommandID);
void MyVekPostMenuCleanup(void *thisInstance);
// Beeps, logs and lets the application report a failed host call; silent for 0 and kMyNoBeepErr.
void MyVekHandleError(OSStatus status, MyVekInstance *instance);
