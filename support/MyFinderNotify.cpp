// Tells the Finder to refresh an item: one 'fndr'/'fupd' event whose direct object is a list
// holding one alias of the item, sent without waiting for a reply.
#include "support/MyFinderNotify.h"

#include "support/MySystem.h"

// --> item. Sends the Finder the update event for it. Returns the status of the chain.
OSStatus SendAESyncToFinder(const FSRef *item)
{
    return SendAEToFinderForRef(kAEFinderSuite, kAESync, item, kAENoReply);
}

// --> eventClass, eventID, item, sendMode. Sends the event with a one-element alias list of the
// item as its direct object; everything made here is disposed of before returning.
OSStatus SendAEToFinderForRef(AEEventClass eventClass, AEEventID eventID, const FSRef *item, AESendMode sendMode)
{
    if (item == NULL)
        return paramErr;

    AliasHandle alias = NULL;
    OSStatus result = FSNewAlias(NULL, item, &alias);
    if (result != noErr) {
        if (alias != NULL)
            DisposeHandle((Handle)alias);
        return result;
    }
    if (alias == NULL)
        return paramErr;

    AEDesc aliasDesc = {typeNull, NULL};
    AEDescList list = {typeNull, NULL};

    result = MakeAliasDesc(alias, &aliasDesc);
    if (result == noErr)
        result = AECreateList(NULL, 0, false, &list);
    if (result == noErr)
        result = AEPutDesc(&list, 0, &aliasDesc);
    if (result == noErr)
        result = SendAEToFinderForAEList(eventClass, eventID, &list, sendMode);

    AEDisposeDesc(&list);
    AEDisposeDesc(&aliasDesc);
    DisposeHandle((Handle)alias);
    return result;
}

// --> alias; <-- outDesc, a typeAlias descriptor holding the whole alias record, which the caller
// disposes of. Returns the status of AECreateDesc, paramErr for a NULL argument.
OSStatus MakeAliasDesc(AliasHandle alias, AEDesc *outDesc)
{
    if (alias == NULL || outDesc == NULL)
        return paramErr;

    outDesc->descriptorType = typeNull;
    outDesc->dataHandle = NULL;
    return AECreateDesc(typeAlias, *alias, GetHandleSize((Handle)alias), outDesc);
}

// --> eventClass, eventID, list (copied, not taken over), sendMode. Sends an event to the Finder
// with the list as its direct object.
OSStatus SendAEToFinderForAEList(AEEventClass eventClass, AEEventID eventID, const AEDescList *list,
                                 AESendMode sendMode)
{
    if (list == NULL)
        return paramErr;

    AppleEvent event = {typeNull, NULL};
    OSStatus result = MakeAppleEvent(eventClass, eventID, &event);
    if (result == noErr)
        result = AEPutParamDesc(&event, keyDirectObject, list);
    if (result == noErr)
        result = SendAppleEvent(&event, sendMode);

    AEDisposeDesc(&event);
    return result;
}

// --> eventClass, eventID; <-- outEvent, an event addressed to the Finder's process, which the
// caller disposes of. procNotFound when no Finder runs.
OSStatus MakeAppleEvent(AEEventClass eventClass, AEEventID eventID, AppleEvent *outEvent)
{
    if (outEvent == NULL)
        return paramErr;

    outEvent->descriptorType = typeNull;
    outEvent->dataHandle = NULL;

    AEAddressDesc target = {typeNull, NULL};
    ProcessSerialNumber psn;
    OSStatus result = GetFinderProcessSerialNumber(&psn);
    if (result == noErr)
        result = AECreateDesc(typeProcessSerialNumber, &psn, sizeof psn, &target);
    if (result == noErr)
        result = AECreateAppleEvent(eventClass, eventID, &target, kAutoGenerateReturnID, kAnyTransactionID, outEvent);

    AEDisposeDesc(&target);
    return result;
}

// --> event (not taken over), sendMode. Sends it without asking for a reply. Returns AESend's status.
OSStatus SendAppleEvent(const AppleEvent *event, AESendMode sendMode)
{
    if (event == NULL)
        return paramErr;

    AppleEvent reply = {typeNull, NULL};
    OSStatus result = AESend(event, &reply, sendMode | kAENoReply, kAENormalPriority, kAEDefaultTimeout, NULL, NULL);
    AEDisposeDesc(&reply);
    return result;
}
