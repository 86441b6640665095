// The descriptors a host hands the plug-in: the input is a small program that builds an AEDesc
// (lists, records, alias records whole or damaged, FSRefs, any other type), which then goes
// through a menu cycle of the plug-in (ExamineContext, PostMenuCleanup, Release) and through
// the selection context's own readers.
//
// Program: one byte chooses the root's shape, then ops until the input runs out.
//   op % 8: 0 raw alias (len, bytes)   1 alias of a scratch item with byte patches
//           2 open list   3 open record (key)   4 close   5 any type (type, len, bytes)
//           6 FSRef (80 bytes)   7 null descriptor
#include "FuzzSupport.h"

#include "cm/MyCMContext.h"
#include "fs/MyFSDirIter.h"
#include "shell/MyVekInstance.h"

#include <Carbon/Carbon.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// A cursor over the input that never fails: past the end, byte() gives 0 and bytes() gives what is
// left. An op cut short still completes, so any input is a valid program. p and n must move
// together.
struct Reader {
    const uint8_t *p;
    size_t n;
    bool empty() const { return n == 0; }
    uint8_t byte()
    {
        if (!n)
            return 0;
        --n;
        return *p++;
    }
    std::vector<uint8_t> bytes(size_t want)
    {
        want = want < n ? want : n;
        std::vector<uint8_t> out(p, p + want);
        p += want;
        n -= want;
        return out;
    }
    // Big-endian, so a type reads in the input as its four characters: 66 75 72 6C gives 'furl'.
    // Bytes missing at the end count as 0.
    UInt32 code()
    {
        UInt32 v = 0;
        for (int k = 0; k < 4; ++k)
            v = v << 8 | byte();
        return v;
    }
};

// Filled once by LLVMFuzzerInitialize and only copied from afterwards. It must not be empty, since
// build() takes a byte modulo its size.
std::vector<std::vector<uint8_t>> sAliases;  // records of the scratch items

std::vector<uint8_t> aliasOf(const std::string &path)
{
    FSRef ref;
    AliasHandle alias = nullptr;
    if (FSPathMakeRef(reinterpret_cast<const UInt8 *>(path.c_str()), &ref, nullptr) != noErr ||
        FSNewAlias(nullptr, &ref, &alias) != noErr)
        abort();
    auto h = reinterpret_cast<Handle>(alias);
    // The bytes are copied out while the handle is still alive, as the record is disposed of on
    // the next line.
    std::vector<uint8_t> out(reinterpret_cast<uint8_t *>(*h), reinterpret_cast<uint8_t *>(*h) + GetHandleSize(h));
    DisposeHandle(h);
    return out;
}

// Op 5 picks from here with one byte: 0 to 10 index the table, and 11 or more makes it read a
// four-byte code from the input instead.
const DescType kTypes[] = {typeAlias, typeFSRef, typeAEList, typeAERecord, typeChar, typeUTF8Text,
                           typeUnicodeText, typeSInt32, typeBoolean, typeNull, typeWildCard};

struct Frame {
    AEDesc desc;
    AEKeyword key;  // under which a record's child goes
};

// Puts item into the innermost open container (or makes it the root), then disposes of it.
void place(std::vector<Frame> &stack, AEDesc &root, AEDesc &item, AEKeyword key)
{
    if (stack.empty()) {
        // The root takes over the item's handle, hence the return without disposing. Only the
        // first non-null item at top level gets here; later ones fall through and are dropped.
        if (root.descriptorType == typeNull && root.dataHandle == nullptr) {
            root = item;
            return;
        }
    } else if (stack.back().desc.descriptorType == typeAERecord) {
        AEPutKeyDesc(&stack.back().desc, key, &item);
    } else {
        // Index 0 appends. The container holds its own copy, so the item is still disposed of
        // below.
        AEPutDesc(&stack.back().desc, 0, &item);
    }
    AEDisposeDesc(&item);
}

