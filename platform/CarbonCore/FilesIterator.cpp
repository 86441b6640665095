// Folder iterators: a folder's children in directory order, a batch at a time.
#include "CarbonCore/ErrnoStatus.h"
#include "CarbonCore/FilesInternal.h"
#include "HorlixPlatform/Platform.h"

#include <pthread.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <thread>
#include <unordered_set>
#include <vector>

namespace hx::carbon {

// A child folder as a listing found it.
struct ListedFolder {
    std::string name;
    Identity id;
};

// The statx of a buffer's children, read ahead by worker threads. Each child is read once, by
// whoever claims it first: the workers in order, the File Manager thread when it needs a child
// nobody has claimed yet (one a worker holds it waits for). A worker writes only the results of
// the children it claimed, and nothing of this is freed before the last task has finished (the
// tasks share it).
struct ListingAhead {
    static constexpr size_t kFirst = 4;  // read by the File Manager thread, which needs them at once
    enum : int { kFree, kClaimed, kDone };
    // Bumped in a forked child, where no worker finishes what it had claimed.
    static inline std::atomic<uint64_t> forkGeneration{0};
    struct Result {
        std::atomic<int> state{kFree};
        int err = 0;
        int64_t readNs = 0;
        PackedStat st {};  // packed: the File Manager thread takes it from another core's cache
    };
    std::shared_ptr<const Fd> dir;
    std::vector<std::string> names;
    std::unique_ptr<Result[]> results;
    size_t first = kFirst;             // the children before it are read by the File Manager thread
    std::atomic<size_t> next{kFirst};  // the next child a worker looks at
    uint64_t epoch = 0;                // the queue's epoch when the reads were asked for
    uint64_t generation = forkGeneration.load();

    void read(size_t i)
    {
        Result &r = results[i];
        r.readNs = monotonicNow();
        struct statx st {};
        r.err = sys::statxAt(dir->get(), names[i].c_str(), st);
        if (r.err == 0)
            packStat(st, r.st);
        r.state.store(kDone, std::memory_order_release);
    }
    bool claim(size_t i)
    {
        int expected = kFree;
        return results[i].state.compare_exchange_strong(expected, kClaimed, std::memory_order_acq_rel);
    }
};

}  // namespace hx::carbon

struct OpaqueFSIterator {
    uint32_t tag;
    hx::carbon::Fd fd;  // the folder, open for reading
    uint32_t folder;    // its folder-table index
    // One getdents64 buffer: the folder is never held in memory beyond it. Large, so that a
    // big folder takes few calls. Aligned as the kernel's records are, so they can be read in place.
    alignas(8) char buf[65536];
    size_t pos = 0;
    size_t len = 0;
    bool atEnd = false;
    bool readAhead = false;  // the folder's entries are watched: what workers read stands
    size_t nextIndex = 0;    // of the next child in the buffer
    size_t lastIndex = 0;    // of the child last consumed
    size_t listed = 0;       // children given out
    std::shared_ptr<hx::carbon::ListingAhead> ahead;
    std::shared_ptr<hx::carbon::Fd> workersFd;  // a duplicate of fd for the workers, made once
    std::vector<hx::carbon::ListedFolder> folders;  // the children that are folders, in order
    bool foldersComplete = true;                    // false once a child folder was left out
    bool predicted = false;
};

namespace hx::carbon {

namespace {

constexpr uint32_t kIteratorTag = 0x48784954;  // 'HxIT'
hx::test::BulkCalls bulkCalls;  // for tests: how callers batch their listings

// Live iterators: a closed or foreign handle is told apart without being touched.
std::unordered_set<const OpaqueFSIterator *> &liveIterators()
{
    static auto *live = new std::unordered_set<const OpaqueFSIterator *>;
    return *live;
}

OpaqueFSIterator *checkedIterator(FSIterator iterator)
{
    if (!iterator || !liveIterators().count(iterator) || iterator->tag != kIteratorTag)
        return nullptr;
    return iterator;
}

struct Dirent64 {
    uint64_t ino;
    int64_t off;
    unsigned short reclen;
    unsigned char type;
    char name[1];
};

// A moment's wait in a spin, while another thread finishes a system call.
void pauseBriefly()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

bool isDotOrDotDot(const char *n)
{
    return n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0));
}

