/* The Carbon Event Manager: targets, handlers and events. */
#ifndef HORLIX_CARBONEVENTS_H
#define HORLIX_CARBONEVENTS_H

#include <Carbon/AppleEvents.h>
#include <CoreFoundation/CFBase.h>
#include <MacTypes.h>

HX_EXTERN_C_BEGIN

typedef struct OpaqueEventRef *EventRef;
typedef struct OpaqueEventHandlerRef *EventHandlerRef;
typedef struct OpaqueEventHandlerCallRef *EventHandlerCallRef;
typedef struct OpaqueEventTargetRef *EventTargetRef;
typedef struct OpaqueWindowPtr *WindowRef;
typedef struct OpaqueControlRef *ControlRef;
typedef UInt32 MenuRef32; /* a menu token: menus belong to the host */

typedef OSStatus (*EventHandlerProcPtr)(EventHandlerCallRef inHandlerCallRef, EventRef inEvent, void *inUserData);
typedef struct OpaqueEventHandlerUPP *EventHandlerUPP;

typedef UInt32 EventParamName;
typedef UInt32 EventParamType;

typedef struct EventTypeSpec {
    UInt32 eventClass;
    UInt32 eventKind;
} EventTypeSpec;

enum {
    kEventClassCommand = HX_FOURCC('c', 'm', 'd', 's'),
    kEventClassTextInput = HX_FOURCC('t', 'e', 'x', 't'),
    kEventClassControl = HX_FOURCC('c', 'n', 't', 'l'),
    kEventClassWindow = HX_FOURCC('w', 'i', 'n', 'd'),
    kEventCommandProcess = 1,
    kEventTextInputUnicodeForKeyEvent = 2
};

enum {
    kEventParamDirectObject = HX_FOURCC('-', '-', '-', '-'),
    kEventParamTextInputSendText = HX_FOURCC('t', 's', 't', 'x'),
    kEventParamKeyCode = HX_FOURCC('k', 'c', 'o', 'd'),
    typeEventRef = HX_FOURCC('e', 'v', 'r', 'f')
};

enum {
    kHICommandOK = HX_FOURCC('o', 'k', ' ', ' '),
    kHICommandCancel = HX_FOURCC('n', 'o', 't', '!')
};

/* 14 bytes, as the original's 32-bit record: the menu is a 32-bit token here, not a pointer. */
typedef struct __attribute__((packed, aligned(2))) HICommand {
    UInt32 attributes;
    UInt32 commandID;
    struct __attribute__((packed, aligned(2))) {
        MenuRef32 menuRef;
        UInt16 menuItemIndex;
    } menu;
} HICommand;

HX_EXPORT EventHandlerUPP NewEventHandlerUPP(EventHandlerProcPtr userRoutine);
HX_EXPORT void DisposeEventHandlerUPP(EventHandlerUPP userUPP);
/* Handlers on one target are called newest first; eventNotHandledErr passes the event on. */
HX_EXPORT OSStatus InstallEventHandler(EventTargetRef inTarget, EventHandlerUPP inHandler, ItemCount inNumTypes,
                                       const EventTypeSpec *inList, void *inUserData, EventHandlerRef *outRef);
HX_EXPORT OSStatus RemoveEventHandler(EventHandlerRef inHandlerRef);
/* Runs the rest of the chain and then the target's standard handling. */
HX_EXPORT OSStatus CallNextEventHandler(EventHandlerCallRef inCallRef, EventRef inEvent);
HX_EXPORT OSStatus GetEventParameter(EventRef inEvent, EventParamName inName, EventParamType inDesiredType,
                                     EventParamType *outActualType, ByteCount inBufferSize,
                                     ByteCount *outActualSize, void *outData);
HX_EXPORT OSStatus SetEventParameter(EventRef inEvent, EventParamName inName, EventParamType inType, ByteCount inSize,
                                     const void *inDataPtr);
HX_EXPORT OSStatus CreateEvent(CFAllocatorRef inAllocator, UInt32 inClassID, UInt32 inKind, double inWhen,
                               UInt32 inAttributes, EventRef *outEvent);
HX_EXPORT UInt32 GetEventClass(EventRef inEvent);
HX_EXPORT UInt32 GetEventKind(EventRef inEvent);
HX_EXPORT void ReleaseEvent(EventRef inEvent);
/* Delivers to the target's chain, then up to its window and the application. */
HX_EXPORT OSStatus SendEventToEventTarget(EventRef inEvent, EventTargetRef inTarget);
HX_EXPORT EventTargetRef GetApplicationEventTarget(void);
HX_EXPORT EventTargetRef GetWindowEventTarget(WindowRef inWindow);
HX_EXPORT EventTargetRef GetControlEventTarget(ControlRef inControl);

HX_EXTERN_C_END

#endif
