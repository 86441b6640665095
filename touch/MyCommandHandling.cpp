// The touch command's answers to the host: carrying out a chosen menu command, showing a failed
// host call, and the clean-up after a menu.
#include <math.h>
#include <string.h>

#include "cm/MyCMContext.h"
#include "fs/MyFSDirIter.h"
#include "shell/MyVekHooks.h"
#include "support/MyAlert.h"
#include "touch/MyMenu.h"
#include "touch/MyTimeStamp.h"
#include "touch/MyTouchDialog.h"
#include "touch/MyTouchParam.h"
#include "touch/MyTreeWalk.h"

// --> ctx, saved. Asks for the touch parameters, saves them and applies them to the selection.
// Returns noErr when done or cancelled, else the status of the dialog or of the walk.
static OSStatus touchSelection(MyCMContext *ctx, MyTouchParam *saved)
{
    MyFSDirIter *iter = MyCMContextGetIterater(ctx);
    if (iter == NULL)
        return paramErr;

    MyTouchParam param;
    memcpy(&param, saved, sizeof param);

    Boolean ok = false;
    OSStatus result = AskTouchParam(&param, &ok);
    if (result != noErr || !ok)
        return result;

    MyTouchParamSavePrefs(saved, &param);

    CFAbsoluteTime now;
    modf(CFAbsoluteTimeGetCurrent(), &now);

    const CFAbsoluteTime *creation = NULL;
    if (param.crApplyDate)
        creation = param.crCurrDate ? &now : &param.crSpecDate;
    const CFAbsoluteTime *modification = NULL;
    if (param.mdApplyDate)
        modification = param.mdCurrDate ? &now : &param.mdSpecDate;

    SInt32 inaccessibleCount = 0;
    result = SetTimeStampForIter(iter, creation, modification, param.recursive, &inaccessibleCount);
    if (result != noErr)
        return result;

    if (inaccessibleCount != 0) {
        SysBeep(0);
        (void)MyStandardAlert(kAlertStopAlert, CFSTR("Threre are some non-accessable folders."),
                              CFSTR("to refere to the pathes to these folders, console.log"), NULL, NULL, NULL, NULL);
    }
    return noErr;
}

// --> ctx, saved. Stores the first resolvable item's two dates as the specified dates.
// Returns noErr, paramErr without an iterator, kMyNilErr without an item, or the read's status.
static OSStatus setToItemDates(MyCMContext *ctx, MyTouchParam *saved)
{
    MyFSDirIter *iter = MyCMContextGetIterater(ctx);
    if (iter == NULL)
        return paramErr;

    MyTouchParam param;
    memcpy(&param, saved, sizeof param);

    const FSRef *ref = MyFSDirIterNext(iter);
    if (ref == NULL)
        return kMyNilErr;

    OSStatus result = GetTimeStampForRef(ref, &param.crSpecDate, &param.mdSpecDate);
    if (result != noErr)
        return result;

    MyTouchParamSavePrefs(saved, &param);
    return noErr;
}

// --> inContext (the host's selection, borrowed), inCommandID, yourData (the saved MyTouchParam).
// Carries out "Touch..." or "Set to"; any other command does nothing. Returns the command's status.
OSStatus MyVekHandleSelectionSelf(AEDesc *inContext, SInt32 inCommandID, void *yourData)
{
    MyTouchParam *saved = (MyTouchParam *)yourData;
    if (saved == NULL)
        return paramErr;

    MyCMContext *ctx = NULL;
    OSStatus result = MyCMContextCreateWithContext(inContext, false, &ctx);
    if (result != noErr)
        return result;

    switch (inCommandID) {
    case kCmdTouch:
        result = touchSelection(ctx, saved);
        break;
    case kCmdSetToItemDates:
        result = setToItemDates(ctx, saved);
        break;
    default:
        result = noErr;
        break;
    }

    MyCMContextDispose(ctx);
    return result;
}

// --> status, phase. Shows a failure of a command in a stop alert; other phases show nothing.
void MyVekHandleErrorSelf(OSStatus status, MyVekPhase phase)
{
    if (phase == kPhaseHandleSelection)
        (void)MyAlertError(status, NULL, NULL);
}

// --> yourData. Nothing to clean up after a menu.
void MyVekPostMenuCleanupSelf(void *yourData)
{
    (void)yourData;
}
