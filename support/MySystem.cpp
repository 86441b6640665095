// Small questions the plug-in asks of the system: its version, its own bundle, access rights,
// the cancel keys and the Finder's process.
#include "support/MySystem.h"

#include <string.h>

// Where a key sits in the 16-byte key map: bit (code mod 8) of byte (code div 8).
static Boolean isKeyDown(const UInt8 *keys, unsigned keyCode)
{
    return (keys[keyCode / 8] & (1u << (keyCode % 8))) != 0;
}

enum { kCommandKeyCode = 55, kPeriodKeyCode = 47, kEscapeKeyCode = 53 };

// <-- the system version in the Gestalt form, asked once; 0x1000 when the system gives no answer.
SInt32 GetOSVersion(void)
{
    static SInt32 sysVersion = -1;

    if (sysVersion == -1) {
        if (Gestalt(gestaltSystemVersion, &sysVersion) != noErr)
            sysVersion = 0x1000;
    }
    return sysVersion;
}

// --> bundleIdentifier. <-- the bundle, not owned by the caller, or NULL; once found it is kept.
CFBundleRef GetMyBundle(CFStringRef bundleIdentifier)
{
    static CFBundleRef myCFBundleRef = NULL;

    if (myCFBundleRef == NULL)
        myCFBundleRef = CFBundleGetBundleWithIdentifier(bundleIdentifier);
    return myCFBundleRef;
}

// --> item; <** outAccess, the current user's access byte (read 4, write 2, search 1), written only
// on success. Returns the File Manager's status, paramErr for a NULL item.
OSStatus GetUserAccessPerm(const FSRef *item, UInt8 *outAccess)
{
    if (item == NULL)
        return paramErr;

    FSCatalogInfo info;
    OSStatus result = FSGetCatalogInfo(item, kFSCatInfoPermissions | kFSCatInfoUserAccess, &info, NULL, NULL, NULL);
    if (result == noErr && outAccess != NULL) {
        FSPermissionInfo permissions;
        memcpy(&permissions, info.permissions, sizeof permissions);
        *outAccess = permissions.userAccess;
    }
    return result;
}

// userCanceledErr while Command-period or Escape is held at this moment, else noErr.
OSStatus UserCanceled(void)
{
    KeyMap keyMap;
    UInt8 keys[16];

    memset(keyMap, 0, sizeof keyMap);
    GetKeys(keyMap);
    memcpy(keys, keyMap, sizeof keys);

    Boolean commandPeriod = isKeyDown(keys, kCommandKeyCode) && isKeyDown(keys, kPeriodKeyCode);
    Boolean escape = isKeyDown(keys, kEscapeKeyCode);
    return (commandPeriod || escape) ? (OSStatus)userCanceledErr : (OSStatus)noErr;
}

// --> type, signature; <-- outPSN, the first process in the Process Manager's order that has both.
// Returns noErr, paramErr for a NULL pointer, or the Process Manager's status (procNotFound at the end).
OSStatus FindAProcess(OSType type, OSType signature, ProcessSerialNumber *outPSN)
{
    if (outPSN == NULL)
        return paramErr;

    outPSN->highLongOfPSN = 0;
    outPSN->lowLongOfPSN = kNoProcess;

    ProcessInfoRec info;
    memset(&info, 0, sizeof info);
    // The whole record: on this 64-bit platform it holds pointers and is larger than 60 bytes.
    info.processInfoLength = sizeof(ProcessInfoRec);
    info.processName = NULL;
    info.processAppSpec = NULL;

    OSStatus result;
    for (;;) {
        result = GetNextProcess(outPSN);
        if (result != noErr)
            break;
        if (GetProcessInformation(outPSN, &info) != noErr)
            continue;
        if (info.processSignature == signature && info.processType == type)
            break;
    }
    return result;
}

// <-- outPSN, the Finder's process ('FNDR', 'MACS'). Returns the status of FindAProcess.
OSStatus GetFinderProcessSerialNumber(ProcessSerialNumber *outPSN)
{
    return FindAProcess(HX_FOURCC('F', 'N', 'D', 'R'), HX_FOURCC('M', 'A', 'C', 'S'), outPSN);
}
