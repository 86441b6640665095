// The touch parameters and their preferences.
#pragma once

#include "support/MyCommon.h"

typedef struct MyTouchParam {
    CFAbsoluteTime crSpecDate;
    CFAbsoluteTime mdSpecDate;
    Boolean crApplyDate;
    Boolean crCurrDate;
    Boolean mdApplyDate;
    Boolean mdCurrDate;
    Boolean recursive;
} MyTouchParam;

// Loads from the preferences over the defaults; call with a release pool open.
void MyTouchParamInit(MyTouchParam *param);
// Writes the values of newValues that differ from saved, updating saved; one synchronize if any.
void MyTouchParamSavePrefs(MyTouchParam *saved, const MyTouchParam *newValues);
void MyPreferencesSetBoolValue(CFStringRef key, Boolean value, CFStringRef applicationID);
Boolean MyPreferencesSynchronize(CFStringRef applicationID);
