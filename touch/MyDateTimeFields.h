// Date and time fields of the touch dialog: a CFAbsoluteTime in a pair of clock controls,
// in the default time zone and in whole seconds. Private to the touch dialog.
#pragma once

#include "dialog/MyModalDialog.h"

OSStatus SetLongDate(MyModalDialog *dialog, const ControlID *controlID, const LongDateRec *record);
OSStatus GetLongDate(MyModalDialog *dialog, const ControlID *controlID, LongDateRec *outRecord);
OSStatus SetDateTimeFor(MyModalDialog *dialog, const ControlID *dateFieldID, const ControlID *timeFieldID,
                        CFAbsoluteTime time);
OSStatus GetDateTimeFor(MyModalDialog *dialog, const ControlID *dateFieldID, const ControlID *timeFieldID,
                        CFAbsoluteTime *ioTime);
