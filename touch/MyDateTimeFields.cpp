// Moves times into and out of a date field and a time field through their LongDateRec data.
#include "touch/MyDateTimeFields.h"

#include "support/MyCFAutoreleasePool.h"

#include <math.h>
#include <string.h>

// Writes the record into the clock control's whole value.
OSStatus SetLongDate(MyModalDialog *dialog, const ControlID *controlID, const LongDateRec *record)
{
    OSStatus result = noErr;
    ControlRef control = NULL;

    if (dialog == NULL || controlID == NULL || record == NULL)
        return paramErr;
    result = MyModalDialogGetControlByID(dialog, controlID, &control);
    if (result != noErr)
        return result;
    return (OSStatus)SetControlData(control, kControlEntireControl, kControlClockLongDateTag, sizeof(LongDateRec),
                                    record);
}

// <-- outRecord: the clock control's whole value.
OSStatus GetLongDate(MyModalDialog *dialog, const ControlID *controlID, LongDateRec *outRecord)
{
    OSStatus result = noErr;
    ControlRef control = NULL;

    if (dialog == NULL || controlID == NULL || outRecord == NULL)
        return paramErr;
    result = MyModalDialogGetControlByID(dialog, controlID, &control);
    if (result != noErr)
        return result;
    return (OSStatus)GetControlData(control, kControlEntireControl, kControlClockLongDateTag, sizeof(LongDateRec),
                                    outRecord, NULL);
}

// <-- outRecord: the time as a pair of fields shows it in the time zone, without its fraction.
static void makeLongDate(CFAbsoluteTime time, CFTimeZoneRef timeZone, LongDateRec *outRecord)
{
    CFGregorianDate gdate = CFAbsoluteTimeGetGregorianDate(time, timeZone);

    memset(outRecord, 0, sizeof(*outRecord));
    outRecord->era = 0;
    outRecord->year = (SInt16)gdate.year;
    outRecord->month = gdate.month;
    outRecord->day = gdate.day;
    outRecord->hour = gdate.hour;
    outRecord->minute = gdate.minute;
    outRecord->second = (SInt16)gdate.second;
}

// Writes the time, in the default time zone and without its fraction of a second, into both
// fields; each shows its own part. A failure on the time field leaves the date field changed.
OSStatus SetDateTimeFor(MyModalDialog *dialog, const ControlID *dateFieldID, const ControlID *timeFieldID,
                        CFAbsoluteTime time)
{
    OSStatus result = noErr;
    CFTimeZoneRef timeZone = NULL;
    LongDateRec record;

    if (dialog == NULL || dateFieldID == NULL || timeFieldID == NULL)
        return paramErr;
    timeZone = (CFTimeZoneRef)MyCFAutorelease(CFTimeZoneCopyDefault());
    if (timeZone == NULL)
        return kMyNilErr;
    makeLongDate(time, timeZone, &record);

    result = SetLongDate(dialog, dateFieldID, &record);
    if (result != noErr)
        return result;
    return SetLongDate(dialog, timeFieldID, &record);
}

// <-> ioTime: in, the time the pair was last set to or read as; out, the date field's calendar
// date at the time field's time of day, in the default time zone; untouched on failure. While the
// pair still shows the wall time of the time it had, that time comes back, in whole seconds: in
// the hour a clock repeats, one wall time names two instants, and only an edit may change which.
OSStatus GetDateTimeFor(MyModalDialog *dialog, const ControlID *dateFieldID, const ControlID *timeFieldID,
                        CFAbsoluteTime *ioTime)
{
    OSStatus result = noErr;
    CFTimeZoneRef timeZone = NULL;
    CFGregorianDate gdate;
    LongDateRec dateRecord;
    LongDateRec timeRecord;
    LongDateRec shown;

    if (dialog == NULL || dateFieldID == NULL || timeFieldID == NULL || ioTime == NULL)
        return paramErr;
    memset(&dateRecord, 0, sizeof(dateRecord));
    memset(&timeRecord, 0, sizeof(timeRecord));
    result = GetLongDate(dialog, dateFieldID, &dateRecord);
    if (result != noErr)
        return result;
    result = GetLongDate(dialog, timeFieldID, &timeRecord);
    if (result != noErr)
        return result;

    gdate.year = (SInt32)dateRecord.year;
    gdate.month = (SInt8)(dateRecord.month & 0xFF);
    gdate.day = (SInt8)(dateRecord.day & 0xFF);
    gdate.hour = (SInt8)(timeRecord.hour & 0xFF);
    gdate.minute = (SInt8)(timeRecord.minute & 0xFF);
    gdate.second = (double)timeRecord.second;

    timeZone = (CFTimeZoneRef)MyCFAutorelease(CFTimeZoneCopyDefault());
    if (timeZone == NULL)
        return kMyNilErr;
    makeLongDate(*ioTime, timeZone, &shown);
    if (isfinite(*ioTime) && shown.year == dateRecord.year && shown.month == dateRecord.month &&
        shown.day == dateRecord.day && shown.hour == timeRecord.hour && shown.minute == timeRecord.minute &&
        shown.second == timeRecord.second)
        *ioTime = floor(*ioTime);
    else
        *ioTime = CFGregorianDateGetAbsoluteTime(gdate, timeZone);
    return noErr;
}