// The children a getdents buffer names, "." and ".." left out.
void appendNames(const char *buf, size_t len, std::vector<std::string> &names)
{
    for (size_t at = 0; at < len;) {
        const auto *d = reinterpret_cast<const Dirent64 *>(buf + at);
        if (!isDotOrDotDot(d->name))
            names.emplace_back(d->name);
        at += d->reclen;
    }
}

// The folder's descriptor for the workers; null when none can be made.
std::shared_ptr<const Fd> workersFd(OpaqueFSIterator &it)
{
    if (!it.workersFd) {
        auto fd = std::make_shared<Fd>();
        if (sys::dupFd(it.fd.get(), *fd->out()) != 0)
            return nullptr;
        it.workersFd = std::move(fd);
    }
    return it.workersFd;
}

// A buffer just filled: its children beyond the first few are read by workers meanwhile.
void startListingAhead(OpaqueFSIterator &it)
{
    it.ahead.reset();
    if (!it.readAhead || !canRunAhead())
        return;
    auto ahead = std::make_shared<ListingAhead>();
    appendNames(it.buf, it.len, ahead->names);
    size_t n = ahead->names.size();
    if (n <= ListingAhead::kFirst || !(ahead->dir = workersFd(it)))
        return;
    ahead->results = std::make_unique<ListingAhead::Result[]>(n);
    ahead->epoch = notifyEpoch();
    size_t tasks = std::min<size_t>(3, (n - ListingAhead::kFirst + 7) / 8);
    for (size_t t = 0; t < tasks; ++t) {
        bool queued = runAhead([ahead] {
            for (size_t i; (i = ahead->next.fetch_add(1, std::memory_order_relaxed)) < ahead->names.size();) {
                if (ahead->claim(i))
                    ahead->read(i);
            }
        });
        if (!queued)
            break;  // what no worker reads, the File Manager thread does
    }
    it.ahead = std::move(ahead);
}

// The child's statx as read for the listing ahead (by a worker, or here when none had claimed
// it), and when it was read, while no event has been seen since the reads were asked for.
bool takeListedAhead(OpaqueFSIterator &it, const char *name, int &err, struct statx &st, int64_t &readNs)
{
    ListingAhead *ahead = it.ahead.get();
    size_t i = it.lastIndex;
    if (!ahead || i < ahead->first || i >= ahead->names.size() || ahead->epoch != notifyEpoch() ||
        ahead->generation != ListingAhead::forkGeneration.load(std::memory_order_relaxed) || ahead->names[i] != name)
        return false;
    const ListingAhead::Result &r = ahead->results[i];
    // Mostly a worker has read it already: looked at before claiming, so that the line it
    // wrote is only shared, not taken over.
    if (r.state.load(std::memory_order_acquire) == ListingAhead::kFree && ahead->claim(i))
        ahead->read(i);
    // A worker is in its statx: meanwhile this thread reads a child further on that nobody has
    // claimed, so that it helps rather than waits.
    while (r.state.load(std::memory_order_acquire) != ListingAhead::kDone) {
        size_t j = ahead->next.fetch_add(1, std::memory_order_relaxed);
        if (j < ahead->names.size()) {
            if (ahead->claim(j))
                ahead->read(j);
        } else {
            pauseBriefly();
        }
    }
    err = r.err;
    if (err == 0)
        unpackStat(r.st, st);
    readNs = r.readNs;
    return true;
}

