// The dialog kit: an app-modal dialog made from a window of a bundle's nib.
#include "dialog/MyModalDialog.h"

#include <stdlib.h>

// --> bundle, nibName, windowName: where the window is described
// <-- outDialog: the new dialog, NULL on failure after the arguments were accepted.
// The caller is responsible for disposing of the dialog with MyModalDialogDispose.
OSStatus MyModalDialogCreate(CFBundleRef bundle, CFStringRef nibName, CFStringRef windowName,
                             MyModalDialog **outDialog)
{
    // The one event MyEventHandler is installed for.
    static const EventTypeSpec typeSpec = {kEventClassCommand, kEventCommandProcess};
    OSStatus result = noErr;
    MyModalDialog *dialog = NULL;
    IBNibRef nibRef = NULL;
    EventTargetRef target = NULL;

    if (bundle == NULL || nibName == NULL || windowName == NULL || outDialog == NULL)
        return paramErr;

    dialog = (MyModalDialog *)calloc(1, sizeof(MyModalDialog));
    if (dialog == NULL) {
        result = memFullErr;
        goto AllocateRecord;
    }
    result = CreateNibReferenceWithCFBundle(bundle, nibName, &nibRef);
    if (result != noErr)
        goto CreateNibReference;
    result = CreateWindowFromNib(nibRef, windowName, &dialog->window);
    if (result != noErr)
        goto CreateWindow;
    target = GetWindowEventTarget(dialog->window);
    dialog->handlerUPP = NewEventHandlerUPP(MyEventHandler);
    result = InstallEventHandler(target, dialog->handlerUPP, 1, &typeSpec, dialog, &dialog->handlerRef);
    if (result != noErr)
        goto InstallHandler;

    *outDialog = dialog;
    DisposeNibReference(nibRef);
    return noErr;

InstallHandler:
CreateWindow:
    DisposeNibReference(nibRef);
CreateNibReference:
    MyModalDialogDispose(dialog);
AllocateRecord:
    *outDialog = NULL;
    return result;
}

// Removes the handler, disposes of the descriptor and the window (with every handler on it and
// its controls), and frees the record. NULL gives paramErr.
OSStatus MyModalDialogDispose(MyModalDialog *dialog)
{
    if (dialog == NULL)
        return paramErr;
    if (dialog->handlerRef != NULL)
        RemoveEventHandler(dialog->handlerRef);
    if (dialog->handlerUPP != NULL)
        DisposeEventHandlerUPP(dialog->handlerUPP);
    if (dialog->window != NULL)
        DisposeWindow(dialog->window);
    free(dialog);
    return noErr;
}

// Keeps data (not owned, NULL allowed) for the user's own handlers.
OSStatus MyModalDialogSetYourData(MyModalDialog *dialog, void *data)
{
    if (dialog == NULL)
        return paramErr;
    dialog->yourData = data;
    return noErr;
}

// The user's data; NULL for a NULL dialog.
void *MyModalDialogGetYourData(MyModalDialog *dialog)
{
    if (dialog == NULL)
        return NULL;
    return dialog->yourData;
}

// <-- outWindow: the dialog's window, still owned by the dialog.
OSStatus MyModalDialogGetWindow(MyModalDialog *dialog, WindowRef *outWindow)
{
    if (dialog == NULL || outWindow == NULL)
        return paramErr;
    *outWindow = dialog->window;
    return noErr;
}

// Places and shows the window and runs its app-modal loop until OK or Cancel; the window is
// hidden again when the loop ended without failure. The loop's status is returned.
OSStatus MyModalDialogRunModalLoop(MyModalDialog *dialog)
{
    OSStatus result = noErr;

    if (dialog == NULL || dialog->window == NULL)
        return paramErr;
    result = RepositionWindow(dialog->window, NULL, kWindowAlertPositionOnMainScreen);
    if (result != noErr)
        return result;
    ShowWindow(dialog->window);
    result = RunAppModalLoopForWindow(dialog->window);
    if (result == noErr)
        HideWindow(dialog->window);
    return result;
}

// <-- outCommandID: kHICommandOK or kHICommandCancel once answered, 0 before.
OSStatus MyModalDialogGetUserAcknowledge(MyModalDialog *dialog, UInt32 *outCommandID)
{
    if (dialog == NULL || outCommandID == NULL)
        return paramErr;
    *outCommandID = dialog->userAcknowledge;
    return noErr;
}

// <-- outControl: the window's control with that ID (owned by the window).
OSStatus MyModalDialogGetControlByID(MyModalDialog *dialog, const ControlID *controlID, ControlRef *outControl)
{
    if (dialog == NULL || controlID == NULL || outControl == NULL)
        return paramErr;
    return GetControlByID(dialog->window, controlID, outControl);
}

// <-- outValue: the control's 32-bit value; untouched when the control is not found.
OSStatus MyModalDialogGetControlValue(MyModalDialog *dialog, const ControlID *controlID, SInt32 *outValue)
{
    OSStatus result = noErr;
    ControlRef control = NULL;

    if (dialog == NULL || controlID == NULL || outValue == NULL)
        return paramErr;
    result = GetControlByID(dialog->window, controlID, &control);
    if (result != noErr)
        return result;
    *outValue = GetControl32BitValue(control);
    return noErr;
}

// Sets the control's 32-bit value; nothing changes when the control is not found.
OSStatus MyModalDialogSetControlValue(MyModalDialog *dialog, const ControlID *controlID, SInt32 value)
{
    OSStatus result = noErr;
    ControlRef control = NULL;

    if (dialog == NULL || controlID == NULL)
        return paramErr;
    result = GetControlByID(dialog->window, controlID, &control);
    if (result != noErr)
        return result;
    SetControl32BitValue(control, value);
    return noErr;
}

// Enables the control when the low byte of enabled is non-zero, else disables it.
OSStatus MyModalDialogSetControlEnabled(MyModalDialog *dialog, const ControlID *controlID, Boolean enabled)
{
    OSStatus result = noErr;
    ControlRef control = NULL;

    if (dialog == NULL || controlID == NULL)
        return paramErr;
    result = GetControlByID(dialog->window, controlID, &control);
    if (result != noErr)
        return result;
    if ((enabled & 0xFF) != 0)
        (void)EnableControl(control);
    else
        (void)DisableControl(control);
    return noErr;
}

// Ends the modal loop on OK or Cancel and records which; every other command goes on
// (eventNotHandledErr). userData is the dialog.
OSStatus MyEventHandler(EventHandlerCallRef callRef, EventRef event, void *userData)
{
    MyModalDialog *dialog = (MyModalDialog *)userData;
    HICommand command;
    OSStatus result = noErr;

    (void)callRef;
    if (dialog == NULL)
        return eventNotHandledErr;
    result = GetEventParameter(event, kEventParamDirectObject, typeHICommand, NULL, sizeof(HICommand), NULL,
                               &command);
    if (result != noErr)
        return eventNotHandledErr;
    if (command.commandID != kHICommandOK && command.commandID != kHICommandCancel)
        return eventNotHandledErr;
    if (dialog->window != NULL)
        QuitAppModalLoopForWindow(dialog->window);
    dialog->userAcknowledge = command.commandID;
    return noErr;
}
