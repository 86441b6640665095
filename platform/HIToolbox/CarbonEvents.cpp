// The Carbon Event Manager: targets with handler chains, events with typed parameters, and
// delivery from a control to its window and on to the application.
#include "HIToolbox/ToolboxInternal.h"

#include <algorithm>
#include <cstring>

namespace hx::tb {

// Keeps targets, handlers, routine descriptors, events and running handler calls in registries,
// and looks refs up there by address and tag before using them. SendEventToEventTarget resolves
// the event and target, and Deliver copies the matching handlers, newest first, for RunChain to
// call. If none of them takes the event, StandardHandling gets a turn, and then the parent target
// starts the same process over. A status other than eventNotHandledErr ends the trip.
// CallNextEventHandler re-enters RunChain from inside a handler, using the CallFrame registered
// for that call.
Registry<Target> &Targets()
{
    static Registry<Target> registry;
    return registry;
}

Registry<HandlerInstall> &Handlers()
{
    static Registry<HandlerInstall> registry;
    return registry;
}

Registry<UPP> &UPPs()
{
    static Registry<UPP> registry;
    return registry;
}

Registry<Event> &Events()
{
    static Registry<Event> registry;
    return registry;
}

Registry<CallFrame> &Calls()
{
    static Registry<CallFrame> registry;
    return registry;
}

// The caller owns the result and the registry only gets its address, so RetireTarget has to run
// before the owner lets the target go.
std::unique_ptr<Target> MakeTarget(Target::Kind kind, Window *window, Control *control)
{
    auto target = std::make_unique<Target>();
    target->kind = kind;
    target->window = window;
    target->control = control;
    Targets().add(target.get());
    return target;
}

// Frees the handlers but not the target itself, which stays with its owner. Once it is out of the
// registry, RunChain and the entry points that take a target ref treat it as gone.
void RetireTarget(Target *target)
{
    if (target == nullptr)
        return;
    for (HandlerInstall *handler : target->handlers) {
        // An event still travelling may hold this address in its chain, and RunChain looks it up
        // again before each call, so it must leave the registry before it is freed.
        Handlers().remove(handler);
        handler->tag = 0;
        delete handler;
    }
    target->handlers.clear();
    Targets().remove(target);
    target->tag = 0;
}

namespace {

Target &ApplicationTarget()
{
    static std::unique_ptr<Target> target = MakeTarget(Target::Kind::Application, nullptr, nullptr);
    return *target;
}

Target *LiveTarget(const void *ref)
{
    return Targets().find(ref, kTargetTag);
}

// Class and kind must both be equal in the same entry; there is no wildcard.
bool Matches(const HandlerInstall *handler, const Event *event)
{
    return std::any_of(handler->types.begin(), handler->types.end(), [event](const EventTypeSpec &type) {
        return type.eventClass == event->eventClass && type.eventKind == event->eventKind;
    });
}

// Where an event goes when the target has not handled it: control, window, application.
Target *ParentTarget(const Target *target)
{
    switch (target->kind) {
    case Target::Kind::Control:
        // The window may have gone before the control. Its target is then not read, and the event
        // goes straight to the application.
        if (LiveWindow(target->window) != nullptr)
            return target->window->target.get();
        return &ApplicationTarget();
    case Target::Kind::Window:
        return &ApplicationTarget();
    case Target::Kind::Application:
        break;
    }
    // Null ends the climb: RunChain then reports eventNotHandledErr.
    return nullptr;
}

// Declared ahead because RunChain and Deliver call each other.
OSStatus Deliver(Target *target, Event *event);

// Runs chain[from...] on the target, then its standard handling, then its parent.
OSStatus RunChain(Target *target, const std::vector<HandlerInstall *> &chain, size_t from, Event *event)
{
    // Deliver starts at 0, CallNextEventHandler one past the calling handler. With handlers 0, 1
    // and 2, a call on from 0 runs 1, 2, the standard handling and the parents, all nested inside
    // handler 0's own call.
    for (size_t i = from; i < chain.size(); ++i) {
        HandlerInstall *handler = Handlers().find(chain[i], kHandlerTag);
        // Removed while the event travelled, or its routine descriptor disposed: skipped.
        if (handler == nullptr || UPPs().find(handler->upp, kUPPTag) == nullptr)
            continue;
        // The frame lives on the stack and its address is the call ref the handler receives. It is
        // registered just for the length of the call, so a ref kept for later makes
        // CallNextEventHandler return paramErr.
        CallFrame frame;
        frame.target = target;
        frame.chain = &chain;
        frame.index = i;
        Calls().add(&frame);
        OSStatus status = eventNotHandledErr;
        // An exception must not skip the removal of the frame below, which would leave a dead
        // stack address registered. It becomes eventInternalErr, which also stops delivery.
        try {
            status = handler->upp->proc(reinterpret_cast<EventHandlerCallRef>(&frame),
                                        reinterpret_cast<EventRef>(event), handler->userData);
        } catch (...) {
            status = eventInternalErr;
        }
        Calls().remove(&frame);
        frame.tag = 0;
        // A handler that called on has already run the rest of the way.
        if (frame.nextCalled || status != eventNotHandledErr)
            return status;
    }
    // A handler may have retired the target, so it is checked again before its fields are read.
    if (LiveTarget(target) == nullptr)
        return eventNotHandledErr;
    // Installed handlers come first, so one that returns anything but eventNotHandledErr keeps a
    // clock field from seeing the key.
    OSStatus status = StandardHandling(target, event);
    if (status != eventNotHandledErr)
        return status;
    Target *parent = ParentTarget(target);
    return parent != nullptr ? Deliver(parent, event) : eventNotHandledErr;
}

// Walks the list backwards, so the handler installed last runs first: with A, B and C installed
// and only A and C matching, the chain is C, A. Working on a copy lets handlers install or remove
// others during delivery; one added meanwhile to this target is not called for this event here.
OSStatus Deliver(Target *target, Event *event)
{
    std::vector<HandlerInstall *> chain;
    for (auto it = target->handlers.rbegin(); it != target->handlers.rend(); ++it) {
        if (Matches(*it, event))
            chain.push_back(*it);
    }
    return RunChain(target, chain, 0, event);
}

}  // namespace

// Only a live date or time field does anything here, and only with text input; the rest is
// reported as not handled so that it moves on to the parent.
OSStatus StandardHandling(Target *target, Event *event)
{
    if (target->kind != Target::Kind::Control || LiveControl(target->control) == nullptr)
        return eventNotHandledErr;
    Control *control = target->control;
    bool clock = control->kind == ControlKind::DateField || control->kind == ControlKind::TimeField;
    if (!clock || event->eventClass != kEventClassTextInput || event->eventKind != kEventTextInputUnicodeForKeyEvent)
        return eventNotHandledErr;
    // Stays 0 when the text is missing or shorter than one UniChar. ClockHandleKey declines a 0
    // unless the key code turns it into a tab or an arrow. Of longer text only the first UniChar
    // is used.
    UniChar character = 0;
    auto text = event->params.find(kEventParamTextInputSendText);
    if (text != event->params.end() && text->second.bytes.size() >= sizeof(UniChar))
        std::memcpy(&character, text->second.bytes.data(), sizeof character);
    UInt32 keyCode = 0;
    auto code = event->params.find(kEventParamKeyCode);
    // A key code of any other size is ignored, and the character alone decides.
    bool hasKeyCode = code != event->params.end() && code->second.bytes.size() == sizeof keyCode;
    if (hasKeyCode)
        std::memcpy(&keyCode, code->second.bytes.data(), sizeof keyCode);
    return ClockHandleKey(control, character, keyCode, hasKeyCode);
}

// Returns what delivery returned, so eventNotHandledErr means that nothing along the way took the
// command.
OSStatus SendCommand(EventTargetRef target, UInt32 commandID)
{
    EventRef event = nullptr;
    OSStatus status = CreateEvent(nullptr, kEventClassCommand, kEventCommandProcess, 0, 0, &event);
    if (status != noErr)
        return status;
    // Zeroed because the whole struct is copied into the event, not just the ID.
    HICommand command{};
    command.commandID = commandID;
    status = SetEventParameter(event, kEventParamDirectObject, typeHICommand, sizeof command, &command);
    if (status == noErr)
        status = SendEventToEventTarget(event, target);
    // Gives up the reference from CreateEvent whether or not sending worked.
    ReleaseEvent(event);
    return status;
}

}  // namespace hx::tb

