/* Basic scalar types and status codes shared by every platform header. */
#ifndef HORLIX_MACTYPES_H
#define HORLIX_MACTYPES_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
/* In C++ the declarations between the pair get unmangled C names. BEGIN opens a brace, so each one
   needs its END after the last declaration. */
#define HX_EXTERN_C_BEGIN extern "C" {
#define HX_EXTERN_C_END }
#else
#define HX_EXTERN_C_BEGIN
#define HX_EXTERN_C_END
#endif

/* Every entry of the platform library is exported; everything else stays hidden. */
#define HX_EXPORT __attribute__((visibility("default")))

/* Fixes the width and sign of the scalar types the platform's interfaces are written in, and the
   numbers of their status codes. Most widths come from stdint.h, so structs built from them keep
   their field sizes across machines; Size is a long and follows the target. A call reports its
   outcome as OSErr or OSStatus, where zero is success and the failure codes here are negative. */
HX_EXTERN_C_BEGIN

typedef uint8_t UInt8;
typedef int8_t SInt8;
typedef uint16_t UInt16;
typedef int16_t SInt16;
typedef uint32_t UInt32;
typedef int32_t SInt32;
typedef uint64_t UInt64;
typedef int64_t SInt64;
typedef float Float32;
typedef double Float64;

/* One byte wide, unlike C++ bool: converting an integer keeps its low 8 bits, so 256 becomes 0.
   Compare with zero before storing a wider value. */
typedef unsigned char Boolean;
#ifndef __cplusplus
#ifndef true
/* The guard leaves the definitions of stdbool.h in place when that header came first. */
#define true 1
#define false 0
#endif
#endif

typedef char *Ptr;
/* A pointer to a pointer, so reaching the data takes two dereferences. */
typedef Ptr *Handle;
typedef long Size;

typedef SInt16 OSErr;
typedef SInt32 OSStatus;
/* The first character is the most significant byte, as HX_FOURCC packs it: 'ok  ' is 0x6F6B2020. */
typedef UInt32 FourCharCode;
typedef FourCharCode OSType;
typedef FourCharCode ResType;
typedef UInt32 OptionBits;
typedef SInt16 ScriptCode;
typedef SInt16 LangCode;
typedef SInt16 RegionCode;
/* One UTF-16 code unit; a character beyond U+FFFF takes two, so lengths count units, not
   characters. */
typedef UInt16 UniChar;
typedef UInt32 UniCharCount;
typedef UInt32 ItemCount;
typedef UInt32 ByteCount;
typedef SInt32 Duration;
/* A Pascal string: byte 0 holds the length, which leaves room for 255 characters and needs no
   terminating zero. */
typedef unsigned char Str255[256];
typedef unsigned char Str63[64];
typedef unsigned char Str31[32];
typedef unsigned char *StringPtr;
typedef const unsigned char *ConstStringPtr;
typedef const unsigned char *ConstStr255Param;

/* A 32-bit four-character code written as 'abcd' in source. */
#define HX_FOURCC(a, b, c, d) \
    ((UInt32)(UInt8)(a) << 24 | (UInt32)(UInt8)(b) << 16 | (UInt32)(UInt8)(c) << 8 | (UInt32)(UInt8)(d))

enum {
    noErr = 0,
    kNilOptions = 0
};

/* Status codes of the managers this platform provides. */
enum {
    /* Each code here fits 16 bits (the lowest is -30599), so it survives narrowing from OSStatus
       to OSErr. */
    userCanceledErr = -128,
    paramErr = -50,
    memFullErr = -108,
    nilHandleErr = -109,
    memWZErr = -111,
    unimpErr = -4,
    ioErr = -36,
    bdNamErr = -37,
    eofErr = -39,
    fnfErr = -43,
    wPrErr = -44,
    fLckdErr = -45,
    vLckdErr = -46,
    fBsyErr = -47,
    dupFNErr = -48,
    opWrErr = -49,
    permErr = -54,
    wrPermErr = -61,
    dskFulErr = -34,
    nsvErr = -35,
    dirNFErr = -120,
    notAFileErr = -1302,
    errFSBadFSRef = -1401,
    errFSBadBuffer = -1404,
    errFSBadItemCount = -1406,
    errFSBadIteratorFlags = -1413,
    errFSIteratorNotFound = -1414,
    errFSIteratorNotSupported = -1415,
    /* Marks the normal end of a folder listing; the last items may arrive together with it. */
    errFSNoMoreItems = -1417,
    afpAccessDenied = -5000,
    procNotFound = -600,
    gestaltUndefSelectorErr = -5551,
    kLSApplicationNotFoundErr = -10814,
    kLSUnknownErr = -10810,
    /* A handler returns this to let the event pass on to the next handler. */
    eventNotHandledErr = -9874,
    eventLoopTimedOutErr = -9875,
    eventInternalErr = -9868,
    eventParameterNotFoundErr = -9870,
    errUnknownControl = -30584,
    errInvalidWindowRef = -5600,
    errUnrecognizedWindowClass = -5605,
    errWindowNotFound = -5610,
    errControlDoesntSupportFocus = -30583,
    errDataNotSupported = -30581,
    errInvalidPartCode = -30594,
    controlHandleInvalidErr = -30599,
    kIBCarbonRuntimeCantFindNibFile = -10960,
    kIBCarbonRuntimeObjectNotOfRequestedType = -10961,
    kIBCarbonRuntimeCantFindObject = -10962,
    kTECNoConversionPathErr = -8749,
    kTextUnsupportedEncodingErr = -8738,
    errAECoercionFail = -1700,
    errAEDescNotFound = -1701,
    errAECorruptData = -1702,
    errAEWrongDataType = -1703,
    errAENotAEDesc = -1704,
    errAEBadListItem = -1705,
    errAENewerVersion = -1706,
    errAENotAppleEvent = -1707,
    errAEEventNotHandled = -1708,
    errAEReplyNotValid = -1709,
    errAEUnknownSendMode = -1710,
    errAEWaitCanceled = -1711,
    errAETimeout = -1712,
    errAEIllegalIndex = -1719,
    errAEUnknownAddressType = -1716,
    connectionInvalid = -609
};

HX_EXTERN_C_END

#endif