// The name of the next child in the buffer (refilled as needed), or nullptr at the end.
// With consume false it stays the next one.
int nextChild(OpaqueFSIterator &it, const char *&name, bool consume)
{
    for (;;) {
        if (it.pos >= it.len) {
            if (it.atEnd) {
                name = nullptr;
                return 0;
            }
            it.pos = 0;
            it.nextIndex = 0;
            it.ahead.reset();
            int err = sys::getDents(it.fd.get(), it.buf, sizeof it.buf, it.len);
            if (err)
                return err;
            if (it.len == 0) {
                it.atEnd = true;
                continue;
            }
            startListingAhead(it);
        }
        auto *d = reinterpret_cast<Dirent64 *>(it.buf + it.pos);
        const char *n = d->name;
        if (isDotOrDotDot(n)) {
            it.pos += d->reclen;
            continue;
        }
        if (consume) {
            it.pos += d->reclen;
            it.lastIndex = it.nextIndex++;
        }
        name = n;
        return 0;
    }
}

// The folder name in dirfd, open for reading, checked to be the object want; st gets its statx.
int openFolderChecked(int dirfd, const char *name, const Identity &want, Fd &fd, struct statx &st)
{
    // Listing leaves the folder's access time alone (a preview changes nothing, a touch only the
    // dates asked for); the kernel allows that to the owner alone.
    int err = sys::openAt(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOATIME, *fd.out());
    if (err == EPERM)
        err = sys::openAt(dirfd, name, O_RDONLY | O_DIRECTORY, *fd.out());
    if (!err)
        err = sys::statxFd(fd.get(), st);
    if (!err && !want.sameObject(identityOf(st)))
        err = ENOENT;
    return err;
}

int openFolderForReading(const Item &item, Fd &fd)
{
    struct statx st {};
    return openFolderChecked(item.dirfd, item.name.c_str(), identityOf(item.st), fd, st);
}

// Walking a tree depth first, a caller that has listed a folder opens next its first child folder
// or, with none, the folder after it in its parent. That folder is opened and its first buffer
// read (children's statx included) on a worker meanwhile, its entries watched before: the
// iterator then takes what was read, when no event has come since and the folder it opens is that
// very object, each child's statx with the time it was read.
struct EarlyListing {
    enum : int { kQueued, kListing, kListed, kCancelled };
    std::atomic<int> state{kQueued};
    uint32_t folder = kNoFolder;
    Identity id;
    std::shared_ptr<Fd> dir;  // open for reading; shared with the worker's reads
    uint64_t epoch = 0;       // the queue's epoch once the folder's entries were watched
    uint64_t generation = ListingAhead::forkGeneration.load();
    // Written by the worker before kListed, read by the File Manager thread after it.
    std::unique_ptr<char[]> buf;
    size_t len = 0;
    int err = 0;
    std::shared_ptr<ListingAhead> ahead;

    // True when no worker had started on it: none will now.
    bool cancel()
    {
        int expected = kQueued;
        return state.compare_exchange_strong(expected, kCancelled, std::memory_order_acq_rel);
    }

    void run()
    {
        int expected = kQueued;
        if (!state.compare_exchange_strong(expected, kListing, std::memory_order_acq_rel))
            return;
        std::shared_ptr<ListingAhead> found;
        try {
            buf.reset(new char[sizeof(OpaqueFSIterator::buf)]);
            err = sys::getDents(dir->get(), buf.get(), sizeof(OpaqueFSIterator::buf), len);
            if (!err && len > 0) {
                found = std::make_shared<ListingAhead>();
                appendNames(buf.get(), len, found->names);
                found->results = std::make_unique<ListingAhead::Result[]>(found->names.size());
                found->dir = dir;
                found->first = 0;
                found->next.store(0, std::memory_order_relaxed);
                found->epoch = epoch;
                found->generation = generation;
            }
        } catch (const std::bad_alloc &) {
            err = ENOMEM;
            found.reset();
        }
        ahead = found;
        state.store(kListed, std::memory_order_release);
        if (!found)
            return;
        for (size_t i; (i = found->next.fetch_add(1, std::memory_order_relaxed)) < found->names.size();) {
            if (found->claim(i))
                found->read(i);
        }
    }
};

// The one listing read early, if any.
std::shared_ptr<EarlyListing> &earlyListing()
{
    static auto *early = new std::shared_ptr<EarlyListing>;
    return *early;
}

