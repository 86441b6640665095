// The Apple Event Manager's descriptors inside the platform: what the topic files share.
// Private to the platform library; include/Carbon/AppleEvents.h is its edge.
#pragma once

#include <Carbon/AppleEvents.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

namespace hx::ae {

// What a descriptor's storage holds. The type a caller sees is the AEDesc's descriptorType;
// the kind says which operations the storage supports.
enum class Kind { Bytes, List, Record, Event };

struct Entry;

// A plain descriptor's data. Numbers, types and serial numbers (most of what events carry) fit
// inside, so that making and copying them allocates nothing; longer data goes to the heap.
class Bytes {
public:
    static constexpr size_t kInline = 16;

    Bytes() = default;
    Bytes(const Bytes &other) { assign(other.data(), other.size()); }
    Bytes(Bytes &&other) noexcept : size_(other.size_), store_(other.store_) { other.size_ = 0; }
    Bytes &operator=(const Bytes &other)
    {
        if (this != &other)
            assign(other.data(), other.size());
        return *this;
    }
    Bytes &operator=(Bytes &&other) noexcept
    {
        if (this != &other) {
            freeHeap();
            size_ = other.size_;
            store_ = other.store_;
            other.size_ = 0;
        }
        return *this;
    }
    ~Bytes() { freeHeap(); }

    // Replaces the contents with a copy of size bytes at data, which may lie in these bytes; on
    // failure (std::bad_alloc) they stay as they were.
    void assign(const void *data, size_t size)
    {
        Bytes fresh;
        if (size > kInline)
            fresh.store_.heap = new UInt8[size];
        fresh.size_ = size;
        if (size > 0)
            std::memcpy(fresh.data(), data, size);
        *this = std::move(fresh);
    }
    const UInt8 *data() const { return size_ > kInline ? store_.heap : store_.local; }
    UInt8 *data() { return size_ > kInline ? store_.heap : store_.local; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

private:
    void freeHeap()
    {
        if (size_ > kInline)
            delete[] store_.heap;
        size_ = 0;
    }

    size_t size_ = 0;  // above kInline, the bytes are at store_.heap
    union {
        UInt8 *heap;
        UInt8 local[kInline];
    } store_{};
};

// One descriptor's contents, held by value so that copying it copies everything inside.
struct Node {
    DescType type = typeNull;
    Kind kind = Kind::Bytes;
    Bytes bytes;                  // Kind::Bytes
    std::vector<Entry> items;     // lists, records, an event's parameters, in order of insertion
    std::vector<Entry> attributes;  // Kind::Event
};

// An item of a list (keyword typeWildCard), a record or an event.
struct Entry {
    AEKeyword keyword;
    Node node;
};
// So that a growing list moves its items instead of copying them.
static_assert(std::is_nothrow_move_constructible_v<Entry>);

// What an AEDesc's dataHandle stands for (see the slot table in AEDescriptors.cpp).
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
// coerce for a caller that only reads the result: *view is node itself when no conversion is
// needed, else converted, which then holds the coerced copy.
OSErr coerceForReading(const Node &node, DescType toType, Node &converted, const Node **view);

}  // namespace hx::ae
