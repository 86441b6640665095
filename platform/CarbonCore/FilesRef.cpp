// File references: FSRef bytes, the folder table and its descriptors, paths, and the inotify
// queue that tells when a recorded path or a slot of the item table (FilesItemTable.cpp) no
// longer holds.
#include "CarbonCore/ErrnoStatus.h"
#include "CarbonCore/FilesInternal.h"
#include "CoreFoundation/CFRuntime.h"
#include "HorlixPlatform/Platform.h"

#include <pthread.h>
#include <sys/inotify.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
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
    // A word at a time (every reference is checked several times per item), then mixed through.
    static_assert(sizeof copy % sizeof(uint64_t) == 0);
    uint64_t words[sizeof copy / sizeof(uint64_t)];
    memcpy(words, &copy, sizeof copy);
    uint64_t h = 0xcbf29ce484222325u;
    for (uint64_t w : words)
        h = (h ^ w) * 0x100000001b3u;
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdu;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53u;
    h ^= h >> 33;
    return static_cast<uint16_t>(h);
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
    int watch = -1;               // its inotify watch
    bool pathChecked = false;     // found at its recorded path, no event since (folderAtRecordedPath)
    bool entriesWatched = false;  // the watch also tells of its entries (slotOf)
    bool chainWatched = false;    // it and every folder above it watched (watchChain)
    uint32_t depth = 0;           // folders above it, as counted at placesVersion depthVersion
    uint64_t depthVersion = ~uint64_t(0);
};

struct IdentityKey {
    uint32_t dev;
    uint64_t ino;
    uint64_t mount;
    bool operator==(const IdentityKey &) const = default;
};
struct IdentityHash {
    size_t operator()(const IdentityKey &k) const { return std::hash<uint64_t>()((k.ino * 31 + k.dev) * 31 + k.mount); }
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
    size_t lastFd = 0;  // the entry last found: most calls in a row are about one folder
    uint64_t clock = 0;
    int notifyFd = -1;
    bool notifyFailed = false;
    unsigned uncachedChecks = 0;  // paths checked against the disk while no queue was open
    uint64_t epoch = 0;  // counts the reads of the queue that brought events
    uint64_t placesVersion = 0;  // counts the moves of table folders (see recordedPath)
    struct RecordedPath {
        uint32_t folder = kNoFolder;
        uint64_t version = 0;
        bool whole = false;
        std::string path;
    };
    std::array<RecordedPath, 2> recordedPaths{};
    size_t nextRecordedPath = 0;
    int64_t lastDrainNs = 0;  // when the queue was last read (monotonic)
    std::vector<uint32_t> listingWatches;  // folders whose entries a listing watches, in listing order
    size_t releaseAt = 0;                   // how many of them make the walk give back those it left
    std::vector<int> releasedWatches;      // removed here, their IN_IGNORED not read yet
    bool ready = false;
};

FileState *theState = nullptr;

[[gnu::noinline]] FileState &setUpState()
{
    static FileState *s = new FileState;  // lives as long as the process
    if (!s->ready) {
        struct statx st {};
        if (sys::statxAt(AT_FDCWD, "/", st) == 0) {
            s->folders.push_back({kNoFolder, std::string(), identityOf(st)});
            s->folderByIdentity[{s->folders[0].id.dev, s->folders[0].id.ino, s->folders[0].id.mount}] = kRootFolder;
            s->ready = true;
            theState = s;
        }
    }
    return *s;
}

// Called several times in every File Manager call: once set up, no more than a load.
inline FileState &state()
{
    return theState ? *theState : setUpState();
}

