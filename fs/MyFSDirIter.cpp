// A fixed list of file references with a cursor: the selected items, or a folder's children.
#include "fs/MyFSDirIter.h"

#include "cm/MyCMContext.h"
#include "support/MySystem.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>

// Children are read this many at a time.
enum { kBulkCount = 10 };

// Read and search rights, both needed to list a folder.
enum { kListAccess = 4 | 1 };

// The cursor's value once the items are exhausted.
static const CFIndex kExhausted = INT_MAX;

// Appends an immutable 80-byte copy of ref to refs; memFullErr when it cannot be made.
static OSStatus appendRef(CFMutableArrayRef refs, const FSRef *ref)
{
    CFDataRef data = CFDataCreate(kCFAllocatorDefault, (const UInt8 *)ref, (CFIndex)sizeof(FSRef));

    if (data == NULL)
        return memFullErr;
    CFArrayAppendValue(refs, data);
    CFRelease(data);
    return noErr;
}

// Frees a record whose refs may be NULL.
static void disposeRecord(MyFSDirIter *iter)
{
    if (iter == NULL)
        return;
    if (iter->refs != NULL)
        CFRelease(iter->refs);
    free(iter);
}

// An iterator over the items of ctx that resolve now, in order, standing before the first.
// <-- outIter: the new iterator, NULL on failure; the caller disposes of it with MyFSDirIterDispose.
OSStatus MyFSDirIterCreateWithContext(MyCMContext *ctx, MyFSDirIter **outIter)
{
    OSStatus result = noErr;
    MyFSDirIter *iter = NULL;
    SInt32 count;

    if (outIter == NULL) {
        result = paramErr;
        goto BadParameter;
    }
    if (ctx == NULL) {
        result = paramErr;
        goto ArgumentMissing;
    }

    iter = (MyFSDirIter *)calloc(1, sizeof(MyFSDirIter));
    if (iter == NULL) {
        result = memFullErr;
        goto CallocFailed;
    }
    iter->refs = CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks);
    if (iter->refs == NULL) {
        result = memFullErr;
        goto CreateArrayFailed;
    }

    count = MyCMContextGetItemCount(ctx);
    for (SInt32 index = 1; index <= count; index++) {
        FSRef ref;
        if (!MyCMContextExtractFSRefAt(ctx, index, &ref))
            continue;
        result = appendRef(iter->refs, &ref);
        if (result != noErr)
            goto AppendFailed;
    }

    iter->curIndex = -1;

AppendFailed:
CreateArrayFailed:
    if (result != noErr) {
        disposeRecord(iter);
        iter = NULL;
    }
CallocFailed:
ArgumentMissing:
    *outIter = iter;
BadParameter:
    return result;
}

// An iterator over folder's direct children, in the File Manager's order, standing before the
// first. paramErr for an item that is not a folder, afpAccessDenied without read and search rights.
// <-- outIter: the new iterator, NULL on failure; the caller disposes of it with MyFSDirIterDispose.
OSStatus MyFSDirIterCreate(const FSRef *folder, MyFSDirIter **outIter)
{
    OSStatus result = noErr;
    MyFSDirIter *iter = NULL;
    LSItemInfoRecord info = {0, 0, 0, NULL};
    UInt8 access = 0;
    FSIterator fsIter = NULL;
    OSStatus bulkStatus;

    if (outIter == NULL) {
        result = paramErr;
        goto BadParameter;
    }
    if (folder == NULL) {
        result = paramErr;
        goto ArgumentMissing;
    }

    iter = (MyFSDirIter *)calloc(1, sizeof(MyFSDirIter));
    if (iter == NULL) {
        result = memFullErr;
        goto CallocFailed;
    }

    // The Launch Services status is not passed on: any failure means "not a folder we can list".
    result = LSCopyItemInfoForRef(folder, kLSRequestBasicFlagsOnly, &info);
    if (info.extension != NULL)
        CFRelease(info.extension);
    if (result != noErr || (info.flags & kLSItemInfoIsContainer) == 0) {
        result = paramErr;
        goto NotAFolder;
    }

    result = GetUserAccessPerm(folder, &access);
    if (result != noErr)
        goto GetAccessFailed;
    if ((access & kListAccess) != kListAccess) {
        result = afpAccessDenied;
        goto AccessDenied;
    }

    iter->refs = CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks);
    if (iter->refs == NULL) {
        result = memFullErr;
        goto CreateArrayFailed;
    }

    result = FSOpenIterator(folder, kFSIterateFlat, &fsIter);
    if (result != noErr)
        goto OpenIteratorFailed;

    do {
        FSRef refsBuffer[kBulkCount];
        ItemCount actual = 0;
        Boolean containerChanged = false;

        bulkStatus = FSGetCatalogInfoBulk(fsIter, kBulkCount, &actual, &containerChanged, kFSCatInfoNone, NULL,
                                          refsBuffer, NULL, NULL);
        if (bulkStatus != noErr && bulkStatus != errFSNoMoreItems) {
            result = bulkStatus;
            goto ReadChildrenFailed;
        }
        for (ItemCount i = 0; i < actual && i < kBulkCount; i++) {
            result = appendRef(iter->refs, &refsBuffer[i]);
            if (result != noErr)
                goto ReadChildrenFailed;
        }
    } while (bulkStatus == noErr);

    iter->curIndex = -1;

