// The contextual menu: a "Touch" submenu with "Touch..." and, for one item, "Set to <dates>".
#include "touch/MyMenu.h"

#include "cm/MyCMCmdList.h"
#include "cm/MyCMContext.h"
#include "fs/MyFSDirIter.h"
#include "shell/MyVekHooks.h"
#include "support/MyCFAutoreleasePool.h"
#include "support/MySystem.h"
#include "touch/MyTimeStamp.h"

// The localized text for key in the bundle's default table, the key itself when missing; pooled.
static CFStringRef copyPooledLocalized(CFBundleRef bundle, CFStringRef key)
{
    return (CFStringRef)MyCFAutorelease(CFBundleCopyLocalizedString(bundle, key, key, NULL));
}

// The "Set to <creation> -- <modification>" title for ref's dates, pooled; NULL when it cannot be
// made. *outStatus receives the status of reading the dates.
static CFStringRef copyPooledSetToTitle(CFBundleRef bundle, const FSRef *ref, OSStatus *outStatus)
{
    CFAbsoluteTime creation = 0;
    CFAbsoluteTime modification = 0;
    CFStringRef creationText;
    CFStringRef modificationText;
    CFStringRef format;

    *outStatus = GetTimeStampForRef(ref, &creation, &modification);
    if (*outStatus != noErr)
        return NULL;
    // A date that cannot be formatted shows as an empty text rather than losing the command.
    creationText = (CFStringRef)MyCFAutorelease(CreateDateTimeString(creation));
    if (creationText == NULL)
        creationText = CFSTR("");
    modificationText = (CFStringRef)MyCFAutorelease(CreateDateTimeString(modification));
    if (modificationText == NULL)
        modificationText = CFSTR("");
    format = copyPooledLocalized(bundle, CFSTR("Set to %@ -- %@"));
    if (format == NULL)
        format = CFSTR("Set to %@ -- %@");
    return (CFStringRef)MyCFAutorelease(
        CFStringCreateWithFormat(kCFAllocatorDefault, NULL, format, creationText, modificationText));
}

// Adds the "Touch" submenu to outCommandPairs when an item of inContext resolves; adds nothing
// otherwise or on failure. 0 when there is nothing to show, else the first failure's status.
OSStatus MyVekExamineContextSelf(const AEDesc *inContext, AEDescList *outCommandPairs, void *yourData)
{
    OSStatus result = noErr;
    MyCMContext *ctx = NULL;
    MyCMCmdList *submenu = NULL;
    MyCMCmdList *hostList = NULL;
    CFBundleRef bundle;
    FSRef oneRef;
    CFStringRef title;

    (void)yourData;

    result = MyCMContextCreateWithContext(inContext, false, &ctx);
    if (result != noErr)
        goto CreateContextFailed;
    if (MyCMContextIsNull(ctx) || outCommandPairs == NULL || !MyCMContextContainsAlias(ctx))
        goto NoMenu;
    bundle = GetMyBundle(kMyBundleIdentifier);
    if (bundle == NULL)
        goto NoMenu;

    result = MyCMCmdListCreate(NULL, &submenu);
    if (result != noErr)
        goto Failed;
    title = copyPooledLocalized(bundle, CFSTR("Touch..."));
    result = MyCMCmdListAddItem(submenu, title, kCmdTouch, 0);
    if (result != noErr)
        goto Failed;

    if (MyCMContextExtractOneFileRef(ctx, &oneRef)) {
        const FSRef *first = MyFSDirIterNext(MyCMContextGetIterater(ctx));
        if (first == NULL) {
            result = kMyNilErr;
            goto Failed;
        }
        title = copyPooledSetToTitle(bundle, first, &result);
        if (result != noErr)
            goto Failed;
        result = MyCMCmdListAddItem(submenu, title, kCmdSetToItemDates, 0);
        if (result != noErr)
            goto Failed;
    }

    result = MyCMCmdListCreate(outCommandPairs, &hostList);
    if (result != noErr)
        goto Failed;
    title = copyPooledLocalized(bundle, CFSTR("Touch"));
    if (title == NULL)
        goto NoMenu;
    result = MyCMCmdListAddSubmenuItem(hostList, title, submenu, 0);
    goto Done;

NoMenu:
    result = noErr;
Failed:
Done:
    MyCMCmdListDispose(submenu);
    MyCMCmdListDispose(hostList);
    MyCMContextDispose(ctx);
CreateContextFailed:
    return result;
}

// The time in the current locale's short date and short time styles, in the default time zone;
// a new string the caller releases, or NULL.
CFStringRef CreateDateTimeString(CFAbsoluteTime at)
{
    CFLocaleRef locale;
    CFDateFormatterRef formatter;

    locale = (CFLocaleRef)MyCFAutorelease(CFLocaleCopyCurrent());
    if (locale == NULL)
        return NULL;
    formatter = (CFDateFormatterRef)MyCFAutorelease(
        CFDateFormatterCreate(kCFAllocatorDefault, locale, kCFDateFormatterShortStyle, kCFDateFormatterShortStyle));
    if (formatter == NULL)
        return NULL;
    return CFDateFormatterCreateStringWithAbsoluteTime(kCFAllocatorDefault, formatter, at);
}
