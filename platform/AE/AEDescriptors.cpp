// Descriptors: creating, copying, reading and disposing of them.
#include "AE/AEPrivate.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <unordered_map>

namespace hx::ae {
namespace {

// Every storage this manager made and has not disposed of, by handle. A handle is a number,
// not an address: it is odd, so no real pointer is one, and never reused, so a stale handle
// cannot reach a newer descriptor. A handle is looked up here before anything is touched. Never
// freed, so that descriptors disposed of during static destruction still find it.
std::unordered_map<uintptr_t, Storage *> &liveStorages()
{
    static auto *live = new std::unordered_map<uintptr_t, Storage *>;
    return *live;
}

uintptr_t lastHandle = 1;

}  // namespace

OSErr lookup(const AEDesc &desc, Storage **out)
{
    *out = nullptr;
    if (desc.dataHandle == nullptr)
        return noErr;
    auto it = liveStorages().find(reinterpret_cast<uintptr_t>(desc.dataHandle));
    if (it == liveStorages().end() || it->second->tag != kLiveTag)
        return errAENotAEDesc;
    *out = it->second;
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
    DescType type = node.type;
    auto storage = std::make_unique<Storage>(Storage{kLiveTag, std::move(node)});
    uintptr_t handle = lastHandle + 2;
    liveStorages().emplace(handle, storage.get());
    lastHandle = handle;
    storage.release();
    return AEDesc{type, reinterpret_cast<AEDataStorage>(handle)};
}

void release(const AEDesc &desc)
{
    Storage *storage;
    if (lookup(desc, &storage) != noErr || storage == nullptr)
        return;
    liveStorages().erase(reinterpret_cast<uintptr_t>(desc.dataHandle));
    storage->tag = 0;
    delete storage;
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
    const auto *bytes = static_cast<const UInt8 *>(data);
    out.bytes.assign(bytes, bytes + size);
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

// A deep copy of the descriptor. <-- result: the caller disposes of it; a null descriptor on failure.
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
