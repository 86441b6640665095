// Lists, records and the keyed parameters of records and events.
#include "AE/AEPrivate.h"

#include <algorithm>

namespace hx::ae {
namespace {

// The container behind desc; errAEWrongDataType when it is not one of the wanted kinds.
OSErr container(const AEDesc *desc, bool wantList, bool wantKeyed, Storage **out)
{
    if (desc == nullptr)
        return paramErr;
    OSErr err = lookup(*desc, out);
    if (err != noErr)
        return err;
    if (*out == nullptr)
        return errAEWrongDataType;
    Kind kind = (*out)->node.kind;
    bool isList = kind == Kind::List;
    bool isKeyed = kind == Kind::Record || kind == Kind::Event;
    if (!((wantList && isList) || (wantKeyed && isKeyed)))
        return errAEWrongDataType;
    return noErr;
}

// The position of the first item under key, or items.size() when there is none.
size_t findKey(const Entries &items, AEKeyword key)
{
    auto it = std::find_if(items.begin(), items.end(), [key](const Entry &e) { return e.keyword == key; });
    return static_cast<size_t>(it - items.begin());
}

// Puts item at index of a list: 0 or count+1 appends, 1..count replaces.
OSErr putAt(AEDescList *list, long index, Node &&item)
{
    Storage *storage;
    OSErr err = container(list, true, false, &storage);
    if (err != noErr)
        return err;
    long count = static_cast<long>(storage->node.items.size());
    if (index < 0 || index > count + 1)
        return errAEIllegalIndex;
    auto &items = storage->node.items;
    if (index == 0 || index == count + 1)
        items.push_back(Entry{typeWildCard, std::move(item)});
    else
        items.at(static_cast<size_t>(index - 1)).node = std::move(item);
    return noErr;
}

// Puts item under key, in place when the key is there, else at the end.
OSErr putKey(AERecord *record, AEKeyword key, Node &&item)
{
    Storage *storage;
    OSErr err = container(record, false, true, &storage);
    if (err != noErr)
        return err;
    size_t at = findKey(storage->node.items, key);
    auto &items = storage->node.items;
    if (at < items.size())
        items.at(at).node = std::move(item);
    else
        items.push_back(Entry{key, std::move(item)});
    return noErr;
}

// Item index of a list, record or event, where it is.
OSErr nthEntry(const AEDescList *list, long index, const Entry **out)
{
    Storage *storage;
    OSErr err = container(list, true, true, &storage);
    if (err != noErr)
        return err;
    const auto &items = storage->node.items;
    if (index < 1 || index > static_cast<long>(items.size()))
        return errAEIllegalIndex;
    *out = &items[static_cast<size_t>(index - 1)];
    return noErr;
}

// The item under key of a record or event, where it is.
OSErr keyEntry(const AERecord *record, AEKeyword key, const Node **out)
{
    Storage *storage;
    OSErr err = container(record, false, true, &storage);
    if (err != noErr)
        return err;
    const Entries &items = storage->node.items;
    size_t at = findKey(items, key);
    if (at == items.size())
        return errAEDescNotFound;
    *out = &items[at].node;
    return noErr;
}

}  // namespace
}  // namespace hx::ae

using namespace hx::ae;

// A new empty list, or an empty record when isRecord. Factored headers are not supported: any
// factoring gives unimpErr. <-- resultList: the caller disposes of it; a null descriptor on failure.
extern "C" OSErr AECreateList(const void *factoringPtr, Size factoredSize, Boolean isRecord, AEDescList *resultList)
{
    if (resultList == nullptr)
        return paramErr;
    if (factoringPtr != nullptr || factoredSize != 0) {
        *resultList = nullDesc();
        return unimpErr;
    }
    return guarded([&] {
        Node node;
        node.type = isRecord ? typeAERecord : typeAEList;
        node.kind = isRecord ? Kind::Record : Kind::List;
        *resultList = makeDesc(std::move(node));
        return noErr;
    });
}

// The number of items of a list or record, or of an event's parameters.
extern "C" OSErr AECountItems(const AEDescList *theAEDescList, long *theCount)
{
    if (theCount == nullptr)
        return paramErr;
    Storage *storage;
    OSErr err = container(theAEDescList, true, true, &storage);
    if (err == noErr)
        *theCount = static_cast<long>(storage->node.items.size());
    return err;
}

// Puts a copy of theAEDesc into a list: index 0 or count+1 appends, 1..count replaces that item;
// other indexes give errAEIllegalIndex. Records and events are filled by key instead
// (errAEWrongDataType here).
extern "C" OSErr AEPutDesc(AEDescList *theAEDescList, long index, const AEDesc *theAEDesc)
{
    if (theAEDesc == nullptr)
        return paramErr;
    return guarded([&] {
        Node item;  // taken first, so that a list may be put into itself
        OSErr err = copyNode(*theAEDesc, item);
        return err != noErr ? err : putAt(theAEDescList, index, std::move(item));
    });
}

// AEPutDesc for dataSize bytes of type typeCode.
extern "C" OSErr AEPutPtr(AEDescList *theAEDescList, long index, DescType typeCode, const void *dataPtr,
                          Size dataSize)
{
    return guarded([&] {
        Node item;
        OSErr err = nodeFromBytes(typeCode, dataPtr, dataSize, item);
        return err != noErr ? err : putAt(theAEDescList, index, std::move(item));
    });
}

