// One item's creation and modification dates: read in whole seconds, and rewritten under the rule
// that the creation date never follows the content-modification date.
#include "touch/MyTimeStamp.h"

#include "support/MyFinderNotify.h"

enum {
    kMyReadDates = kFSCatInfoCreateDate | kFSCatInfoContentMod,
    kMyWriteDates = kFSCatInfoCreateDate | kFSCatInfoContentMod | kFSCatInfoAttrMod | kFSCatInfoAccessDate
};

// 2^48: the first count of seconds since 1904 that a UTCDateTime cannot hold.
static const double kMyDiskSecondsLimit = 281474976710656.0;

// A disk date as absolute time, in whole seconds (the fraction is ignored).
static CFAbsoluteTime timeFromDisk(const UTCDateTime *date)
{
    double seconds = (double)date->highSeconds * 4294967296.0 + (double)date->lowSeconds;
    return seconds - kCFAbsoluteTimeIntervalSince1904;
}

// True when the time can be stored: not NaN, not before 1904, less than 2^48 seconds after it.
static Boolean isStorable(CFAbsoluteTime at)
{
    double seconds = at + kCFAbsoluteTimeIntervalSince1904;
    return seconds >= 0.0 && seconds < kMyDiskSecondsLimit;  // false for NaN
}

// A storable time as a disk date, truncated to the whole second, fraction 0.
static void timeToDisk(CFAbsoluteTime at, UTCDateTime *date)
{
    UInt64 seconds = (UInt64)(at + kCFAbsoluteTimeIntervalSince1904);
    date->lowSeconds = (UInt32)(seconds & 0xFFFFFFFFu);
    date->highSeconds = (UInt16)((seconds >> 32) & 0xFFFFu);
    date->fraction = 0;
}

// --> ref; <-- outCreation (NULL: nothing is read); <** outModification. Reads the creation and
// content-modification dates in whole seconds. Returns the File Manager's status; outputs are
// untouched on failure.
OSStatus GetTimeStampForRef(const FSRef *ref, CFAbsoluteTime *outCreation, CFAbsoluteTime *outModification)
{
    if (ref == NULL)
        return paramErr;
    if (outCreation == NULL)
        return noErr;

    FSCatalogInfo info;
    OSStatus result = FSGetCatalogInfo(ref, kMyReadDates, &info, NULL, NULL, NULL);
    if (result == noErr) {
        *outCreation = timeFromDisk(&info.createDate);
        if (outModification != NULL)
            *outModification = timeFromDisk(&info.contentModDate);
    }
    return result;
}

// --> ref; --> creation, modification: the wanted dates, NULL to leave one alone. Writes the four
// dates in whole seconds when one of the wanted dates differs from the stored one, keeping the
// creation date from following the modification date, then tells the Finder. Returns noErr when
// nothing needed changing, the File Manager's status, or paramErr for a missing ref or a date that
// cannot be stored (NaN, before 1904, 2^48 seconds or more after it), in which case nothing is written.
OSStatus SetTimeStampForRef(const FSRef *ref, const CFAbsoluteTime *creation, const CFAbsoluteTime *modification)
{
    if (ref == NULL)
        return paramErr;
    if (creation == NULL && modification == NULL)
        return noErr;

    FSCatalogInfo info;
    OSStatus result = FSGetCatalogInfo(ref, kMyWriteDates, &info, NULL, NULL, NULL);
    if (result != noErr)
        return result;

    CFAbsoluteTime cr = timeFromDisk(&info.createDate);
    CFAbsoluteTime md = timeFromDisk(&info.contentModDate);
    CFAbsoluteTime am = timeFromDisk(&info.attributeModDate);
    CFAbsoluteTime ac = timeFromDisk(&info.accessDate);
    Boolean changed = false;

    if (creation != NULL && !(*creation == cr)) {
        cr = *creation;
        changed = true;
    }
    if (modification != NULL && !(*modification == md)) {
        md = am = ac = *modification;
        changed = true;
    }
    if (!changed)
        return noErr;

    if (cr > md) {
        if (creation != NULL)
            md = am = ac = cr;
        else
            cr = md;
    }

    if (!isStorable(cr) || !isStorable(md) || !isStorable(am) || !isStorable(ac))
        return paramErr;

    timeToDisk(cr, &info.createDate);
    timeToDisk(md, &info.contentModDate);
    timeToDisk(am, &info.attributeModDate);
    timeToDisk(ac, &info.accessDate);

    result = FSSetCatalogInfo(ref, kMyWriteDates, &info);
    if (result == noErr)
        (void)SendAESyncToFinder(ref);
    return result;
}
