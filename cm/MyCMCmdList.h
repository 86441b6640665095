// Command records for the host's contextual menu.
#pragma once

#include "support/MyCommon.h"

typedef struct MyCMCmdList {
    AEDesc ownList;           // the plug-in's own list; no descriptor when wrapping the host's
    AEDescList *targetList;   // where commands are appended; never owned
} MyCMCmdList;

OSStatus MyCMCmdListCreate(AEDescList *hostList, MyCMCmdList **outList);
OSStatus MyCMCmdListDispose(MyCMCmdList *list);
OSStatus MyCMCmdListAddItem(MyCMCmdList *list, CFStringRef title, SInt32 commandID, UInt32 attributes);
OSStatus MyCMCmdListAddSubmenuItem(MyCMCmdList *list, CFStringRef title, MyCMCmdList *submenu, UInt32 attributes);
OSStatus CreateNameDesc(CFStringRef title, AEDesc *outDesc);
