// File references: the folder table, the folder-descriptor cache, FSRef bytes, paths.
#include "CarbonCore/ErrnoStatus.h"
#include "CarbonCore/FilesInternal.h"
#include "CoreFoundation/CFRuntime.h"

#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <unordered_map>
#include <vector>

namespace hx::carbon {

namespace {

constexpr uint32_t kRefTag = 0x48784652;  // 'HxFR'
constexpr size_t kInlineName = 48;
constexpr uint8_t kHasBirth = 0x01;
constexpr uint8_t kInterned = 0x02;

// The bytes of an FSRef.
struct RefBytes {
    uint32_t tag;
    uint32_t parent;  // folder-table index of the folder holding the object; kNoFolder for the root
    uint64_t ino;
    int64_t birthNs;
    uint32_t dev;
    uint16_t check;  // over every other byte, so that stray bytes are not taken for a reference
    uint8_t flags;
    uint8_t nameLen;  // inline name length; 0 with kInterned
    uint8_t name[kInlineName];  // inline name, or the interned name's index (4 bytes)
};
static_assert(sizeof(RefBytes) == sizeof(FSRef));

uint16_t checksum(const RefBytes &bytes)
{
    RefBytes copy = bytes;
    copy.check = 0;
    const auto *p = reinterpret_cast<const uint8_t *>(&copy);
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < sizeof copy; ++i)
        h = (h ^ p[i]) * 16777619u;
    return static_cast<uint16_t>(h ^ (h >> 16));
}

bool validName(std::string_view name)
{
    return !name.empty() && name.size() <= 255 && name != "." && name != ".." &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

struct Folder {
    uint32_t parent;
    std::string name;
    Identity id;
};

struct IdentityKey {
    uint32_t dev;
    uint64_t ino;
    bool operator==(const IdentityKey &) const = default;
};
struct IdentityHash {
    size_t operator()(const IdentityKey &k) const { return std::hash<uint64_t>()(k.ino * 31 + k.dev); }
};

// One thread uses the platform (as for CF objects): nothing here is locked.
struct FileState {
    std::vector<Folder> folders;
    std::unordered_map<IdentityKey, uint32_t, IdentityHash> folderByIdentity;
    // Names too long for an FSRef, each kept once.
    std::vector<std::string> names;
    std::unordered_map<std::string, uint32_t> nameIndex;
    std::vector<uint32_t> volumes;

    struct CachedFd {
        uint32_t folder = kNoFolder;
        int fd = -1;
        uint64_t lastUse = 0;
    };
    std::array<CachedFd, 64> fds{};
    uint64_t clock = 0;
    // Folder paths lately found to hold an object that was looked for: an alias made moments ago
    // is found again without a second walk for its folder.
    struct KnownFolder {
        std::string path;
        uint32_t folder = kNoFolder;
    };
    std::array<KnownFolder, 8> known{};
    size_t nextKnown = 0;
    bool ready = false;
};

FileState &state()
{
    static FileState *s = new FileState;  // lives as long as the process
    if (!s->ready) {
        struct statx st {};
        if (sys::statxAt(AT_FDCWD, "/", st) == 0) {
            s->folders.push_back({kNoFolder, std::string(), identityOf(st)});
            s->folderByIdentity[{s->folders[0].id.dev, s->folders[0].id.ino}] = kRootFolder;
            s->ready = true;
        }
    }
    return *s;
}

int cachedFd(FileState &s, uint32_t folder)
{
    for (auto &entry : s.fds) {
        if (entry.folder == folder) {
            entry.lastUse = ++s.clock;
            return entry.fd;
        }
    }
    return -1;
}

// Takes fd over; the least recently used descriptor makes room.
void cacheFd(FileState &s, uint32_t folder, int fd)
{
    auto *slot = &s.fds[0];
    for (auto &entry : s.fds) {
        if (entry.folder == kNoFolder) {
            slot = &entry;
            break;
        }
        if (entry.lastUse < slot->lastUse)
            slot = &entry;
    }
    if (slot->fd >= 0)
        sys::closeFd(slot->fd);
    *slot = {folder, fd, ++s.clock};
}

bool chainContains(const FileState &s, uint32_t from, uint32_t folder)
{
    for (size_t steps = 0; from != kNoFolder && steps <= s.folders.size(); ++steps) {
        if (from == folder)
            return true;
        from = s.folders[from].parent;
    }
    return false;
}

uint32_t enterFolder(uint32_t parent, std::string_view name, const Identity &id)
{
    FileState &s = state();
    auto found = s.folderByIdentity.find({id.dev, id.ino});
    if (found != s.folderByIdentity.end()) {
        Folder &f = s.folders[found->second];
        if (f.parent == parent && f.name == name && f.id.sameObject(id))
            return found->second;
        // Seen elsewhere before: it was moved (or its inode reused). Follow it, unless the
        // stale chain would then loop; a fresh entry takes over instead.
        if (found->second != kRootFolder && f.id.sameObject(id) && !chainContains(s, parent, found->second)) {
            f.parent = parent;
            f.name = std::string(name);
            return found->second;
        }
    }
    auto index = static_cast<uint32_t>(s.folders.size());
    s.folders.push_back({parent, std::string(name), id});
    s.folderByIdentity[{id.dev, id.ino}] = index;
    return index;
}

}  // namespace

Identity identityOf(const struct statx &st)
{
    Identity id;
    id.dev = (st.stx_dev_major << 20) | (st.stx_dev_minor & 0xFFFFF);
    id.ino = st.stx_ino;
    if (st.stx_mask & STATX_BTIME) {
        id.hasBirth = true;
        id.birthNs = static_cast<int64_t>(st.stx_btime.tv_sec) * 1000000000 + st.stx_btime.tv_nsec;
    }
    return id;
}

int folderFd(uint32_t folder, int &fd)
{
    FileState &s = state();
    if (!s.ready)
        return EIO;
    if (folder >= s.folders.size())
        return ENOENT;
    fd = cachedFd(s, folder);
    if (fd >= 0)
        return 0;
    const Folder &f = s.folders[folder];
    int dirfd = AT_FDCWD;
    const char *name = "/";
    if (f.parent != kNoFolder) {
        int err = folderFd(f.parent, dirfd);
        if (err)
            return err;
        name = s.folders[folder].name.c_str();
    }
    Fd opened;
    int err = sys::openAt(dirfd, name, O_PATH | O_DIRECTORY, *opened.out());
    if (err)
        return err;
    struct statx st {};
    err = sys::statxFd(opened.get(), st);
    if (err)
        return err;
    if (!s.folders[folder].id.sameObject(identityOf(st)))
        return ENOENT;  // replaced by another folder of the same name
    fd = opened.get();
    cacheFd(s, folder, opened.release());
    return 0;
}

uint64_t folderInode(uint32_t folder)
{
    FileState &s = state();
    return folder < s.folders.size() ? s.folders[folder].id.ino : 0;
}

uint32_t folderIndexOf(const Item &item)
{
    if (item.isRoot())
        return kRootFolder;
    return enterFolder(item.parent, item.name, identityOf(item.st));
}

SInt16 volumeRefNum(uint32_t dev)
{
    FileState &s = state();
    size_t i = 0;
    for (; i < s.volumes.size() && s.volumes[i] != dev; ++i) {
    }
    if (i == s.volumes.size())
        s.volumes.push_back(dev);
    return static_cast<SInt16>(-1 - static_cast<int>(i % 32000));
}

void makeRef(const Item &item, FSRef *ref)
{
    FileState &s = state();
    RefBytes b {};
    Identity id = identityOf(item.st);
    b.tag = kRefTag;
    b.parent = item.parent;
    b.ino = id.ino;
    b.dev = id.dev;
    b.birthNs = id.birthNs;
    b.flags = id.hasBirth ? kHasBirth : 0;
    if (!item.isRoot()) {
        if (item.name.size() <= kInlineName) {
            b.nameLen = static_cast<uint8_t>(item.name.size());
            memcpy(b.name, item.name.data(), item.name.size());
        } else {
            auto [it, added] = s.nameIndex.try_emplace(item.name, static_cast<uint32_t>(s.names.size()));
            if (added)
                s.names.push_back(item.name);
            b.flags |= kInterned;
            memcpy(b.name, &it->second, sizeof it->second);
        }
    }
    b.check = checksum(b);
    memcpy(ref, &b, sizeof b);
}

void makeFolderRef(uint32_t folder, FSRef *ref)
{
    FileState &s = state();
    if (folder == kNoFolder || folder >= s.folders.size()) {
        memset(ref, 0, sizeof *ref);
        return;
    }
    const Folder &f = s.folders[folder];
    Item item;
    item.parent = f.parent;
    item.name = f.parent == kNoFolder ? "." : f.name;
    item.st.stx_dev_major = f.id.dev >> 20;
    item.st.stx_dev_minor = f.id.dev & 0xFFFFF;
    item.st.stx_ino = f.id.ino;
    if (f.id.hasBirth) {
        item.st.stx_mask = STATX_BTIME;
        item.st.stx_btime.tv_sec = f.id.birthNs / 1000000000;
        item.st.stx_btime.tv_nsec = static_cast<uint32_t>(f.id.birthNs % 1000000000);
        if (item.st.stx_btime.tv_nsec > 999999999) {  // negative birth times
            item.st.stx_btime.tv_sec -= 1;
            item.st.stx_btime.tv_nsec += 1000000000;
        }
    }
    makeRef(item, ref);
}

namespace {

// The path of a table folder as its chain records it, no system call made; "" for the root.
// False when the chain is broken.
bool recordedPath(const FileState &s, uint32_t folder, std::string &path)
{
    path.clear();
    std::vector<uint32_t> chain;
    for (uint32_t f = folder; f != kRootFolder; f = s.folders[f].parent) {
        if (f >= s.folders.size() || chain.size() > s.folders.size())
            return false;
        chain.push_back(f);
    }
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        path += '/';
        path += s.folders[*it].name;
    }
    return true;
}

// True when the table folder is now at its recorded path, symbolic links nowhere on the way: the
// kernel's own name of the folder's descriptor says so in one call, however deep the chain.
// Too long a path, or no /proc, is left to the folder-by-folder check.
bool folderAtRecordedPath(uint32_t folder, const std::string &path, int &fd)
{
    if (path.empty() || path.size() >= PATH_MAX || folderFd(folder, fd) != 0)
        return false;
    char buf[PATH_MAX];
    size_t n = 0;
    return sys::descriptorPath(fd, buf, sizeof buf, n) == 0 && n == path.size() &&
           memcmp(buf, path.data(), path.size()) == 0;
}

}  // namespace