int cachedFd(FileState &s, uint32_t folder)
{
    if (s.fds[s.lastFd].folder == folder) {
        s.fds[s.lastFd].lastUse = ++s.clock;
        return s.fds[s.lastFd].fd;
    }
    for (size_t i = 0; i < s.fds.size(); ++i) {
        if (s.fds[i].folder == folder) {
            s.fds[i].lastUse = ++s.clock;
            s.lastFd = i;
            return s.fds[i].fd;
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
    auto found = s.folderByIdentity.find({id.dev, id.ino, id.mount});
    if (found != s.folderByIdentity.end()) {
        Folder &f = s.folders[found->second];
        if (f.parent == parent && f.name == name && f.id.sameObject(id))
            return found->second;
        // Seen elsewhere before: it was moved (or its inode reused). Follow it, unless the
        // stale chain would then loop; a fresh entry takes over instead.
        if (found->second != kRootFolder && f.id.sameObject(id) && !chainContains(s, parent, found->second)) {
            f.parent = parent;
            f.name = std::string(name);
            ++s.placesVersion;
            for (Folder &other : s.folders) {
                other.pathChecked = false;  // recorded paths below it change
                other.chainWatched = false;  // and the chains above them
            }
            return found->second;
        }
    }
    auto index = static_cast<uint32_t>(s.folders.size());
    s.folders.push_back({parent, std::string(name), id});
    s.folderByIdentity[{id.dev, id.ino, id.mount}] = index;
    return index;
}

// Opens a table folder in its parent (descriptor dirfd; AT_FDCWD for the root), checks that it is
// the folder recorded, and caches the descriptor, borrowed in fd.
int openTableFolder(FileState &s, uint32_t folder, int dirfd, int &fd)
{
    const char *name = s.folders[folder].parent == kNoFolder ? "/" : s.folders[folder].name.c_str();
    Fd opened;
    int err = sys::openAt(dirfd, name, O_PATH | O_DIRECTORY, *opened.out());
    if (err)
        return err;
    struct statx st {};
    err = sys::statxFd(opened.get(), st);
    if (err)
        return err;
    Identity found = identityOf(st);
    if (!s.folders[folder].id.sameObject(found) || s.folders[folder].id.mount != found.mount)
        return ENOENT;  // replaced by another folder of the same name, or another mount over it
    fd = opened.get();
    cacheFd(s, folder, opened.release());
    return 0;
}

}  // namespace

void adoptFolderFd(uint32_t folder, int fd)
{
    FileState &s = state();
    int copy = -1;
    if (folder < s.folders.size() && cachedFd(s, folder) < 0 && sys::dupFd(fd, copy) == 0)
        cacheFd(s, folder, copy);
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
    // Up to the nearest folder with a cached descriptor (or past the root), then down again one
    // openat at a time: a loop, not a recursion, since a chain may be any number of folders deep.
    std::vector<uint32_t> chain{folder};
    int dirfd = AT_FDCWD;
    for (uint32_t f = s.folders[folder].parent; f != kNoFolder; f = s.folders[f].parent) {
        if (f >= s.folders.size() || chain.size() > s.folders.size())
            return ENOENT;
        int cached = cachedFd(s, f);
        if (cached >= 0) {
            dirfd = cached;
            break;
        }
        chain.push_back(f);
    }
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        int err = openTableFolder(s, *it, dirfd, dirfd);
        if (err)
            return err;
    }
    fd = dirfd;
    return 0;
}

uint32_t folderDepth(uint32_t folder)
{
    FileState &s = state();
    if (folder >= s.folders.size())
        return 0;
    // Up to the nearest folder counted since the last move (or the root), then down again.
    std::vector<uint32_t> chain;
    uint32_t depth = 0;
    for (uint32_t f = folder; f != kRootFolder; f = s.folders[f].parent) {
        if (f >= s.folders.size() || chain.size() > s.folders.size())
            return UINT32_MAX;  // a broken chain: deeper than anything listed
        if (s.folders[f].depthVersion == s.placesVersion) {
            depth = s.folders[f].depth;
            break;
        }
        chain.push_back(f);
    }
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        s.folders[*it].depth = ++depth;
        s.folders[*it].depthVersion = s.placesVersion;
    }
    return depth;
}

