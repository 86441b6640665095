/* Apple event descriptors, lists, records and events, in memory. */
#ifndef HORLIX_APPLEEVENTS_H
#define HORLIX_APPLEEVENTS_H

#include <MacTypes.h>

/* Declares the data model and the calls for Apple events. Descriptors, lists, records, events and
   addresses share one struct, a type code plus an opaque storage handle, so a list can hold
   further lists and an event is built up piece by piece. An event is made with AECreateAppleEvent,
   filled with the AEPut calls, delivered with AESend and read by its receiver with the AEGet
   calls. The caller provides the AEDesc that a call fills and ends its use with AEDisposeDesc. */
HX_EXTERN_C_BEGIN

typedef FourCharCode DescType;
typedef FourCharCode AEKeyword;
typedef FourCharCode AEEventClass;
typedef FourCharCode AEEventID;
typedef SInt16 AEReturnID;
typedef SInt32 AETransactionID;
typedef SInt32 AESendMode;
typedef SInt16 AESendPriority;

/* Points to an incomplete type, so callers reach the data only through calls such as
   AEGetDescData. */
typedef struct OpaqueAEDataStorageType *AEDataStorage;

typedef struct AEDesc {
    DescType descriptorType;
    AEDataStorage dataHandle;
} AEDesc;
/* These are typedefs of one struct, so the compiler accepts a plain descriptor where a list or an
   event is expected; only descriptorType tells them apart at run time. */
typedef AEDesc AEDescList;
typedef AEDescList AERecord;
typedef AERecord AppleEvent;
typedef AEDesc AEAddressDesc;

enum {
    typeNull = HX_FOURCC('n', 'u', 'l', 'l'),
    /* As a desired type it asks for the item in whatever type it already has. */
    typeWildCard = HX_FOURCC('*', '*', '*', '*'),
    typeAEList = HX_FOURCC('l', 'i', 's', 't'),
    typeAERecord = HX_FOURCC('r', 'e', 'c', 'o'),
    typeAppleEvent = HX_FOURCC('a', 'e', 'v', 't'),
    typeAlias = HX_FOURCC('a', 'l', 'i', 's'),
    typeFSRef = HX_FOURCC('f', 's', 'r', 'f'),
    typeSInt32 = HX_FOURCC('l', 'o', 'n', 'g'),
    typeSInt16 = HX_FOURCC('s', 'h', 'o', 'r'),
    typeUInt32 = HX_FOURCC('m', 'a', 'g', 'n'),
    typeBoolean = HX_FOURCC('b', 'o', 'o', 'l'),
    typeType = HX_FOURCC('t', 'y', 'p', 'e'),
    typeChar = HX_FOURCC('T', 'E', 'X', 'T'),
    typeUTF8Text = HX_FOURCC('u', 't', 'f', '8'),
    typeUnicodeText = HX_FOURCC('u', 't', 'x', 't'),
    typeIntlText = HX_FOURCC('i', 't', 'x', 't'),
    typeProcessSerialNumber = HX_FOURCC('p', 's', 'n', ' '),
    typeHICommand = HX_FOURCC('h', 'c', 'm', 'd')
};

enum {
    keyDirectObject = HX_FOURCC('-', '-', '-', '-'),
    /* The same code as keyContextualMenuName, so a menu item's name can be read with either key. */
    keyAEName = HX_FOURCC('p', 'n', 'a', 'm'),
    /* The Attr keys belong with AEGetAttributePtr and AEGetAttributeDesc; parameters such as
       keyDirectObject go through the Param calls. */
    keyEventClassAttr = HX_FOURCC('e', 'v', 'c', 'l'),
    keyEventIDAttr = HX_FOURCC('e', 'v', 'i', 'd'),
    keyAddressAttr = HX_FOURCC('a', 'd', 'd', 'r'),
    keyReturnIDAttr = HX_FOURCC('r', 't', 'i', 'd'),
    keyTransactionIDAttr = HX_FOURCC('t', 'r', 'a', 'n')
};

enum {
    /* The three reply modes are values in the low two bits, not separate flags: kAEWaitReply (3)
       equals kAENoReply | kAEQueueReply, so a test has to mask with 3 and compare. For example,
       kAEWaitReply | kAENeverInteract is 0x13, and 0x13 & 3 gives 3 again. */
    kAENoReply = 0x00000001,
    kAEQueueReply = 0x00000002,
    kAEWaitReply = 0x00000003,
    kAENeverInteract = 0x00000010,
    /* The priorities go in AESend's sendPriority; in sendMode, kAEHighPriority would read as
       kAENoReply, which is also 1. */
    kAENormalPriority = 0x00000000,
    kAEHighPriority = 0x00000001,
    /* Both timeout constants are negative, so they cannot be confused with a real count of ticks
       in timeOutInTicks. */
    kAEDefaultTimeout = -1,
    kNoTimeOut = -2,
    kAutoGenerateReturnID = -1,
    kAnyTransactionID = 0
};

/* The reply that AESend makes for kAEWaitReply: class kCoreEventClass, ID kAEAnswer, and the
   handler's failure, when it failed, as keyErrorNumber (typeSInt32). */
enum {
    /* The same code as typeAppleEvent: one is an event class, the other a descriptor type, and
       only the place of use tells which is meant. */
    kCoreEventClass = HX_FOURCC('a', 'e', 'v', 't'),
    kAEAnswer = HX_FOURCC('a', 'n', 's', 'r'),
    keyErrorNumber = HX_FOURCC('e', 'r', 'r', 'n')
};

enum {
    kAEFinderSuite = HX_FOURCC('f', 'n', 'd', 'r'),
    kAESync = HX_FOURCC('f', 'u', 'p', 'd')
};

