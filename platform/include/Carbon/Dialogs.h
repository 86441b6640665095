/* Standard alerts, shown through the active UI driver. */
#ifndef HORLIX_DIALOGS_H
#define HORLIX_DIALOGS_H

#include <CoreFoundation/CFString.h>
#include <MacTypes.h>

/* Declares the steps of a standard alert: GetStandardAlertDefaultParams fills a parameter record,
   the caller adjusts it, CreateStandardAlert makes the dialog, and RunStandardAlert shows it and
   reports the button hit. A DialogRef must not be used again after it has run, because running
   also disposes of it. */
HX_EXTERN_C_BEGIN

typedef struct OpaqueDialogPtr *DialogRef;
typedef SInt16 DialogItemIndex;
typedef SInt16 AlertType;
typedef Boolean (*ModalFilterProcPtr)(DialogRef theDialog, void *theEvent, DialogItemIndex *itemHit);
typedef ModalFilterProcPtr ModalFilterUPP;

enum { kAlertStopAlert = 0, kAlertNoteAlert = 1, kAlertCautionAlert = 2, kAlertPlainAlert = 3 };
/* These numbers also serve as defaultButton and cancelButton in the parameter record. */
enum { kAlertStdAlertOKButton = 1, kAlertStdAlertCancelButton = 2, kAlertStdAlertOtherButton = 3,
       kAlertStdAlertHelpButton = 4 };
enum { kWindowDefaultPosition = 0 };
enum { kStdCFStringAlertVersionOne = 1 };
/* All three are -1, so the field that holds the value decides which standard text is meant. Cast
   to CFStringRef it is a marker, not an object, and has to be compared before any CFString call is
   made on it. */
enum { kAlertDefaultOKText = -1, kAlertDefaultCancelText = -1, kAlertDefaultOtherText = -1 };

typedef struct AlertStdCFStringAlertParamRec {
    UInt32 version;
    Boolean movable;
    Boolean helpButton;
    CFStringRef defaultText; /* (CFStringRef)kAlertDefaultOKText means the standard OK text */
    CFStringRef cancelText;
    CFStringRef otherText;
    SInt16 defaultButton;
    SInt16 cancelButton;
    UInt16 position;
    OptionBits flags;
} AlertStdCFStringAlertParamRec;

HX_EXPORT OSStatus GetStandardAlertDefaultParams(AlertStdCFStringAlertParamRec *param, UInt32 version);
HX_EXPORT OSStatus CreateStandardAlert(AlertType alertType, CFStringRef error, CFStringRef explanation,
                                       const AlertStdCFStringAlertParamRec *param, DialogRef *outAlert);
/* Shows the alert app-modally and disposes of it when dismissed. */
HX_EXPORT OSStatus RunStandardAlert(DialogRef inAlert, ModalFilterUPP filterProc, DialogItemIndex *outItemHit);

HX_EXTERN_C_END

#endif
