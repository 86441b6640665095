// The touch dialog: the user chooses which dates to set, to what, and whether to descend.
#include "touch/MyTouchDialog.h"

#include "support/MySystem.h"
#include "touch/MyDateTimeFields.h"
#include "touch/MyTouchDialogInternal.h"

// Edits a MyTouchParam in place through a modal dialog. AskTouchParam creates the dialog, attaches
// the parameters to it, installs the event handlers, fills the controls and then runs the modal
// loop. While the loop runs, MyHICommandEventHandler copies changed controls into the parameters
// and MyTextInputEventHandler re-reads the dates after a keystroke. The enabling functions work
// from the parameters rather than from the controls, so a handler has to store the new value
// before calling them. Both handlers reach the parameters through the dialog's your-data pointer,
// which is why it is set before they are installed.
enum { kTouchSignature = HX_FOURCC('T', 'o', 'c', 'h') };

// Controls are looked up by signature and number, so these pairs must match the IDs in the dialog
// that AskTouchParam creates. The creation controls use 10 to 13 and the modification controls 20
// to 23, in the same order.
static const ControlID id_OkBtn = {kTouchSignature, 1};
static const ControlID id_CrDateGrp = {kTouchSignature, 10};
static const ControlID id_CrRadioGrp = {kTouchSignature, 11};
static const ControlID id_CrDateFld = {kTouchSignature, 12};
static const ControlID id_CrTimeFld = {kTouchSignature, 13};
static const ControlID id_MdDateGrp = {kTouchSignature, 20};
static const ControlID id_MdRadioGrp = {kTouchSignature, 21};
static const ControlID id_MdDateFld = {kTouchSignature, 22};
static const ControlID id_MdTimeFld = {kTouchSignature, 23};
static const ControlID id_RecCheckbox = {kTouchSignature, 30};

// MyHICommandEventHandler switches on these codes, so the controls must send the same values.
enum {
    kCmdCrGroup = HX_FOURCC('C', 'r', 'G', 'p'),
    kCmdCrRadio = HX_FOURCC('C', 'r', 'R', 'g'),
    kCmdCrDate = HX_FOURCC('C', 'r', 'D', 't'),
    kCmdCrTime = HX_FOURCC('C', 'r', 'T', 'm'),
    kCmdMdGroup = HX_FOURCC('M', 'd', 'G', 'p'),
    kCmdMdRadio = HX_FOURCC('M', 'd', 'R', 'g'),
    kCmdMdDate = HX_FOURCC('M', 'd', 'D', 't'),
    kCmdMdTime = HX_FOURCC('M', 'd', 'T', 'm'),
    kCmdRecursive = HX_FOURCC('R', 'e', 'c', 'u')
};

// Radio group values.
enum { kRadioCurrentTime = 1, kRadioSpecifiedTime = 2 };

// Creation radio group enabled when the date is applied; its fields also need a specified time.
OSStatus UpdateCrEnableStatus(MyModalDialog *dialog, const MyTouchParam *param)
{
    Boolean fields = false;

    if (dialog == NULL || param == NULL)
        return paramErr;
    // With crApplyDate and crCurrDate both true, the radio group is enabled but the date and time
    // fields are not. Choosing the specified time then enables the fields too.
    fields = param->crApplyDate && !param->crCurrDate;
    (void)MyModalDialogSetControlEnabled(dialog, &id_CrRadioGrp, param->crApplyDate);
    (void)MyModalDialogSetControlEnabled(dialog, &id_CrDateFld, fields);
    return MyModalDialogSetControlEnabled(dialog, &id_CrTimeFld, fields);
}

// The same for the modification date.
OSStatus UpdateMdEnableStatus(MyModalDialog *dialog, const MyTouchParam *param)
{
    Boolean fields = false;

    if (dialog == NULL || param == NULL)
        return paramErr;
    // While mdApplyDate is false the fields stay disabled whatever mdCurrDate holds. The radio
    // choice itself is kept and counts again once the date is applied.
    fields = param->mdApplyDate && !param->mdCurrDate;
    (void)MyModalDialogSetControlEnabled(dialog, &id_MdRadioGrp, param->mdApplyDate);
    (void)MyModalDialogSetControlEnabled(dialog, &id_MdDateFld, fields);
    return MyModalDialogSetControlEnabled(dialog, &id_MdTimeFld, fields);
}