using namespace hx::tb;

extern "C" {

HX_EXPORT EventHandlerUPP NewEventHandlerUPP(EventHandlerProcPtr userRoutine)
{
    if (userRoutine == nullptr)
        return nullptr;
    try {
        auto *upp = new UPP;
        upp->proc = userRoutine;
        UPPs().add(upp);
        return reinterpret_cast<EventHandlerUPP>(upp);
    } catch (...) {
        return nullptr;
    }
}

// Handlers installed with this descriptor stay in their target's list, but RunChain skips them
// from now on. An unknown descriptor is ignored.
HX_EXPORT void DisposeEventHandlerUPP(EventHandlerUPP userUPP)
{
    UPP *upp = UPPs().find(userUPP, kUPPTag);
    if (upp == nullptr)
        return;
    UPPs().remove(upp);
    upp->tag = 0;
    delete upp;
}

// Installing the same routine twice makes two entries, and both run.
HX_EXPORT OSStatus InstallEventHandler(EventTargetRef inTarget, EventHandlerUPP inHandler, ItemCount inNumTypes,
                                       const EventTypeSpec *inList, void *inUserData, EventHandlerRef *outRef)
{
    Target *target = LiveTarget(inTarget);
    UPP *upp = UPPs().find(inHandler, kUPPTag);
    if (target == nullptr || upp == nullptr || inNumTypes == 0 || inList == nullptr)
        return paramErr;
    try {
        auto handler = std::make_unique<HandlerInstall>();
        handler->target = target;
        handler->upp = upp;
        // Copied, so the caller's array need not outlive this call.
        handler->types.assign(inList, inList + inNumTypes);
        handler->userData = inUserData;
        target->handlers.push_back(handler.get());
        Handlers().add(handler.get());
        if (outRef != nullptr)
            *outRef = reinterpret_cast<EventHandlerRef>(handler.get());
        // From here on RemoveEventHandler or RetireTarget frees it, whichever comes first.
        handler.release();
        return noErr;
    } catch (...) {
        return memFullErr;
    }
}

// A handler may remove itself while it runs, since RunChain does not touch it again after its
// routine returns.
HX_EXPORT OSStatus RemoveEventHandler(EventHandlerRef inHandlerRef)
{
    HandlerInstall *handler = Handlers().find(inHandlerRef, kHandlerTag);
    if (handler == nullptr)
        return paramErr;
    // RetireTarget frees a target's handlers with it, so a handler still registered belongs to a
    // target not yet retired.
    auto &list = handler->target->handlers;
    list.erase(std::remove(list.begin(), list.end(), handler), list.end());
    Handlers().remove(handler);
    handler->tag = 0;
    delete handler;
    return noErr;
}

HX_EXPORT OSStatus CallNextEventHandler(EventHandlerCallRef inCallRef, EventRef inEvent)
{
    CallFrame *frame = Calls().find(inCallRef, kCallTag);
    Event *event = Events().find(inEvent, kEventTag);
    if (frame == nullptr || event == nullptr)
        return paramErr;
    // The rest of the chain runs at most once per handler call; a second request gets
    // eventNotHandledErr and runs nothing.
    if (frame->nextCalled)
        return eventNotHandledErr;
    // Tells RunChain to return this handler's status as final, even eventNotHandledErr, instead of
    // running the later handlers again.
    frame->nextCalled = true;
    return RunChain(frame->target, *frame->chain, frame->index + 1, event);
}

// Passing a null outData asks for just the type and size, so a caller can size its buffer first.
HX_EXPORT OSStatus GetEventParameter(EventRef inEvent, EventParamName inName, EventParamType inDesiredType,
                                     EventParamType *outActualType, ByteCount inBufferSize,
                                     ByteCount *outActualSize, void *outData)
{
    Event *event = Events().find(inEvent, kEventTag);
    if (event == nullptr)
        return paramErr;
    auto it = event->params.find(inName);
    if (it == event->params.end())
        return eventParameterNotFoundErr;
    const Parameter &param = it->second;
    // No conversion is done: the type must be the stored one or typeWildCard.
    if (inDesiredType != typeWildCard && inDesiredType != param.type)
        return errAECoercionFail;
    // Checked before any output is written, so a buffer that is too small leaves the size output
    // unset as well.
    if (outData != nullptr && inBufferSize < param.bytes.size())
        return errDataNotSupported;
    if (outActualType != nullptr)
        *outActualType = param.type;
    if (outActualSize != nullptr)
        *outActualSize = static_cast<ByteCount>(param.bytes.size());
    if (outData != nullptr && !param.bytes.empty())
        std::memcpy(outData, param.bytes.data(), param.bytes.size());
    return noErr;
}

// Replaces an earlier value of the same name. Zero bytes with a null pointer is a valid empty
// value.
HX_EXPORT OSStatus SetEventParameter(EventRef inEvent, EventParamName inName, EventParamType inType, ByteCount inSize,
                                     const void *inDataPtr)
{
    Event *event = Events().find(inEvent, kEventTag);
    if (event == nullptr || (inSize != 0 && inDataPtr == nullptr))
        return paramErr;
    try {
        Parameter param;
        param.type = inType;
        const auto *bytes = static_cast<const UInt8 *>(inDataPtr);
        // The bytes are copied into a local first, so if memory runs out here the event keeps its
        // old value.
        param.bytes.assign(bytes, bytes + inSize);
        event->params[inName] = std::move(param);
        return noErr;
    } catch (...) {
        return memFullErr;
    }
}

// The allocator and attributes have no effect. The caller gives the event back with ReleaseEvent.
HX_EXPORT OSStatus CreateEvent(CFAllocatorRef inAllocator, UInt32 inClassID, UInt32 inKind, double inWhen,
                               UInt32 inAttributes, EventRef *outEvent)
{
    (void)inAllocator;
    (void)inAttributes;
    if (outEvent == nullptr)
        return paramErr;
    try {
        auto *event = new Event;
        event->eventClass = inClassID;
        event->eventKind = inKind;
        event->when = inWhen;
        Events().add(event);
        *outEvent = reinterpret_cast<EventRef>(event);
        return noErr;
    } catch (...) {
        *outEvent = nullptr;
        return memFullErr;
    }
}

HX_EXPORT UInt32 GetEventClass(EventRef inEvent)
{
    Event *event = Events().find(inEvent, kEventTag);
    return event != nullptr ? event->eventClass : 0;
}

HX_EXPORT UInt32 GetEventKind(EventRef inEvent)
{
    Event *event = Events().find(inEvent, kEventTag);
    return event != nullptr ? event->eventKind : 0;
}

// The event is freed when the count reaches zero, and leaves the registry first so that later
// lookups of the ref fail.
HX_EXPORT void ReleaseEvent(EventRef inEvent)
{
    Event *event = Events().find(inEvent, kEventTag);
    if (event == nullptr || --event->retainCount > 0)
        return;
    Events().remove(event);
    event->tag = 0;
    delete event;
}

HX_EXPORT OSStatus SendEventToEventTarget(EventRef inEvent, EventTargetRef inTarget)
{
    Event *event = Events().find(inEvent, kEventTag);
    Target *target = LiveTarget(inTarget);
    if (event == nullptr || target == nullptr)
        return paramErr;
    // Kept alive while it travels, even if a handler releases the sender's reference.
    ++event->retainCount;
    OSStatus status = Deliver(target, event);
    ReleaseEvent(inEvent);
    return status;
}

HX_EXPORT EventTargetRef GetApplicationEventTarget(void)
{
    return reinterpret_cast<EventTargetRef>(&ApplicationTarget());
}

// Null for a window that is not live. The window keeps ownership of the target.
HX_EXPORT EventTargetRef GetWindowEventTarget(WindowRef inWindow)
{
    Window *window = LiveWindow(inWindow);
    return window != nullptr ? reinterpret_cast<EventTargetRef>(window->target.get()) : nullptr;
}

HX_EXPORT EventTargetRef GetControlEventTarget(ControlRef inControl)
{
    Control *control = LiveControl(inControl);
    return control != nullptr ? reinterpret_cast<EventTargetRef>(control->target.get()) : nullptr;
}

}  // extern "C"
