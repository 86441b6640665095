/* The File Manager on real Linux files. No call follows a symbolic link. */
#ifndef HORLIX_FILES_H
#define HORLIX_FILES_H

#include <CoreFoundation/CFURL.h>
#include <MacTypes.h>

HX_EXTERN_C_BEGIN

/* One file-system object; the bytes are private to the platform. */
typedef struct FSRef {
    UInt8 hidden[80];
} FSRef;
typedef FSRef *FSRefPtr;

typedef struct FSSpec FSSpec;
typedef FSSpec *FSSpecPtr;

typedef struct HFSUniStr255 {
    UInt16 length;
    UniChar unicode[255];
} HFSUniStr255;

/* Seconds since 1904-01-01 00:00:00 GMT in 48 bits, plus 1/65536 second. */
typedef struct __attribute__((packed, aligned(2))) UTCDateTime {
    UInt16 highSeconds;
    UInt32 lowSeconds;
    UInt16 fraction;
} UTCDateTime;

typedef struct FSPermissionInfo {
    UInt32 userID;
    UInt32 groupID;
    UInt8 reserved1;
    UInt8 userAccess; /* the current user's effective rights: read 4, write 2, search 1 */
    UInt16 mode;
    UInt32 reserved2;
} FSPermissionInfo;

typedef UInt32 FSCatalogInfoBitmap;
enum {
    kFSCatInfoNone = 0x00000000,
    kFSCatInfoTextEncoding = 0x00000001,
    kFSCatInfoNodeFlags = 0x00000002,
    kFSCatInfoVolume = 0x00000004,
    kFSCatInfoParentDirID = 0x00000008,
    kFSCatInfoNodeID = 0x00000010,
    kFSCatInfoCreateDate = 0x00000020,
    kFSCatInfoContentMod = 0x00000040,
    kFSCatInfoAttrMod = 0x00000080,
    kFSCatInfoAccessDate = 0x00000100,
    kFSCatInfoBackupDate = 0x00000200,
    kFSCatInfoPermissions = 0x00000400,
    kFSCatInfoFinderInfo = 0x00000800,
    kFSCatInfoFinderXInfo = 0x00001000,
    kFSCatInfoValence = 0x00002000,
    kFSCatInfoDataSizes = 0x00004000,
    kFSCatInfoRsrcSizes = 0x00008000,
    kFSCatInfoSharingFlags = 0x00010000,
    kFSCatInfoUserPrivs = 0x00020000,
    kFSCatInfoUserAccess = 0x00080000,
    kFSCatInfoAllDates = 0x000003E0,
    kFSCatInfoGettableInfo = 0x0003FFFF,
    kFSCatInfoSettableInfo = 0x00001FE3
};

enum {
    kFSNodeLockedMask = 0x0001,
    kFSNodeIsDirectoryMask = 0x0010
};

typedef struct FSCatalogInfo {
    UInt16 nodeFlags;
    SInt16 volume;
    UInt32 parentDirID;
    UInt32 nodeID;
    UInt8 sharingFlags;
    UInt8 userPrivileges;
    UInt8 reserved1;
    UInt8 reserved2;
    UTCDateTime createDate;
    UTCDateTime contentModDate;
    UTCDateTime attributeModDate;
    UTCDateTime accessDate;
    UTCDateTime backupDate;
    UInt32 permissions[4]; /* an FSPermissionInfo */
    UInt8 finderInfo[16];
    UInt8 extFinderInfo[16];
    UInt64 dataLogicalSize;
    UInt64 dataPhysicalSize;
    UInt64 rsrcLogicalSize;
    UInt64 rsrcPhysicalSize;
    UInt32 valence;
    UInt32 textEncodingHint;
} FSCatalogInfo;
typedef FSCatalogInfo *FSCatalogInfoPtr;

HX_EXPORT OSErr FSGetCatalogInfo(const FSRef *ref, FSCatalogInfoBitmap whichInfo, FSCatalogInfo *catalogInfo,
                                 HFSUniStr255 *outName, FSSpecPtr fsSpec, FSRef *parentRef);
/* Writes the dates asked for; the attribute-modification date is the kernel's own and is left to it. */
HX_EXPORT OSErr FSSetCatalogInfo(const FSRef *ref, FSCatalogInfoBitmap whichInfo, const FSCatalogInfo *catalogInfo);
/* The object at path (not following a final symbolic link). */
HX_EXPORT OSStatus FSPathMakeRef(const UInt8 *path, FSRef *ref, Boolean *isDirectory);
/* The object's path as NUL-terminated bytes. */
HX_EXPORT OSStatus FSRefMakePath(const FSRef *ref, UInt8 *path, UInt32 maxPathSize);
/* noErr when both name the same object, else diffRefErr or the status of a stale reference. */
HX_EXPORT OSErr FSCompareFSRefs(const FSRef *ref1, const FSRef *ref2);
enum { diffVolErr = -1303, diffRefErr = -1320 };
/* The volume cannot keep what was asked (here: a creation date on a file system without user attributes). */
enum { errFSOperationNotSupported = -1426 };

typedef struct OpaqueFSIterator *FSIterator;
typedef OptionBits FSIteratorFlags;
enum { kFSIterateFlat = 0, kFSIterateSubtree = 1, kFSIterateDelete = 2 };

HX_EXPORT OSErr FSOpenIterator(const FSRef *container, FSIteratorFlags iteratorFlags, FSIterator *iterator);
HX_EXPORT OSErr FSCloseIterator(FSIterator iterator);
/* Up to maxObjects children per call; errFSNoMoreItems with the last ones (possibly none). */
HX_EXPORT OSErr FSGetCatalogInfoBulk(FSIterator iterator, ItemCount maxObjects, ItemCount *actualObjects,
                                     Boolean *containerChanged, FSCatalogInfoBitmap whichInfo,
                                     FSCatalogInfo *catalogInfos, FSRef *refs, FSSpecPtr specs,
                                     HFSUniStr255 *names);

HX_EXPORT CFURLRef CFURLCreateFromFSRef(CFAllocatorRef allocator, const FSRef *fsRef);
HX_EXPORT Boolean CFURLGetFSRef(CFURLRef url, FSRef *fsRef);

HX_EXTERN_C_END

#endif