// Runs the program and returns a descriptor the caller must dispose of. Open containers live on
// the stack and join their parent only when closed. Bytes 01 07 04 open a list, put a null
// descriptor in it and close it, which makes the list the root.
AEDesc build(Reader &in)
{
    AEDesc root = {typeNull, nullptr};
    std::vector<Frame> stack;
    const uint8_t shape = in.byte();
    if (shape & 1) {  // the common case: the host's list of items
        stack.push_back({{typeNull, nullptr}, 0});
        AECreateList(nullptr, 0, false, &stack.back().desc);
    }
    while (!in.empty()) {
        const uint8_t op = in.byte();
        // Inside a record each op, even a close, is followed by four key bytes. A container opened
        // there keeps its key in its Frame until it is placed.
        AEKeyword key = stack.empty() || stack.back().desc.descriptorType != typeAERecord ? 0 : in.code();
        AEDesc item = {typeNull, nullptr};
        switch (op % 8) {
        case 0: {
            auto data = in.bytes(in.byte() * 2u);
            AECreateDesc(typeAlias, data.data(), Size(data.size()), &item);
            break;
        }
        case 1: {
            std::vector<uint8_t> data = sAliases[in.byte() % sAliases.size()];
            for (int patches = in.byte() % 4; patches > 0; --patches) {
                // An offset equal to the size appends a byte, so a patch can also lengthen the
                // record. Being one byte, the offset reaches no further than 255.
                size_t at = in.byte() % (data.size() + 1);
                uint8_t v = in.byte();
                if (at < data.size())
                    data[at] = v;
                else
                    data.push_back(v);
            }
            // Cuts off the last quarter: 200 bytes become 150.
            if (in.byte() & 1)
                data.resize(data.size() - data.size() / 4);
            AECreateDesc(typeAlias, data.data(), Size(data.size()), &item);
            break;
        }
        case 2:
        case 3:
            // Nesting stops at six open containers. A further open is skipped, so the next close
            // ends the container already open.
            if (stack.size() < 6) {
                stack.push_back({{typeNull, nullptr}, key});
                AECreateList(nullptr, 0, op % 8 == 3, &stack.back().desc);
            }
            continue;
        case 4:
            if (!stack.empty()) {
                // Popped before placing, so that place() sees the parent as innermost, or an empty
                // stack when this container is to be the root.
                Frame top = stack.back();
                stack.pop_back();
                place(stack, root, top.desc, top.key);
            }
            continue;
        case 5: {
            uint8_t which = in.byte();
            DescType type = which < sizeof kTypes / sizeof kTypes[0] ? kTypes[which] : in.code();
            auto data = in.bytes(in.byte());
            AECreateDesc(type, data.data(), Size(data.size()), &item);
            break;
        }
        case 6: {
            auto data = in.bytes(sizeof(FSRef));
            // A short read is padded with zeros, so the descriptor has the full size of an FSRef
            // whatever its content.
            data.resize(sizeof(FSRef));
            AECreateDesc(typeFSRef, data.data(), Size(data.size()), &item);
            break;
        }
        case 7: break;
        }
        place(stack, root, item, key);
    }
    // Containers still open at the end of the input are closed innermost first, so each one
    // reaches its parent or the root and no handle is lost.
    while (!stack.empty()) {
        Frame top = stack.back();
        stack.pop_back();
        place(stack, root, top.desc, top.key);
    }
    return root;
}

void readContext(const AEDesc *selection, Boolean duplicate)
{
    MyCMContext *ctx = nullptr;
    if (MyCMContextCreateWithContext(selection, duplicate, &ctx) != noErr)
        return;
    SInt32 count = MyCMContextGetItemCount(ctx);
    FSRef ref;
    // Goes one step past the count and starts at 0, so indexes outside the list are tried too: a
    // count of 3 asks for 0 to 4. At most 64 are tried.
    for (SInt32 index = 0; index <= count + 1 && index < 64; ++index)
        (void)MyCMContextExtractFSRefAt(ctx, index, &ref);
    (void)MyCMContextContainsAlias(ctx);
    (void)MyCMContextExtractOneFileRef(ctx, &ref);
    if (MyFSDirIter *iter = MyCMContextGetIterater(ctx)) {
        while (MyFSDirIterNext(iter)) {
            (void)MyFSDirIterIsContainer(iter);
            (void)MyFSDirIterGetUserAccessPerm(iter);
        }
    }
    MyCMContextDispose(ctx);
}

// Two references are held, one from the factory and one from QueryInterface, and each is released
// on its own. menu stays null if the interface is refused.
void menuCycle(const AEDesc *selection)
{
    void *factory = MyCMMFactory(kCFAllocatorDefault, kContextualMenuTypeID);
    if (!factory)
        abort();
    IUnknownVTbl **unknown = static_cast<IUnknownVTbl **>(factory);
    ContextualMenuInterfaceStruct **menu = nullptr;
    (*unknown)->QueryInterface(factory, CFUUIDGetUUIDBytes(kContextualMenuInterfaceID),
                               reinterpret_cast<LPVOID *>(&menu));
    if (menu) {
        AEDescList commands = {typeNull, nullptr};
        AECreateList(nullptr, 0, false, &commands);
        (*menu)->ExamineContext(menu, selection, &commands);
        (*menu)->PostMenuCleanup(menu);
        AEDisposeDesc(&commands);
        (*menu)->Release(menu);
    }
    (*unknown)->Release(factory);
}

}  // namespace

// Order matters: the settings folder is redirected before plug-in code can read preferences, and
// the scratch items must exist before aliasOf() makes records of them.
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    hxfuzz::SilenceStdout();
    const std::string &scratch = hxfuzz::ScratchFolder();
    setenv("XDG_CONFIG_HOME", scratch.c_str(), 1);
    const std::string folder = scratch + "/folder", file = scratch + "/file";
    if (mkdir(folder.c_str(), 0700) != 0 || !hxfuzz::WriteFile(file, "text") ||
        !hxfuzz::WriteFile(folder + "/inner", "") || symlink(file.c_str(), (scratch + "/link").c_str()) != 0)
        abort();
    sAliases = {aliasOf(file), aliasOf(folder), aliasOf(folder + "/inner"), aliasOf(scratch + "/link")};
    // The menu's titles come from the plug-in's own bundle, found by its identifier.
    CFURLRef url = CFURLCreateFromFileSystemRepresentation(
        kCFAllocatorDefault, reinterpret_cast<const UInt8 *>(HORLIX_BUNDLE_PATH), strlen(HORLIX_BUNDLE_PATH), true);
    if (!CFBundleCreate(kCFAllocatorDefault, url))
        abort();
    CFRelease(url);
    return 0;
}

// One selection serves all three calls, which take it as const, and is disposed of once after the
// last.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Reader in{data, size};
    AEDesc selection = build(in);
    readContext(&selection, false);
    readContext(&selection, true);
    menuCycle(&selection);
    AEDisposeDesc(&selection);
    return 0;
}