// The child folders of folders lately listed, so that the folder after a listed one is known.
struct FolderChildren {
    uint32_t folder = kNoFolder;
    std::vector<ListedFolder> children;
    size_t cursor = 0;  // where the next search starts: a walk takes them in order
};
constexpr size_t kFoldersKept = 16;
constexpr size_t kChildFoldersKept = 65536;  // a listing with more child folders is not recorded

std::array<FolderChildren, kFoldersKept> &listedChildFolders()
{
    static auto *kept = new std::array<FolderChildren, kFoldersKept>;
    return *kept;
}

FolderChildren *childFoldersOf(uint32_t folder)
{
    for (FolderChildren &entry : listedChildFolders()) {
        if (entry.folder == folder)
            return &entry;
    }
    return nullptr;
}

void keepChildFolders(uint32_t folder, std::vector<ListedFolder> &&children)
{
    static size_t next = 0;
    FolderChildren *slot = childFoldersOf(folder);
    if (!slot)
        slot = &listedChildFolders()[next++ % kFoldersKept];
    slot->folder = folder;
    slot->children = std::move(children);
    slot->cursor = 0;
}

void dropEarlyListing()
{
    auto &early = earlyListing();
    if (early) {
        early->cancel();
        early.reset();
    }
}

void startOverInChild()
{
    ListingAhead::forkGeneration.fetch_add(1);
    earlyListing().reset();  // a worker of the parent may have held it: the child never waits for it
}

// Opens child (a folder of parent) and has a worker read its first buffer.
void listEarly(uint32_t parent, const ListedFolder &child)
{
    dropEarlyListing();
    int parentFd = -1;
    if (!folderEntriesWatched(parent) || !canRunAhead() || folderFd(parent, parentFd) != 0)
        return;
    static bool hooked = false;
    if (!hooked) {
        hooked = true;
        pthread_atfork(nullptr, nullptr, startOverInChild);
    }
    Item item;
    item.dirfd = parentFd;
    item.parent = parent;
    item.name = child.name;
    Fd fd;
    if (openFolderChecked(parentFd, child.name.c_str(), child.id, fd, item.st) != 0)
        return;
    uint32_t folder = folderIndexOf(item);
    adoptFolderFd(folder, fd.get());  // what watching it opens otherwise
    watchListing(folder);  // before the folder is read, as for any listing
    if (!folderEntriesWatched(folder))
        return;
    std::shared_ptr<EarlyListing> early;
    try {
        early = std::make_shared<EarlyListing>();
        early->dir = std::make_shared<Fd>(std::move(fd));
    } catch (const std::bad_alloc &) {
        return;
    }
    early->folder = folder;
    early->id = identityOf(item.st);
    early->epoch = notifyEpoch();
    if (runAhead([early] { early->run(); }))
        earlyListing() = std::move(early);
}

// A child folder just listed, for predictNextListing.
void noteChildFolder(OpaqueFSIterator &it, const Item &child)
{
    try {
        if (it.folders.size() < kChildFoldersKept)
            it.folders.push_back({child.name, identityOf(child.st)});
        else
            it.foldersComplete = false;
    } catch (const std::bad_alloc &) {
        it.foldersComplete = false;
    }
}

// The listing of the iterator's folder has ended: the folder a depth-first walk opens next is
// read early.
void predictNextListing(OpaqueFSIterator &it)
{
    if (it.predicted)
        return;
    it.predicted = true;
    // After a listing of a few items the next is mostly as small (a deep chain): the walk is
    // there at once, and handing it to a worker costs more than the listing.
    if (!it.readAhead || !it.foldersComplete || it.listed <= ListingAhead::kFirst)
        return;
    if (!it.folders.empty()) {
        ListedFolder first = it.folders.front();
        keepChildFolders(it.folder, std::move(it.folders));
        listEarly(it.folder, first);
        return;
    }
    uint32_t parent = kNoFolder;
    std::string name;
    FolderChildren *siblings = nullptr;
    if (!folderPlace(it.folder, parent, name) || parent == kNoFolder || !(siblings = childFoldersOf(parent)))
        return;
    auto &children = siblings->children;
    for (size_t i = siblings->cursor; i < children.size(); ++i) {
        if (children[i].name == name) {
            siblings->cursor = i + 1;
            if (i + 1 < children.size())
                listEarly(parent, children[i + 1]);
            return;
        }
    }
}