// OK is enabled when some date is applied and, with both applied, creation is not later than
// modification (the current time read once; a NaN disables it).
OSStatus UpdateOKButtonEnableStatus(MyModalDialog *dialog, const MyTouchParam *param)
{
    Boolean enabled = false;
    CFAbsoluteTime now = 0;
    CFAbsoluteTime creation = 0;
    CFAbsoluteTime modification = 0;

    if (dialog == NULL || param == NULL)
        return paramErr;
    // The order matters only when both dates are given: with a single date, SetTimeStampForRef
    // moves the other one if creation would follow modification.
    if (param->crApplyDate && param->mdApplyDate) {
        // One reading serves both sides, so two current times compare as equal and OK stays
        // enabled.
        now = CFAbsoluteTimeGetCurrent();
        creation = param->crCurrDate ? now : param->crSpecDate;
        modification = param->mdCurrDate ? now : param->mdSpecDate;
        // Equal times pass. A specified creation one hour ahead of a current modification time
        // gives false and disables OK.
        enabled = creation <= modification;
    } else {
        enabled = param->crApplyDate || param->mdApplyDate;
    }
    return MyModalDialogSetControlEnabled(dialog, &id_OkBtn, enabled);
}

// Installs the keystroke handler on the clock field; its routine descriptor is made once per
// process and kept, the installation ends with the window.
OSStatus InstallTextInputEventHandler(MyModalDialog *dialog, const ControlID *controlID)
{
    static EventHandlerUPP evtHandlerUPP = NULL;
    static const EventTypeSpec typeSpec = {kEventClassTextInput, kEventTextInputUnicodeForKeyEvent};
    OSStatus result = noErr;
    ControlRef control = NULL;
    EventTargetRef target = NULL;

    if (dialog == NULL || controlID == NULL)
        return paramErr;
    result = MyModalDialogGetControlByID(dialog, controlID, &control);
    if (result != noErr)
        return result;
    target = GetControlEventTarget(control);
    if (target == NULL)
        return kMyNilErr;
    // Created on the first call, then shared by the four fields and by later dialogs. After a
    // failure the pointer is still NULL, so the next call tries again.
    if (evtHandlerUPP == NULL) {
        evtHandlerUPP = NewEventHandlerUPP(MyTextInputEventHandler);
        if (evtHandlerUPP == NULL)
            return kMyNilErr;
    }
    // A handler installed later on a target runs before the earlier ones, so this one sees the
    // keystroke ahead of the control's own handling and has to pass it on itself.
    return InstallEventHandler(target, evtHandlerUPP, 1, &typeSpec, dialog, NULL);
}

// The control's value, 0 when it cannot be read.
static SInt32 readValue(MyModalDialog *dialog, const ControlID *controlID)
{
    SInt32 value = 0;

    (void)MyModalDialogGetControlValue(dialog, controlID, &value);
    // Callers take 0 as off for a group or checkbox. For a radio group it differs from
    // kRadioCurrentTime, so it counts as a specified time.
    return value;
}

