// Command records for the host's contextual menu, appended to a list of our own or the host's.
#include "cm/MyCMCmdList.h"

#include "support/MySystem.h"

#include <stdlib.h>
#include <string.h>

// The last system version (10.1.x) whose menu titles are international text ('itxt').
enum { kLastIntlTextTitleVersion = 0x101F };

// The size of an IntlText header: a script code and a language code.
enum { kIntlTextHeaderSize = 4 };

// Makes a record list whose target is hostList (wrapped, never owned) or, with hostList NULL,
// a new empty list of its own. <-- outList: the new list, NULL on failure; the caller disposes
// of it with MyCMCmdListDispose.
OSStatus MyCMCmdListCreate(AEDescList *hostList, MyCMCmdList **outList)
{
    OSStatus result = noErr;
    MyCMCmdList *list = NULL;

    if (outList == NULL) {
        result = paramErr;
        goto BadParameter;
    }

    list = (MyCMCmdList *)calloc(1, sizeof(MyCMCmdList));
    if (list == NULL) {
        result = memFullErr;
        goto CallocFailed;
    }
    if (hostList != NULL) {
        list->targetList = hostList;
    } else {
        result = AECreateList(NULL, 0, false, &list->ownList);
        if (result != noErr)
            goto CreateListFailed;
        list->targetList = &list->ownList;
    }
CreateListFailed:
    if (result != noErr) {
        MyCMCmdListDispose(list);
        list = NULL;
    }
CallocFailed:
    *outList = list;
BadParameter:
    return result;
}

// Disposes of the record and its own list; a wrapped host list is left alone. NULL allowed (0).
OSStatus MyCMCmdListDispose(MyCMCmdList *list)
{
    OSStatus result = noErr;

    if (list == NULL)
        return noErr;
    // A wrapper's ownList is zero-filled: no descriptor to dispose of.
    if (list->ownList.descriptorType != 0 || list->ownList.dataHandle != NULL)
        result = AEDisposeDesc(&list->ownList);
    free(list);
    return result;
}

// Appends one record to list's target: 'pnam' title, then either 'cmcd' commandID or 'cmsb' a copy
// of submenu's list, then 'cmat' when attributes are non-zero. Nothing is appended on failure.
static OSStatus addRecord(MyCMCmdList *list, CFStringRef title, SInt32 commandID, const MyCMCmdList *submenu,
                          UInt32 attributes)
{
    OSStatus result;
    AEDesc record = {typeNull, NULL};
    AEDesc nameDesc = {typeNull, NULL};

    result = AECreateList(NULL, 0, true, &record);
    if (result != noErr)
        goto CreateRecordFailed;
    result = CreateNameDesc(title, &nameDesc);
    if (result != noErr)
        goto CreateNameFailed;
    result = AEPutParamDesc(&record, keyAEName, &nameDesc);
    if (result != noErr)
        goto PutNameFailed;
    if (submenu != NULL)
        result = AEPutParamDesc(&record, keyContextualMenuSubmenu, submenu->targetList);
    else
        result = AEPutParamPtr(&record, keyContextualMenuCommandID, typeSInt32, &commandID, sizeof(commandID));
    if (result != noErr)
        goto PutCommandFailed;
    if (attributes != 0) {
        SInt32 value = (SInt32)attributes;
        result = AEPutParamPtr(&record, keyContextualMenuAttributes, typeSInt32, &value, sizeof(value));
        if (result != noErr)
            goto PutAttributesFailed;
    }
    result = AEPutDesc(list->targetList, 0, &record);

PutAttributesFailed:
PutCommandFailed:
PutNameFailed:
    AEDisposeDesc(&nameDesc);
CreateNameFailed:
    AEDisposeDesc(&record);
CreateRecordFailed:
    return result;
}

// Appends a command item (title, commandID, attributes when non-zero) to list's target.
OSStatus MyCMCmdListAddItem(MyCMCmdList *list, CFStringRef title, SInt32 commandID, UInt32 attributes)
{
    if (list == NULL || title == NULL || list->targetList == NULL)
        return paramErr;
    return addRecord(list, title, commandID, NULL, attributes);
}

// Appends a submenu item holding a copy of submenu's list as it is now.
OSStatus MyCMCmdListAddSubmenuItem(MyCMCmdList *list, CFStringRef title, MyCMCmdList *submenu, UInt32 attributes)
{
    if (list == NULL || title == NULL || submenu == NULL || list->targetList == NULL ||
        submenu->targetList == NULL)
        return paramErr;
    return addRecord(list, title, 0, submenu, attributes);
}

// Makes the title descriptor (NULL title: ""): 'utxt' on systems after 10.1.x, else 'itxt' in the
// system encoding with '?' for what it lacks. <-- outDesc: the caller disposes of it.
OSStatus CreateNameDesc(CFStringRef title, AEDesc *outDesc)
{
    OSStatus result = noErr;
    CFIndex length;

    if (outDesc == NULL)
        return paramErr;
    if (title == NULL)
        title = CFSTR("");
    length = CFStringGetLength(title);

    if (GetOSVersion() > kLastIntlTextTitleVersion) {
        // One unit more than needed, so that an empty title still has a buffer.
        UniChar *units = (UniChar *)calloc((size_t)length + 1, sizeof(UniChar));
        if (units == NULL)
            return memFullErr;
        CFStringGetCharacters(title, CFRangeMake(0, length), units);
        result = AECreateDesc(typeUnicodeText, units, (Size)(length * (CFIndex)sizeof(UniChar)), outDesc);
        free(units);
    } else {
        CFStringEncoding encoding = CFStringGetSystemEncoding();
        CFIndex textSize = 0;
        UInt8 *block;
        ScriptCode script = smSystemScript;
        LangCode language = kTextLanguageDontCare;

        if (length > 0)
            CFStringGetBytes(title, CFRangeMake(0, length), encoding, '?', false, NULL, 0, &textSize);
        block = (UInt8 *)calloc((size_t)(kIntlTextHeaderSize + textSize), 1);
        if (block == NULL)
            return memFullErr;
        // Without an answer the header says "the system script, any language": the text is in
        // the system encoding either way.
        if (RevertTextEncodingToScriptInfo(encoding, &script, &language, NULL) != noErr) {
            script = smSystemScript;
            language = kTextLanguageDontCare;
        }
        memcpy(block, &script, sizeof(script));
        memcpy(block + sizeof(script), &language, sizeof(language));
        if (length > 0)
            CFStringGetBytes(title, CFRangeMake(0, length), encoding, '?', false, block + kIntlTextHeaderSize,
                             textSize, NULL);
        result = AECreateDesc(typeIntlText, block, (Size)(kIntlTextHeaderSize + textSize), outDesc);
        free(block);
    }
    return result;
}
