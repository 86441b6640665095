// Handles: a handle points at a master pointer, which points at the block.
#include <Carbon/MacMemory.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {

constexpr uint32_t kHandleTag = 0x4878484E;  // 'HxHN'

// The master pointer comes first, so that a Handle is the address of the record.
struct MasterBlock {
    Ptr data;
    uint32_t tag;
    Size size;
    Size capacity;  // of the block at data: shrinking and growing again within it moves nothing
    // The first block is made with the master pointer, right after it (one allocation for the
    // many small handles); one that outgrows it gets a block of its own.
    Ptr inlineData() { return reinterpret_cast<Ptr>(this + 1); }
    bool dataInline() { return data == inlineData(); }
};

thread_local OSErr lastMemError = noErr;

// Live handles: a disposed or foreign handle is recognised without being read. An open-addressing
// set of addresses, so that making and disposing of a handle allocates nothing here.
class LiveSet {
public:
    bool contains(const void *p) const
    {
        if (slots_.empty())
            return false;
        for (size_t i = home(p);; i = (i + 1) & mask()) {
            if (slots_[i] == p)
                return true;
            if (slots_[i] == nullptr)
                return false;
        }
    }
    // false when no room could be made
    bool insert(const void *p)
    {
        if ((used_ + 1) * 2 > slots_.size()) {
            size_t size = slots_.empty() ? 64 : slots_.size();
            while ((live_ + 1) * 4 > size)
                size *= 2;
            if (!rehash(size))  // same size: the tombstones go
                return false;
        }
        size_t i = home(p);
        while (slots_[i] != nullptr && slots_[i] != tombstone())
            i = (i + 1) & mask();
        if (slots_[i] == nullptr)
            ++used_;
        slots_[i] = p;
        ++live_;
        return true;
    }
    void erase(const void *p)
    {
        if (slots_.empty())
            return;
        for (size_t i = home(p);; i = (i + 1) & mask()) {
            if (slots_[i] == p) {
                slots_[i] = tombstone();
                --live_;
                return;
            }
            if (slots_[i] == nullptr)
                return;
        }
    }

private:
    static const void *tombstone() { return reinterpret_cast<const void *>(uintptr_t(1)); }
    size_t mask() const { return slots_.size() - 1; }
    size_t home(const void *p) const
    {
        auto v = reinterpret_cast<uintptr_t>(p) >> 4;
        return static_cast<size_t>(v * 0x9E3779B97F4A7C15u >> 17) & mask();
    }
    // Rebuilds with size slots (a power of two), tombstones dropped.
    bool rehash(size_t size)
    {
        std::vector<const void *> old;
        try {
            old.assign(size, nullptr);
        } catch (const std::bad_alloc &) {
            return false;
        }
        old.swap(slots_);
        used_ = live_ = 0;
        for (const void *p : old) {
            if (p != nullptr && p != tombstone()) {
                size_t i = home(p);
                while (slots_[i] != nullptr)
                    i = (i + 1) & mask();
                slots_[i] = p;
                ++used_;
                ++live_;
            }
        }
        return true;
    }

    std::vector<const void *> slots_;
    size_t used_ = 0;  // slots live or tombstoned
    size_t live_ = 0;
};

LiveSet &liveHandles()
{
    static auto *live = new LiveSet;
    return *live;
}

MasterBlock *checkedHandle(Handle h)
{
    if (!h) {
        lastMemError = nilHandleErr;
        return nullptr;
    }
    auto *block = reinterpret_cast<MasterBlock *>(h);
    if (!liveHandles().contains(block) || block->tag != kHandleTag) {
        lastMemError = memWZErr;
        return nullptr;
    }
    lastMemError = noErr;
    return block;
}

Handle newZeroedHandle(Size byteCount)
{
    if (byteCount < 0) {
        lastMemError = paramErr;
        return nullptr;
    }
    if (static_cast<uint64_t>(byteCount) > SIZE_MAX - sizeof(MasterBlock)) {
        lastMemError = memFullErr;
        return nullptr;
    }
    void *room = calloc(sizeof(MasterBlock) + static_cast<size_t>(byteCount), 1);
    if (!room) {
        lastMemError = memFullErr;
        return nullptr;
    }
    auto *block = new (room) MasterBlock{nullptr, kHandleTag, byteCount, byteCount};
    block->data = block->inlineData();
    if (!liveHandles().insert(block)) {
        free(room);
        lastMemError = memFullErr;
        return nullptr;
    }
    lastMemError = noErr;
    return &block->data;
}

}  // namespace

// A new block of byteCount bytes, zero-filled; NULL (MemError: memFullErr) when memory is short.
// The caller disposes of it with DisposeHandle.
Handle NewHandle(Size byteCount)
{
    return newZeroedHandle(byteCount);
}

Handle NewHandleClear(Size byteCount)
{
    return newZeroedHandle(byteCount);
}

// Frees the block and its master pointer; NULL is allowed, a foreign pointer is left alone.
void DisposeHandle(Handle h)
{
    if (!h) {
        lastMemError = noErr;
        return;
    }
    MasterBlock *block = checkedHandle(h);
    if (!block)
        return;
    liveHandles().erase(block);
    if (!block->dataInline())
        free(block->data);
    block->tag = 0;
    free(block);
}

// The block's size; 0 (MemError: nilHandleErr or memWZErr) for a handle that is none.
Size GetHandleSize(Handle h)
{
    MasterBlock *block = checkedHandle(h);
    return block ? block->size : 0;
}

// Resizes the block, keeping its bytes; new bytes are zero. On failure the block is unchanged.
void SetHandleSize(Handle h, Size newSize)
{
    MasterBlock *block = checkedHandle(h);
    if (!block)
        return;
    if (newSize < 0) {
        lastMemError = paramErr;
        return;
    }
    if (newSize > block->capacity) {
        Ptr data;
        if (block->dataInline()) {
            data = static_cast<Ptr>(malloc(static_cast<size_t>(newSize)));
            if (data && block->size > 0)
                memcpy(data, block->data, static_cast<size_t>(block->size));
        } else {
            data = static_cast<Ptr>(realloc(block->data, static_cast<size_t>(newSize)));
        }
        if (!data) {
            lastMemError = memFullErr;
            return;
        }
        block->data = data;
        block->capacity = newSize;
    }
    if (newSize > block->size)
        memset(block->data + block->size, 0, static_cast<size_t>(newSize - block->size));
    block->size = newSize;
}

// The status of this thread's last Memory Manager call.
OSErr MemError(void)
{
    return lastMemError;
}

// Blocks never move here, so locking changes nothing.
void HLock(Handle h)
{
    checkedHandle(h);
}

void HUnlock(Handle h)
{
    checkedHandle(h);
}

// Copies byteCount bytes; the ranges may overlap.
void BlockMoveData(const void *srcPtr, void *destPtr, Size byteCount)
{
    if (srcPtr && destPtr && byteCount > 0)
        memmove(destPtr, srcPtr, static_cast<size_t>(byteCount));
}
