/* Launch Services item information. */
#ifndef HORLIX_LAUNCHSERVICES_H
#define HORLIX_LAUNCHSERVICES_H

#include <Carbon/Files.h>
#include <CoreFoundation/CFString.h>

/* One call takes an FSRef and a mask of kLSRequest bits and fills a record describing that item. */
HX_EXTERN_C_BEGIN

typedef OptionBits LSRequestedInfo;
enum {
    kLSRequestExtension = 0x00000001,
    kLSRequestTypeCreator = 0x00000002,
    kLSRequestBasicFlagsOnly = 0x00000004,
    kLSRequestAllFlags = 0x00000010
};

typedef OptionBits LSItemInfoFlags;
/* These bits combine, so test them with & and not ==: an application bundle can be package,
   application and container at once, 0x2 + 0x4 + 0x8 = 0xE. */
enum {
    kLSItemInfoIsPlainFile = 0x00000001,
    kLSItemInfoIsPackage = 0x00000002,
    kLSItemInfoIsApplication = 0x00000004,
    kLSItemInfoIsContainer = 0x00000008,
    kLSItemInfoIsAliasFile = 0x00000010,
    kLSItemInfoIsSymlink = 0x00000020,
    kLSItemInfoIsInvisible = 0x00000040
};

typedef struct LSItemInfoRecord {
    LSItemInfoFlags flags;
    OSType filetype;
    OSType creator;
    /* Owned by the caller, who releases it when it is not NULL. */
    CFStringRef extension;
} LSItemInfoRecord;

HX_EXPORT OSStatus LSCopyItemInfoForRef(const FSRef *inItemRef, LSRequestedInfo inWhichInfo,
                                        LSItemInfoRecord *outItemInfo);

HX_EXTERN_C_END

#endif