namespace {

// The reference's bytes checked and taken apart, no system call made.
OSErr decodeRef(const FSRef *ref, RefBytes &b, std::string &name)
{
    if (!ref)
        return paramErr;
    FileState &s = state();
    memcpy(&b, ref, sizeof b);
    if (b.tag != kRefTag || b.check != checksum(b) || (b.parent != kNoFolder && b.parent >= s.folders.size()))
        return errFSBadFSRef;
    if (b.flags & kInterned) {
        uint32_t index;
        memcpy(&index, b.name, sizeof index);
        if (index >= s.names.size())
            return errFSBadFSRef;
        name = s.names[index];
    } else {
        if (b.nameLen > kInlineName)
            return errFSBadFSRef;
        name.assign(reinterpret_cast<const char *>(b.name), b.nameLen);
    }
    if (b.parent == kNoFolder ? !name.empty() : !validName(name))
        return errFSBadFSRef;
    return noErr;
}

Identity identityOfRef(const RefBytes &b)
{
    return Identity{b.dev, b.ino, b.birthNs, (b.flags & kHasBirth) != 0};
}

}  // namespace

OSErr locate(const FSRef *ref, Item &item)
{
    RefBytes b;
    std::string name;
    OSErr status = decodeRef(ref, b, name);
    if (status)
        return status;
    item.parent = b.parent;
    item.name = b.parent == kNoFolder ? "." : std::move(name);
    int err = folderFd(b.parent == kNoFolder ? kRootFolder : b.parent, item.dirfd);
    if (!err)
        err = sys::statxAt(item.dirfd, item.name.c_str(), item.st);
    if (err == ENOTDIR || err == ELOOP)
        err = ENOENT;  // a folder on the way was replaced by something else
    if (err)
        return statusFromErrno(err);
    if (!identityOfRef(b).sameObject(identityOf(item.st)))
        return fnfErr;
    return noErr;
}