// Follows the controls' commands into the parameters and keeps the enabling in step. Always
// eventNotHandledErr, so that each command goes on to the dialog kit. userData is the dialog.
OSStatus MyHICommandEventHandler(EventHandlerCallRef callRef, EventRef event, void *userData)
{
    MyModalDialog *dialog = (MyModalDialog *)userData;
    MyTouchParam *param = NULL;
    HICommand command;
    OSStatus result = noErr;

    (void)callRef;
    if (dialog == NULL)
        return eventNotHandledErr;
    result = GetEventParameter(event, kEventParamDirectObject, typeHICommand, NULL, sizeof(HICommand), NULL,
                               &command);
    if (result != noErr)
        return eventNotHandledErr;
    param = (MyTouchParam *)MyModalDialogGetYourData(dialog);
    if (param == NULL)
        return eventNotHandledErr;

    switch (command.commandID) {
    case kCmdCrGroup:
        // The mask keeps the low byte so that the value fits a Boolean: 1 stays 1 and 0 stays 0.
        param->crApplyDate = (Boolean)(readValue(dialog, &id_CrDateGrp) & 0xFF);
        UpdateCrEnableStatus(dialog, param);
        UpdateOKButtonEnableStatus(dialog, param);
        break;
    case kCmdCrRadio:
        // Value 1 gives true and value 2 gives false.
        param->crCurrDate = readValue(dialog, &id_CrRadioGrp) == kRadioCurrentTime;
        UpdateCrEnableStatus(dialog, param);
        UpdateOKButtonEnableStatus(dialog, param);
        break;
    // Either field causes the whole pair to be read, since one absolute time needs both the date
    // and the time of day. The old crSpecDate goes in as well, and it remains if the read fails.
    case kCmdCrDate:
    case kCmdCrTime:
        (void)GetDateTimeFor(dialog, &id_CrDateFld, &id_CrTimeFld, &param->crSpecDate);
        UpdateOKButtonEnableStatus(dialog, param);
        break;
    case kCmdMdGroup:
        param->mdApplyDate = (Boolean)(readValue(dialog, &id_MdDateGrp) & 0xFF);
        UpdateMdEnableStatus(dialog, param);
        UpdateOKButtonEnableStatus(dialog, param);
        break;
    case kCmdMdRadio:
        param->mdCurrDate = readValue(dialog, &id_MdRadioGrp) == kRadioCurrentTime;
        UpdateMdEnableStatus(dialog, param);
        UpdateOKButtonEnableStatus(dialog, param);
        break;
    case kCmdMdDate:
    case kCmdMdTime:
        (void)GetDateTimeFor(dialog, &id_MdDateFld, &id_MdTimeFld, &param->mdSpecDate);
        UpdateOKButtonEnableStatus(dialog, param);
        break;
    case kCmdRecursive:
        // The OK rule does not depend on recursion, so the button needs no update here.
        param->recursive = (Boolean)(readValue(dialog, &id_RecCheckbox) & 0xFF);
        break;
    default:
        break;
    }
    return eventNotHandledErr;
}

// Lets the field take the keystroke first, then re-reads both dates and applies the OK rule.
// Answers with the field's status. userData is the dialog.
OSStatus MyTextInputEventHandler(EventHandlerCallRef callRef, EventRef event, void *userData)
{
    MyModalDialog *dialog = (MyModalDialog *)userData;
    MyTouchParam *param = NULL;
    OSStatus result = noErr;

    if (dialog == NULL)
        return eventNotHandledErr;
    // This must come before the dates are read; otherwise the fields would still hold their values
    // from before the keystroke.
    result = CallNextEventHandler(callRef, event);
    // The same handler serves all four fields and does not ask which one was typed in, so both
    // pairs are read. A pair whose display is unchanged keeps its instant, cut to whole seconds.
    param = (MyTouchParam *)MyModalDialogGetYourData(dialog);
    if (param == NULL)
        return result;
    (void)GetDateTimeFor(dialog, &id_CrDateFld, &id_CrTimeFld, &param->crSpecDate);
    (void)GetDateTimeFor(dialog, &id_MdDateFld, &id_MdTimeFld, &param->mdSpecDate);
    UpdateOKButtonEnableStatus(dialog, param);
    return result;
}

