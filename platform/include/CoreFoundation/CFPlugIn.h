/* Plug-ins: factories and types registered in a bundle's Info.plist. */
#ifndef HORLIX_CFPLUGIN_H
#define HORLIX_CFPLUGIN_H

#include <CoreFoundation/CFArray.h>
#include <CoreFoundation/CFBundle.h>
#include <CoreFoundation/CFUUID.h>

HX_EXTERN_C_BEGIN

typedef struct __CFBundle *CFPlugInRef;

/* Info.plist keys: CFPlugInFactories maps factory UUID strings to function names,
   CFPlugInTypes maps type UUID strings to arrays of factory UUID strings. */
HX_EXPORT extern const CFStringRef kCFPlugInFactoriesKey;
HX_EXPORT extern const CFStringRef kCFPlugInTypesKey;

typedef void *(*CFPlugInFactoryFunction)(CFAllocatorRef allocator, CFUUIDRef typeUUID);

HX_EXPORT CFPlugInRef CFPlugInCreate(CFAllocatorRef allocator, CFURLRef plugInURL);
HX_EXPORT CFBundleRef CFPlugInGetBundle(CFPlugInRef plugIn);
/* A new array of the factory UUIDs that registered for typeUUID, across every plug-in created. */
HX_EXPORT CFArrayRef CFPlugInFindFactoriesForPlugInType(CFUUIDRef typeUUID);
HX_EXPORT CFArrayRef CFPlugInFindFactoriesForPlugInTypeInPlugIn(CFUUIDRef typeUUID, CFPlugInRef plugIn);
/* Loads the executable, finds the factory function by name and calls it; NULL on any failure. */
HX_EXPORT void *CFPlugInInstanceCreate(CFAllocatorRef allocator, CFUUIDRef factoryUUID, CFUUIDRef typeUUID);
HX_EXPORT void CFPlugInAddInstanceForFactory(CFUUIDRef factoryID);
HX_EXPORT void CFPlugInRemoveInstanceForFactory(CFUUIDRef factoryID);
/* Instances counted by the two calls above and not yet removed. */
HX_EXPORT CFIndex HXPlugInGetInstanceCountForFactory(CFUUIDRef factoryID);

/* The COM layout through which hosts call plug-in interfaces. */
typedef SInt32 HRESULT;
typedef UInt32 ULONG;
typedef void *LPVOID;
typedef CFUUIDBytes REFIID;

#define S_OK ((HRESULT)0x00000000L)
#define S_FALSE ((HRESULT)0x00000001L)
#define E_NOINTERFACE ((HRESULT)0x80000004L)
#define E_UNEXPECTED ((HRESULT)0x8000FFFFL)
#define E_POINTER ((HRESULT)0x80000005L)

#define IUnknownUUID                                                                                               \
    CFUUIDGetConstantUUIDWithBytes(kCFAllocatorSystemDefault, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,      \
                                   0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46)

#define IUNKNOWN_C_GUTS                                                  \
    void *_reserved;                                                     \
    HRESULT (*QueryInterface)(void *thisPointer, REFIID iid, LPVOID *ppv); \
    ULONG (*AddRef)(void *thisPointer);                                  \
    ULONG (*Release)(void *thisPointer)

typedef struct IUnknownVTbl {
    IUNKNOWN_C_GUTS;
} IUnknownVTbl;

HX_EXTERN_C_END

#endif