OSErr locateWithPath(const FSRef *ref, Item &item, std::string &path)
{
    RefBytes b;
    std::string name;
    OSErr status = decodeRef(ref, b, name);
    if (status)
        return status;
    FileState &s = state();
    // The folder at its recorded path, and the object in that folder: two calls however deep.
    int fd = -1;
    if (b.parent != kNoFolder && b.parent != kRootFolder && recordedPath(s, b.parent, path) &&
        folderAtRecordedPath(b.parent, path, fd)) {
        struct statx st {};
        int err = sys::statxAt(fd, name.c_str(), st);
        if (err == 0 && identityOfRef(b).sameObject(identityOf(st))) {
            auto &slot = s.known[s.nextKnown++ % s.known.size()];
            slot.folder = b.parent;
            slot.path = path;
            path += '/';
            path += name;
            item.dirfd = fd;
            item.parent = b.parent;
            item.name = std::move(name);
            item.st = st;
            return noErr;
        }
    }
    status = locate(ref, item);
    if (!status)
        status = itemPath(item, path);
    return status;
}

OSErr locatePath(std::string_view path, Item &item)
{
    FileState &s = state();
    if (!s.ready)
        return ioErr;
    if (path.empty())
        return fnfErr;
    std::string absolute;
    if (path[0] != '/') {
        int err = sys::currentDir(absolute);
        if (err)
            return statusFromErrno(err);
        absolute += '/';
    }
    absolute.append(path);

    // Walked one component at a time, relative to folder descriptors, so that no length limit
    // applies; symbolic links before the last component are followed as the kernel would.
    std::deque<std::string> pending;
    auto push = [&pending](std::string_view text, bool front) {
        std::vector<std::string> parts;
        size_t i = 0;
        while (i < text.size()) {
            size_t j = text.find('/', i);
            if (j == std::string_view::npos)
                j = text.size();
            if (j > i && text.substr(i, j - i) != ".")
                parts.emplace_back(text.substr(i, j - i));
            i = j + 1;
        }
        if (front)
            pending.insert(pending.begin(), parts.begin(), parts.end());
        else
            pending.insert(pending.end(), parts.begin(), parts.end());
    };
    push(absolute, false);
    bool mustBeDir = absolute.back() == '/';
    int linksLeft = 40;
    uint32_t cur = kRootFolder;
    bool atFolder = false;  // item holds the folder cur, as just read
    while (!pending.empty()) {
        std::string comp = std::move(pending.front());
        pending.pop_front();
        atFolder = false;
        if (comp == "..") {
            if (cur != kRootFolder)
                cur = s.folders[cur].parent;
            continue;
        }
        int dirfd = -1;
        int err = folderFd(cur, dirfd);
        struct statx st {};
        if (!err)
            err = sys::statxAt(dirfd, comp.c_str(), st);
        if (err)
            return statusFromErrno(err);
        bool last = pending.empty();
        if (S_ISLNK(st.stx_mode) && (!last || mustBeDir)) {
            std::string target;
            err = --linksLeft < 0 ? ELOOP : sys::readLinkAt(dirfd, comp.c_str(), target);
            if (err)
                return statusFromErrno(err);
            if (!target.empty() && target[0] == '/')
                cur = kRootFolder;
            push(target, true);
            continue;
        }
        if (S_ISDIR(st.stx_mode)) {
            item.dirfd = dirfd;
            item.parent = cur;
            item.st = st;
            cur = enterFolder(cur, comp, identityOf(st));
            item.name = std::move(comp);
            atFolder = true;
            continue;
        }
        if (!last || mustBeDir)
            return dirNFErr;
        item.dirfd = dirfd;
        item.parent = cur;
        item.name = std::move(comp);
        item.st = st;
        return noErr;
    }
    if (atFolder)
        return noErr;
    // The path ends in ".." or is the root: reach the folder from its own parent.
    const Folder &f = s.folders[cur];
    item.parent = f.parent;
    item.name = f.parent == kNoFolder ? "." : f.name;
    int err = folderFd(f.parent == kNoFolder ? kRootFolder : f.parent, item.dirfd);
    if (!err)
        err = sys::statxAt(item.dirfd, item.name.c_str(), item.st);
    return statusFromErrno(err);
}