// Runs the dialog on param, changing it in place whatever the answer.
// <-- ok: written only when the dialog ran without failure: true exactly when the user chose OK.
OSStatus AskTouchParam(MyTouchParam *param, Boolean *ok)
{
    static EventHandlerUPP evtHandlerUPP = NULL;
    static const EventTypeSpec typeSpec0 = {kEventClassCommand, kEventCommandProcess};
    OSStatus result = noErr;
    CFBundleRef bundle = NULL;
    MyModalDialog *dialog = NULL;
    WindowRef window = NULL;
    EventTargetRef target = NULL;
    UInt32 acknowledge = 0;

    if (param == NULL || ok == NULL)
        return paramErr;
    bundle = GetMyBundle(kMyBundleIdentifier);
    result = MyModalDialogCreate(bundle, CFSTR("Dialog"), CFSTR("Dialog"), &dialog);
    if (result != noErr)
        goto Create;
    // The dialog works on the caller's own storage, so param must stay valid until this function
    // returns. Without this pointer both handlers return before changing anything.
    result = MyModalDialogSetYourData(dialog, param);
    if (result != noErr)
        goto SetUp;
    result = MyModalDialogGetWindow(dialog, &window);
    if (result != noErr)
        goto SetUp;
    target = GetWindowEventTarget(window);
    if (target == NULL) {
        result = kMyNilErr;
        goto SetUp;
    }
    if (evtHandlerUPP == NULL) {
        evtHandlerUPP = NewEventHandlerUPP(MyHICommandEventHandler);
        if (evtHandlerUPP == NULL) {
            result = kMyNilErr;
            goto SetUp;
        }
    }
    // Commands sent by the controls travel up to their window, so one handler here covers them
    // all.
    result = InstallEventHandler(target, evtHandlerUPP, 1, &typeSpec0, dialog, NULL);
    if (result != noErr)
        goto SetUp;
    result = InstallTextInputEventHandler(dialog, &id_CrDateFld);
    if (result == noErr)
        result = InstallTextInputEventHandler(dialog, &id_CrTimeFld);
    if (result == noErr)
        result = InstallTextInputEventHandler(dialog, &id_MdDateFld);
    if (result == noErr)
        result = InstallTextInputEventHandler(dialog, &id_MdTimeFld);
    if (result != noErr)
        goto SetUp;

    // From here to the date fields, each step runs only if the one before succeeded, so result
    // holds the first failure.
    result = MyModalDialogSetControlValue(dialog, &id_CrDateGrp, param->crApplyDate ? 1 : 0);
    if (result == noErr)
        result = MyModalDialogSetControlValue(dialog, &id_CrRadioGrp,
                                              param->crCurrDate ? kRadioCurrentTime : kRadioSpecifiedTime);
    if (result == noErr)
        result = MyModalDialogSetControlValue(dialog, &id_MdDateGrp, param->mdApplyDate ? 1 : 0);
    if (result == noErr)
        result = MyModalDialogSetControlValue(dialog, &id_MdRadioGrp,
                                              param->mdCurrDate ? kRadioCurrentTime : kRadioSpecifiedTime);
    if (result == noErr)
        result = MyModalDialogSetControlValue(dialog, &id_RecCheckbox, param->recursive ? 1 : 0);
    if (result != noErr)
        goto SetUp;
    // The fields show whole seconds: a stored time of 100.7 appears as 100, and param keeps the
    // fraction until the pair is next read.
    result = SetDateTimeFor(dialog, &id_CrDateFld, &id_CrTimeFld, param->crSpecDate);
    if (result == noErr)
        result = SetDateTimeFor(dialog, &id_MdDateFld, &id_MdTimeFld, param->mdSpecDate);
    if (result != noErr)
        goto SetUp;
    // The handlers adjust the enabling only after an event, so the starting state has to be set
    // here from param.
    result = UpdateCrEnableStatus(dialog, param);
    if (result == noErr)
        result = UpdateMdEnableStatus(dialog, param);
    if (result == noErr)
        result = UpdateOKButtonEnableStatus(dialog, param);
    if (result != noErr)
        goto SetUp;

    // The handlers change param during this call, so edits remain even after a cancel.
    // touchSelection therefore passes a copy and saves it only when ok is true.
    result = MyModalDialogRunModalLoop(dialog);
    if (result != noErr)
        goto SetUp;
    result = MyModalDialogGetUserAcknowledge(dialog, &acknowledge);
    if (result != noErr)
        goto SetUp;
    *ok = acknowledge == kHICommandOK;

// Success and failure both pass through here, so the dialog is disposed once and result is kept.
SetUp:
    MyModalDialogDispose(dialog);
// Jumped to directly when creation failed, which skips the disposal.
Create:
    return result;
}
