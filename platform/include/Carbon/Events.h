/* The keyboard state and the beep. */
#ifndef HORLIX_EVENTS_H
#define HORLIX_EVENTS_H

#include <MacTypes.h>

HX_EXTERN_C_BEGIN

/* 128 bits, one per virtual key code: key k is bit (k mod 8) of byte (k div 8). Read it as bytes. */
typedef UInt32 KeyMap[4];
typedef UInt8 KeyMapByteArray[16];

/* A snapshot of the keys held now, from the active UI driver. */
HX_EXPORT void GetKeys(KeyMap theKeys);
/* Rings the active UI driver's bell; every beep is recorded for tests. */
HX_EXPORT void SysBeep(short duration);

HX_EXTERN_C_END

#endif
