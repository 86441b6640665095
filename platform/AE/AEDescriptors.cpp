// Descriptors: creating, copying, reading and disposing of them.
#include "AE/AEPrivate.h"
#include "HorlixPlatform/Platform.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace hx::ae {
namespace {

// Every storage this manager made lives in a slot of one table, and a handle names a slot and
// that slot's generation: bit 0 set (odd, so no real pointer is a handle), the slot's index above
// it, the generation in the high bits. A disposed-of slot is made again under the next
// generation, so a handle is never reused and a stale one no longer matches its slot; a slot
// whose generations run out is not made again. Slots are never freed, so a handle is checked
// against the table before anything is touched. The table is never freed either, so that
// descriptors disposed of during static destruction still find it.
constexpr int kSlotBits = 24;  // 16M descriptors alive at once; one more is memFullErr
constexpr uintptr_t kSlotMask = (uintptr_t(1) << kSlotBits) - 1;
constexpr uintptr_t kFirstGeneration = uintptr_t(1) << (kSlotBits + 1);  // also one generation's step
constexpr size_t kNoSlot = SIZE_MAX;

struct Slot {
    uintptr_t handle;   // the handle of the storage made here last; live while storage.tag is kLiveTag
    size_t nextUnused;  // while disposed of: the next slot to make again, or kNoSlot
    Storage storage;
};

// Slots in chunks of a fixed size, so that a storage stays where it is while others are made.
constexpr size_t kChunkBits = 10;
constexpr size_t kChunkSlots = size_t(1) << kChunkBits;

struct SlotTable {
    std::vector<std::unique_ptr<Slot[]>> chunks;
    size_t size = 0;               // slots made
    size_t firstUnused = kNoSlot;  // disposing of a descriptor allocates nothing

    Slot &operator[](size_t index) { return chunks[index >> kChunkBits][index & (kChunkSlots - 1)]; }
    // A slot made at the end; std::bad_alloc when no room can be made.
    Slot &append()
    {
        if (size == chunks.size() * kChunkSlots)
            chunks.push_back(std::make_unique<Slot[]>(kChunkSlots));
        return (*this)[size++];
    }
};

SlotTable *theTable = nullptr;

[[gnu::noinline]] SlotTable &makeTable()
{
    static auto *slots = new SlotTable;
    theTable = slots;
    return *slots;
}

// Used in every call: once made, no more than a load.
inline SlotTable &table()
{
    return theTable ? *theTable : makeTable();
}

// The slot a handle names, or nullptr when it is not a live handle of this manager.
inline Slot *slotOf(AEDataStorage dataHandle)
{
    auto handle = reinterpret_cast<uintptr_t>(dataHandle);
    if ((handle & 1) == 0)
        return nullptr;
    size_t index = (handle >> 1) & kSlotMask;
    SlotTable &t = table();
    if (index >= t.size)
        return nullptr;
    Slot &slot = t[index];
    return slot.handle == handle && slot.storage.tag == kLiveTag ? &slot : nullptr;
}

// The blocks given back, by size in steps of kPoolStep; a block's first bytes link it to the next.
constexpr size_t kPoolStep = 64;
constexpr size_t kPoolClasses = kPooledBytes / kPoolStep;
#ifdef HORLIX_SANITIZE
constexpr int kPoolDepth = 0;  // every block freed, so that AddressSanitizer sees each use after it
#else
constexpr int kPoolDepth = 16;  // per size: more than one event holds at once
#endif
struct FreeBlock {
    FreeBlock *next;
};
struct BlockPool {
    FreeBlock *first[kPoolClasses] = {};
    int count[kPoolClasses] = {};
};
BlockPool pool;  // trivially destructible: blocks given back during static destruction still find it

}  // namespace

void *takeBlock(size_t size)
{
    if (size == 0 || size > kPooledBytes)
        return ::operator new(size);
    size_t c = (size - 1) / kPoolStep;
    if (FreeBlock *b = pool.first[c]) {
        pool.first[c] = b->next;
        --pool.count[c];
        return b;
    }
    return ::operator new((c + 1) * kPoolStep);
}

void giveBlock(void *block, size_t size) noexcept
{
    if (size == 0 || size > kPooledBytes) {
        ::operator delete(block);
        return;
    }
    size_t c = (size - 1) / kPoolStep;
    if (pool.count[c] == kPoolDepth) {
        ::operator delete(block);
        return;
    }
    auto *b = static_cast<FreeBlock *>(block);
    b->next = pool.first[c];
    pool.first[c] = b;
    ++pool.count[c];
}

OSErr lookup(const AEDesc &desc, Storage **out)
{
    *out = nullptr;
    if (desc.dataHandle == nullptr)
        return noErr;
    Slot *slot = slotOf(desc.dataHandle);
    if (slot == nullptr)
        return errAENotAEDesc;
    *out = &slot->storage;
    return noErr;
}

OSErr copyNode(const AEDesc &desc, Node &out)
{
    Storage *storage;
    OSErr err = lookup(desc, &storage);
    if (err != noErr)
        return err;
    if (storage != nullptr)
        out = storage->node;
    else
        out = Node{};
    out.type = desc.descriptorType;
    return noErr;
}

