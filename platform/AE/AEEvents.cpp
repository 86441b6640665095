// Apple events: their attributes, and delivery to a registered process.
#include "AE/AEPrivate.h"
#include "CarbonCore/ProcessesPrivate.h"
#include "HorlixPlatform/Platform.h"

#include <algorithm>
#include <cstring>

namespace hx::ae {
namespace {

AEReturnID lastReturnID = 0;
hx::test::SendParameters lastSend;  // for tests: what the last AESend was asked

// A fresh return ID, 1..32767, counting up and starting over.
AEReturnID newReturnID()
{
    lastReturnID = static_cast<AEReturnID>(lastReturnID % 32767 + 1);
    return lastReturnID;
}

// An attribute holding value's bytes as type.
template <class T>
Entry attribute(AEKeyword key, DescType type, T value)
{
    Entry entry{key, Node{}};
    entry.node.type = type;
    entry.node.bytes.assign(&value, sizeof value);
    return entry;
}

// An event with no parameters, its attributes in the order class, ID, address, return ID,
// transaction ID.
Node makeEvent(AEEventClass eventClass, AEEventID eventID, Node &&address, AEReturnID returnID,
               AETransactionID transactionID)
{
    Node event;
    event.type = typeAppleEvent;
    event.kind = Kind::Event;
    auto &attributes = event.attributes;
    attributes.reserve(5);
    attributes.push_back(attribute(keyEventClassAttr, typeType, eventClass));
    attributes.push_back(attribute(keyEventIDAttr, typeType, eventID));
    attributes.push_back(Entry{keyAddressAttr, std::move(address)});
    attributes.push_back(attribute(keyReturnIDAttr, typeSInt16, returnID));
    attributes.push_back(attribute(keyTransactionIDAttr, typeSInt32, transactionID));
    return event;
}

// The event behind desc; errAENotAppleEvent for any other descriptor.
OSErr eventStorage(const AppleEvent *desc, Storage **out)
{
    if (desc == nullptr)
        return paramErr;
    OSErr err = lookup(*desc, out);
    if (err == noErr && (*out == nullptr || (*out)->node.kind != Kind::Event))
        err = errAENotAppleEvent;
    return err;
}

// The event's attribute under key, where it is.
OSErr findAttribute(const AppleEvent *event, AEKeyword key, const Node **out)
{
    Storage *storage;
    OSErr err = eventStorage(event, &storage);
    if (err != noErr)
        return err;
    const auto &attrs = storage->node.attributes;
    auto it = std::find_if(attrs.begin(), attrs.end(), [key](const Entry &e) { return e.keyword == key; });
    if (it == attrs.end())
        return errAEDescNotFound;
    *out = &it->node;
    return noErr;
}

}  // namespace
}  // namespace hx::ae

using namespace hx::ae;

// A new event with no parameters, addressed to a copy of target. kAutoGenerateReturnID gives a
// fresh positive return ID. <-- result: the caller disposes of it; a null descriptor on failure.
extern "C" OSErr AECreateAppleEvent(AEEventClass theAEEventClass, AEEventID theAEEventID,
                                    const AEAddressDesc *target, AEReturnID returnID,
                                    AETransactionID transactionID, AppleEvent *result)
{
    if (target == nullptr || result == nullptr)
        return paramErr;
    return guarded([&] {
        Node address;
        OSErr err = copyNode(*target, address);
        if (err == noErr) {
            AEReturnID id = returnID == kAutoGenerateReturnID ? newReturnID() : returnID;
            *result = makeDesc(makeEvent(theAEEventClass, theAEEventID, std::move(address), id, transactionID));
        } else {
            *result = nullDesc();
        }
        return err;
    });
}

// The event's attribute as desiredType; errAEDescNotFound when it has none of that keyword,
// errAENotAppleEvent for a descriptor that is not an event.
// <-- result: the caller disposes of it; a null descriptor on failure.
extern "C" OSErr AEGetAttributeDesc(const AppleEvent *theAppleEvent, AEKeyword theAEKeyword, DescType desiredType,
                                    AEDesc *result)
{
    if (result == nullptr)
        return paramErr;
    return guarded([&] {
        const Node *attribute;
        Node node;
        OSErr err = findAttribute(theAppleEvent, theAEKeyword, &attribute);
        if (err == noErr)
            err = coerce(*attribute, desiredType, node);
        *result = err == noErr ? makeDesc(std::move(node)) : nullDesc();
        return err;
    });
}