bool earlyListingOf(uint32_t folder)
{
    const auto &early = earlyListing();
    return early && early->folder == folder;
}

// The listing read early for the folder about to be iterated, taken by the iterator; false when
// there is none that still holds.
bool takeEarlyListing(OpaqueFSIterator &it, const Item &item)
{
    std::shared_ptr<EarlyListing> early = std::move(earlyListing());
    if (!early)
        return false;
    if (early->folder != it.folder || !it.readAhead || !early->id.sameObject(identityOf(item.st)) ||
        early->generation != ListingAhead::forkGeneration.load()) {
        early->cancel();
        return false;
    }
    if (early->cancel())
        return false;  // no worker got to it: this thread lists the folder itself
    int state;
    while ((state = early->state.load(std::memory_order_acquire)) == EarlyListing::kListing)
        pauseBriefly();
    readNotificationsNow();  // what happened to the folder since it was read, seen up to now
    if (state != EarlyListing::kListed || early->err || early->epoch != notifyEpoch() ||
        !folderEntriesWatched(it.folder))
        return false;
    if (sys::dupFd(early->dir->get(), *it.fd.out()) != 0)
        return false;
    std::memcpy(it.buf, early->buf.get(), early->len);
    it.len = early->len;
    it.pos = 0;
    it.nextIndex = 0;
    it.atEnd = early->len == 0;
    it.ahead = early->ahead;
    it.workersFd = early->dir;
    return true;
}

}  // namespace

int countChildren(const Item &item, UInt32 &count)
{
    auto *it = new (std::nothrow) OpaqueFSIterator;
    if (!it)
        return ENOMEM;
    int err = openFolderForReading(item, it->fd);
    const char *name = nullptr;
    count = 0;
    while (!err && (err = nextChild(*it, name, true)) == 0 && name)
        ++count;
    delete it;
    return err;
}

}  // namespace hx::carbon

using namespace hx::carbon;

// An iterator over the direct children of container (kFSIterateFlat only); dirNFErr when it is no
// folder. *iterator is NULL on failure. The caller closes it with FSCloseIterator.
OSErr FSOpenIterator(const FSRef *container, FSIteratorFlags iteratorFlags, FSIterator *iterator)
{
    if (!iterator)
        return paramErr;
    *iterator = NULL;
    if (iteratorFlags != kFSIterateFlat)
        return errFSBadIteratorFlags;
    Item item;
    OSErr result = locate(container, item, Fresh::Exact);
    if (result)
        return result;
    if (!item.isDir())
        return dirNFErr;
    auto *it = new (std::nothrow) OpaqueFSIterator;
    if (!it)
        return memFullErr;
    it->folder = folderIndexOf(item);
    if (folderDepth(it->folder) >= hx::kMaxFolderDepth) {
        delete it;
        return statusFromErrno(ENAMETOOLONG);
    }
    // Unless a worker has it open already, the folder is opened for reading first and that
    // descriptor, checked, serves as the folder's own: watching it then opens nothing more.
    int err = 0;
    if (!earlyListingOf(it->folder)) {
        dropEarlyListing();  // read for another folder: the walk went elsewhere
        err = openFolderForReading(item, it->fd);
        if (!err)
            adoptFolderFd(it->folder, it->fd.get());
    }
    if (!err)
        watchListing(it->folder);  // before the folder is read: what the listing finds then stands
    it->readAhead = folderEntriesWatched(it->folder);
    // Watching a chain not yet watched opens its folders, which may push the descriptor that item
    // borrows out of the cache.
    if (!err && it->fd.get() < 0)
        err = folderFd(item.isRoot() ? kRootFolder : item.parent, item.dirfd);
    if (!err && it->fd.get() < 0)
        err = takeEarlyListing(*it, item) ? 0 : openFolderForReading(item, it->fd);
    if (err) {
        delete it;
        return statusFromErrno(err);
    }
    it->tag = kIteratorTag;
    liveIterators().insert(it);
    *iterator = it;
    return noErr;
}