// Item index (1..count) of a list, record or event as desiredType (typeWildCard: as it is).
// <** theAEKeyword: the item's keyword, typeWildCard in a list. <-- result: the caller disposes of
// it; a null descriptor on failure.
extern "C" OSErr AEGetNthDesc(const AEDescList *theAEDescList, long index, DescType desiredType,
                              AEKeyword *theAEKeyword, AEDesc *result)
{
    if (result == nullptr)
        return paramErr;
    return guarded([&] {
        const Entry *entry;
        Node node;
        OSErr err = nthEntry(theAEDescList, index, &entry);
        if (err == noErr)
            err = coerce(entry->node, desiredType, node);
        if (err == noErr && theAEKeyword != nullptr)
            *theAEKeyword = entry->keyword;
        *result = err == noErr ? makeDesc(std::move(node)) : nullDesc();
        return err;
    });
}

// Item index's data, up to maximumSize bytes. <** typeCode, actualSize: its type and full size.
extern "C" OSErr AEGetNthPtr(const AEDescList *theAEDescList, long index, DescType desiredType,
                             AEKeyword *theAEKeyword, DescType *typeCode, void *dataPtr, Size maximumSize,
                             Size *actualSize)
{
    return guarded([&] {
        const Entry *entry;
        const Node *view;
        Node converted;
        OSErr err = nthEntry(theAEDescList, index, &entry);
        if (err == noErr)
            err = coerceForReading(entry->node, desiredType, converted, &view);
        if (err == noErr)
            err = copyOut(*view, typeCode, dataPtr, maximumSize, actualSize);
        if (err == noErr && theAEKeyword != nullptr)
            *theAEKeyword = entry->keyword;
        return err;
    });
}

// Puts a copy of theAEDesc into a record or event under the keyword; an existing keyword is
// replaced in place, a new one goes to the end.
extern "C" OSErr AEPutKeyDesc(AERecord *theAERecord, AEKeyword theAEKeyword, const AEDesc *theAEDesc)
{
    if (theAEDesc == nullptr)
        return paramErr;
    return guarded([&] {
        Node item;
        OSErr err = copyNode(*theAEDesc, item);
        return err != noErr ? err : putKey(theAERecord, theAEKeyword, std::move(item));
    });
}

// AEPutKeyDesc for dataSize bytes of type typeCode.
extern "C" OSErr AEPutKeyPtr(AERecord *theAERecord, AEKeyword theAEKeyword, DescType typeCode, const void *dataPtr,
                             Size dataSize)
{
    return guarded([&] {
        Node item;
        OSErr err = nodeFromBytes(typeCode, dataPtr, dataSize, item);
        return err != noErr ? err : putKey(theAERecord, theAEKeyword, std::move(item));
    });
}

// The item under the keyword as desiredType; errAEDescNotFound when there is none.
// <-- result: the caller disposes of it; a null descriptor on failure.
extern "C" OSErr AEGetKeyDesc(const AERecord *theAERecord, AEKeyword theAEKeyword, DescType desiredType,
                              AEDesc *result)
{
    if (result == nullptr)
        return paramErr;
    return guarded([&] {
        const Node *item;
        Node node;
        OSErr err = keyEntry(theAERecord, theAEKeyword, &item);
        if (err == noErr)
            err = coerce(*item, desiredType, node);
        *result = err == noErr ? makeDesc(std::move(node)) : nullDesc();
        return err;
    });
}

// The data under the keyword, up to maximumSize bytes. <** typeCode, actualSize: type and full size.
extern "C" OSErr AEGetKeyPtr(const AERecord *theAERecord, AEKeyword theAEKeyword, DescType desiredType,
                             DescType *typeCode, void *dataPtr, Size maximumSize, Size *actualSize)
{
    return guarded([&] {
        const Node *item;
        const Node *view;
        Node converted;
        OSErr err = keyEntry(theAERecord, theAEKeyword, &item);
        if (err == noErr)
            err = coerceForReading(*item, desiredType, converted, &view);
        return err != noErr ? err : copyOut(*view, typeCode, dataPtr, maximumSize, actualSize);
    });
}

// An event's parameters are its keyed items: AEPutKeyDesc under the event's name.
extern "C" OSErr AEPutParamDesc(AppleEvent *theAppleEvent, AEKeyword theAEKeyword, const AEDesc *theAEDesc)
{
    return AEPutKeyDesc(theAppleEvent, theAEKeyword, theAEDesc);
}

// AEPutKeyPtr under the event's name.
extern "C" OSErr AEPutParamPtr(AppleEvent *theAppleEvent, AEKeyword theAEKeyword, DescType typeCode,
                               const void *dataPtr, Size dataSize)
{
    return AEPutKeyPtr(theAppleEvent, theAEKeyword, typeCode, dataPtr, dataSize);
}

// AEGetKeyDesc under the event's name.
extern "C" OSErr AEGetParamDesc(const AppleEvent *theAppleEvent, AEKeyword theAEKeyword, DescType desiredType,
                                AEDesc *result)
{
    return AEGetKeyDesc(theAppleEvent, theAEKeyword, desiredType, result);
}

// AEGetKeyPtr under the event's name.
extern "C" OSErr AEGetParamPtr(const AppleEvent *theAppleEvent, AEKeyword theAEKeyword, DescType desiredType,
                               DescType *typeCode, void *dataPtr, Size maximumSize, Size *actualSize)
{
    return AEGetKeyPtr(theAppleEvent, theAEKeyword, desiredType, typeCode, dataPtr, maximumSize, actualSize);
}
