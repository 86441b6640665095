/* File URLs: enough to carry a file-system path. */
#ifndef HORLIX_CFURL_H
#define HORLIX_CFURL_H

#include <CoreFoundation/CFBase.h>

HX_EXTERN_C_BEGIN

typedef const struct __CFURL *CFURLRef;

typedef enum { kCFURLPOSIXPathStyle = 0, kCFURLHFSPathStyle = 1, kCFURLWindowsPathStyle = 2 } CFURLPathStyle;

HX_EXPORT CFTypeID CFURLGetTypeID(void);
HX_EXPORT CFURLRef CFURLCreateWithFileSystemPath(CFAllocatorRef allocator, CFStringRef filePath,
                                                 CFURLPathStyle pathStyle, Boolean isDirectory);
HX_EXPORT CFURLRef CFURLCreateFromFileSystemRepresentation(CFAllocatorRef allocator, const UInt8 *buffer,
                                                           CFIndex bufLen, Boolean isDirectory);
/* The path; only kCFURLPOSIXPathStyle is supported, other styles give NULL. */
HX_EXPORT CFStringRef CFURLCopyFileSystemPath(CFURLRef anURL, CFURLPathStyle pathStyle);
/* The path's raw bytes, as the file system knows them (not necessarily UTF-8). */
HX_EXPORT Boolean CFURLGetFileSystemRepresentation(CFURLRef url, Boolean resolveAgainstBase, UInt8 *buffer,
                                                   CFIndex maxBufLen);

HX_EXTERN_C_END

#endif
