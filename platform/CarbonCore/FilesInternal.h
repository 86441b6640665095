// What the File Manager's topic files share: references, the folder table, the item table,
// located items, and the workers that read ahead of the walk.
//
// An FSRef holds {tag, check, device, inode, birth time, index of its folder in the process-wide
// folder table, its name}. The name sits inline when it fits and is interned otherwise. The
// folder table holds folders only (parent index, name, identity), so memory follows the folders
// seen, not the items. Every operation works relative to the descriptor of the item's folder,
// reached by walking the folder chain with openat (a few descriptors are cached), so paths
// longer than PATH_MAX work and no call follows a symbolic link. The item table keeps, for the
// objects lately read in watched folders, their identity, fields and creation value: trusted as
// the README's "What the File Manager trusts between calls" says.
#pragma once

#include "CarbonCore/FilesSys.h"

#include <Carbon/Files.h>

#include <time.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace hx::carbon {

inline constexpr uint32_t kNoFolder = 0xFFFFFFFFu;
inline constexpr uint32_t kRootFolder = 0;
// How long what was read of the disk stands for it: an answer shows the disk as it was at most
// this long ago. Writes and rights always look again.
inline constexpr int64_t kFreshNs = 2 * 1000000;

// What makes an object itself: its device and inode and, where the file system reports one,
// its birth time (which tells a new object apart from an old one whose inode was reused).
struct Identity {
    uint32_t dev = 0;
    uint64_t ino = 0;
    int64_t birthNs = 0;
    bool hasBirth = false;
    // The mount it was reached through: a bind mount shows one object at two places, and each
    // place keeps its own rights (a read-only bind mount above all), so folders are told apart by it.
    uint64_t mount = 0;

    bool sameObject(const Identity &other) const
    {
        return dev == other.dev && ino == other.ino &&
               (!hasBirth || !other.hasBirth || birthNs == other.birthNs);
    }
};
// Inline: several calls per item ask for it.
inline Identity identityOf(const struct statx &st)
{
    Identity id;
    id.dev = (st.stx_dev_major << 20) | (st.stx_dev_minor & 0xFFFFF);
    id.ino = st.stx_ino;
    if (st.stx_mask & STATX_BTIME) {
        id.hasBirth = true;
        id.birthNs = static_cast<int64_t>(st.stx_btime.tv_sec) * 1000000000 + st.stx_btime.tv_nsec;
    }
    if (st.stx_mask & (STATX_MNT_ID | 0x4000))  // 0x4000: the unique mount ID of Linux 6.8
        id.mount = st.stx_mnt_id;
    return id;
}
inline int64_t changeTimeNs(const struct statx &st)
{
    return static_cast<int64_t>(st.stx_ctime.tv_sec) * 1000000000 + st.stx_ctime.tv_nsec;
}

