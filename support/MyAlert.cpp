// Stop alerts for failures: a status and an optional item become a localized message and
// explanation, shown in the platform's standard alert.
#include "support/MyAlert.h"

#include "support/MyCFAutoreleasePool.h"
#include "support/MyLog.h"
#include "support/MySystem.h"

// The English texts of one listed status; both are keys of the default strings table.
typedef struct AlertTexts {
    OSStatus status;
    const char *format;       // one %@ for the item's path
    const char *explanation;
} AlertTexts;

static const AlertTexts kAlertTexts[] = {
    {afpAccessDenied, "Insufficient access privileges for operation: %@",
     "Change access privileges using Finder Get Info."},
    {userCanceledErr, "canceled by user: %@", ""},
    {wrPermErr, "write permissions error: %@", "The file may be on the read-only media."},
    {permErr, "permissions error: %@", "Check the file/folder permission and lock status."},
    {dupFNErr, "duplicate file name: %@", "Rename file name."},
    {fLckdErr, "file is locked: %@", "Change lock status using Finder Get Info."},
    {wPrErr, "diskette is write protected: %@", "Check write protect of disk."},
};

// The localized text for an English key in the bundle's default table, handed to the current pool.
static CFStringRef copyLocalized(CFBundleRef bundle, const char *english)
{
    CFStringRef key = CFStringCreateWithCString(kCFAllocatorDefault, english, kCFStringEncodingUTF8);
    CFStringRef text = NULL;
    if (key != NULL) {
        text = (CFStringRef)MyCFAutorelease(CFBundleCopyLocalizedString(bundle, key, key, NULL));
        CFRelease(key);
    }
    return text;
}

// --> type, message (required), explanation, button texts (each may be NULL); <** outItemHit.
// Shows the alert app-modally until dismissed. Does not take over the strings.
OSStatus MyStandardAlert(AlertType type, CFStringRef message, CFStringRef explanation, CFStringRef defaultText,
                         CFStringRef cancelText, CFStringRef otherText, DialogItemIndex *outItemHit)
{
    if (message == NULL)
        return paramErr;

    AlertStdCFStringAlertParamRec param;
    OSStatus result = GetStandardAlertDefaultParams(&param, kStdCFStringAlertVersionOne);
    if (result != noErr)
        return result;

    param.movable = true;
    if (defaultText != NULL)
        param.defaultText = defaultText;
    param.cancelText = cancelText;
    param.otherText = otherText;
    if (cancelText != NULL)
        param.cancelButton = kAlertStdAlertCancelButton;

    DialogRef alert = NULL;
    result = CreateStandardAlert(type, message, explanation, &param, &alert);
    if (result != noErr)
        return result;

    DialogItemIndex itemHit = 0;
    result = RunStandardAlert(alert, NULL, &itemHit);
    if (result != noErr)
        return result;

    if (outItemHit != NULL)
        *outItemHit = itemHit;
    return noErr;
}

// --> status, item (may be NULL), formatter (may be NULL). Shows a stop alert naming the failure
// and the item. Returns noErr when there was nothing to show, kMyNoBeepErr once shown, kMyNilErr
// when the texts cannot be built, or the alert's own failure. Call with a release pool open.
OSStatus MyAlertError(OSStatus status, const FSRef *item, MyAlertFormatterProc formatter)
{
    if (status == noErr || status == kMyNoBeepErr)
        return noErr;

    CFBundleRef bundle = GetMyBundle(kMyBundleIdentifier);
    if (bundle == NULL)
        return kMyNilErr;

    CFStringRef path = NULL;
    if (item != NULL)
        path = (CFStringRef)MyCFAutorelease(CopyPathForRef(item));
    if (path == NULL)
        path = CFSTR("");

    CFStringRef format = NULL;
    CFStringRef explanation = NULL;
    Boolean formatted = false;
    if (formatter != NULL && formatter(status, item, &format, &explanation) == 0) {
        MyCFAutorelease(format);
        MyCFAutorelease(explanation);
        formatted = true;
    }

    if (!formatted) {
        const AlertTexts *row = NULL;
        for (size_t i = 0; i < sizeof kAlertTexts / sizeof kAlertTexts[0]; ++i) {
            if (kAlertTexts[i].status == status)
                row = &kAlertTexts[i];
        }
        if (row != NULL) {
            format = copyLocalized(bundle, row->format);
            explanation = copyLocalized(bundle, row->explanation);
        } else {
            format = copyLocalized(bundle, "unexpected error: %@");
            explanation = (CFStringRef)MyCFAutorelease(
                CFStringCreateWithFormat(kCFAllocatorDefault, NULL, CFSTR("error code = %d"), (int)status));
        }
    }

    if (format == NULL || explanation == NULL)
        return kMyNilErr;

    CFStringRef message =
        (CFStringRef)MyCFAutorelease(CFStringCreateWithFormat(kCFAllocatorDefault, NULL, format, path));
    if (message == NULL)
        return kMyNilErr;

    OSStatus result = MyStandardAlert(kAlertStopAlert, message, explanation, NULL, NULL, NULL, NULL);
    return result != noErr ? result : (OSStatus)kMyNoBeepErr;
}