AEDesc makeDesc(Node &&node)
{
    if (node.kind == Kind::Bytes && node.type == typeNull && node.bytes.empty())
        return nullDesc();
    SlotTable &t = table();
    Slot *slot;
    if (t.firstUnused != kNoSlot) {
        slot = &t[t.firstUnused];
        t.firstUnused = slot->nextUnused;
        slot->handle += kFirstGeneration;
    } else {
        size_t index = t.size;
        if (index > kSlotMask)
            throw std::bad_alloc();
        slot = &t.append();
        slot->handle = kFirstGeneration | index << 1 | 1;
        slot->nextUnused = kNoSlot;
        slot->storage.tag = 0;
    }
    DescType type = node.type;
    slot->storage.node = std::move(node);
    slot->storage.tag = kLiveTag;
    return AEDesc{type, reinterpret_cast<AEDataStorage>(slot->handle)};
}

void release(const AEDesc &desc)
{
    Slot *slot = slotOf(desc.dataHandle);
    if (slot == nullptr)
        return;
    slot->storage.tag = 0;
    Node gone = std::move(slot->storage.node);  // freed as it goes out of scope
    slot->storage.node.type = typeNull;
    slot->storage.node.kind = Kind::Bytes;
    // Made again later, unless its next generation would not fit in a handle.
    if (slot->handle <= UINTPTR_MAX - kFirstGeneration) {
        SlotTable &t = table();
        slot->nextUnused = t.firstUnused;
        t.firstUnused = (slot->handle >> 1) & kSlotMask;
    }
}

OSErr nodeFromBytes(DescType type, const void *data, Size size, Node &out)
{
    if (size < 0 || (data == nullptr && size > 0))
        return paramErr;
    // Lists, records and events exist only in memory here; there is no flattened form to read.
    if (type == typeAEList || type == typeAERecord || type == typeAppleEvent)
        return errAEWrongDataType;
    out = Node{};
    out.type = type;
    out.bytes.assign(data, static_cast<size_t>(size));
    return noErr;
}

OSErr copyOut(const Node &node, DescType *typeCode, void *dataPtr, Size maximumSize, Size *actualSize)
{
    if (maximumSize < 0 || (dataPtr == nullptr && maximumSize > 0))
        return paramErr;
    if (node.kind != Kind::Bytes)
        return errAEWrongDataType;
    Size size = static_cast<Size>(node.bytes.size());
    if (maximumSize > 0 && size > 0)
        std::memcpy(dataPtr, node.bytes.data(), static_cast<size_t>(std::min(size, maximumSize)));
    if (typeCode != nullptr)
        *typeCode = node.type;
    if (actualSize != nullptr)
        *actualSize = size;
    return noErr;
}

}  // namespace hx::ae

using namespace hx::ae;

// A new descriptor holding a copy of dataSize bytes. <-- result: the caller disposes of it with
// AEDisposeDesc; a null descriptor on failure.
extern "C" OSErr AECreateDesc(DescType typeCode, const void *dataPtr, Size dataSize, AEDesc *result)
{
    if (result == nullptr)
        return paramErr;
    return guarded([&] {
        Node node;
        OSErr err = nodeFromBytes(typeCode, dataPtr, dataSize, node);
        *result = err == noErr ? makeDesc(std::move(node)) : nullDesc();
        return err;
    });
}

// Frees the descriptor's data and leaves a null descriptor, also when the handle was stale
// (errAENotAEDesc). A NULL pointer or a null descriptor is nothing to do.
extern "C" OSErr AEDisposeDesc(AEDesc *theAEDesc)
{
    if (theAEDesc == nullptr)
        return noErr;
    Storage *storage;
    OSErr err = lookup(*theAEDesc, &storage);
    if (err == noErr)
        release(*theAEDesc);
    *theAEDesc = nullDesc();
    return err;
}

// A copy of the descriptor: changing either never shows in the other. <-- result: the caller
// disposes of it; a null descriptor on failure.
extern "C" OSErr AEDuplicateDesc(const AEDesc *theAEDesc, AEDesc *result)
{
    if (theAEDesc == nullptr || result == nullptr)
        return paramErr;
    return guarded([&] {
        Node node;
        OSErr err = copyNode(*theAEDesc, node);
        *result = err == noErr ? makeDesc(std::move(node)) : nullDesc();
        return err;
    });
}

// The number of data bytes of a plain descriptor; 0 for NULL, a null descriptor, a list, a
// record, an event or a stale handle (those have no flat data here).
extern "C" Size AEGetDescDataSize(const AEDesc *theAEDesc)
{
    if (theAEDesc == nullptr)
        return 0;
    Storage *storage;
    if (lookup(*theAEDesc, &storage) != noErr || storage == nullptr || storage->node.kind != Kind::Bytes)
        return 0;
    return static_cast<Size>(storage->node.bytes.size());
}

// Copies up to maximumSize data bytes into dataPtr. Lists, records and events give
// errAEWrongDataType; a null descriptor copies nothing.
extern "C" OSErr AEGetDescData(const AEDesc *theAEDesc, void *dataPtr, Size maximumSize)
{
    if (theAEDesc == nullptr)
        return paramErr;
    Storage *storage;
    OSErr err = lookup(*theAEDesc, &storage);
    if (err != noErr)
        return err;
    if (storage == nullptr) {
        if (maximumSize < 0 || (dataPtr == nullptr && maximumSize > 0))
            return paramErr;
        return noErr;
    }
    return copyOut(storage->node, nullptr, dataPtr, maximumSize, nullptr);
}

void hx::test::EmptyAEBlockPool()
{
    for (size_t c = 0; c < hx::ae::kPoolClasses; ++c) {
        while (hx::ae::FreeBlock *b = hx::ae::pool.first[c]) {
            hx::ae::pool.first[c] = b->next;
            ::operator delete(b);
        }
        hx::ae::pool.count[c] = 0;
    }
}