// NULL or an iterator already closed gives errFSIteratorNotFound.
OSErr FSCloseIterator(FSIterator iterator)
{
    OpaqueFSIterator *it = checkedIterator(iterator);
    if (!it)
        return errFSIteratorNotFound;
    liveIterators().erase(it);
    it->tag = 0;
    delete it;
    return noErr;
}

// Up to maxObjects further children, in directory order, with their references, asked catalog
// fields and names (each array optional, maxObjects long). errFSNoMoreItems comes with the last
// batch, which may be empty. specs must be NULL; the container is never reported changed.
OSErr FSGetCatalogInfoBulk(FSIterator iterator, ItemCount maxObjects, ItemCount *actualObjects,
                           Boolean *containerChanged, FSCatalogInfoBitmap whichInfo, FSCatalogInfo *catalogInfos,
                           FSRef *refs, FSSpecPtr specs, HFSUniStr255 *names)
{
    OpaqueFSIterator *it = checkedIterator(iterator);
    if (!it)
        return errFSIteratorNotFound;
    ++bulkCalls.calls;
    bulkCalls.largestAsked = std::max(bulkCalls.largestAsked, maxObjects);
    if (!actualObjects || specs || (whichInfo != kFSCatInfoNone && !catalogInfos))
        return paramErr;
    *actualObjects = 0;
    if (containerChanged)
        *containerChanged = false;
    if (maxObjects == 0)
        return errFSBadItemCount;

    int dirErr = 0;
    ItemCount count = 0;
    Item item;
    item.dirfd = it->fd.get();
    item.parent = it->folder;
    int64_t batchStart = monotonicNow();  // what the batch reads is as old as its start
    while (count < maxObjects) {
        const char *name = nullptr;
        dirErr = nextChild(*it, name, true);
        if (dirErr || !name)
            break;
        int err = 0;
        int64_t readNs = 0;
        // What the caller asks of the children's fields is as fresh as any answer; their identity
        // (all a reference needs) holds while no event has come.
        if (takeListedAhead(*it, name, err, item.st, readNs) &&
            (whichInfo == kFSCatInfoNone || batchStart - readNs < kFreshNs)) {
            if (!err)
                keepSnapshot(it->folder, name, item.st, readNs);
        } else {
            err = statxChild(it->folder, item.dirfd, name, item.st, batchStart);
        }
        if (err == ENOENT)
            continue;  // removed since the folder was read
        if (err)
            return statusFromErrno(err);
        item.name = name;
        if (catalogInfos) {
            OSErr infoErr = fillCatalogInfo(item, whichInfo, &catalogInfos[count]);
            if (infoErr)
                return infoErr;
        }
        if (refs)
            makeRef(item, &refs[count]);
        if (it->readAhead)
            noteListed(it->folder, item.name, it->listed++ == 0);
        if (names)
            nameToUnicode(item.name, &names[count]);
        if (item.isDir() && it->readAhead && it->foldersComplete)
            noteChildFolder(*it, item);
        *actualObjects = ++count;
    }
    const char *next = nullptr;
    if (!dirErr)
        dirErr = nextChild(*it, next, false);
    if (dirErr)
        return statusFromErrno(dirErr);
    if (next)
        return noErr;
    if (it->readAhead)
        listingEnded(it->folder);
    predictNextListing(*it);
    return errFSNoMoreItems;
}

hx::test::BulkCalls hx::test::BulkCallsSinceReset()
{
    return hx::carbon::bulkCalls;
}

void hx::test::ResetBulkCalls()
{
    hx::carbon::bulkCalls = {};
}
