// The Apple Event Manager's descriptors inside the platform: what the topic files share.
// Private to the platform library; include/Carbon/AppleEvents.h is its edge.
#pragma once

#include <Carbon/AppleEvents.h>

#include <cstdint>
#include <new>
#include <stdexcept>
#include <vector>

namespace hx::ae {

// What a descriptor's storage holds. The type a caller sees is the AEDesc's descriptorType;
// the kind says which operations the storage supports.
enum class Kind { Bytes, List, Record, Event };

struct Entry;

// One descriptor's contents, held by value so that copying it copies everything inside.
struct Node {
    DescType type = typeNull;
    Kind kind = Kind::Bytes;
    std::vector<UInt8> bytes;     // Kind::Bytes
    std::vector<Entry> items;     // lists, records, an event's parameters, in order of insertion
    std::vector<Entry> attributes;  // Kind::Event
};

// An item of a list (keyword typeWildCard), a record or an event.
struct Entry {
    AEKeyword keyword;
    Node node;
};

// What an AEDesc's dataHandle stands for (see liveStorages in AEDescriptors.cpp).
inline constexpr uint32_t kLiveTag = 0x41454453;  // 'AEDS'

struct Storage {
    uint32_t tag = kLiveTag;
    Node node;
};

// Runs body and turns an allocation failure into memFullErr, so that no exception leaves the C edge.
template <class Body>
OSErr guarded(Body body)
{
    try {
        return body();
    } catch (const std::bad_alloc &) {
        return memFullErr;
    } catch (const std::length_error &) {
        return memFullErr;
    }
}

// The descriptor's contents, copied, with the descriptor's own type; errAENotAEDesc for a handle
// this manager did not make or has disposed of.
OSErr copyNode(const AEDesc &desc, Node &out);
// The storage behind desc, or nullptr for a NULL handle; errAENotAEDesc for a stale or foreign one.
OSErr lookup(const AEDesc &desc, Storage **out);
// A new descriptor holding node; a null node gives the null descriptor (no storage).
AEDesc makeDesc(Node &&node);
// Disposes of the storage behind desc, if any; the caller clears desc.
void release(const AEDesc &desc);
inline AEDesc nullDesc() { return AEDesc{typeNull, nullptr}; }

// A plain descriptor's contents from raw bytes; lists, records and events cannot be made this way.
OSErr nodeFromBytes(DescType type, const void *data, Size size, Node &out);
// Copies a plain node's bytes out, as the AEGet...Ptr calls do; every output but dataPtr may be NULL.
OSErr copyOut(const Node &node, DescType *typeCode, void *dataPtr, Size maximumSize, Size *actualSize);

// node converted to toType (a copy for typeWildCard or its own type); errAECoercionFail when no
// coercion exists.
OSErr coerce(const Node &node, DescType toType, Node &out);

}  // namespace hx::ae