bool folderPlace(uint32_t folder, uint32_t &parent, std::string &name)
{
    FileState &s = state();
    if (folder >= s.folders.size())
        return false;
    parent = s.folders[folder].parent;
    name = s.folders[folder].name;
    return true;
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
bool buildRecordedPath(const FileState &s, uint32_t folder, std::string &path)
{
    // Measured first, then filled from the end: no list of the chain is made.
    size_t length = 0;
    size_t steps = 0;
    for (uint32_t f = folder; f != kRootFolder; f = s.folders[f].parent) {
        if (f >= s.folders.size() || ++steps > s.folders.size() + 1) {
            path.clear();
            return false;
        }
        length += 1 + s.folders[f].name.size();
    }
    path.resize(length);
    size_t end = length;
    for (uint32_t f = folder; f != kRootFolder; f = s.folders[f].parent) {
        const std::string &name = s.folders[f].name;
        end -= name.size();
        memcpy(&path[end], name.data(), name.size());
        path[--end] = '/';
    }
    return true;
}

// The same, kept for the folders lately asked for until a folder of the table moves: every item
// of a folder asks for it several times. Null when the chain is broken.
const std::string *recordedPath(FileState &s, uint32_t folder)
{
    for (auto &r : s.recordedPaths) {
        if (r.folder == folder && r.version == s.placesVersion)
            return r.whole ? &r.path : nullptr;
    }
    // A walk asks for a folder just after its parent: the parent's path, when kept, is extended
    // rather than the whole chain walked again.
    const FileState::RecordedPath *parent = nullptr;
    if (folder != kRootFolder && folder < s.folders.size()) {
        for (auto &r : s.recordedPaths) {
            if (r.folder == s.folders[folder].parent && r.version == s.placesVersion && r.whole)
                parent = &r;
        }
    }
    auto &r = s.recordedPaths[s.nextRecordedPath++ % s.recordedPaths.size()];
    if (parent && parent != &r) {
        const std::string &name = s.folders[folder].name;
        r.path.reserve(parent->path.size() + 1 + name.size());
        r.path = parent->path;
        r.path += '/';
        r.path += name;
        r.whole = true;
    } else {
        r.whole = buildRecordedPath(s, folder, r.path);
    }
    r.folder = folder;
    r.version = s.placesVersion;
    return r.whole ? &r.path : nullptr;
}

// A folder found at its recorded path stays there until it or a folder above it is moved or
// removed, and the kernel queues an inotify event for that before rename or rmdir returns: while
// the queue is empty, one read of it stands for the check. (A non-empty folder cannot be renamed
// over or removed, so moves and removals of the folders themselves are all that can break a path.)
constexpr uint32_t kChainEvents = IN_MOVE_SELF | IN_DELETE_SELF;

void forgetWatches(FileState &s)
{
    for (Folder &f : s.folders) {
        f.pathChecked = false;
        f.watch = -1;
        f.entriesWatched = false;
        f.chainWatched = false;
    }
    s.listingWatches.clear();
    s.releaseAt = 0;
    s.releasedWatches.clear();
    ++s.epoch;
}

// A forked child shares the parent's queue: it must not take the parent's events, nor trust them.
void notifyAfterFork()
{
    FileState &s = state();
    if (s.notifyFd >= 0)
        sys::closeFd(s.notifyFd);
    s.notifyFd = -1;
    forgetWatches(s);
    ++s.epoch;  // no snapshot stands any more: each is kept with the epoch it was read in
}

int64_t monotonicNs()
{
    struct timespec t {};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Reads the queue; any event forgets every checked path and every snapshot (events are rare).
// Unless forced, a queue read less than kFreshNs ago stands for this one.
void drainNotifications(FileState &s, bool force, int64_t now = monotonicNs())
{
    if (!force && s.lastDrainNs != 0 && now - s.lastDrainNs < kFreshNs)
        return;
    s.lastDrainNs = now;  // taken before the read: nothing queued after it was seen
    alignas(struct inotify_event) char buf[4096];
    while (s.notifyFd >= 0) {
        size_t got = 0;
        if (sys::notifyRead(s.notifyFd, buf, sizeof buf, got) != 0) {
            sys::closeFd(s.notifyFd);  // a queue that cannot be read is not trusted again
            s.notifyFd = -1;
            s.notifyFailed = true;
            forgetWatches(s);
            return;
        }
        if (got == 0)
            return;
        ++s.epoch;
        for (Folder &f : s.folders)
            f.pathChecked = false;
        for (size_t at = 0; at + sizeof(struct inotify_event) <= got;) {
            const auto *ev = reinterpret_cast<const struct inotify_event *>(buf + at);
            if (ev->mask & IN_Q_OVERFLOW)
                forgetWatches(s);  // the IN_IGNORED of dropped watches may be lost too
            auto released = ev->mask & IN_IGNORED
                                ? std::find(s.releasedWatches.begin(), s.releasedWatches.end(), ev->wd)
                                : s.releasedWatches.end();
            if (released != s.releasedWatches.end()) {
                s.releasedWatches.erase(released);  // its folders were told when it was removed
            } else if (ev->mask & IN_IGNORED) {
                for (Folder &f : s.folders) {
                    if (f.watch == ev->wd) {
                        f.watch = -1;
                        f.entriesWatched = false;
                    }
                    f.chainWatched = false;  // the folder that lost its watch may be above any of them
                }
            }
            at += sizeof *ev + ev->len;
        }
    }
}

// The inotify queue, opened when a folder is first listed or paths have been checked against the
// disk kChecksBeforeQueue times (watchChain); false when it cannot be. Until then every call reads
// the disk: a process that only looks at a few selected items (a one-file touch, a menu) is better
// off without one, since the kernel's teardown of a queue with watches at the process's end waits
// for a grace period that every process on the machine shares (up to tens of milliseconds on a
// busy machine), while many items (an undo, a large selection) gain from it.
constexpr unsigned kChecksBeforeQueue = 32;

bool openQueue(FileState &s)
{
    if (s.notifyFailed)
        return false;
    if (s.notifyFd < 0) {
        static bool hooked = false;
        if (!hooked) {
            hooked = true;
            pthread_atfork(nullptr, nullptr, notifyAfterFork);
        }
        if (sys::notifyOpen(s.notifyFd) != 0) {
            s.notifyFd = -1;
            s.notifyFailed = true;
            return false;
        }
    }
    return true;
}

// Watches a table folder (mask added to its watch). A folder on the device of a folder already
// watched is on that file system: whether changes made elsewhere bring events is known.
int watchFolder(FileState &s, uint32_t folder, uint32_t mask, int &wd)
{
    int fd = -1;
    uint32_t parent = s.folders[folder].parent;
    bool localKnown = parent != kNoFolder && s.folders[parent].watch >= 0 &&
                      s.folders[parent].id.dev == s.folders[folder].id.dev;
    int err = folderFd(folder, fd);
    return err ? err : sys::notifyWatch(s.notifyFd, fd, ".", mask, localKnown, wd);
}

// Watches every folder of the chain; false when one cannot be watched, or no queue is open yet.
bool watchChain(FileState &s, uint32_t folder)
{
    if (s.notifyFd < 0 && (++s.uncachedChecks < kChecksBeforeQueue || !openQueue(s)))
        return false;
    // Up to the first folder whose whole chain is known watched (a walk down a deep chain then
    // looks at one folder per listing), then watched from the top down, so that each folder's
    // descriptor is opened from its parent's, just cached.
    std::vector<uint32_t> chain;
    for (uint32_t f = folder; f != kRootFolder && !s.folders[f].chainWatched; f = s.folders[f].parent) {
        if (f >= s.folders.size() || chain.size() >= s.folders.size())
            return false;
        chain.push_back(f);
    }
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        Folder &f = s.folders[*it];
        int wd = -1;
        if (f.watch < 0 && watchFolder(s, *it, kChainEvents, wd) != 0)
            return false;
        if (f.watch < 0)
            f.watch = wd;
        f.chainWatched = true;
    }
    return true;
}

// A folder is at its recorded path when its parent is, and the listing of the parent found it by
// its name, no event since: the parent's watch tells of its entries renamed or removed.
bool foundInCheckedParent(FileState &s, uint32_t folder)
{
    const Folder &f = s.folders[folder];
    if (f.parent == kNoFolder || f.parent == kRootFolder || !s.folders[f.parent].pathChecked)
        return false;
    const Slot *slot = slotOf(f.parent, f.name);
    if (!slot)
        return false;
    struct statx st {};
    unpackStat(slot->st, st);
    Identity found = identityOf(st);
    return S_ISDIR(st.stx_mode) && f.id.sameObject(found) && f.id.mount == found.mount;
}

// True when the table folder is now at its recorded path, symbolic links nowhere on the way: the
// kernel's own name of the folder's descriptor says so in one call, however deep the chain, and
// the watches keep saying so until an event comes. Too long a path, or no /proc, is left to the
// folder-by-folder check.
// now: when the caller's call began, which what is found here is as old as.
bool folderAtRecordedPath(uint32_t folder, const std::string &path, int &fd, int64_t now = monotonicNs())
{
    if (path.empty() || folderFd(folder, fd) != 0)
        return false;
    FileState &s = state();
    drainNotifications(s, false, now);
    if (s.folders[folder].pathChecked || (s.folders[folder].pathChecked = foundInCheckedParent(s, folder)))
        return true;
    if (path.size() >= PATH_MAX)
        return false;
    bool watched = watchChain(s, folder);  // before the check, so that no move after it goes unseen
    if (folderFd(folder, fd) != 0)         // again: watching may have pushed it out of the cache
        return false;
    char buf[PATH_MAX];
    size_t n = 0;
    bool there = sys::descriptorPath(fd, buf, sizeof buf, n) == 0 && n == path.size() &&
                 memcmp(buf, path.data(), path.size()) == 0;
    s.folders[folder].pathChecked = there && watched;
    return there;
}

// The same watch also tells of every entry made, removed or renamed in the folder, so that the
// object last found there by name is known to be there still while no event has come (only
// identity is taken from it: the rest of what statx said may have changed).
constexpr uint32_t kEntryEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;

void watchEntries(FileState &s, uint32_t folder)
{
    int wd = -1;
    if (s.notifyFd < 0 || s.folders[folder].entriesWatched || watchFolder(s, folder, kChainEvents | kEntryEvents, wd) != 0)
        return;
    s.folders[folder].watch = wd;
    s.folders[folder].entriesWatched = true;
}

// Listings' watches held before those of the folders a walk has left are given back: a walk of
// more folders than the user's inotify watches would otherwise take every one, and other programs'
// live updates with them. Released in batches, since each release has every path checked again.
constexpr size_t kListingWatchesHeld = 256;

// Removes the listings' watches but those of folder and the folders above it: a depth-first walk
// about to list folder has left every other folder it listed. Nothing read under a removed watch
// is trusted any more, and every path and chain is checked again (a folder left may be above any).
void releaseLeftWatches(FileState &s, uint32_t folder)
{
    std::vector<uint32_t> chain;
    std::vector<int> kept;
    for (uint32_t f = folder; f != kNoFolder && f < s.folders.size() && chain.size() <= s.folders.size();
         f = s.folders[f].parent) {
        chain.push_back(f);
        if (s.folders[f].watch >= 0)
            kept.push_back(s.folders[f].watch);  // one inode's watch is shared (bind mounts)
    }
    std::sort(chain.begin(), chain.end());
    std::sort(kept.begin(), kept.end());
    std::vector<int> released;
    std::vector<uint32_t> still;
    for (uint32_t f : s.listingWatches) {
        int wd = s.folders[f].watch;
        if (std::binary_search(chain.begin(), chain.end(), f))
            still.push_back(f);
        else if (wd >= 0 && !std::binary_search(kept.begin(), kept.end(), wd))
            released.push_back(wd);
    }
    s.listingWatches = std::move(still);
    // A deep chain keeps all of its own: asked again only once it has twice as many.
    s.releaseAt = std::max(kListingWatchesHeld, 2 * s.listingWatches.size());
    if (released.empty())
        return;
    std::sort(released.begin(), released.end());
    for (Folder &f : s.folders) {
        f.pathChecked = false;
        f.chainWatched = false;
        if (f.watch >= 0 && std::binary_search(released.begin(), released.end(), f.watch)) {
            f.watch = -1;
            f.entriesWatched = false;
        }
    }
    for (int wd : released) {
        if (sys::notifyUnwatch(s.notifyFd, wd) == 0)
            s.releasedWatches.push_back(wd);
    }
    ++s.epoch;
    drainNotifications(s, true);  // their IN_IGNORED, now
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
    // A call about an item mostly follows one about the same item: the bytes last found good
    // are good again (folder indexes and interned names are never taken back).
    static RefBytes lastGood {};
    static std::string lastName;
    if (lastGood.tag == kRefTag && memcmp(&b, &lastGood, sizeof b) == 0) {
        name = lastName;
        return noErr;
    }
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
    lastGood = b;
    lastName = name;
    return noErr;
}

Identity identityOfRef(const RefBytes &b)
{
    return Identity{b.dev, b.ino, b.birthNs, (b.flags & kHasBirth) != 0};
}

}  // namespace

