/* The Control Manager: controls addressed by ControlID inside a window. */
#ifndef HORLIX_CONTROLS_H
#define HORLIX_CONTROLS_H

#include <Carbon/CarbonEvents.h>

/* Lets a program find a control in a window and read or change it. GetControlByID turns a
   ControlID into the ControlRef that the other calls take; simple state is a 32-bit value and an
   enabled flag, while structured data such as a date moves through tagged buffers. */
HX_EXTERN_C_BEGIN

typedef struct ControlID {
    /* Signature and id identify a control together, so the same id can recur under another
       signature. */
    OSType signature;
    SInt32 id;
} ControlID;

typedef SInt16 ControlPartCode;
enum { kControlEntireControl = 0 };
/* Used as inTagName with a LongDateRec as the data, so the size passed is 28. */
enum { kControlClockLongDateTag = HX_FOURCC('d', 'a', 't', 'e') };

/* Fourteen signed 16-bit fields, 28 bytes. */
typedef struct LongDateRec {
    SInt16 era;
    SInt16 year;
    SInt16 month;
    SInt16 day;
    SInt16 hour;
    SInt16 minute;
    SInt16 second;
    SInt16 dayOfWeek;
    SInt16 dayOfYear;
    SInt16 weekOfYear;
    SInt16 pm;
    SInt16 res1;
    SInt16 res2;
    SInt16 res3;
} LongDateRec;

HX_EXPORT OSStatus GetControlByID(WindowRef inWindow, const ControlID *inID, ControlRef *outControl);
HX_EXPORT SInt32 GetControl32BitValue(ControlRef theControl);
HX_EXPORT void SetControl32BitValue(ControlRef theControl, SInt32 newValue);
HX_EXPORT OSStatus EnableControl(ControlRef inControl);
HX_EXPORT OSStatus DisableControl(ControlRef inControl);
HX_EXPORT Boolean IsControlEnabled(ControlRef inControl);
HX_EXPORT OSErr SetControlData(ControlRef inControl, ControlPartCode inPart, ResType inTagName, Size inSize,
                               const void *inData);
HX_EXPORT OSErr GetControlData(ControlRef inControl, ControlPartCode inPart, ResType inTagName, Size inBufferSize,
                               void *inBuffer, Size *outActualSize);

HX_EXTERN_C_END

#endif
