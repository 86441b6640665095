// The plug-in instance that the host holds, and the entries of its interface table.
#pragma once

#include "support/MyCommon.h"

// The factory UUID that the bundle's property list registers for kContextualMenuTypeID:
// 6B4EB81A-9D35-4688-9D4D-0C44950E7216.
#define kMyFactoryID                                                                                              \
    CFUUIDGetConstantUUIDWithBytes(kCFAllocatorSystemDefault, 0x6B, 0x4E, 0xB8, 0x1A, 0x9D, 0x35, 0x46, 0x88,      \
                                   0x9D, 0x4D, 0x0C, 0x44, 0x95, 0x0E, 0x72, 0x16)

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