// What the File Manager reads of a statx, in half its size: kept for many objects at once
// (snapshots, listings read ahead), where each cache line read or written counts.
struct PackedStat {
    uint64_t ino, size, blocks, attributes, attributesMask, mountId;
    int64_t atimeSec, btimeSec, ctimeSec, mtimeSec;
    uint32_t atimeNsec, btimeNsec, ctimeNsec, mtimeNsec;
    uint32_t mask, uid, gid, devMajor, devMinor;
    uint16_t mode;
};
inline void packStat(const struct statx &st, PackedStat &p)
{
    p.ino = st.stx_ino;
    p.size = st.stx_size;
    p.blocks = st.stx_blocks;
    p.attributes = st.stx_attributes;
    p.attributesMask = st.stx_attributes_mask;
    p.mountId = st.stx_mnt_id;
    p.atimeSec = st.stx_atime.tv_sec;
    p.btimeSec = st.stx_btime.tv_sec;
    p.ctimeSec = st.stx_ctime.tv_sec;
    p.mtimeSec = st.stx_mtime.tv_sec;
    p.atimeNsec = st.stx_atime.tv_nsec;
    p.btimeNsec = st.stx_btime.tv_nsec;
    p.ctimeNsec = st.stx_ctime.tv_nsec;
    p.mtimeNsec = st.stx_mtime.tv_nsec;
    p.mask = st.stx_mask;
    p.uid = st.stx_uid;
    p.gid = st.stx_gid;
    p.devMajor = st.stx_dev_major;
    p.devMinor = st.stx_dev_minor;
    p.mode = st.stx_mode;
}
// The statx again: the fields kept, the others zero.
inline void unpackStat(const PackedStat &p, struct statx &st)
{
    st = {};
    st.stx_ino = p.ino;
    st.stx_size = p.size;
    st.stx_blocks = p.blocks;
    st.stx_attributes = p.attributes;
    st.stx_attributes_mask = p.attributesMask;
    st.stx_mnt_id = p.mountId;
    st.stx_atime = {p.atimeSec, p.atimeNsec, 0};
    st.stx_btime = {p.btimeSec, p.btimeNsec, 0};
    st.stx_ctime = {p.ctimeSec, p.ctimeNsec, 0};
    st.stx_mtime = {p.mtimeSec, p.mtimeNsec, 0};
    st.stx_mask = p.mask;
    st.stx_uid = p.uid;
    st.stx_gid = p.gid;
    st.stx_dev_major = p.devMajor;
    st.stx_dev_minor = p.devMinor;
    st.stx_mode = p.mode;
}

// An object reached from a reference and checked to be the one it names.
struct Item {
    int dirfd = -1;              // the folder it is named in; borrowed, valid during this call
    uint32_t parent = kNoFolder;  // that folder's index; kNoFolder for the root
    std::string name;            // its name in dirfd; "." for the root
    struct statx st {};

    bool isRoot() const { return parent == kNoFolder; }
    bool isDir() const { return S_ISDIR(st.stx_mode); }
    bool isLink() const { return S_ISLNK(st.stx_mode); }
};

// How fresh a located object must be. Recent: as the disk showed it at most a few milliseconds
// ago, which a snapshot taken when it was last read (its folder's entries watched, no event since)
// gives without a system call. Exact: its identity as it is now (writes, rights, listings).
enum class Fresh { Recent, Exact };

// The object a reference names: errFSBadFSRef for bytes that are no reference, fnfErr when
// the object has gone or been replaced.
OSErr locate(const FSRef *ref, Item &item, Fresh fresh = Fresh::Recent);
// A folder about to be listed: its entries watched, so that what the listing reads of each
// (statxChild) stands as a snapshot.
void watchListing(uint32_t folder);
// statx of name in the folder (descriptor fd), kept in the item table when the folder's entries
// were watched before the call. readNs: a monotonicNow() taken before the statx (one may serve a
// whole batch); 0: now.
int statxChild(uint32_t folder, int fd, const char *name, struct statx &st, int64_t readNs = 0);
int64_t monotonicNow();
// What statxChild keeps, for a statx made elsewhere (readNs taken before it, the queue's epoch
// unchanged since it was asked for).
void keepSnapshot(uint32_t folder, const char *name, const struct statx &st, int64_t readNs);
bool folderEntriesWatched(uint32_t folder);
// A child just given out by a listing of folder (first: the listing's first), so that a walk
// through the listing later has the items ahead of it read ahead in that order.
void noteListed(uint32_t folder, std::string_view name, bool first);
// The listing of folder has ended: the first items a walk through it reaches are read ahead.
void listingEnded(uint32_t folder);

