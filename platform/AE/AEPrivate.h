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

// Memory for descriptors' data and items. Blocks of the sizes an event's parts take (up to
// kPooledBytes) are kept when given back and handed out again, so that one event after another
// (one comes per touched item) allocates nothing once the first has been made and disposed of.
// One thread uses the platform, so the pool takes no lock. takeBlock throws std::bad_alloc.
inline constexpr size_t kPooledBytes = 512;
void *takeBlock(size_t size);
void giveBlock(void *block, size_t size) noexcept;

// Copies of a descriptor share what is costly to copy (long data, items, attributes), and nothing
// shared is ever changed: a change first gives the changed copy its own (copy on write). One
// thread uses the platform, so the counts of sharers are plain integers, not atomic.

// A plain descriptor's data. Numbers, types and serial numbers (most of what events carry) fit
// inside, so that making and copying them allocates nothing; longer data goes to the heap, where
// copies share it.
class Bytes {
public:
    static constexpr size_t kInline = 16;

    Bytes() = default;
    Bytes(const Bytes &other) noexcept : size_(other.size_), store_(other.store_)
    {
        if (onHeap())
            ++store_.heap->count;
    }
    Bytes(Bytes &&other) noexcept : size_(other.size_), store_(other.store_) { other.size_ = 0; }
    Bytes &operator=(const Bytes &other) noexcept
    {
        if (this != &other) {
            Bytes copy(other);
            *this = std::move(copy);
        }
        return *this;
    }
    Bytes &operator=(Bytes &&other) noexcept
    {
        if (this != &other) {
            drop();
            size_ = std::exchange(other.size_, 0);
            store_ = other.store_;
        }
        return *this;
    }
    ~Bytes() { drop(); }

