// The touch parameters, their preferences and the plug-in instance's data hooks.
#include "touch/MyTouchParam.h"

#include "shell/MyVekHooks.h"
#include "support/MyCFAutoreleasePool.h"

#include <stdlib.h>

#define kCrApplyDateKey CFSTR("CrApplyDate")
#define kCrCurrDateKey CFSTR("CrCurrDate")
#define kMdApplyDateKey CFSTR("MdApplyDate")
#define kMdCurrDateKey CFSTR("MdCurrDate")
#define kRecursiveKey CFSTR("Recursive")
#define kCrSpecDateKey CFSTR("CrSpecDate v2")
#define kMdSpecDateKey CFSTR("MdSpecDate v2")

// Replaces *flag with the stored Boolean for key when one is stored in a valid form.
static void loadBoolValue(CFStringRef key, Boolean *flag)
{
    Boolean valid = false;
    Boolean value = CFPreferencesGetAppBooleanValue(key, kMyBundleIdentifier, &valid);

    if (valid)
        *flag = value ? 1 : 0;
}

// Replaces *date with the stored date for key when a CFDate is stored; any other type is ignored.
static void loadDateValue(CFStringRef key, CFAbsoluteTime *date)
{
    CFPropertyListRef value = MyCFAutorelease(CFPreferencesCopyAppValue(key, kMyBundleIdentifier));

    if (value != NULL && CFGetTypeID(value) == CFDateGetTypeID())
        *date = CFDateGetAbsoluteTime((CFDateRef)value);
}

// Fills param with the defaults, then with what the preferences hold. Call with a pool open.
void MyTouchParamInit(MyTouchParam *param)
{
    CFAbsoluteTime now;

    if (param == NULL)
        return;
    now = CFAbsoluteTimeGetCurrent();
    param->crSpecDate = now;
    param->mdSpecDate = now;
    param->crApplyDate = false;
    param->crCurrDate = true;
    param->mdApplyDate = true;
    param->mdCurrDate = true;
    param->recursive = false;

    loadBoolValue(kCrApplyDateKey, &param->crApplyDate);
    loadBoolValue(kCrCurrDateKey, &param->crCurrDate);
    loadBoolValue(kMdApplyDateKey, &param->mdApplyDate);
    loadBoolValue(kMdCurrDateKey, &param->mdCurrDate);
    loadBoolValue(kRecursiveKey, &param->recursive);
    loadDateValue(kCrSpecDateKey, &param->crSpecDate);
    loadDateValue(kMdSpecDateKey, &param->mdSpecDate);
}

// Writes the flag when it differs from the saved one; true when it did.
static Boolean saveBoolValue(CFStringRef key, Boolean *saved, Boolean newValue)
{
    if (*saved == newValue)
        return false;
    *saved = newValue;
    MyPreferencesSetBoolValue(key, newValue, kMyBundleIdentifier);
    return true;
}

// Writes the date when it differs from the saved one (NaN always differs); true when it did.
// When no date object can be made the mirror still takes the value and nothing is written.
static Boolean saveDateValue(CFStringRef key, CFAbsoluteTime *saved, CFAbsoluteTime newValue)
{
    CFDateRef date;

    if (*saved == newValue)
        return false;
    *saved = newValue;
    date = (CFDateRef)MyCFAutorelease(CFDateCreate(kCFAllocatorDefault, newValue));
    if (date == NULL)
        return false;
    CFPreferencesSetAppValue(key, date, kMyBundleIdentifier);
    return true;
}

// Writes the values of newValues that differ from saved, in a fixed key order, and updates saved;
// synchronizes once when anything was written. Call with a pool open.
void MyTouchParamSavePrefs(MyTouchParam *saved, const MyTouchParam *newValues)
{
    Boolean changed = false;

    if (saved == NULL || newValues == NULL)
        return;
    changed |= saveBoolValue(kCrApplyDateKey, &saved->crApplyDate, newValues->crApplyDate);
    changed |= saveBoolValue(kCrCurrDateKey, &saved->crCurrDate, newValues->crCurrDate);
    changed |= saveBoolValue(kMdApplyDateKey, &saved->mdApplyDate, newValues->mdApplyDate);
    changed |= saveBoolValue(kMdCurrDateKey, &saved->mdCurrDate, newValues->mdCurrDate);
    changed |= saveBoolValue(kRecursiveKey, &saved->recursive, newValues->recursive);
    changed |= saveDateValue(kCrSpecDateKey, &saved->crSpecDate, newValues->crSpecDate);
    changed |= saveDateValue(kMdSpecDateKey, &saved->mdSpecDate, newValues->mdSpecDate);
    if (changed)
        (void)MyPreferencesSynchronize(kMyBundleIdentifier);
}

// Stores kCFBooleanTrue for a non-zero value, else kCFBooleanFalse, under key.
void MyPreferencesSetBoolValue(CFStringRef key, Boolean value, CFStringRef applicationID)
{
    CFPreferencesSetAppValue(key, value ? kCFBooleanTrue : kCFBooleanFalse, applicationID);
}

// Writes the application's pending preferences; the platform's answer.
Boolean MyPreferencesSynchronize(CFStringRef applicationID)
{
    return CFPreferencesAppSynchronize(applicationID);
}

// A new zero-filled MyTouchParam, or NULL; freed by MyVekDisposeYourData.
void *MyVekCreateYourData(void)
{
    return calloc(1, sizeof(MyTouchParam));
}

// Frees what MyVekCreateYourData made; NULL allowed.
void MyVekDisposeYourData(void *yourData)
{
    free(yourData);
}

// Loads the touch parameters afresh for a successful query; paramErr without a record.
OSStatus MyVekQueryInterfaceSelf(void *yourData)
{
    if (yourData == NULL)
        return paramErr;
    MyTouchParamInit((MyTouchParam *)yourData);
    return noErr;
}
