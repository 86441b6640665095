// The item table: one slot for each object lately read in a folder whose entries are watched,
// and the order of the folders lately listed, so that workers read the items a window ahead of
// the walk into it. The rule its slots answer under is the README's "What the File Manager trusts
// between calls"; the queue that tells when a slot no longer names its object is FilesRef.cpp's.
#include "CarbonCore/FilesInternal.h"

#include <algorithm>
#include <array>
#include <memory>
#include <new>
#include <vector>

namespace hx::carbon {

namespace {

constexpr size_t kSnapshotSlots = 4096;

// The order of the folders lately listed, so that a walk through a listing has the items a
// window ahead of it read again on a worker, each fresh when the walk reaches it.
struct Listed {
    uint32_t folder = kNoFolder;
    std::string names;              // the names, one after the other
    std::vector<uint32_t> offsets;  // where each begins; each ends where the next begins
    size_t cursor = 0;              // the item after the one the walk was last at
    size_t asked = 0;               // the items before it have been read ahead (or need not be)
    uint64_t lastUse = 0;
    std::shared_ptr<Fd> dir;        // the folder's descriptor for the workers, made once

    std::string_view nameAt(size_t i) const
    {
        size_t end = i + 1 < offsets.size() ? offsets[i + 1] : names.size();
        return std::string_view(names).substr(offsets[i], end - offsets[i]);
    }
};

// One thread uses the platform (as for CF objects): nothing here is locked.
struct Table {
    // Made at the first snapshot (1 MiB): a process whose folders are never watched has none.
    std::unique_ptr<std::array<Slot, kSnapshotSlots>> snapshots;
    std::array<Listed, 8> listed{};
    uint64_t listedClock = 0;
};

Table &table()
{
    static Table *t = new Table;  // lives as long as the process
    return *t;
}

// The first of the two slots an object's snapshot may take: two ways, so that two objects of one
// listing hashed alike do not keep pushing each other out.
size_t snapshotSet(uint32_t folder, std::string_view name)
{
    return (std::hash<std::string_view>()(name) ^ (folder * 0x9E3779B97F4A7C15u)) % kSnapshotSlots & ~size_t(1);
}

bool holds(const Slot &snap, uint32_t folder, std::string_view name)
{
    return snap.folder == folder && snap.name == name;
}

// statx of name in the folder (descriptor fd), kept as a snapshot when the folder's entries were
// watched before the call: in the object's own slot of the two, else in an empty or stale one, else
// in the one read longer ago.
void storeSnapshot(Table &s, uint32_t folder, const char *name, const struct statx &st, uint64_t epoch,
                   int64_t readNs)
{
    if (!s.snapshots)
        s.snapshots.reset(new (std::nothrow) std::array<Slot, kSnapshotSlots>());
    if (!s.snapshots)
        return;  // kept nowhere: every call reads the disk
    Slot *pair = &(*s.snapshots)[snapshotSet(folder, name)];
    Slot *slot = holds(pair[1], folder, name) ? &pair[1] : &pair[0];
    if (!holds(*slot, folder, name)) {
        bool firstGone = pair[0].folder == kNoFolder || pair[0].epoch != notifyEpoch();
        bool secondGone = pair[1].folder == kNoFolder || pair[1].epoch != notifyEpoch();
        slot = firstGone ? &pair[0] : secondGone ? &pair[1] : pair[0].readNs <= pair[1].readNs ? &pair[0] : &pair[1];
    }
    auto &snap = *slot;
    // The creation value stays with a new reading of the same object at the same change time.
    bool sameEntry = holds(snap, folder, name) && snap.epoch == notifyEpoch();
    if (snap.hasCreation && (!sameEntry || snap.st.ino != st.stx_ino || !(st.stx_mask & STATX_CTIME) ||
                             snap.creation.ctimeNs != changeTimeNs(st)))
        snap.hasCreation = false;
    snap.folder = folder;
    snap.name = name;
    packStat(st, snap.st);
    snap.epoch = epoch;
    snap.readNs = readNs;
    snap.changedNs = readNs;
    snap.fieldsValid = true;
}

// The snapshot of name in folder while no event has come since it was read: it is still the
// object there (the watch would have told of any entry made, removed or renamed). Its other
// fields may have changed since; the caller has just read the queue, or stands on a read of it.
Slot *snapshotOf(Table &s, uint32_t folder, std::string_view name)
{
    if (!s.snapshots || !folderEntriesWatched(folder))
        return nullptr;
    // Several calls in a row are about one item: its slot is tried before any hashing.
    static Slot *last = nullptr;
    Slot *snap = last;
    if (!snap || !holds(*snap, folder, name)) {
        Slot *pair = &(*s.snapshots)[snapshotSet(folder, name)];
        snap = holds(pair[0], folder, name) ? &pair[0] : holds(pair[1], folder, name) ? &pair[1] : nullptr;
        if (!snap)
            return nullptr;
    }
    if (snap->epoch != notifyEpoch())
        return nullptr;
    last = snap;
    return snap;
}

constexpr size_t kWalkBatch = 64;  // items read ahead of the walk at a time
constexpr size_t kWalkAheadLeast = 4;  // a listing of no more items is not read ahead

// What the workers read ahead of the walk, into the snapshots: a reading stands for an entry's
// snapshot when it is of the very object, and newer than anything this process read or wrote of it.
void takeWalkAheadValues(Table &s)
{
    static std::vector<WalkAheadValue> values;
    if (!takeWalkAhead(values))
        return;
    for (WalkAheadValue &w : values) {
        if (w.err || w.epoch != notifyEpoch() || !folderEntriesWatched(w.folder))
            continue;  // an entry changed somewhere since it was asked for: it may name another object
        if (const Slot *snap = snapshotOf(s, w.folder, w.name)) {
            if (w.readNs <= snap->changedNs)
                continue;  // written or read here since
        }
        storeSnapshot(s, w.folder, w.name.c_str(), w.st, notifyEpoch(), w.readNs);
        if (w.hasValue)
            keepReadAheadCreation(w.value);
    }
    values.clear();
}

Listed *listedOf(Table &s, uint32_t folder)
{
    for (Listed &l : s.listed) {
        if (l.folder == folder)
            return &l;
    }
    return nullptr;
}

// The next batch of listed's items from listed->asked on, read ahead (walkClose: the walk is
// about to reach the first).
void askWalkAhead(uint32_t folder, Listed *listed, bool walkClose)
{
    size_t n = listed->offsets.size();
    if (n <= kWalkAheadLeast) {
        listed->asked = n;  // the walk is at the first at once: a worker would not be ahead of it
        return;
    }
    if (!listed->dir) {
        int fd = -1;
        auto dir = std::make_shared<Fd>();
        // A descriptor of its own, not a duplicate: threads sharing one open file would contend
        // for its count in every call.
        if (!canRunAhead() || folderFd(folder, fd) != 0 || sys::openAt(fd, ".", O_PATH | O_DIRECTORY, *dir->out()) != 0) {
            listed->asked = n;  // nothing is read ahead in this folder
            return;
        }
        listed->dir = std::move(dir);
    }
    std::vector<std::string> names;
    size_t end = std::min(n, listed->asked + kWalkBatch);
    names.reserve(end - listed->asked);
    for (size_t i = listed->asked; i < end; ++i)
        names.emplace_back(listed->nameAt(i));
    listed->asked = end;
    readWalkAhead(listed->dir, folder, creationAttrToReadAhead(folder), std::move(names), notifyEpoch(), walkClose);
}

// The walk is at name in folder: the items listed after it, a window of one to two batches, are
// read ahead, a batch at a time.
void walkReached(Table &s, uint32_t folder, std::string_view name)
{
    Listed *listed = listedOf(s, folder);
    if (!listed)
        return;
    // The walk takes the items in the listing's order: the one it is at is found near the last.
    size_t at = listed->cursor;
    size_t n = listed->offsets.size();
    for (size_t tries = 0; at < n && tries < 8 && listed->nameAt(at) != name; ++tries)
        ++at;
    if (at >= n || listed->nameAt(at) != name)
        return;
    listed->cursor = at + 1;
    listed->lastUse = ++s.listedClock;
    if (listed->asked > at + kWalkBatch || listed->asked >= n)
        return;
    bool caughtUp = listed->asked <= at + 1;
    if (listed->asked <= at)
        listed->asked = at + 1;
    askWalkAhead(folder, listed, caughtUp);
}

}  // namespace

int statxChild(uint32_t folder, int fd, const char *name, struct statx &st, int64_t readNs)
{
    Table &s = table();
    bool watched = folder != kNoFolder && folderEntriesWatched(folder);
    uint64_t epoch = notifyEpoch();
    if (watched && readNs == 0)
        readNs = monotonicNow();
    int err = sys::statxAt(fd, name, st);
    if (!err && watched)
        storeSnapshot(s, folder, name, st, epoch, readNs);
    return err;
}

Slot *slotOf(uint32_t folder, std::string_view name)
{
    return snapshotOf(table(), folder, name);
}

void walkAt(uint32_t folder, std::string_view name)
{
    Table &s = table();
    takeWalkAheadValues(s);
    walkReached(s, folder, name);
}

void noteListed(uint32_t folder, std::string_view name, bool first)
{
    Table &s = table();
    Listed *listed = nullptr;
    for (Listed &l : s.listed) {
        if (l.folder == folder)
            listed = &l;
    }
    if (!listed && !first)
        return;
    if (first) {
        if (!listed) {
            listed = &s.listed[0];
            for (Listed &l : s.listed) {
                if (l.lastUse < listed->lastUse)
                    listed = &l;
            }
        }
        listed->folder = folder;
        listed->names.clear();
        listed->offsets.clear();
        listed->cursor = 0;
        listed->asked = 0;
        listed->dir.reset();
        listed->lastUse = ++s.listedClock;
    }
    try {
        listed->offsets.push_back(static_cast<uint32_t>(listed->names.size()));
        listed->names.append(name);
    } catch (const std::bad_alloc &) {
        listed->folder = kNoFolder;  // no order kept: nothing is read ahead of the walk here
    }
}

void listingEnded(uint32_t folder)
{
    Table &s = table();
    Listed *listed = listedOf(s, folder);
    if (listed && listed->asked == 0)
        askWalkAhead(folder, listed, true);  // a walk through it begins at its first item
}

void keepSnapshot(uint32_t folder, const char *name, const struct statx &st, int64_t readNs)
{
    Table &s = table();
    if (folderEntriesWatched(folder))
        storeSnapshot(s, folder, name, st, notifyEpoch(), readNs);
}

bool keptCreation(uint32_t folder, std::string_view name, uint32_t dev, uint64_t ino, int64_t ctimeNs,
                  CreationValue &out)
{
    Table &s = table();
    const Slot *snap = snapshotOf(s, folder, name);
    if (!snap || !snap->hasCreation || snap->st.ino != ino || ((snap->st.devMajor << 20) | (snap->st.devMinor & 0xFFFFF)) != dev ||
        snap->creation.ctimeNs != ctimeNs)
        return false;
    out = snap->creation;
    return true;
}

bool keepCreation(uint32_t folder, std::string_view name, uint32_t dev, uint64_t ino, const CreationValue &v)
{
    Table &s = table();
    Slot *snap = snapshotOf(s, folder, name);
    if (!snap)
        return false;
    if (snap->st.ino != ino || ((snap->st.devMajor << 20) | (snap->st.devMinor & 0xFFFFF)) != dev)
        return true;  // another object has the name now
    bool ctimeKnown = snap->st.mask & STATX_CTIME;
    int64_t ctime = ctimeKnown ? static_cast<int64_t>(snap->st.ctimeSec) * 1000000000 + snap->st.ctimeNsec : kWrittenCtime;
    if (v.ctimeNs != ctime)
        return true;  // read with another change time than the snapshot shows
    snap->creation = v;
    snap->hasCreation = true;
    return true;
}

void noteWritten(const Item &item, const struct timespec times[2], const CreationValue *creation)
{
    Table &s = table();
    if (item.isRoot())
        return;
    Slot *snap = snapshotOf(s, item.parent, item.name);
    Identity id = identityOf(item.st);
    if (!snap || snap->st.ino != id.ino || ((snap->st.devMajor << 20) | (snap->st.devMinor & 0xFFFFF)) != id.dev)
        return;
    // What was read before the write, with what the write changed: its times as written, and a
    // change time the kernel chose, which is not known here.
    packStat(item.st, snap->st);
    if (times[0].tv_nsec != UTIME_OMIT) {
        snap->st.atimeSec = times[0].tv_sec;
        snap->st.atimeNsec = static_cast<uint32_t>(times[0].tv_nsec);
    }
    if (times[1].tv_nsec != UTIME_OMIT) {
        snap->st.mtimeSec = times[1].tv_sec;
        snap->st.mtimeNsec = static_cast<uint32_t>(times[1].tv_nsec);
    }
    snap->st.mask &= ~STATX_CTIME;
    snap->st.ctimeSec = 0;
    snap->st.ctimeNsec = 0;
    snap->fieldsValid = true;
    snap->changedNs = monotonicNow();
    snap->hasCreation = creation != nullptr;
    if (creation) {
        snap->creation = *creation;
        snap->creation.ctimeNs = kWrittenCtime;
    }
}

void forgetFields(const Item &item)
{
    Table &s = table();
    if (item.isRoot())
        return;
    auto forget = [&s](uint32_t folder, std::string_view name) {
        if (Slot *snap = snapshotOf(s, folder, name)) {
            snap->fieldsValid = false;
            snap->hasCreation = false;
            snap->changedNs = monotonicNow();
        }
    };
    forget(item.parent, item.name);
    // The creation date of a link, FIFO or device is kept by its folder, which changes with it.
    uint32_t grandparent = kNoFolder;
    std::string folderName;
    if (item.parent != kRootFolder && !item.isDir() && !S_ISREG(item.st.stx_mode) &&
        folderPlace(item.parent, grandparent, folderName))
        forget(grandparent, folderName);
}

}  // namespace hx::carbon
