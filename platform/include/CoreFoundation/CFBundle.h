/* Bundles: folders on disk with Contents/Info.plist and a shared-library executable. */
#ifndef HORLIX_CFBUNDLE_H
#define HORLIX_CFBUNDLE_H

#include <CoreFoundation/CFBase.h>
#include <CoreFoundation/CFDictionary.h>
#include <CoreFoundation/CFURL.h>

HX_EXTERN_C_BEGIN

typedef struct __CFBundle *CFBundleRef;

HX_EXPORT CFTypeID CFBundleGetTypeID(void);
/* Reads Contents/Info.plist; NULL when the folder is no bundle or its Info.plist does not parse.
   Creating the same bundle twice gives the same object, retained. */
HX_EXPORT CFBundleRef CFBundleCreate(CFAllocatorRef allocator, CFURLRef bundleURL);
/* Among bundles created in this process; not retained for the caller. */
HX_EXPORT CFBundleRef CFBundleGetBundleWithIdentifier(CFStringRef bundleID);
HX_EXPORT CFStringRef CFBundleGetIdentifier(CFBundleRef bundle);
HX_EXPORT CFDictionaryRef CFBundleGetInfoDictionary(CFBundleRef bundle);
HX_EXPORT CFTypeRef CFBundleGetValueForInfoDictionaryKey(CFBundleRef bundle, CFStringRef key);
HX_EXPORT CFURLRef CFBundleCopyBundleURL(CFBundleRef bundle);
HX_EXPORT CFURLRef CFBundleCopyResourcesDirectoryURL(CFBundleRef bundle);
/* The resource's URL, looked up in the user's language folder first, then the development region's, then
   Resources itself; NULL when absent. */
HX_EXPORT CFURLRef CFBundleCopyResourceURL(CFBundleRef bundle, CFStringRef resourceName, CFStringRef resourceType,
                                           CFStringRef subDirName);
/* dlopen of Contents/<platform folder>/<CFBundleExecutable>. */
HX_EXPORT Boolean CFBundleLoadExecutable(CFBundleRef bundle);
HX_EXPORT Boolean CFBundleIsExecutableLoaded(CFBundleRef bundle);
HX_EXPORT void *CFBundleGetFunctionPointerForName(CFBundleRef bundle, CFStringRef functionName);
/* The text for key in tableName (NULL: "Localizable") of the user's language, else the development region;
   a missing key gives value, or key when value is NULL or empty. */
HX_EXPORT CFStringRef CFBundleCopyLocalizedString(CFBundleRef bundle, CFStringRef key, CFStringRef value,
                                                  CFStringRef tableName);
#define CFCopyLocalizedStringFromTableInBundle(key, tbl, bundle, comment) \
    CFBundleCopyLocalizedString((bundle), (key), (key), (tbl))

HX_EXPORT extern const CFStringRef kCFBundleIdentifierKey;
HX_EXPORT extern const CFStringRef kCFBundleExecutableKey;
HX_EXPORT extern const CFStringRef kCFBundleNameKey;
HX_EXPORT extern const CFStringRef kCFBundleDevelopmentRegionKey;

HX_EXTERN_C_END

#endif