// The attribute's data, up to maximumSize bytes. <** typeCode, actualSize: its type and full size.
extern "C" OSErr AEGetAttributePtr(const AppleEvent *theAppleEvent, AEKeyword theAEKeyword, DescType desiredType,
                                   DescType *typeCode, void *dataPtr, Size maximumSize, Size *actualSize)
{
    return guarded([&] {
        const Node *attribute;
        const Node *view;
        Node converted;
        OSErr err = findAttribute(theAppleEvent, theAEKeyword, &attribute);
        if (err == noErr)
            err = coerceForReading(*attribute, desiredType, converted, &view);
        return err != noErr ? err : copyOut(*view, typeCode, dataPtr, maximumSize, actualSize);
    });
}

// Delivers a copy of the event, synchronously, to the handler of the registered process that its
// address (typeProcessSerialNumber) names. With kAENoReply the handler's status is not reported
// and reply, when given, is a null descriptor. With kAEWaitReply, reply (required) receives a
// kCoreEventClass/kAEAnswer event, carrying keyErrorNumber when the handler failed, and the
// handler's status is returned. There is no reply queue: kAEQueueReply gives errAEUnknownSendMode.
// Priority, time-out, idle and filter routines do not apply to a synchronous delivery.
extern "C" OSErr AESend(const AppleEvent *theAppleEvent, AppleEvent *reply, AESendMode sendMode,
                        AESendPriority sendPriority, SInt32 timeOutInTicks, AEIdleUPP idleProc,
                        AEFilterUPP filterProc)
{
    lastSend = {sendMode, sendPriority, timeOutInTicks};
    (void)idleProc;
    (void)filterProc;
    if (reply != nullptr)
        *reply = nullDesc();
    if (theAppleEvent == nullptr)
        return paramErr;
    return guarded([&] {
        Storage *storage;
        OSErr err = eventStorage(theAppleEvent, &storage);
        if (err != noErr)
            return err;
        AESendMode replyMode = sendMode & kAEWaitReply;
        if (replyMode != kAENoReply && replyMode != kAEWaitReply)
            return static_cast<OSErr>(errAEUnknownSendMode);
        if (replyMode == kAEWaitReply && reply == nullptr)
            return static_cast<OSErr>(paramErr);

        const Node *address;
        err = findAttribute(theAppleEvent, keyAddressAttr, &address);
        if (err != noErr)
            return err;
        ProcessSerialNumber psn;
        if (address->type != typeProcessSerialNumber || address->bytes.size() != sizeof psn)
            return static_cast<OSErr>(errAEUnknownAddressType);
        std::memcpy(&psn, address->bytes.data(), sizeof psn);
        hx::AppleEventHandler handler;
        if (!hx::processes::handlerFor(psn, handler))
            return static_cast<OSErr>(procNotFound);

        // The return ID, which only an answer carries.
        AEReturnID answerID = 0;
        if (replyMode == kAEWaitReply) {
            const Node *returnID;
            const Node *view;
            Node converted;
            if (findAttribute(theAppleEvent, keyReturnIDAttr, &returnID) == noErr &&
                coerceForReading(*returnID, typeSInt16, converted, &view) == noErr &&
                view->bytes.size() == sizeof answerID)
                std::memcpy(&answerID, view->bytes.data(), sizeof answerID);
        }

        // The receiver gets an event of its own, as across processes on the original (sharing the
        // sender's contents until either changes).
        AppleEvent delivered = makeDesc(Node(storage->node));
        OSErr handled = errAEEventNotHandled;
        try {
            if (handler)
                handled = handler(delivered);
        } catch (...) {
            handled = errAEEventNotHandled;  // a handler's exception must not cross the C edge
        }
        release(delivered);
        if (replyMode == kAENoReply)
            return static_cast<OSErr>(noErr);

        Node answer = makeEvent(kCoreEventClass, kAEAnswer, Node{}, answerID, kAnyTransactionID);
        if (handled != noErr) {
            SInt32 number = handled;
            Node errorNumber;
            nodeFromBytes(typeSInt32, &number, sizeof number, errorNumber);
            answer.items.push_back(Entry{keyErrorNumber, std::move(errorNumber)});
        }
        *reply = makeDesc(std::move(answer));
        return handled;
    });
}

hx::test::SendParameters hx::test::LastSendParameters()
{
    return hx::ae::lastSend;
}
