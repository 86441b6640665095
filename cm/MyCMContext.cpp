// The host's selection for one call, read as a 1-based list of items that may resolve to FSRefs.
#include "cm/MyCMContext.h"

#include "fs/MyFSDirIter.h"

#include <stdlib.h>

// Wraps context (NULL allowed) for this call: a list is borrowed (duplicate false) or copied,
// any other descriptor is coerced into a one-item list.
// <-- outContext: the new context, or NULL on failure. The caller disposes of it with
// MyCMContextDispose; a borrowed descriptor must outlive it.
OSStatus MyCMContextCreateWithContext(const AEDesc *context, Boolean duplicate, MyCMContext **outContext)
{
    OSStatus result = noErr;
    MyCMContext *ctx = NULL;

    if (outContext == NULL) {
        result = paramErr;
        goto BadParameter;
    }

    ctx = (MyCMContext *)calloc(1, sizeof(MyCMContext));
    if (ctx == NULL) {
        result = memFullErr;
        goto CallocFailed;
    }
    ctx->ownDesc.descriptorType = typeNull;
    ctx->ownDesc.dataHandle = NULL;

    if (context == NULL || context->descriptorType == typeNull) {
        ctx->listDesc = &ctx->ownDesc;
    } else if (context->descriptorType == typeAEList) {
        if (!duplicate) {
            ctx->listDesc = (AEDesc *)context;
        } else {
            result = AEDuplicateDesc(context, &ctx->ownDesc);
            if (result != noErr)
                goto CopyFailed;
            ctx->listDesc = &ctx->ownDesc;
        }
    } else {
        result = AECoerceDesc(context, typeAEList, &ctx->ownDesc);
        if (result != noErr)
            goto CopyFailed;
        ctx->listDesc = &ctx->ownDesc;
    }

CopyFailed:
    if (result != noErr) {
        MyCMContextDispose(ctx);
        ctx = NULL;
    }
CallocFailed:
    *outContext = ctx;
BadParameter:
    return result;
}

// Disposes of the context, its iterator and its own descriptor, never a borrowed one.
// NULL allowed (noErr); otherwise the status of disposing of the own descriptor.
OSStatus MyCMContextDispose(MyCMContext *ctx)
{
    OSStatus result;

    if (ctx == NULL)
        return noErr;
    if (ctx->iter != NULL)
        MyFSDirIterDispose(ctx->iter);
    result = AEDisposeDesc(&ctx->ownDesc);
    free(ctx);
    return result;
}

// True when nothing is selected: no context, or a list of the null type.
Boolean MyCMContextIsNull(MyCMContext *ctx)
{
    return ctx == NULL || ctx->listDesc == NULL || ctx->listDesc->descriptorType == typeNull;
}

// The number of items in the list, resolvable or not; 0 for a null context.
SInt32 MyCMContextGetItemCount(MyCMContext *ctx)
{
    long count = 0;

    if (MyCMContextIsNull(ctx))
        return 0;
    (void)AECountItems(ctx->listDesc, &count);
    return (SInt32)count;
}

// Item index (1-based) as an alias: a new handle the caller disposes of with DisposeHandle,
// or NULL when the item is absent or cannot be had as an alias.
AliasHandle MyCMContextExtractAliasAt(MyCMContext *ctx, SInt32 index)
{
    AEKeyword keyword = 0;
    AEDesc item = {typeNull, NULL};
    Handle alias = NULL;
    Size size;

    if (MyCMContextIsNull(ctx))
        return NULL;
    if (AEGetNthDesc(ctx->listDesc, index, typeAlias, &keyword, &item) != noErr)
        return NULL;

    size = AEGetDescDataSize(&item);
    alias = NewHandle(size);
    if (alias == NULL)
        goto NewHandleFailed;
    if (AEGetDescData(&item, *alias, size) != noErr) {
        DisposeHandle(alias);
        alias = NULL;
    }

NewHandleFailed:
    AEDisposeDesc(&item);
    return (AliasHandle)alias;
}

// True when item index resolved into *outRef (left untouched otherwise).
Boolean MyCMContextExtractFSRefAt(MyCMContext *ctx, SInt32 index, FSRef *outRef)
{
    AliasHandle alias;
    Boolean wasChanged = false;
    OSErr err;

    if (outRef == NULL)
        return false;
    alias = MyCMContextExtractAliasAt(ctx, index);
    if (alias == NULL)
        return false;
    err = FSResolveAlias(NULL, alias, outRef, &wasChanged);
    DisposeHandle((Handle)alias);
    return err == noErr;
}

// True when at least one item resolves to a file-system object.
Boolean MyCMContextContainsAlias(MyCMContext *ctx)
{
    FSRef scratch;
    SInt32 count = MyCMContextGetItemCount(ctx);

    for (SInt32 index = 1; index <= count; index++) {
        if (MyCMContextExtractFSRefAt(ctx, index, &scratch))
            return true;
    }
    return false;
}

// True when there is exactly one item and it resolves into *outRef.
Boolean MyCMContextExtractOneFileRef(MyCMContext *ctx, FSRef *outRef)
{
    if (MyCMContextGetItemCount(ctx) != 1)
        return false;
    return MyCMContextExtractFSRefAt(ctx, 1, outRef);
}

// The context's iterator over the items that resolved when it was first asked for, rewound;
// owned by the context. NULL when it cannot be made (a later call tries again).
MyFSDirIter *MyCMContextGetIterater(MyCMContext *ctx)
{
    if (ctx == NULL)
        return NULL;
    if (ctx->iter == NULL) {
        MyFSDirIter *iter = NULL;
        if (MyFSDirIterCreateWithContext(ctx, &iter) != noErr)
            return NULL;
        ctx->iter = iter;
    }
    MyFSDirIterReset(ctx->iter);
    return ctx->iter;
}