OSErr itemPath(const Item &item, std::string &path)
{
    FileState &s = state();
    if (item.isRoot() || item.parent == kRootFolder) {
        path.assign(1, '/');
        if (!item.isRoot())
            path += item.name;
        return noErr;
    }
    int fd = -1;
    if (recordedPath(s, item.parent, path) && folderAtRecordedPath(item.parent, path, fd)) {
        path += '/';
        path += item.name;
        return noErr;
    }
    std::vector<uint32_t> chain;
    for (uint32_t f = item.parent; f != kRootFolder; f = s.folders[f].parent) {
        if (f >= s.folders.size() || chain.size() > s.folders.size())
            return fnfErr;
        chain.push_back(f);
    }
    // Operations reach a folder through its cached descriptor even after it was moved; a path
    // is only given out once each folder is checked, from the root down, to be at its name.
    path.clear();
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        const Folder &f = s.folders[*it];
        int dirfd = -1;
        struct statx st {};
        int err = folderFd(f.parent, dirfd);
        if (!err)
            err = sys::statxAt(dirfd, f.name.c_str(), st);
        if (!err && !f.id.sameObject(identityOf(st)))
            err = ENOENT;
        if (err == ENOTDIR || err == ELOOP)
            err = ENOENT;
        if (err)
            return statusFromErrno(err);
        path += '/';
        path += f.name;
    }
    path += '/';
    path += item.name;
    return noErr;
}

