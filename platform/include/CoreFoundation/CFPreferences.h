/* The current user's application preferences, one property-list file per application ID. */
#ifndef HORLIX_CFPREFERENCES_H
#define HORLIX_CFPREFERENCES_H

#include <CoreFoundation/CFBase.h>

HX_EXTERN_C_BEGIN

HX_EXPORT extern const CFStringRef kCFPreferencesCurrentApplication;

HX_EXPORT CFPropertyListRef CFPreferencesCopyAppValue(CFStringRef key, CFStringRef applicationID);
HX_EXPORT Boolean CFPreferencesGetAppBooleanValue(CFStringRef key, CFStringRef applicationID,
                                                  Boolean *keyExistsAndHasValidFormat);
/* NULL value removes the key. Reaches the file at the next synchronize. */
HX_EXPORT void CFPreferencesSetAppValue(CFStringRef key, CFPropertyListRef value, CFStringRef applicationID);
HX_EXPORT Boolean CFPreferencesAppSynchronize(CFStringRef applicationID);

HX_EXTERN_C_END

#endif
