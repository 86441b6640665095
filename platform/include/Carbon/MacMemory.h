/* Relocatable blocks reached through a handle. */
#ifndef HORLIX_MACMEMORY_H
#define HORLIX_MACMEMORY_H

#include <MacTypes.h>

HX_EXTERN_C_BEGIN

/* A zero-filled block of byteCount bytes; NULL when memory is exhausted (MemError gives memFullErr). */
HX_EXPORT Handle NewHandle(Size byteCount);
HX_EXPORT Handle NewHandleClear(Size byteCount);
/* NULL allowed. */
HX_EXPORT void DisposeHandle(Handle h);
HX_EXPORT Size GetHandleSize(Handle h);
HX_EXPORT void SetHandleSize(Handle h, Size newSize);
HX_EXPORT OSErr MemError(void);
HX_EXPORT void HLock(Handle h);
HX_EXPORT void HUnlock(Handle h);
HX_EXPORT void BlockMoveData(const void *srcPtr, void *destPtr, Size byteCount);

HX_EXTERN_C_END

#endif
