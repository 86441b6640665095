// The tree walk: the wanted dates for every item of an iterator and, when recursive, depth first
// through every folder the user may read and search.
#include "touch/MyTreeWalk.h"

#include "support/MyAlert.h"
#include "support/MyLog.h"
#include "support/MySystem.h"
#include "touch/MyTimeStamp.h"

enum { kMyEnterRights = 4 | 1 };  // read and search

// --> iter, standing before its first item; --> creation, modification (NULL leaves that date
// alone); --> recursive; <-> inaccessibleCount, raised once per folder not entered for lack of
// rights. Returns noErr when every item was visited, paramErr for a missing argument, the status of
// the alert shown for a cancel or for the first item that could not be written (kMyNoBeepErr), or
// the status of a child iterator that could not be built.
OSStatus SetTimeStampForIter(MyFSDirIter *iter, const CFAbsoluteTime *creation, const CFAbsoluteTime *modification,
                             Boolean recursive, SInt32 *inaccessibleCount)
{
    if (iter == NULL || inaccessibleCount == NULL)
        return paramErr;

    OSStatus result = UserCanceled();
    if (result != noErr) {
        SysBeep(0);
        result = MyAlertError(result, NULL, NULL);
        if (result != noErr)
            return result;
    }

    const FSRef *ref;
    while ((ref = MyFSDirIterNext(iter)) != NULL) {
        result = SetTimeStampForRef(ref, creation, modification);
        if (result != noErr) {
            SysBeep(0);
            result = MyAlertError(result, ref, NULL);
            if (result != noErr)
                return result;
        }

        if (!recursive || !MyFSDirIterIsContainer(iter))
            continue;

        if ((MyFSDirIterGetUserAccessPerm(iter) & kMyEnterRights) != kMyEnterRights) {
            ++*inaccessibleCount;
            MyLogPathForFSRef(CFSTR("Permission denied"), ref);
            continue;
        }

        MyFSDirIter *child = NULL;
        result = MyFSDirIterCreate(ref, &child);
        if (result != noErr)
            return result;

        result = SetTimeStampForIter(child, creation, modification, recursive, inaccessibleCount);
        MyFSDirIterDispose(child);
        if (result != noErr)
            return result;
    }
    return noErr;
}
