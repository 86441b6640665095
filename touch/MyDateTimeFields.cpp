// Moves times into and out of a date field and a time field through their LongDateRec data.
#include "touch/MyDateTimeFields.h"

#include "support/MyCFAutoreleasePool.h"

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

// Writes the time, in the default time zone and without its fraction of a second, into both
// fields; each shows its own part. A failure on the time field leaves the date field changed.
OSStatus SetDateTimeFor(MyModalDialog *dialog, const ControlID *dateFieldID, const ControlID *timeFieldID,
                        CFAbsoluteTime time)
{
    OSStatus result = noErr;
    CFTimeZoneRef timeZone = NULL;
    CFGregorianDate gdate;
    LongDateRec record;

    if (dialog == NULL || dateFieldID == NULL || timeFieldID == NULL)
        return paramErr;
    timeZone = (CFTimeZoneRef)MyCFAutorelease(CFTimeZoneCopyDefault());
    if (timeZone == NULL)
        return kMyNilErr;
    gdate = CFAbsoluteTimeGetGregorianDate(time, timeZone);

    memset(&record, 0, sizeof(record));
    record.era = 0;
    record.year = (SInt16)gdate.year;
    record.month = gdate.month;
    record.day = gdate.day;
    record.hour = gdate.hour;
    record.minute = gdate.minute;
    record.second = (SInt16)gdate.second;

    result = SetLongDate(dialog, dateFieldID, &record);
    if (result != noErr)
        return result;
    return SetLongDate(dialog, timeFieldID, &record);
}

// <-- outTime: the date field's calendar date at the time field's time of day, in the default
// time zone; untouched on failure.
OSStatus GetDateTimeFor(MyModalDialog *dialog, const ControlID *dateFieldID, const ControlID *timeFieldID,
                        CFAbsoluteTime *outTime)
{
    OSStatus result = noErr;
    CFTimeZoneRef timeZone = NULL;
    CFGregorianDate gdate;
    LongDateRec dateRecord;
    LongDateRec timeRecord;

    if (dialog == NULL || dateFieldID == NULL || timeFieldID == NULL || outTime == NULL)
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
    *outTime = CFGregorianDateGetAbsoluteTime(gdate, timeZone);
    return noErr;
}
