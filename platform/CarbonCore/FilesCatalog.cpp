// Catalog information: reading it, and writing the four dates.
//
// Dates on Linux:
//   content modification = mtime, access = atime (written with utimensat in whole seconds);
//   creation = the volume's own creation date where it keeps one that can be set (NTFS through
//     ntfs-3g, SMB mounts, Samba's attribute: see "Where an item's creation date lives"), else our
//     own attribute "user.horlix.creationdate" once set, else the birth time, else (a file system
//     that reports none) the modification time;
//   attribute modification = the kernel's change time, which only the kernel sets;
//   backup = always 0.
#include "CarbonCore/CreationFormats.h"
#include "CarbonCore/ErrnoStatus.h"
#include "CarbonCore/FilesInternal.h"
#include "CarbonCore/SpilledCreations.h"

#include <CoreFoundation/CoreFoundation.h>

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace hx::carbon {

namespace {

constexpr int64_t k1904To1970 = 2082844800;  // seconds from 1904-01-01 to 1970-01-01
constexpr int64_t kMaxUTCSeconds = (int64_t(1) << 48) - 1;
// Times every Linux file system keeps exactly (32-bit seconds); others are read back after writing.
constexpr int64_t kExactMin = INT32_MIN;
constexpr int64_t kExactMax = INT32_MAX;

constexpr char kCreationAttr[] = "user.horlix.creationdate";
constexpr uint8_t kCreationVersion = 1;

UTCDateTime utcFromUnix(int64_t seconds, uint32_t nanoseconds)
{
    int64_t s = seconds + k1904To1970;
    uint32_t fraction = static_cast<uint32_t>((uint64_t(nanoseconds) << 16) / 1000000000u);
    if (s < 0) {
        s = 0;  // before 1904: the earliest date the record can hold
        fraction = 0;
    } else if (s > kMaxUTCSeconds) {
        s = kMaxUTCSeconds;
        fraction = 0xFFFF;
    }
    UTCDateTime d;
    d.highSeconds = static_cast<UInt16>(s >> 32);
    d.lowSeconds = static_cast<UInt32>(s);
    d.fraction = static_cast<UInt16>(fraction);
    return d;
}

int64_t unixFromUTC(const UTCDateTime &d)
{
    UInt16 high = d.highSeconds;
    UInt32 low = d.lowSeconds;
    return ((int64_t(high) << 32) | low) - k1904To1970;
}

void putLE(std::string &out, uint64_t v, int bytes)
{
    char le[8];
    for (int i = 0; i < bytes; ++i)
        le[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    out.append(le, static_cast<size_t>(bytes));
}

uint64_t getLE(const std::string &in, size_t at, int bytes)
{
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v |= uint64_t(static_cast<uint8_t>(in[at + i])) << (8 * i);
    return v;
}

// ---- Where an item's creation date lives ------------------------------------------------------
//
// One choice per volume, made once per mount from the file system's type:
//   Local (ext4, xfs, btrfs, tmpfs, ...): Samba's user.DOSATTRIB where an item has one (the date
//     Samba and ksmbd serve), else our own attribute (for a link, FIFO, socket or device, a
//     record in its folder's attributes);
//   Ntfs3g (NTFS through ntfs-3g): system.ntfs_crtime, the volume's own creation time;
//   SmbClient (the kernel's SMB client): user.cifs.creationtime, the server's creation time.
// Where the real date is kept, ours is neither read nor written, and one left from earlier is
// removed when the real one is set: one truth per item.
enum class VolumeKind : uint8_t { Local, Ntfs3g, SmbClient };

struct VolumeDates {
    VolumeKind kind = VolumeKind::Local;
    // Whether every whole second in 1901..2038 is kept as written; elsewhere (FAT's two seconds,
    // file systems this code does not know) each write of the times is read back.
    bool exactTimes = false;
    // Whether a Local item without Samba's attribute gets one (the user's preference, off by
    // default: Samba derives the attribute bits from its absence).
    bool makeSambaAttr = false;
    uint64_t fsid = 0;  // names the volume in the store of spilled creation dates
};

constexpr char kSambaAttr[] = "user.DOSATTRIB";
constexpr char kNtfsAttr[] = "system.ntfs_crtime";
constexpr char kSmbAttr[] = "user.cifs.creationtime";
// What a listing reads ahead of each child on a Local volume, the first the child has.
constexpr const char *kLocalCreationAttrs[] = {kSambaAttr, kCreationAttr, nullptr};

VolumeDates probeVolume(const Item &item)
{
    VolumeDates v;
    Fd fd;
    struct statfs fs {};
    if (sys::openAt(item.dirfd, item.name.c_str(), O_PATH, *fd.out()) != 0 || sys::statFs(fd.get(), fs) != 0)
        return v;  // Local, every write read back
    uint64_t fsid = 0;
    memcpy(&fsid, &fs.f_fsid, sizeof fsid);
    v.fsid = fsid ? fsid : identityOf(item.st).dev;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case 0xEF53:      // ext2, ext3, ext4
    case 0x58465342:  // xfs
    case 0x9123683E:  // btrfs
    case 0x01021994:  // tmpfs
    case 0x858458F6:  // ramfs
    case 0xF2F52010:  // f2fs
    case 0x2FC12FC1:  // zfs
        v.exactTimes = true;
        break;
    case 0x65735546: {  // FUSE: ntfs-3g answers for its creation time, other drivers do not
        std::string value;
        if (sys::getXattrVia(item.dirfd, item.name.c_str(), kNtfsAttr, value) == 0 && value.size() == 8) {
            v.kind = VolumeKind::Ntfs3g;
            v.exactTimes = true;  // NTFS keeps 100 ns
        }
        break;
    }
    case 0xFF534D42:  // cifs
    case 0xFE534D42:  // smb2, smb3
        v.kind = VolumeKind::SmbClient;
        break;
    default:
        break;
    }
    if (v.kind == VolumeKind::Local)
        v.makeSambaAttr = CFPreferencesGetAppBooleanValue(CFSTR("MakeSambaAttributes"), CFSTR("org.horlix.platform"),
                                                          nullptr);
    return v;
}

// The volumes lately seen, by mount (the unique mount ID where the kernel gives one, so that a
// new mount is never taken for an old one).
const VolumeDates &volumeDatesOf(const Item &item)
{
    struct Known {
        uint32_t dev = 0;
        uint64_t mount = 0;
        bool used = false;
        VolumeDates dates;
    };
    static std::array<Known, 8> known;
    static size_t next = 0;
    Identity id = identityOf(item.st);
    for (const Known &k : known) {
        if (k.used && k.dev == id.dev && k.mount == id.mount)
            return k.dates;
    }
    Known &k = known[next++ % known.size()];
    k = Known{id.dev, id.mount, true, probeVolume(item)};
    return k.dates;
}

// Which attribute holds an item's creation date.
enum class Place : uint8_t {
    Own,          // ours, on the object itself
    OwnInFolder,  // ours, a record keyed by inode in the attributes of the folder holding it
    Samba,        // user.DOSATTRIB
    Ntfs,         // system.ntfs_crtime
    Smb,          // user.cifs.creationtime
};

bool isRealPlace(Place p)
{
    return p == Place::Samba || p == Place::Ntfs || p == Place::Smb;
}

// Where an item's creation date is kept, named relative to its folder so that nothing is opened
// for it.
struct CreationStore {
    int dirfd = -1;            // borrowed, with name: the object holding the attribute
    const char *name = nullptr;
    char attr[sizeof kCreationAttr + 17] = {};  // the name, and for a folder's record ".<inode>"
    Place place = Place::Own;
    bool makeSambaAttr = false;
    spilled::Folder spill;     // for OwnInFolder: where records go that the folder has no room for
    bool spilled = false;      // raw came from there
    bool sambaAbsent = false;  // the item has no Samba attribute (one may be made for it)
    bool haveRaw = false;      // raw holds the attribute's value as read
    bool unreadable = false;   // the user may not read it (no read right): nor may it be written
    bool unsupported = false;  // the file system keeps no user attributes
    int readErr = 0;           // what reading it gave (0, ENODATA, ...)
    std::string raw;

    bool inParent() const { return place == Place::OwnInFolder; }
    void setPlace(Place p, const char *attrName)
    {
        place = p;
        snprintf(attr, sizeof attr, "%s", attrName);
    }
};

bool &xattrAtMissing()
{
    static bool missing = false;
    return missing;
}

// Our own attribute's store for the item, whatever the volume keeps.
void openOwnStore(const Item &item, CreationStore &store)
{
    store.dirfd = item.dirfd;
    if (item.isDir() || S_ISREG(item.st.stx_mode)) {
        store.name = item.name.c_str();
        store.setPlace(Place::Own, kCreationAttr);
    } else {
        // Linux keeps no user attribute on a symbolic link (EPERM on every file system), nor on a
        // device, FIFO or socket: their creation dates live in an attribute of the folder holding
        // them, keyed by inode and checked against the birth time.
        store.name = ".";
        store.place = Place::OwnInFolder;
        snprintf(store.attr, sizeof store.attr, "%s.%016llx", kCreationAttr,
                 static_cast<unsigned long long>(item.st.stx_ino));
    }
}

// The store the volume's choice gives; on a Local volume, Place::Own may still turn out to be
// Samba's once the item has been read (getCreationRaw).
void openCreationStore(const Item &item, CreationStore &store)
{
    const VolumeDates &volume = volumeDatesOf(item);
    openOwnStore(item, store);
    store.makeSambaAttr = volume.makeSambaAttr;
    if (store.inParent())
        store.spill = {volume.fsid, item.isRoot() ? 0 : folderInode(item.parent)};
    if (volume.kind == VolumeKind::Ntfs3g) {
        // ntfs-3g keeps it for every kind of item, links included (a system attribute).
        store.name = item.name.c_str();
        store.setPlace(Place::Ntfs, kNtfsAttr);
    } else if (volume.kind == VolumeKind::SmbClient && store.place == Place::Own) {
        store.setPlace(Place::Smb, kSmbAttr);
    }
}

// Runs the named form, or the /proc form once the kernel has shown it lacks the named one.
template <class AtCall, class ViaCall>
int storeCall(AtCall atCall, ViaCall viaCall)
{
    if (!xattrAtMissing()) {
        int err = atCall();
        if (err != ENOSYS)
            return err;
        xattrAtMissing() = true;
    }
    return viaCall();
}

int storeGet(const CreationStore &store, const char *attr, std::string &value)
{
    return storeCall([&] { return sys::getXattrAt(store.dirfd, store.name, attr, value); },
                     [&] { return sys::getXattrVia(store.dirfd, store.name, attr, value); });
}

int storeGet(CreationStore &store, std::string &value)
{
    return storeGet(store, store.attr, value);
}

int storeSet(CreationStore &store, std::string_view value)
{
    return storeCall([&] { return sys::setXattrAt(store.dirfd, store.name, store.attr, value); },
                     [&] { return sys::setXattrVia(store.dirfd, store.name, store.attr, value); });
}

int storeRemove(CreationStore &store)
{
    return storeCall([&] { return sys::removeXattrAt(store.dirfd, store.name, store.attr); },
                     [&] { return sys::removeXattrVia(store.dirfd, store.name, store.attr); });
}

// The change time a creation value read now would belong to: the item's, or kWrittenCtime where
// its snapshot shows this process's own write.
int64_t creationCtimeOf(const Item &item)
{
    return (item.st.stx_mask & STATX_CTIME) ? changeTimeNs(item.st) : kWrittenCtime;
}

// A Local item's own store: Samba's attribute where it has one (or where the user wants one
// made), else ours. store.raw receives the value read.
int readLocalCreationRaw(CreationStore &store)
{
    int err = storeGet(store, kSambaAttr, store.raw);
    if (err == 0 || err == ERANGE) {
        // One too large to read is no blob Samba wrote; it is left alone all the same.
        store.setPlace(Place::Samba, kSambaAttr);
        return err;
    }
    if (err != ENODATA)
        return err;
    store.sambaAbsent = true;
    if (store.makeSambaAttr) {
        store.setPlace(Place::Samba, kSambaAttr);
        return ENODATA;
    }
    return storeGet(store, store.raw);
}

// The attribute's value, from the cache when the object's change time still matches.
int getCreationRaw(const Item &item, CreationStore &store)
{
    // The attribute of a folder holding a link changes with that folder's change time, not the
    // link's; the volumes keeping the real date are not watched, so nothing read there is kept.
    if (store.place != Place::Own) {
        int err = storeGet(store, store.raw);
        if (err == ENODATA && store.inParent()) {
            err = spilled::find(store.spill, item.st.stx_ino, store.raw);
            store.spilled = err == 0;
        }
        return err;
    }
    Identity id = identityOf(item.st);
    int64_t ctime = creationCtimeOf(item);
    CreationValue kept;
    if (!item.isRoot() && keptCreation(item.parent, item.name, id.dev, id.ino, ctime, kept) &&
        !(kept.err == ENODATA && store.makeSambaAttr)) {
        store.raw.assign(kept.value, kept.len);
        if (kept.samba)
            store.setPlace(Place::Samba, kSambaAttr);
        else
            store.sambaAbsent = true;
        return kept.err;
    }
    int64_t readNs = coarseRealtimeNs();
    int err = readLocalCreationRaw(store);
    // Kept only when a later change must show another change time: a change time with no
    // nanoseconds may come from a file system that counts whole seconds, and one within a clock
    // tick (the kernel's timestamps may be that coarse) of this read could be given out again.
    bool keep = (err == 0 ? store.raw.size() <= sizeof kept.value : err == ENODATA) && !item.isRoot() &&
                (item.st.stx_mask & STATX_CTIME) && item.st.stx_ctime.tv_nsec != 0 && ctime + kReadAheadTickNs < readNs;
    if (keep) {
        CreationValue cv;
        cv.ctimeNs = ctime;
        cv.err = err;
        cv.samba = store.place == Place::Samba;
        cv.len = static_cast<uint8_t>(err == 0 ? store.raw.size() : 0);
        memcpy(cv.value, store.raw.data(), cv.len);
        keepCreation(item.parent, item.name, id.dev, id.ino, cv);
    }
    return err;
}

std::string encodeCreation(const Item &item, const CreationStore &store, int64_t seconds)
{
    std::string v(1, static_cast<char>(kCreationVersion));
    putLE(v, static_cast<uint64_t>(seconds), 8);
    if (store.inParent()) {
        Identity id = identityOf(item.st);
        putLE(v, static_cast<uint64_t>(id.birthNs), 8);
        v += static_cast<char>(id.hasBirth ? 1 : 0);
    }
    return v;
}

// Our own attribute's seconds; false where it is not ours, or left by another object.
bool decodeOwnCreation(const Item &item, const CreationStore &store, const std::string &v, int64_t &seconds)
{
    if (v.size() != (store.inParent() ? 18u : 9u) || static_cast<uint8_t>(v[0]) != kCreationVersion)
        return false;  // not ours, or a later version: as if there were none
    if (store.inParent()) {
        Identity id = identityOf(item.st);
        bool hadBirth = v[17] != 0;
        if (hadBirth && id.hasBirth && static_cast<int64_t>(getLE(v, 9, 8)) != id.birthNs)
            return false;  // left by an earlier object with the same inode
    }
    seconds = static_cast<int64_t>(getLE(v, 1, 8));
    return true;
}

// The creation date an attribute's value gives; false where it gives none (the birth time stands).
bool decodeCreation(const Item &item, const CreationStore &store, int64_t &seconds, uint32_t &nanoseconds)
{
    uint64_t nt = 0;
    switch (store.place) {
    case Place::Own:
    case Place::OwnInFolder:
        nanoseconds = 0;
        return decodeOwnCreation(item, store, store.raw, seconds);
    case Place::Samba: {
        // A Samba attribute without a creation time: Samba shows the birth time, as we do.
        DosAttrib dos;
        if (!parseDosAttrib(store.raw, dos) || !dos.createValid)
            return false;
        nt = dos.createTime;
        break;
    }
    case Place::Ntfs:
    case Place::Smb:
        if (!ntTimeFromBytes(store.raw, nt))
            return false;
        break;
    }
    unixFromNtTime(nt, seconds, nanoseconds);
    return true;
}

// The creation date as a user sees it. With keep, the store (and the value read) is kept for a write.
OSErr readCreation(const Item &item, int64_t &seconds, uint32_t &nanoseconds, CreationStore *keep = nullptr)
{
    CreationStore local;
    CreationStore &store = keep ? *keep : local;
    openCreationStore(item, store);
    int err = getCreationRaw(item, store);
    store.readErr = err;
    store.haveRaw = err == 0;
    store.unreadable = err == EACCES;
    store.unsupported = err == EOPNOTSUPP;
    if (!err && decodeCreation(item, store, seconds, nanoseconds))
        return noErr;
    // No attribute yet, none possible here, or one the user may not read: the birth time.
    if (err && err != ENODATA && err != EOPNOTSUPP && err != EACCES && err != EPERM && err != ERANGE)
        return statusFromErrno(err);
    const struct statx_timestamp &t = (item.st.stx_mask & STATX_BTIME) ? item.st.stx_btime : item.st.stx_mtime;
    seconds = t.tv_sec;
    nanoseconds = t.tv_nsec;
    return noErr;
}

// A creation date written, and what was there before it, so that it can be put back.
struct CreationUndo {
    const Item *item = nullptr;
    CreationStore store;
    bool written = false;
    bool writtenSpilled = false;  // into the store of records a folder has no room for
    CreationStore own;        // our attribute, removed where the real date was written
    bool ownRemoved = false;
    std::string value;        // what was written (not into the user's store)

    void undo()
    {
        // best effort: the write that failed is what the caller reports
        if (written) {
            int err = 0;
            if (writtenSpilled)
                err = spilled::put(store.spill, item->st.stx_ino, store.spilled ? store.raw : std::string());
            else
                err = store.haveRaw && !store.spilled ? storeSet(store, store.raw) : storeRemove(store);
            (void)err;
            written = false;
        }
        if (ownRemoved) {
            int err = storeSet(own, own.raw);
            (void)err;
            ownRemoved = false;
        }
    }
};

bool isLocked(const struct statx &st, uint64_t which)
{
    return (st.stx_attributes_mask & which) && (st.stx_attributes & which);
}

// The status of a write the kernel refused. The flags checked before it may have been read a
// moment earlier: an item locked since then is told as locked.
OSErr writeRefusal(const Item &item, int err)
{
    struct statx now {};
    if (err == EPERM && sys::statxAt(item.dirfd, item.name.c_str(), now) == 0 &&
        isLocked(now, STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND))
        return fLckdErr;
    return statusFromErrno(err);
}

// The attribute bits Samba derives for an item without its attribute, with its default settings
// (map archive on, map hidden, system and read-only off): a folder, or a file whose owner may
// run it archived.
uint32_t sambaAttribOf(const Item &item)
{
    if (item.isDir())
        return 0x10;
    return (item.st.stx_mode & S_IXUSR) ? 0x20 : 0;
}

// The value the store's attribute gets for the creation date seconds.
OSErr encodeFor(const Item &item, const CreationStore &store, int64_t seconds, std::string &value)
{
    uint64_t nt = 0;
    if (isRealPlace(store.place) && !ntTimeFromUnix(seconds, 0, nt))
        return paramErr;  // beyond what an NT time holds
    switch (store.place) {
    case Place::Own:
    case Place::OwnInFolder:
        value = encodeCreation(item, store, seconds);
        return noErr;
    case Place::Samba: {
        if (!store.haveRaw) {
            if (!store.sambaAbsent)
                return errFSOperationNotSupported;  // there is one, but it could not be read
            value = newDosAttrib(sambaAttribOf(item), nt);
            return noErr;
        }
        DosAttrib dos;
        if (!parseDosAttrib(store.raw, dos) || dos.createAt == 0)
            return errFSOperationNotSupported;  // a version of it that keeps no creation time Samba reads
        value = dosAttribWithCreateTime(store.raw, dos, nt);
        return noErr;
    }
    case Place::Ntfs:
    case Place::Smb:
        value = bytesOfNtTime(nt);
        return noErr;
    }
    return paramErr;
}

// Removes our own attribute of an item whose real creation date was just written.
OSErr removeOwnCreation(const Item &item, CreationUndo &undo)
{
    openOwnStore(item, undo.own);
    int err = storeGet(undo.own, undo.own.raw);
    if (err)
        return noErr;  // none, or none possible here
    if (undo.own.inParent()) {
        int64_t seconds = 0;
        if (!decodeOwnCreation(item, undo.own, undo.own.raw, seconds))
            return noErr;  // another object's
    }
    err = storeRemove(undo.own);
    if (err)
        return writeRefusal(item, err);
    undo.ownRemoved = true;
    return noErr;
}

// Called after readCreation filled undo.store, whose value read is what an undo puts back.
OSErr writeCreation(const Item &item, int64_t seconds, CreationUndo &undo)
{
    undo.item = &item;
    // Linux reads user attributes only with the read right, which writing does not need: a date
    // stored there could not be read back (the birth time would show), nor an old one put back.
    if (undo.store.unreadable)
        return afpAccessDenied;
    std::string value;
    OSErr status = encodeFor(item, undo.store, seconds, value);
    if (status)
        return status;
    int err = 0;
    if (undo.store.spilled) {
        err = spilled::put(undo.store.spill, item.st.stx_ino, value);
        undo.writtenSpilled = true;
    } else {
        err = storeSet(undo.store, value);
        // The folder's attributes are full (one block on ext4): the record goes to the user's
        // store. The folder's rights were checked by the kernel before it found no room.
        if (undo.store.inParent() && (err == ENOSPC || err == E2BIG)) {
            err = spilled::put(undo.store.spill, item.st.stx_ino, value);
            undo.writtenSpilled = true;
        }
    }
    if (err)
        return writeRefusal(item, err);
    undo.written = true;
    if (!undo.writtenSpilled)
        undo.value = std::move(value);
    if (isRealPlace(undo.store.place)) {
        status = removeOwnCreation(item, undo);
        if (status) {
            undo.undo();
            return status;
        }
    }
    return noErr;
}

bool sameTime(const struct statx_timestamp &t, const struct timespec &want)
{
    return t.tv_sec == want.tv_sec && static_cast<long>(t.tv_nsec) == want.tv_nsec;
}

UInt8 userAccessOf(const Item &item)
{
    if (item.isLink()) {
        // Rights on a link are not rights on its target (which faccessat may test): anyone who
        // reaches a link may read it, and its owner may change its dates.
        uid_t me = geteuid();
        return 4 | ((me == 0 || me == item.st.stx_uid) ? 2 : 0);
    }
    // The rights the mode bits promise are asked together: granted, they are all there in one
    // call (a folder's three, mostly). Every other right, or each of them where the kernel
    // refuses the set (ACLs, a read-only mount, root), is asked alone.
    static constexpr int kModes[] = {R_OK, W_OK, X_OK};
    static constexpr UInt8 kBits[] = {4, 2, 1};
    const struct statx &st = item.st;
    unsigned shift = st.stx_uid == geteuid() ? 6 : st.stx_gid == getegid() ? 3 : 0;
    unsigned promised = (st.stx_mode >> shift) & 7;  // r 4, w 2, x 1: as R_OK, W_OK, X_OK
    UInt8 access = 0;
    if (promised && sys::accessAt(item.dirfd, item.name.c_str(), static_cast<int>(promised)) == 0)
        access = static_cast<UInt8>(promised);
    for (size_t i = 0; i < 3; ++i) {
        if (!(access & kBits[i]) && sys::accessAt(item.dirfd, item.name.c_str(), kModes[i]) == 0)
            access |= kBits[i];
    }
    return access;
}

}  // namespace

const char *const *creationAttrToReadAhead(uint32_t folder)
{
    // Only through the named calls, which need no shared state (the /proc form does), and only
    // where the watch on the folder tells whether its entries stayed as they were.
    return !xattrAtMissing() && folderEntriesWatched(folder) ? kLocalCreationAttrs : nullptr;
}

bool keepReadAheadCreation(const ReadAheadValue &v)
{
    if (v.epoch != notifyEpoch() || v.value.size() > sizeof CreationValue::value)
        return true;  // an entry changed somewhere: the value may belong to another object
    CreationValue cv;
    cv.ctimeNs = v.ctimeNs;
    cv.err = v.err;
    cv.samba = v.err == 0 && kLocalCreationAttrs[v.which] == kSambaAttr;
    cv.len = static_cast<uint8_t>(v.err == 0 ? v.value.size() : 0);
    memcpy(cv.value, v.value.data(), cv.len);
    return keepCreation(v.folder, v.name, v.dev, v.ino, cv);
}

bool wantsCreationReadAhead(const struct statx &st)
{
    return (S_ISREG(st.stx_mode) || S_ISDIR(st.stx_mode)) && (st.stx_mask & STATX_CTIME) &&
           st.stx_ctime.tv_nsec != 0;
}

OSErr fillCatalogInfo(const Item &item, FSCatalogInfoBitmap whichInfo, FSCatalogInfo *info)
{
    const struct statx &st = item.st;
    if (whichInfo & kFSCatInfoTextEncoding)
        info->textEncodingHint = 0;
    if (whichInfo & kFSCatInfoNodeFlags) {
        info->nodeFlags = item.isDir() ? kFSNodeIsDirectoryMask : 0;
        if (isLocked(st, STATX_ATTR_IMMUTABLE))
            info->nodeFlags |= kFSNodeLockedMask;
    }
    if (whichInfo & kFSCatInfoVolume)
        info->volume = volumeRefNum(identityOf(st).dev);
    if (whichInfo & kFSCatInfoParentDirID)
        info->parentDirID = item.isRoot() ? 1 : static_cast<UInt32>(folderInode(item.parent));
    if (whichInfo & kFSCatInfoNodeID)
        info->nodeID = static_cast<UInt32>(st.stx_ino);
    if (whichInfo & kFSCatInfoSharingFlags)
        info->sharingFlags = 0;
    if (whichInfo & kFSCatInfoUserPrivs)
        info->userPrivileges = 0;
    if (whichInfo & kFSCatInfoCreateDate) {
        int64_t seconds = 0;
        uint32_t nanoseconds = 0;
        OSErr err = readCreation(item, seconds, nanoseconds);
        if (err)
            return err;
        info->createDate = utcFromUnix(seconds, nanoseconds);
    }
    if (whichInfo & kFSCatInfoContentMod)
        info->contentModDate = utcFromUnix(st.stx_mtime.tv_sec, st.stx_mtime.tv_nsec);
    if (whichInfo & kFSCatInfoAttrMod)
        info->attributeModDate = utcFromUnix(st.stx_ctime.tv_sec, st.stx_ctime.tv_nsec);
    if (whichInfo & kFSCatInfoAccessDate)
        info->accessDate = utcFromUnix(st.stx_atime.tv_sec, st.stx_atime.tv_nsec);
    if (whichInfo & kFSCatInfoBackupDate)
        info->backupDate = UTCDateTime{0, 0, 0};
    if (whichInfo & (kFSCatInfoPermissions | kFSCatInfoUserAccess)) {
        FSPermissionInfo perm {};
        perm.userID = st.stx_uid;
        perm.groupID = st.stx_gid;
        perm.mode = static_cast<UInt16>(st.stx_mode);
        perm.userAccess = userAccessOf(item);
        static_assert(sizeof perm == sizeof info->permissions);
        memcpy(info->permissions, &perm, sizeof perm);
    }
    if (whichInfo & kFSCatInfoFinderInfo)
        memset(info->finderInfo, 0, sizeof info->finderInfo);
    if (whichInfo & kFSCatInfoFinderXInfo)
        memset(info->extFinderInfo, 0, sizeof info->extFinderInfo);
    if (whichInfo & kFSCatInfoValence) {
        info->valence = 0;
        // Linux keeps no child count: counting means reading the folder, asked for here only.
        if (item.isDir()) {
            int err = countChildren(item, info->valence);
            if (err)
                return statusFromErrno(err);
        }
    }
    if (whichInfo & kFSCatInfoDataSizes) {
        info->dataLogicalSize = item.isDir() ? 0 : st.stx_size;
        info->dataPhysicalSize = item.isDir() ? 0 : st.stx_blocks * 512;
    }
    if (whichInfo & kFSCatInfoRsrcSizes) {
        info->rsrcLogicalSize = 0;
        info->rsrcPhysicalSize = 0;
    }
    return noErr;
}

}  // namespace hx::carbon