ReadChildrenFailed:
    FSCloseIterator(fsIter);
OpenIteratorFailed:
CreateArrayFailed:
AccessDenied:
GetAccessFailed:
NotAFolder:
    if (result != noErr) {
        disposeRecord(iter);
        iter = NULL;
    }
CallocFailed:
ArgumentMissing:
    *outIter = iter;
BadParameter:
    return result;
}

// Moves to the next item and fetches whether it is a folder; NULL when there are no more
// (and from then on until a reset). The pointer stays valid until the iterator is disposed of.
const FSRef *MyFSDirIterNext(MyFSDirIter *iter)
{
    FSCatalogInfo info;

    if (iter == NULL || iter->curIndex == kExhausted)
        return NULL;
    iter->curIndex++;
    if (iter->refs == NULL || iter->curIndex >= CFArrayGetCount(iter->refs)) {
        iter->curIndex = kExhausted;
        return NULL;
    }
    iter->curRef = (const FSRef *)CFDataGetBytePtr((CFDataRef)CFArrayGetValueAtIndex(iter->refs, iter->curIndex));
    iter->userAccess = 0;
    iter->isContainer = false;
    iter->userAccessValid = false;
    if (FSGetCatalogInfo(iter->curRef, kFSCatInfoNodeFlags, &info, NULL, NULL, NULL) == noErr)
        iter->isContainer = (info.nodeFlags & kFSNodeIsDirectoryMask) != 0;
    return iter->curRef;
}

// Back to before the first item; the items stay.
void MyFSDirIterReset(MyFSDirIter *iter)
{
    if (iter == NULL)
        return;
    iter->curIndex = -1;
    iter->curRef = NULL;
    iter->userAccess = 0;
    iter->isContainer = false;
    iter->userAccessValid = false;
}

// True when the current item is a folder.
Boolean MyFSDirIterIsContainer(MyFSDirIter *iter)
{
    return iter != NULL && iter->isContainer;
}

// The current user's rights to the current item (read 4, write 2, search 1), fetched once per
// item; 0 before the first item or when they cannot be read.
UInt8 MyFSDirIterGetUserAccessPerm(MyFSDirIter *iter)
{
    FSCatalogInfo info;

    if (iter == NULL || iter->curRef == NULL)
        return 0;
    if (!iter->userAccessValid) {
        if (FSGetCatalogInfo(iter->curRef, kFSCatInfoUserAccess | kFSCatInfoPermissions, &info, NULL, NULL, NULL) ==
            noErr) {
            FSPermissionInfo permissions;
            memcpy(&permissions, info.permissions, sizeof(permissions));
            iter->userAccess = permissions.userAccess;
            iter->userAccessValid = true;
        }
    }
    return iter->userAccess;
}

// Releases the items and frees the record; NULL allowed. Always noErr.
OSStatus MyFSDirIterDispose(MyFSDirIter *iter)
{
    disposeRecord(iter);
    return noErr;
}
