// The touch dialog's own pieces, shared only with its tests.
#pragma once

#include "dialog/MyModalDialog.h"
#include "touch/MyTouchParam.h"

// The parameters are const in all three updates, so a change of state has to be stored in param
// before calling them.
OSStatus UpdateCrEnableStatus(MyModalDialog *dialog, const MyTouchParam *param);
OSStatus UpdateMdEnableStatus(MyModalDialog *dialog, const MyTouchParam *param);
OSStatus UpdateOKButtonEnableStatus(MyModalDialog *dialog, const MyTouchParam *param);
OSStatus InstallTextInputEventHandler(MyModalDialog *dialog, const ControlID *controlID);
// Both handlers follow the Carbon Event Manager's signature: userData is the pointer given at
// installation, and returning eventNotHandledErr lets the event go on to the next handler.
OSStatus MyHICommandEventHandler(EventHandlerCallRef callRef, EventRef event, void *userData);
OSStatus MyTextInputEventHandler(EventHandlerCallRef callRef, EventRef event, void *userData);
