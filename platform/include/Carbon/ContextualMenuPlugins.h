/* The contextual-menu plug-in interface that a file manager calls. */
#ifndef HORLIX_CONTEXTUALMENUPLUGINS_H
#define HORLIX_CONTEXTUALMENUPLUGINS_H

#include <Carbon/AppleEvents.h>
#include <CoreFoundation/CFPlugIn.h>

/* Defines the binary contract between a file manager and a contextual-menu plug-in: the type and
   interface UUIDs that identify it, the keys of a menu item's record and the function table. The
   host calls ExamineContext to collect commands, HandleSelection with the ID of the chosen one,
   and PostMenuCleanup once the menu is done. */
HX_EXTERN_C_BEGIN

/* 2F6522E9-3E66-11D5-80A7-003065B300BC */
#define kContextualMenuTypeID                                                                                      \
    CFUUIDGetConstantUUIDWithBytes(kCFAllocatorSystemDefault, 0x2F, 0x65, 0x22, 0xE9, 0x3E, 0x66, 0x11, 0xD5,      \
                                   0x80, 0xA7, 0x00, 0x30, 0x65, 0xB3, 0x00, 0xBC)
/* 32997B62-3E66-11D5-BEAB-003065B300BC */
#define kContextualMenuInterfaceID                                                                                 \
    CFUUIDGetConstantUUIDWithBytes(kCFAllocatorSystemDefault, 0x32, 0x99, 0x7B, 0x62, 0x3E, 0x66, 0x11, 0xD5,      \
                                   0xBE, 0xAB, 0x00, 0x30, 0x65, 0xB3, 0x00, 0xBC)

enum {
    keyContextualMenuName = HX_FOURCC('p', 'n', 'a', 'm'),
    keyContextualMenuCommandID = HX_FOURCC('c', 'm', 'c', 'd'),
    keyContextualMenuSubmenu = HX_FOURCC('c', 'm', 's', 'b'),
    keyContextualMenuAttributes = HX_FOURCC('c', 'm', 'a', 't')
};

typedef struct ContextualMenuInterfaceStruct {
    /* Must stay first: COM callers expect QueryInterface, AddRef and Release at the start of the
       table. The order of the members after it is part of the interface too. */
    IUNKNOWN_C_GUTS;
    OSStatus (*ExamineContext)(void *thisInstance, const AEDesc *inContext, AEDescList *outCommandPairs);
    OSStatus (*HandleSelection)(void *thisInstance, AEDesc *inContext, SInt32 inCommandID);
    void (*PostMenuCleanup)(void *thisInstance);
} ContextualMenuInterfaceStruct;

HX_EXTERN_C_END

#endif