    // Replaces the contents with a copy of size bytes at data, which may lie in these bytes; on
    // failure (std::bad_alloc) they stay as they were.
    void assign(const void *data, size_t size)
    {
        if (size <= kInline) {  // most data: written in place, nothing made or freed
            UInt8 copy[kInline];
            if (size > 0)
                std::memcpy(copy, data, size);
            drop();
            if (size > 0)
                std::memcpy(store_.local, copy, size);
            size_ = size;
            return;
        }
        Bytes fresh;
        UInt8 *to = fresh.store_.local;
        if (size > kInline) {
            fresh.store_.heap = new (takeBlock(sizeof(Heap) + size)) Heap{1};
            to = fresh.store_.heap->bytes();
        }
        fresh.size_ = size;
        if (size > 0)
            std::memcpy(to, data, size);
        *this = std::move(fresh);
    }
    const UInt8 *data() const { return onHeap() ? store_.heap->bytes() : store_.local; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

private:
    // The count of the Bytes sharing it, the data right after.
    struct Heap {
        size_t count;
        UInt8 *bytes() { return reinterpret_cast<UInt8 *>(this + 1); }
    };
    bool onHeap() const { return size_ > kInline; }
    void drop() noexcept
    {
        if (onHeap() && --store_.heap->count == 0)
            giveBlock(store_.heap, sizeof(Heap) + size_);
    }

    size_t size_ = 0;  // above kInline, the bytes are at store_.heap
    union {
        Heap *heap;
        UInt8 local[kInline];
    } store_{};
};

// The items or attributes of a container, in order, shared by its copies until one changes them.
// They live in one block with their count of sharers, so that a new container allocates once.
class Entries {
public:
    Entries() = default;
    Entries(const Entries &other) noexcept : block_(other.block_)
    {
        if (block_ != nullptr)
            ++block_->count;
    }
    Entries(Entries &&other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
    Entries &operator=(const Entries &other) noexcept
    {
        Entries copy(other);
        std::swap(block_, copy.block_);
        return *this;
    }
    Entries &operator=(Entries &&other) noexcept
    {
        std::swap(block_, other.block_);  // other drops what this held
        return *this;
    }
    inline ~Entries();

    size_t size() const { return block_ != nullptr ? block_->size : 0; }
    bool empty() const { return size() == 0; }
    inline const Entry *begin() const;
    inline const Entry *end() const;
    inline const Entry &operator[](size_t index) const;

    // Changes. Each first makes the entries this holder's own: new when there are none, copied
    // when other holders share them. On failure (std::bad_alloc) they are as they were.
    inline void reserve(size_t capacity);
    inline void push_back(Entry &&entry);
    inline Entry &at(size_t index);  // index < size()

private:
    struct Block {
        size_t count;  // of the holders sharing it
        size_t size;
        size_t capacity;
        Entry *entries() { return reinterpret_cast<Entry *>(this + 1); }
    };
    static constexpr size_t kFirstCapacity = 4;
    // A block of its own for this holder, with room for capacity entries (at least its size).
    inline void own(size_t capacity);
    static inline void drop(Block *block) noexcept;

    Block *block_ = nullptr;
};

// One descriptor's contents. Copying a node is cheap and gives contents of its own: whatever the
// copies share is copied before either changes it.
struct Node {
    DescType type = typeNull;
    Kind kind = Kind::Bytes;
    Bytes bytes;         // Kind::Bytes
    Entries items;       // lists, records, an event's parameters, in order of insertion
    Entries attributes;  // Kind::Event
};

// An item of a list (keyword typeWildCard), a record or an event.
struct Entry {
    AEKeyword keyword;
    Node node;
};
// So that a growing list moves its items, and a shared one copies them, without failing midway.
static_assert(std::is_nothrow_move_constructible_v<Entry>);
static_assert(std::is_nothrow_copy_constructible_v<Entry>);

Entries::~Entries()
{
    if (block_ != nullptr && --block_->count == 0)
        drop(block_);
}

void Entries::drop(Block *block) noexcept
{
    Entry *entries = block->entries();
    for (size_t i = 0; i < block->size; ++i)
        entries[i].~Entry();
    giveBlock(block, sizeof(Block) + block->capacity * sizeof(Entry));
}

const Entry *Entries::begin() const { return block_ != nullptr ? block_->entries() : nullptr; }

const Entry *Entries::end() const { return begin() + size(); }

const Entry &Entries::operator[](size_t index) const { return begin()[index]; }

void Entries::own(size_t capacity)
{
    if (block_ != nullptr && block_->count == 1 && block_->capacity >= capacity)
        return;
    size_t size = this->size();
    if (capacity < size)
        capacity = size;
    static_assert(alignof(Entry) <= alignof(Block) && sizeof(Block) % alignof(Entry) == 0);
    auto *fresh = new (takeBlock(sizeof(Block) + capacity * sizeof(Entry))) Block{1, size, capacity};
    Entry *to = fresh->entries();
    if (block_ != nullptr) {
        Entry *from = block_->entries();
        bool shared = block_->count > 1;
        for (size_t i = 0; i < size; ++i) {
            if (shared)
                new (&to[i]) Entry(from[i]);  // copies share what they can: no allocation
            else
                new (&to[i]) Entry(std::move(from[i]));
        }
        if (shared)
            --block_->count;
        else
            drop(block_);
    }
    block_ = fresh;
}

void Entries::reserve(size_t capacity)
{
    own(capacity);
}

void Entries::push_back(Entry &&entry)
{
    size_t size = this->size();
    size_t capacity = block_ != nullptr ? block_->capacity : 0;
    own(size < capacity ? capacity : (size < kFirstCapacity ? kFirstCapacity : size * 2));
    new (&block_->entries()[size]) Entry(std::move(entry));
    ++block_->size;
}

Entry &Entries::at(size_t index)
{
    own(size());
    return block_->entries()[index];
}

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

// A copy of the descriptor's contents (sharing them, see Node), with the descriptor's own type;
// errAENotAEDesc for a handle this manager did not make or has disposed of.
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
