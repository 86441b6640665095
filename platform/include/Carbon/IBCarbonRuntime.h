/* Interface Builder services: windows described in a bundle's nib files. */
#ifndef HORLIX_IBCARBONRUNTIME_H
#define HORLIX_IBCARBONRUNTIME_H

#include <Carbon/MacWindows.h>
#include <CoreFoundation/CFBundle.h>

HX_EXTERN_C_BEGIN

typedef struct OpaqueIBNibRef *IBNibRef;

/* Opens <nibName>.nib of the bundle's resources (language folder first). */
HX_EXPORT OSStatus CreateNibReferenceWithCFBundle(CFBundleRef inBundle, CFStringRef inNibName, IBNibRef *outNibRef);
HX_EXPORT void DisposeNibReference(IBNibRef inNibRef);
HX_EXPORT OSStatus CreateWindowFromNib(IBNibRef inNibRef, CFStringRef inName, WindowRef *outWindow);

HX_EXTERN_C_END

#endif