using namespace hx::carbon;

// The asked fields of the object's catalog information, its name (UTF-16, at most 255 units)
// and its folder's reference; all optional. fsSpec must be NULL. Outputs are untouched on failure.
OSErr FSGetCatalogInfo(const FSRef *ref, FSCatalogInfoBitmap whichInfo, FSCatalogInfo *catalogInfo,
                       HFSUniStr255 *outName, FSSpecPtr fsSpec, FSRef *parentRef)
{
    if (!ref || fsSpec || (whichInfo != kFSCatInfoNone && !catalogInfo))
        return paramErr;
    // Rights and child counts are read from the disk itself: the object must be the one now there.
    constexpr FSCatalogInfoBitmap kLive = kFSCatInfoUserAccess | kFSCatInfoPermissions | kFSCatInfoValence;
    Item item;
    OSErr err = locate(ref, item, (whichInfo & kLive) ? Fresh::Exact : Fresh::Recent);
    if (err)
        return err;
    if ((whichInfo & kFSCatInfoAttrMod) && !(item.st.stx_mask & STATX_CTIME)) {
        // Just written here: the kernel's change time is read from the disk.
        Identity was = identityOf(item.st);
        int sysErr = statxChild(item.isRoot() ? kNoFolder : item.parent, item.dirfd, item.name.c_str(), item.st,
                                monotonicNow());
        if (sysErr)
            return statusFromErrno(sysErr == ENOTDIR || sysErr == ELOOP ? ENOENT : sysErr);
        if (!was.sameObject(identityOf(item.st)))
            return fnfErr;
    }
    if (catalogInfo) {
        FSCatalogInfo info = *catalogInfo;
        err = fillCatalogInfo(item, whichInfo, &info);
        if (err)
            return err;
        *catalogInfo = info;
    }
    if (outName)
        nameToUnicode(item.isRoot() ? "/" : item.name, outName);
    if (parentRef)
        makeFolderRef(item.parent, parentRef);
    return noErr;
}