// An item's creation attribute as read (or written) with its snapshot: err 0 (value holds it) or
// ENODATA (none), samba when it is Samba's attribute rather than ours. It belongs to the change
// time it was read with (ctimeNs; kWrittenCtime: the one this process's own write gave, which
// the snapshot does not know either), so that any later change of the object leaves it behind.
inline constexpr int64_t kWrittenCtime = INT64_MIN;
struct CreationValue {
    int64_t ctimeNs = 0;
    int err = 0;
    bool samba = false;
    uint8_t len = 0;
    char value[32] {};
};
// The item table's slot of an object lately read in a folder whose entries are watched, as statx
// gave it. What a lookup compares fills the first cache line; the fields follow, packed.
struct alignas(64) Slot {
    uint32_t folder = kNoFolder;
    bool fieldsValid = false;   // false once this process wrote the object
    std::string name;
    uint64_t epoch = 0;         // the queue's epoch when it was read
    int64_t readNs = 0;         // when it was read (monotonic)
    PackedStat st {};
    bool hasCreation = false;  // creation holds the item's creation attribute
    CreationValue creation;
    int64_t changedNs = 0;     // when this process last read, wrote or set it aside (monotonic)
};
// The slot of name in folder while no event has come since it was read: it is still the object
// there (the watch would have told of any entry made, removed or renamed). Its other fields may
// have changed since; the caller has just read the queue, or stands on a read of it.
Slot *slotOf(uint32_t folder, std::string_view name);
// The slot's fields, when this process has not written the object since and they were read less
// than kFreshNs before now.
inline bool freshFields(const Slot &slot, int64_t now)
{
    return slot.fieldsValid && now - slot.readNs < kFreshNs;
}
// The walk is at name in folder: what the workers read is taken into the table, and the items a
// window ahead of it are asked for.
void walkAt(uint32_t folder, std::string_view name);
// The value kept with the snapshot of the object at folder/name whose identity is dev/ino and whose
// change time is ctimeNs (kWrittenCtime for a snapshot that does not know it).
bool keptCreation(uint32_t folder, std::string_view name, uint32_t dev, uint64_t ino, int64_t ctimeNs,
                  CreationValue &out);
// Kept with that snapshot, if there is one of that very object showing that change time; false
// when there is no snapshot of that name yet (one may come).
bool keepCreation(uint32_t folder, std::string_view name, uint32_t dev, uint64_t ino, const CreationValue &v);
// A creation value read ahead, kept with its object's snapshot (see keepCreation); false where
// there is none.
struct ReadAheadValue;  // below, with the workers
bool keepReadAheadCreation(const ReadAheadValue &v);
// This process wrote the item's times (times as utimensat took them) and left its creation
// value as creation (nullptr: not known): its snapshot shows them, with its change time unknown.
void noteWritten(const Item &item, const struct timespec times[2], const CreationValue *creation);
// Counts the reads of the inotify queue that brought events.
uint64_t notifyEpoch();
// Reads the queue now, however lately it was read.
void readNotificationsNow();
// This process is writing the item: what its snapshot says of it no longer holds.
void forgetFields(const Item &item);
// The object at an absolute or relative path, a final symbolic link not followed.
OSErr locatePath(std::string_view path, Item &item);
void makeRef(const Item &item, FSRef *ref);
// The reference of a folder in the table (the root's parent gives all-zero bytes).
void makeFolderRef(uint32_t folder, FSRef *ref);
// The folder-table index of a folder item, entered on first sight.
uint32_t folderIndexOf(const Item &item);
// A descriptor (O_PATH) of a table folder, checked to be that folder; borrowed.
int folderFd(uint32_t folder, int &fd);
// fd, just checked to be the table folder, stands for it in folderFd (a copy is kept).
void adoptFolderFd(uint32_t folder, int fd);
uint64_t folderInode(uint32_t folder);
// The number of folders between a table folder and the root (1 for a folder in the root).
uint32_t folderDepth(uint32_t folder);
// A table folder's parent index and name; false for an index the table does not hold.
bool folderPlace(uint32_t folder, uint32_t &parent, std::string &name);
// The item's path bytes, once every folder on the recorded chain has been checked to still
// be where it was recorded (fnfErr otherwise: the path would name something else).
OSErr itemPath(const Item &item, std::string &path);
// Fast path for an absolute path whose object should be want and whose folder is already in
// the table under that very path: fills item and answers true; false means "walk it".
bool locateKnownPath(const std::string &path, const Identity &want, Item &item);
// locate and itemPath together, in two system calls where the recorded path still holds.
OSErr locateWithPath(const FSRef *ref, Item &item, std::string &path);
// A small, stable volume reference number for a device.
SInt16 volumeRefNum(uint32_t dev);