typedef Boolean (*AEIdleProcPtr)(void *theEvent, SInt32 *sleepTime, void **mouseRgn);
typedef AEIdleProcPtr AEIdleUPP;
typedef Boolean (*AEFilterProcPtr)(void *theEvent, SInt32 returnID, SInt32 transactionID,
                                   const AEAddressDesc *sender);
typedef AEFilterProcPtr AEFilterUPP;

HX_EXPORT OSErr AECreateDesc(DescType typeCode, const void *dataPtr, Size dataSize, AEDesc *result);
/* Leaves a null descriptor; safe on one. */
HX_EXPORT OSErr AEDisposeDesc(AEDesc *theAEDesc);
/* The result is a descriptor of its own, so both it and the source need AEDisposeDesc. */
HX_EXPORT OSErr AEDuplicateDesc(const AEDesc *theAEDesc, AEDesc *result);
/* A descriptor of the same type is duplicated; any descriptor coerces to a one-item list. */
HX_EXPORT OSErr AECoerceDesc(const AEDesc *theAEDesc, DescType toType, AEDesc *result);
/* Ask for this first to size the buffer: AEGetDescData returns an error code but no actual length. */
HX_EXPORT Size AEGetDescDataSize(const AEDesc *theAEDesc);
HX_EXPORT OSErr AEGetDescData(const AEDesc *theAEDesc, void *dataPtr, Size maximumSize);

/* isRecord chooses between a plain list, read by index, and a record, whose items also have
   keywords. */
HX_EXPORT OSErr AECreateList(const void *factoringPtr, Size factoredSize, Boolean isRecord, AEDescList *resultList);
HX_EXPORT OSErr AECountItems(const AEDescList *theAEDescList, long *theCount);
/* index 0 appends; 1..count+1 puts at that place (count+1 appends). The item is copied. */
HX_EXPORT OSErr AEPutDesc(AEDescList *theAEDescList, long index, const AEDesc *theAEDesc);
HX_EXPORT OSErr AEPutPtr(AEDescList *theAEDescList, long index, DescType typeCode, const void *dataPtr,
                         Size dataSize);
/* index counts from 1. theAEKeyword receives the item's keyword, which is what makes walking a
   record by position useful. */
HX_EXPORT OSErr AEGetNthDesc(const AEDescList *theAEDescList, long index, DescType desiredType,
                             AEKeyword *theAEKeyword, AEDesc *result);
/* actualSize is reported apart from maximumSize, so a caller can compare the two and notice a
   value that did not fit its buffer. */
HX_EXPORT OSErr AEGetNthPtr(const AEDescList *theAEDescList, long index, DescType desiredType,
                            AEKeyword *theAEKeyword, DescType *typeCode, void *dataPtr, Size maximumSize,
                            Size *actualSize);

/* Records and events keyed by AEKeyword; putting an existing key replaces it in place. */
HX_EXPORT OSErr AEPutKeyDesc(AERecord *theAERecord, AEKeyword theAEKeyword, const AEDesc *theAEDesc);
HX_EXPORT OSErr AEPutKeyPtr(AERecord *theAERecord, AEKeyword theAEKeyword, DescType typeCode, const void *dataPtr,
                            Size dataSize);
HX_EXPORT OSErr AEGetKeyDesc(const AERecord *theAERecord, AEKeyword theAEKeyword, DescType desiredType,
                             AEDesc *result);
HX_EXPORT OSErr AEGetKeyPtr(const AERecord *theAERecord, AEKeyword theAEKeyword, DescType desiredType,
                            DescType *typeCode, void *dataPtr, Size maximumSize, Size *actualSize);
HX_EXPORT OSErr AEPutParamDesc(AppleEvent *theAppleEvent, AEKeyword theAEKeyword, const AEDesc *theAEDesc);
HX_EXPORT OSErr AEPutParamPtr(AppleEvent *theAppleEvent, AEKeyword theAEKeyword, DescType typeCode,
                              const void *dataPtr, Size dataSize);
HX_EXPORT OSErr AEGetParamDesc(const AppleEvent *theAppleEvent, AEKeyword theAEKeyword, DescType desiredType,
                               AEDesc *result);
HX_EXPORT OSErr AEGetParamPtr(const AppleEvent *theAppleEvent, AEKeyword theAEKeyword, DescType desiredType,
                              DescType *typeCode, void *dataPtr, Size maximumSize, Size *actualSize);
HX_EXPORT OSErr AEGetAttributePtr(const AppleEvent *theAppleEvent, AEKeyword theAEKeyword, DescType desiredType,
                                  DescType *typeCode, void *dataPtr, Size maximumSize, Size *actualSize);
HX_EXPORT OSErr AEGetAttributeDesc(const AppleEvent *theAppleEvent, AEKeyword theAEKeyword, DescType desiredType,
                                   AEDesc *result);

/* The inputs line up with the five Attr keys: class, ID, target address, return ID and transaction
   ID. */
HX_EXPORT OSErr AECreateAppleEvent(AEEventClass theAEEventClass, AEEventID theAEEventID,
                                   const AEAddressDesc *target, AEReturnID returnID, AETransactionID transactionID,
                                   AppleEvent *result);
/* Delivers the event to the process its address names (a registered process serial number). */
HX_EXPORT OSErr AESend(const AppleEvent *theAppleEvent, AppleEvent *reply, AESendMode sendMode,
                       AESendPriority sendPriority, SInt32 timeOutInTicks, AEIdleUPP idleProc,
                       AEFilterUPP filterProc);

HX_EXTERN_C_END

#endif
