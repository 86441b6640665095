// Tells the Finder to refresh an item: one 'fndr'/'fupd' event with an alias list.
#pragma once

#include "support/MyCommon.h"

OSStatus SendAESyncToFinder(const FSRef *item);
OSStatus SendAEToFinderForRef(AEEventClass eventClass, AEEventID eventID, const FSRef *item, AESendMode sendMode);
OSStatus SendAEToFinderForAEList(AEEventClass eventClass, AEEventID eventID, const AEDescList *list,
                                 AESendMode sendMode);
OSStatus MakeAliasDesc(AliasHandle alias, AEDesc *outDesc);
OSStatus MakeAppleEvent(AEEventClass eventClass, AEEventID eventID, AppleEvent *outEvent);
OSStatus SendAppleEvent(const AppleEvent *event, AESendMode sendMode);