void watchListing(uint32_t folder)
{
    FileState &s = state();
    if (folder == kRootFolder || folder >= s.folders.size() || !openQueue(s))
        return;
    if (s.listingWatches.size() >= std::max(kListingWatchesHeld, s.releaseAt))
        releaseLeftWatches(s, folder);
    bool watched = s.folders[folder].entriesWatched;
    watchEntries(s, folder);  // first: its one watch then tells of the chain too
    if (!watched && s.folders[folder].entriesWatched)
        s.listingWatches.push_back(folder);
    watchChain(s, folder);
}

int64_t monotonicNow()
{
    return monotonicNs();
}

bool folderEntriesWatched(uint32_t folder)
{
    FileState &s = state();
    return folder < s.folders.size() && s.folders[folder].entriesWatched;
}

uint64_t notifyEpoch()
{
    return state().epoch;
}

void readNotificationsNow()
{
    drainNotifications(state(), true);
}

OSErr locate(const FSRef *ref, Item &item, Fresh fresh)
{
    RefBytes b;
    OSErr status = decodeRef(ref, b, item.name);
    if (status)
        return status;
    FileState &s = state();
    item.parent = b.parent;
    if (b.parent == kNoFolder)
        item.name.assign(1, '.');
    int err = folderFd(b.parent == kNoFolder ? kRootFolder : b.parent, item.dirfd);
    if (!err) {
        // A snapshot young enough stands for a statx, once the queue shows that the object is
        // still there (read afresh for an exact answer).
        walkAt(b.parent, item.name);
        Slot *snap = slotOf(b.parent, item.name);
        int64_t now = snap ? monotonicNs() : 0;
        if (snap && freshFields(*snap, now)) {
            drainNotifications(s, fresh == Fresh::Exact, now);
            if (snap->epoch != s.epoch)
                snap = nullptr;  // an event came: the object may have gone
        }
        if (snap && freshFields(*snap, now))
            unpackStat(snap->st, item.st);
        else
            err = statxChild(b.parent, item.dirfd, item.name.c_str(), item.st);
    }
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
    FileState &s = state();
    int64_t now = monotonicNs();  // taken before anything is checked: the finding is as old as this
    RefBytes b;
    std::string name;
    OSErr status = decodeRef(ref, b, name);
    if (status)
        return status;
    // The folder at its recorded path, and the object in that folder: no call while both stand.
    int fd = -1;
    const std::string *folderPath = nullptr;
    if (b.parent != kNoFolder && b.parent != kRootFolder && (folderPath = recordedPath(s, b.parent)) &&
        folderAtRecordedPath(b.parent, *folderPath, fd, now)) {
        // Read straight into item, which the fallback below fills afresh if this fails.
        int err = 0;
        const Slot *snap = slotOf(b.parent, name);
        if (snap && freshFields(*snap, now)) {
            unpackStat(snap->st, item.st);
        } else {
            watchEntries(s, b.parent);
            err = statxChild(b.parent, fd, name.c_str(), item.st);
        }
        if (err == 0 && identityOfRef(b).sameObject(identityOf(item.st))) {
            path.reserve(folderPath->size() + 1 + name.size());
            path = *folderPath;
            path += '/';
            path += name;
            item.dirfd = fd;
            item.parent = b.parent;
            item.name = std::move(name);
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
    const std::string *folderPath = recordedPath(s, item.parent);
    if (folderPath && folderAtRecordedPath(item.parent, *folderPath, fd)) {
        path = *folderPath;
        path += '/';
        path += item.name;
        return noErr;
    }
    // Operations reach a folder through its cached descriptor even after it was moved; a path
    // is only given out once each folder is checked, from the root down, to be at its name. The
    // folders from the nearest one still known to be at its place are checked (the queue was
    // just read); watched first, each then stays checked until an event comes.
    std::vector<uint32_t> chain;
    for (uint32_t f = item.parent; f != kRootFolder && !s.folders[f].pathChecked; f = s.folders[f].parent) {
        if (f >= s.folders.size() || chain.size() > s.folders.size())
            return fnfErr;
        chain.push_back(f);
    }
    bool watched = watchChain(s, item.parent);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        Folder &f = s.folders[*it];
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
        f.pathChecked = watched;
    }
    folderPath = recordedPath(s, item.parent);
    if (!folderPath)
        return fnfErr;
    path = *folderPath;
    path += '/';
    path += item.name;
    return noErr;
}

bool locateKnownPath(const std::string &path, const Identity &want, Item &item)
{
    FileState &s = state();
    if (!s.ready || path.size() < 2 || path[0] != '/' || path.back() == '/')
        return false;
    int64_t now = monotonicNs();
    size_t slash = path.rfind('/');
    std::string_view name = std::string_view(path).substr(slash + 1);
    if (!validName(name))
        return false;
    uint32_t parent = kRootFolder;
    std::string_view folderView = std::string_view(path).substr(0, slash);
    const std::string *recorded = nullptr;
    struct statx st {};
    // Its folder still at that path and the object read there since, fresh: no call beyond
    // reading the queue.
    for (const auto &k : s.recordedPaths) {
        int fd = -1;
        const Slot *snap = nullptr;
        if (k.folder != kNoFolder && k.whole && k.version == s.placesVersion && k.path == folderView &&
            folderAtRecordedPath(k.folder, k.path, fd, now) && (snap = slotOf(k.folder, name)) &&
            freshFields(*snap, now)) {
            unpackStat(snap->st, st);
            if (!want.sameObject(identityOf(st)))
                continue;
            item.dirfd = fd;
            item.parent = k.folder;
            item.name = std::string(name);
            item.st = st;
            return true;
        }
    }
    if (path.size() >= PATH_MAX)
        return false;
    if (sys::statxAt(AT_FDCWD, path.c_str(), st) != 0 || !want.sameObject(identityOf(st)))
        return false;
    bool haveParent = slash == 0;  // an object in the root folder
    for (const auto &k : s.recordedPaths) {
        // The object was just found at path, so its folder is the one at folderView: no second
        // walk when the table still records that folder there.
        if (!haveParent && k.folder != kNoFolder && k.whole && k.version == s.placesVersion && k.path == folderView) {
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
        auto found = s.folderByIdentity.find({fid.dev, fid.ino, fid.mount});
        if (found == s.folderByIdentity.end() || found->second == kRootFolder ||
            !s.folders[found->second].id.sameObject(fid) || !(recorded = recordedPath(s, found->second)) ||
            *recorded != folderPath)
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
    static std::string bytes;  // its room kept from call to call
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

void hx::ReleaseFileWatches()
{
    hx::carbon::notifyAfterFork();
}

bool hx::FileWatchesHeld()
{
    return hx::carbon::state().notifyFd >= 0;
}