// UTF-16 of name bytes (each byte that is not part of valid UTF-8 becomes U+FFFD), at most 255 units.
void nameToUnicode(std::string_view name, HFSUniStr255 *out);

// Whether an item's creation attribute may be read ahead (its change time tells of later changes).
bool wantsCreationReadAhead(const struct statx &st);
// The attributes that a worker reads ahead for the folder's items, the first each has; nullptr
// where they are not read ahead.
const char *const *creationAttrToReadAhead(uint32_t folder);

// Fills the asked fields of info for item.
OSErr fillCatalogInfo(const Item &item, FSCatalogInfoBitmap whichInfo, FSCatalogInfo *info);

// ---- Reading ahead of the walk: the items it is about to reach, read on worker threads
// (FilesReadAhead.cpp).

// A change time within this of a read may be given out again by a clock that coarse: a value
// read then is not known to belong to that change time alone.
inline constexpr int64_t kReadAheadTickNs = 20 * 1000000;

// The coarse realtime clock: it lags the precise one by at most a tick, which only makes the
// rule above stricter.
inline int64_t coarseRealtimeNs()
{
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// A creation attribute read ahead: err 0 (value holds attrs[which]) or ENODATA (none of them), good
// while the object shows that change time. It belongs to the object the snapshot of folder/name
// stands for while the queue shows the epoch the read was asked for in: the caller keeps it with
// that snapshot, which any later event about the folder's entries sets aside with it.
struct ReadAheadValue {
    uint32_t folder = 0;
    std::string name;
    uint32_t dev = 0;
    uint64_t ino = 0;
    int64_t ctimeNs = 0;
    int err = 0;
    uint8_t which = 0;
    std::string value;
    uint64_t epoch = 0;
};

// An item a window ahead of the walk, read again: its statx (readNs: monotonic, taken before it)
// and, where attrs were given, its creation attribute as ReadAheadValue reads it (hasValue).
struct WalkAheadValue {
    uint32_t folder = 0;
    std::string name;
    uint64_t epoch = 0;  // the queue's epoch when it was asked for
    int err = 0;
    int64_t readNs = 0;
    struct statx st {};
    bool hasValue = false;
    ReadAheadValue value;
};

// Starts reading, on worker threads, the items of folder (descriptor dir, shared until done)
// named in names, with the first of attrs each has (a null-terminated list of names that live as
// long as the process; nullptr: none read). walkClose: the walk is about to reach the first.
void readWalkAhead(std::shared_ptr<const Fd> dir, uint32_t folder, const char *const *attrs,
                   std::vector<std::string> &&names, uint64_t epoch, bool walkClose);
// The items read since the last call, in out; false when there are none.
bool takeWalkAhead(std::vector<WalkAheadValue> &out);

// Runs task on a worker thread, later; false (task dropped) when no worker can run it now.
// The task may share nothing with the File Manager's state but what it was given.
bool runAhead(std::function<void()> &&task);
// Whether a worker thread could run a task.
bool canRunAhead();

// The number of children of a folder item ("." and ".." not counted).
int countChildren(const Item &item, UInt32 &count);

// FSSetCatalogInfo's own work; with checkOnly, what the write would check is checked and
// nothing is changed (a preview's answer).
OSErr setCatalogDates(const FSRef *ref, FSCatalogInfoBitmap whichInfo, const FSCatalogInfo *catalogInfo,
                      bool checkOnly);
// Removes the creation date we keep for item, so that the file system's own shows again; false
// where the date is the file system's own (NTFS, SMB), which only a write can put back.
bool forgetStoredCreation(const Item &item, OSErr &status);
// The host's observer of catalog writes (FilesObservedWrites.cpp).
bool catalogWriteObserved();
OSErr observedCatalogWrite(const FSRef *ref, FSCatalogInfoBitmap whichInfo, const FSCatalogInfo *catalogInfo);

}  // namespace hx::carbon
