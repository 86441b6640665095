// Folder iterators: a folder's children in directory order, a batch at a time.
#include "CarbonCore/ErrnoStatus.h"
#include "CarbonCore/FilesInternal.h"
#include "CarbonCore/FilesReadAhead.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <thread>
#include <unordered_set>
#include <vector>

namespace hx::carbon {

// The statx of a buffer's children, read ahead by worker threads. Each child is read once, by
// whoever claims it first: the workers in order, the File Manager thread when it needs a child
// nobody has claimed yet (one a worker holds it waits for). A worker writes only the results of
// the children it claimed, and nothing of this is freed before the last task has finished (the
// tasks share it).
struct ListingAhead {
    static constexpr size_t kFirst = 4;  // read by the File Manager thread, which needs them at once
    enum : int { kFree, kClaimed, kDone };
    struct Result {
        std::atomic<int> state{kFree};
        int err = 0;
        int64_t readNs = 0;
        struct statx st {};
    };
    std::shared_ptr<const Fd> dir;
    std::vector<std::string> names;
    std::unique_ptr<Result[]> results;
    std::atomic<size_t> next{kFirst};  // the next child a worker looks at
    uint64_t epoch = 0;                // the queue's epoch when the reads were asked for

    void read(size_t i)
    {
        Result &r = results[i];
        r.readNs = monotonicNow();
        r.err = sys::statxAt(dir->get(), names[i].c_str(), r.st);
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
};

namespace hx::carbon {

namespace {

constexpr uint32_t kIteratorTag = 0x48784954;  // 'HxIT'
constexpr size_t kCreationsAhead = 2048;       // children whose creation attributes are read ahead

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
    for (size_t at = 0; at < it.len;) {
        const auto *d = reinterpret_cast<const Dirent64 *>(it.buf + at);
        if (!isDotOrDotDot(d->name))
            ahead->names.emplace_back(d->name);
        at += d->reclen;
    }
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
// it), while no event has been seen since the reads were asked for.
bool takeListedAhead(OpaqueFSIterator &it, const char *name, int &err, struct statx &st, int64_t &readNs)
{
    ListingAhead *ahead = it.ahead.get();
    size_t i = it.lastIndex;
    if (!ahead || i < ListingAhead::kFirst || i >= ahead->names.size() || ahead->epoch != notifyEpoch() ||
        ahead->names[i] != name)
        return false;
    const ListingAhead::Result &r = ahead->results[i];
    if (ahead->claim(i))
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
    st = r.st;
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

int openFolderForReading(const Item &item, Fd &fd)
{
    int err = sys::openAt(item.dirfd, item.name.c_str(), O_RDONLY | O_DIRECTORY, *fd.out());
    struct statx st {};
    if (!err)
        err = sys::statxFd(fd.get(), st);
    if (!err && !identityOf(item.st).sameObject(identityOf(st)))
        err = ENOENT;
    return err;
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
    watchListing(it->folder);  // before the folder is read: what the listing finds then stands
    it->readAhead = folderEntriesWatched(it->folder);
    int err = openFolderForReading(item, it->fd);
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
    std::vector<ReadAheadItem> ahead;     // the children's creation dates are asked for next
    while (count < maxObjects) {
        const char *name = nullptr;
        dirErr = nextChild(*it, name, true);
        if (dirErr || !name)
            break;
        int err = 0;
        int64_t readNs = 0;
        if (takeListedAhead(*it, name, err, item.st, readNs)) {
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
        // Read ahead only as far as the cache holds: a caller listing a big folder whole before
        // asking about it would find the first values gone.
        if (it->listed++ < kCreationsAhead && wantsCreationReadAhead(item.st)) {
            Identity id = identityOf(item.st);
            ahead.push_back({item.name, id.dev, id.ino, changeTimeNs(item.st)});
        }
        if (names)
            nameToUnicode(item.name, &names[count]);
        *actualObjects = ++count;
    }
    if (!ahead.empty() && it->readAhead && canRunAhead())
        readCreationsAhead(it->folder, workersFd(*it), std::move(ahead));
    const char *next = nullptr;
    if (!dirErr)
        dirErr = nextChild(*it, next, false);
    if (dirErr)
        return statusFromErrno(dirErr);
    return next ? OSErr(noErr) : OSErr(errFSNoMoreItems);
}
