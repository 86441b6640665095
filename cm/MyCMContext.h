// The host's selection for one call: a 1-based list of items that may resolve to FSRefs.
#pragma once

#include "support/MyCommon.h"

struct MyFSDirIter;

typedef struct MyCMContext {
    AEDesc *listDesc;          // the list read: the caller's descriptor (borrowed) or ownDesc
    AEDesc ownDesc;            // typeNull, or a duplicate or coercion of the caller's descriptor
    struct MyFSDirIter *iter;  // over the resolvable items; NULL until first asked for
} MyCMContext;

OSStatus MyCMContextCreateWithContext(const AEDesc *context, Boolean duplicate, MyCMContext **outContext);
OSStatus MyCMContextDispose(MyCMContext *ctx);
Boolean MyCMContextIsNull(MyCMContext *ctx);
SInt32 MyCMContextGetItemCount(MyCMContext *ctx);
// A new handle the caller disposes of with DisposeHandle, or NULL.
AliasHandle MyCMContextExtractAliasAt(MyCMContext *ctx, SInt32 index);
Boolean MyCMContextExtractFSRefAt(MyCMContext *ctx, SInt32 index, FSRef *outRef);
Boolean MyCMContextContainsAlias(MyCMContext *ctx);
Boolean MyCMContextExtractOneFileRef(MyCMContext *ctx, FSRef *outRef);
// The context's own iterator, rewound; never disposed of by the caller.
struct MyFSDirIter *MyCMContextGetIterater(MyCMContext *ctx);
