// Console lines on standard output, each starting with the product name, and the text services
// they share with the rest of the plug-in.
#include "support/MyLog.h"

#include <stdio.h>
#include <stdlib.h>

#include "support/MyCFAutoreleasePool.h"

static const char kProductName[] = "Horlix";

// The log name of a phase; "Undefined" for 0 and for anything above 6 (compared unsigned).
static const char *phaseLogName(MyVekPhase phase)
{
    static const char *const names[] = {"Undefined",       "Allocate",        "Query",  "ExamineContext",
                                        "HandleSelection", "PostMenuCleanup", "Dealloc"};
    return phase < sizeof names / sizeof names[0] ? names[phase] : names[kPhaseUndefined];
}

// --> message, NUL-terminated. Writes "Horlix: <message>" and a line feed.
void MyLogMessage(const char *message)
{
    printf("%s: %s\n", kProductName, message);
}

// --> status, phase. Writes one line about a failed host call; nothing for noErr and kMyNoBeepErr.
void MyLogError(OSStatus status, MyVekPhase phase)
{
    if (status == noErr || status == kMyNoBeepErr)
        return;

    const char *name = phaseLogName(phase);
    if (status < 0) {
        printf("%s: execution fail: error=%ld, phase is '%s'\n", kProductName, (long)status, name);
    } else {
        UInt32 value = (UInt32)status;
        char text[5];
        text[0] = (char)(value >> 24);
        text[1] = (char)(value >> 16);
        text[2] = (char)(value >> 8);
        text[3] = (char)value;
        text[4] = 0;
        printf("%s: execution fail: error='%s', phase is '%s'\n", kProductName, text, name);
    }
}

// --> label, may be NULL (taken as ""); --> item, may be NULL. Writes "Horlix: <label>: <path>";
// nothing when the item, its path or a text conversion is missing.
void MyLogPathForFSRef(CFStringRef label, const FSRef *item)
{
    if (item == NULL)
        return;
    if (label == NULL)
        label = CFSTR("");

    CFStringRef path = (CFStringRef)MyCFAutorelease(CopyPathForRef(item));
    if (path == NULL)
        return;

    char *labelBytes = CreateUTF8CString(label);
    if (labelBytes == NULL)
        return;

    char *pathBytes = CreateUTF8CString(path);
    if (pathBytes != NULL)
        printf("%s: %s: %s\n", kProductName, labelBytes, pathBytes);

    free(labelBytes);
    free(pathBytes);
}

// --> item, may be NULL. <-- the item's POSIX path, which the caller releases, or NULL.
CFStringRef CopyPathForRef(const FSRef *item)
{
    CFStringRef path = NULL;

    if (item != NULL) {
        CFURLRef url = CFURLCreateFromFSRef(kCFAllocatorDefault, item);
        if (url != NULL) {
            path = CFURLCopyFileSystemPath(url, kCFURLPOSIXPathStyle);
            CFRelease(url);
        }
    }
    return path;
}

// --> string, may be NULL. <-- its UTF-8 bytes with a terminating zero, from malloc, which the
// caller frees; NULL for NULL or when memory is exhausted.
char *CreateUTF8CString(CFStringRef string)
{
    if (string == NULL)
        return NULL;

    CFIndex length = CFStringGetLength(string);
    CFIndex byteCount = 0;
    CFStringGetBytes(string, CFRangeMake(0, length), kCFStringEncodingUTF8, '?', false, NULL, 0, &byteCount);

    char *bytes = (char *)malloc((size_t)byteCount + 1);
    if (bytes == NULL)
        return NULL;

    if (byteCount > 0) {
        CFIndex used = 0;
        CFStringGetBytes(string, CFRangeMake(0, length), kCFStringEncodingUTF8, '?', false, (UInt8 *)bytes,
                         byteCount, &used);
        byteCount = used;
    }
    bytes[byteCount] = 0;
    return bytes;
}