bool locateKnownPath(const std::string &path, const Identity &want, Item &item)
{
    FileState &s = state();
    if (!s.ready || path.size() < 2 || path.size() >= PATH_MAX || path[0] != '/' || path.back() == '/')
        return false;
    size_t slash = path.rfind('/');
    std::string_view name = std::string_view(path).substr(slash + 1);
    if (!validName(name))
        return false;
    struct statx st {};
    if (sys::statxAt(AT_FDCWD, path.c_str(), st) != 0 || !want.sameObject(identityOf(st)))
        return false;
    uint32_t parent = kRootFolder;
    std::string_view folderView = std::string_view(path).substr(0, slash);
    std::string recorded;
    bool haveParent = slash == 0;  // an object in the root folder
    for (const auto &k : s.known) {
        // The object was just found at path, so its folder is the one at folderView: no second
        // walk when the table still records that folder there.
        if (!haveParent && k.folder != kNoFolder && k.path == folderView && recordedPath(s, k.folder, recorded) &&
            recorded == folderView) {
            parent = k.folder;
            haveParent = true;
        }
    }
    if (!haveParent) {
        std::string folderPath = path.substr(0, slash);
        struct statx fst {};
        if (sys::statxAt(AT_FDCWD, folderPath.c_str(), fst) != 0 || !S_ISDIR(fst.stx_mode))
            return false;
        Identity fid = identityOf(fst);
        auto found = s.folderByIdentity.find({fid.dev, fid.ino});
        if (found == s.folderByIdentity.end() || found->second == kRootFolder ||
            !s.folders[found->second].id.sameObject(fid) || !recordedPath(s, found->second, recorded) ||
            recorded != folderPath)
            return false;
        parent = found->second;
    }
    int dirfd = -1;
    if (folderFd(parent, dirfd) != 0)
        return false;  // its chain no longer leads to it: the walk sorts that out
    item.dirfd = dirfd;
    item.parent = parent;
    item.name = std::string(name);
    item.st = st;
    return true;
}