// Writes the creation, content-modification and access dates asked for, in whole seconds, all
// or none. The attribute-modification date is the kernel's change time, which Linux does not
// let anyone set: it is accepted and left to the kernel. The backup date is always 0.
OSErr FSSetCatalogInfo(const FSRef *ref, FSCatalogInfoBitmap whichInfo, const FSCatalogInfo *catalogInfo)
{
    // While the host watches writes (journaled for undo, or recorded for a preview), they go through it.
    if (catalogWriteObserved())
        return observedCatalogWrite(ref, whichInfo, catalogInfo);
    return setCatalogDates(ref, whichInfo, catalogInfo, false);
}

namespace hx::carbon {

bool forgetStoredCreation(const Item &item, OSErr &status)
{
    CreationStore store;
    openCreationStore(item, store);
    if (store.place != Place::Own && store.place != Place::OwnInFolder)
        return false;  // the file system's own date: there is nothing of ours to remove
    forgetFields(item);
    int err = storeRemove(store);
    if (err == ENODATA && store.inParent())
        err = spilled::put(store.spill, item.st.stx_ino, std::string());
    status = err == 0 || err == ENODATA ? noErr : writeRefusal(item, err);
    return true;
}

// With checkOnly, everything the write would check is checked, and nothing is changed.
OSErr setCatalogDates(const FSRef *ref, FSCatalogInfoBitmap whichInfo, const FSCatalogInfo *catalogInfo,
                      bool checkOnly)
{
    constexpr FSCatalogInfoBitmap kDates = kFSCatInfoCreateDate | kFSCatInfoContentMod | kFSCatInfoAttrMod |
                                           kFSCatInfoAccessDate | kFSCatInfoBackupDate;
    if (!ref || !catalogInfo || (whichInfo & ~kDates))
        return paramErr;
    Item item;
    OSErr err = locate(ref, item, Fresh::Exact);
    if (err)
        return err;
    if (whichInfo & kFSCatInfoBackupDate) {
        UTCDateTime backup = catalogInfo->backupDate;
        if (backup.highSeconds || backup.lowSeconds)
            return paramErr;  // no file system here keeps a backup date
    }
    bool setCreate = whichInfo & kFSCatInfoCreateDate;
    bool setMod = whichInfo & kFSCatInfoContentMod;
    bool setAccess = whichInfo & kFSCatInfoAccessDate;
    if (!setCreate && !setMod && !setAccess)
        return noErr;

    // What can be checked is checked before anything is changed.
    if (isLocked(item.st, STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND))
        return fLckdErr;
    if (checkOnly) {
        // What the kernel would refuse: times need the owner, and a writable mount.
        uid_t me = geteuid();
        if ((setMod || setAccess) && me != 0 && me != item.st.stx_uid)
            return statusFromErrno(EPERM);
        if (sys::readOnlyMount(item.dirfd))
            return statusFromErrno(EROFS);
    }

    int64_t wantCreate = unixFromUTC(catalogInfo->createDate);
    struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
    if (setAccess)
        times[0] = {static_cast<time_t>(unixFromUTC(catalogInfo->accessDate)), 0};
    if (setMod)
        times[1] = {static_cast<time_t>(unixFromUTC(catalogInfo->contentModDate)), 0};

    CreationUndo creation;
    if (setCreate) {
        int64_t seconds = 0;
        uint32_t nanoseconds = 0;
        err = readCreation(item, seconds, nanoseconds, &creation.store);
        // Where neither an attribute nor a birth time can be kept, the creation date is the
        // modification date: writing that one writes the other.
        bool impliedByMod = creation.store.unsupported && !(item.st.stx_mask & STATX_BTIME) && setMod &&
                            wantCreate == times[1].tv_sec;
        if (!err && seconds != wantCreate && !impliedByMod) {
            // Our creation date needs the owner, as the times do; utimensat checks that itself
            // (EPERM), but only after this write, so it is checked here first.
            uid_t me = geteuid();
            if (me != 0 && me != item.st.stx_uid)
                err = afpAccessDenied;
            else if (checkOnly && creation.store.unreadable)
                err = afpAccessDenied;
            else if (checkOnly && creation.store.unsupported)
                err = statusFromErrno(EOPNOTSUPP);
            else if (!checkOnly) {
                forgetFields(item);  // whatever follows may change it
                err = writeCreation(item, wantCreate, creation);
            }
        }
        if (err)
            return err;
    }
    if (checkOnly)
        return noErr;
    forgetFields(item);
    if (setMod || setAccess) {
        int sysErr = sys::utimensAt(item.dirfd, item.name.c_str(), times);
        if (sysErr) {
            creation.undo();
            return writeRefusal(item, sysErr);
        }
        // ext4, xfs and others clamp times beyond their range without a word, and FAT keeps
        // even seconds only: such times, and every time on a volume not known to keep them
        // exactly, are read back, and one that did not stick undoes the whole write. The access
        // time is checked only beyond the range: FAT keeps the day of it alone, as a date that
        // nobody sees.
        auto outside = [](const struct timespec &t) {
            return t.tv_nsec != UTIME_OMIT && (t.tv_sec < kExactMin || t.tv_sec > kExactMax);
        };
        bool checkMod = setMod && (outside(times[1]) || !volumeDatesOf(item).exactTimes);
        bool checkAccess = setAccess && outside(times[0]);
        if (checkMod || checkAccess) {
            struct statx now {};
            int readErr = sys::statxAt(item.dirfd, item.name.c_str(), now);
            bool kept = !readErr && (!checkAccess || sameTime(now.stx_atime, times[0])) &&
                        (!checkMod || sameTime(now.stx_mtime, times[1]));
            if (!kept) {
                struct timespec old[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
                if (setAccess)
                    old[0] = {static_cast<time_t>(item.st.stx_atime.tv_sec), item.st.stx_atime.tv_nsec};
                if (setMod)
                    old[1] = {static_cast<time_t>(item.st.stx_mtime.tv_sec), item.st.stx_mtime.tv_nsec};
                int undoErr = sys::utimensAt(item.dirfd, item.name.c_str(), old);
                (void)undoErr;
                creation.undo();
                return paramErr;  // the volume cannot hold this date
            }
        }
    }
    // What the write left is known, so that the calls about the item that follow (its update
    // event above all) read nothing again: the times as written, and the creation value where
    // the snapshot keeps it.
    CreationValue value;
    bool valueKnown = false;
    const CreationStore &store = creation.store;
    if (setCreate && (store.place == Place::Own || store.place == Place::Samba) && !store.spilled) {
        const std::string *raw = creation.written ? &creation.value : store.readErr == 0 ? &store.raw : nullptr;
        if (raw ? raw->size() <= sizeof value.value : store.readErr == ENODATA && !creation.written) {
            value.err = raw ? 0 : ENODATA;
            value.samba = raw && store.place == Place::Samba;
            value.len = static_cast<uint8_t>(raw ? raw->size() : 0);
            if (raw)
                memcpy(value.value, raw->data(), value.len);
            valueKnown = true;
        }
    }
    noteWritten(item, times, valueKnown ? &value : nullptr);
    return noErr;
}

}  // namespace hx::carbon
