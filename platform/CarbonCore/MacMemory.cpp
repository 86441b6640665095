// Handles: a handle points at a master pointer, which points at the block.
#include <Carbon/MacMemory.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <unordered_set>

namespace {

constexpr uint32_t kHandleTag = 0x4878484E;  // 'HxHN'

// The master pointer comes first, so that a Handle is the address of the record.
struct MasterBlock {
    Ptr data;
    uint32_t tag;
    Size size;
};

thread_local OSErr lastMemError = noErr;

// Live handles: a disposed or foreign handle is recognised without being read.
std::unordered_set<const void *> &liveHandles()
{
    static auto *live = new std::unordered_set<const void *>;
    return *live;
}

MasterBlock *checkedHandle(Handle h)
{
    if (!h) {
        lastMemError = nilHandleErr;
        return nullptr;
    }
    auto *block = reinterpret_cast<MasterBlock *>(h);
    if (!liveHandles().count(block) || block->tag != kHandleTag) {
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
    auto *block = new (std::nothrow) MasterBlock{nullptr, kHandleTag, byteCount};
    Ptr data = block ? static_cast<Ptr>(calloc(byteCount > 0 ? static_cast<size_t>(byteCount) : 1, 1)) : nullptr;
    if (!data) {
        delete block;
        lastMemError = memFullErr;
        return nullptr;
    }
    block->data = data;
    liveHandles().insert(block);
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
    free(block->data);
    block->tag = 0;
    delete block;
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
    auto *data = static_cast<Ptr>(realloc(block->data, newSize > 0 ? static_cast<size_t>(newSize) : 1));
    if (!data) {
        lastMemError = memFullErr;
        return;
    }
    if (newSize > block->size)
        memset(data + block->size, 0, static_cast<size_t>(newSize - block->size));
    block->data = data;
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
