// A fixed list of file references with a cursor: the selected items, or a folder's children.
#pragma once

#include "support/MyCommon.h"

struct MyCMContext;

typedef struct MyFSDirIter {
    CFMutableArrayRef refs;  // the items, each an 80-byte CFData holding an FSRef
    CFIndex curIndex;        // -1 before the first item; 0x7FFFFFFF once exhausted
    const FSRef *curRef;     // the current item, inside refs; NULL before the first
    UInt8 userAccess;        // read 4, write 2, search 1; 0 until fetched
    Boolean isContainer;
    Boolean userAccessValid;
} MyFSDirIter;

OSStatus MyFSDirIterCreateWithContext(struct MyCMContext *ctx, MyFSDirIter **outIter);
OSStatus MyFSDirIterCreate(const FSRef *folder, MyFSDirIter **outIter);
const FSRef *MyFSDirIterNext(MyFSDirIter *iter);
void MyFSDirIterReset(MyFSDirIter *iter);
Boolean MyFSDirIterIsContainer(MyFSDirIter *iter);
UInt8 MyFSDirIterGetUserAccessPerm(MyFSDirIter *iter);
OSStatus MyFSDirIterDispose(MyFSDirIter *iter);
