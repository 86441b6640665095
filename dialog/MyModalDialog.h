// An app-modal dialog made from a window of a bundle's nib.
#pragma once

#include "support/MyCommon.h"

// One dialog from creation to answer: the window's command handler gets this record as its user
// data, ends the modal loop on OK or Cancel and stores the answer here for the caller to read
// afterwards.
typedef struct MyModalDialog {
    WindowRef window;
    EventHandlerUPP handlerUPP;
    // Removed before handlerUPP is disposed of, because the installed handler is called through
    // that UPP.
    EventHandlerRef handlerRef;
    UInt32 userAcknowledge;  // kHICommandOK or kHICommandCancel once answered; 0 until then
    void *yourData;          // not owned
} MyModalDialog;

OSStatus MyModalDialogCreate(CFBundleRef bundle, CFStringRef nibName, CFStringRef windowName,
                             MyModalDialog **outDialog);
// Also takes a half-built record: it starts zeroed and each resource is released only when
// non-NULL, so a failed create ends here too.
OSStatus MyModalDialogDispose(MyModalDialog *dialog);
OSStatus MyModalDialogSetYourData(MyModalDialog *dialog, void *data);
void *MyModalDialogGetYourData(MyModalDialog *dialog);
OSStatus MyModalDialogGetWindow(MyModalDialog *dialog, WindowRef *outWindow);
OSStatus MyModalDialogRunModalLoop(MyModalDialog *dialog);
OSStatus MyModalDialogGetUserAcknowledge(MyModalDialog *dialog, UInt32 *outCommandID);
OSStatus MyModalDialogGetControlByID(MyModalDialog *dialog, const ControlID *controlID, ControlRef *outControl);
OSStatus MyModalDialogGetControlValue(MyModalDialog *dialog, const ControlID *controlID, SInt32 *outValue);
OSStatus MyModalDialogSetControlValue(MyModalDialog *dialog, const ControlID *controlID, SInt32 value);
OSStatus MyModalDialogSetControlEnabled(MyModalDialog *dialog, const ControlID *controlID, Boolean enabled);
OSStatus MyEventHandler(EventHandlerCallRef callRef, EventRef event, void *userData);