void nameToUnicode(std::string_view name, HFSUniStr255 *out)
{
    UInt16 n = 0;
    auto put = [&](uint32_t cp) {
        if (cp >= 0x10000) {
            if (n + 2 > 255)
                return false;
            cp -= 0x10000;
            out->unicode[n++] = static_cast<UniChar>(0xD800 | (cp >> 10));
            out->unicode[n++] = static_cast<UniChar>(0xDC00 | (cp & 0x3FF));
            return true;
        }
        if (n + 1 > 255)
            return false;
        out->unicode[n++] = static_cast<UniChar>(cp);
        return true;
    };
    const auto *p = reinterpret_cast<const uint8_t *>(name.data());
    size_t i = 0;
    bool room = true;
    while (i < name.size() && room) {
        uint8_t c = p[i];
        size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        uint32_t cp = len == 1 ? c : len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
        bool ok = len != 0 && i + len <= name.size();
        for (size_t k = 1; ok && k < len; ++k) {
            ok = (p[i + k] & 0xC0) == 0x80;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and values beyond U+10FFFF are not valid UTF-8.
        static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        ok = ok && cp >= kMin[len] && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
        if (ok) {
            room = put(cp);
            i += len;
        } else {
            room = put(0xFFFD);
            i += 1;
        }
    }
    out->length = n;
}

}  // namespace hx::carbon

using namespace hx::carbon;

// The object at path (absolute, or relative to the current folder); a final symbolic link is
// the item itself. isDirectory (optional) tells whether it is a folder.
OSStatus FSPathMakeRef(const UInt8 *path, FSRef *ref, Boolean *isDirectory)
{
    if (!path || !ref)
        return paramErr;
    Item item;
    OSErr err = locatePath(reinterpret_cast<const char *>(path), item);
    if (err)
        return err;
    makeRef(item, ref);
    if (isDirectory)
        *isDirectory = item.isDir();
    return noErr;
}

// The object's path as NUL-terminated bytes; bdNamErr when it does not fit in maxPathSize.
OSStatus FSRefMakePath(const FSRef *ref, UInt8 *path, UInt32 maxPathSize)
{
    if (!ref || !path || maxPathSize == 0)
        return paramErr;
    Item item;
    std::string bytes;
    OSErr err = locateWithPath(ref, item, bytes);
    if (err)
        return err;
    if (bytes.size() + 1 > maxPathSize) {
        path[0] = 0;
        return bdNamErr;
    }
    memcpy(path, bytes.c_str(), bytes.size() + 1);
    return noErr;
}

// noErr when both name the same live object; diffRefErr when they name different ones.
OSErr FSCompareFSRefs(const FSRef *ref1, const FSRef *ref2)
{
    Item a, b;
    OSErr err = locate(ref1, a);
    if (!err)
        err = locate(ref2, b);
    if (err)
        return err;
    return identityOf(a.st).sameObject(identityOf(b.st)) ? OSErr(noErr) : OSErr(diffRefErr);
}

// A file URL of the object's path bytes (folders end in "/"); NULL for a stale reference.
// The caller releases it.
CFURLRef CFURLCreateFromFSRef(CFAllocatorRef, const FSRef *fsRef)
{
    Item item;
    std::string path;
    if (locateWithPath(fsRef, item, path) != noErr)
        return NULL;
    return hx::cf::createURLFromPathBytes(path, item.isDir());
}

// The object at the URL's path, a final symbolic link not followed; false when there is none.
Boolean CFURLGetFSRef(CFURLRef url, FSRef *fsRef)
{
    if (!fsRef || !hx::cf::checked(url, hx::cf::kTypeURL))
        return false;
    Item item;
    if (locatePath(hx::cf::urlPathBytes(url), item) != noErr)
        return false;
    makeRef(item, fsRef);
    return true;
}
