// Catalog writes the host watches: each shown to its observer before it is made (a journal for
// undo) or instead of being made (a preview), and dates put back from what was shown.
//
// The item's dates before a write are read as FSGetCatalogInfo reads them (the creation date
// through whatever keeps it), with the exact modification and access times of the same statx;
// like every query they show the disk as it was at most kFreshNs earlier.
#include "CarbonCore/ErrnoStatus.h"
#include "CarbonCore/FilesInternal.h"

#include <HorlixPlatform/Platform.h>

#include <cerrno>

namespace hx {

CatalogWriteObserver::~CatalogWriteObserver() = default;
void CatalogWriteObserver::writeFailed(const CatalogWrite &, OSErr) {}

}  // namespace hx

namespace hx::carbon {

namespace {

constexpr int64_t k1904To1970 = 2082844800;
constexpr FSCatalogInfoBitmap kWrittenDates = kFSCatInfoCreateDate | kFSCatInfoContentMod | kFSCatInfoAccessDate;

hx::CatalogWriteObserver *&observer()
{
    static hx::CatalogWriteObserver *current = nullptr;
    return current;
}

int64_t unixSeconds(const UTCDateTime &d)
{
    return ((int64_t(d.highSeconds) << 32) | d.lowSeconds) - k1904To1970;
}

uint16_t fractionOf(uint32_t nsec)
{
    return static_cast<uint16_t>((uint64_t(nsec) << 16) / 1000000000u);
}

hx::CatalogIdentity catalogIdentity(const struct statx &st)
{
    Identity id = identityOf(st);
    return hx::CatalogIdentity{id.dev, id.ino, id.birthNs, id.hasBirth};
}

// The item's dates now: the creation date as the catalog read gives it, the times exact.
OSErr readDates(const Item &item, hx::CatalogDates &dates)
{
    FSCatalogInfo info {};
    OSErr err = fillCatalogInfo(item, kFSCatInfoCreateDate, &info);
    if (err)
        return err;
    const struct statx &st = item.st;
    dates.creationSec = unixSeconds(info.createDate);
    dates.creationNsec = static_cast<uint32_t>((uint64_t(info.createDate.fraction) * 1000000000u) >> 16);
    // With nothing stored the file system's own date shows, to the fraction.
    const struct statx_timestamp &own = (st.stx_mask & STATX_BTIME) ? st.stx_btime : st.stx_mtime;
    dates.creationShownFromStat = dates.creationSec == own.tv_sec && info.createDate.fraction == fractionOf(own.tv_nsec);
    dates.modSec = st.stx_mtime.tv_sec;
    dates.modNsec = st.stx_mtime.tv_nsec;
    dates.accessSec = st.stx_atime.tv_sec;
    dates.accessNsec = st.stx_atime.tv_nsec;
    return noErr;
}

}  // namespace

bool catalogWriteObserved()
{
    return observer() != nullptr;
}

OSErr observedCatalogWrite(const FSRef *ref, FSCatalogInfoBitmap whichInfo, const FSCatalogInfo *catalogInfo)
{
    hx::CatalogWriteObserver *watcher = observer();
    // What changes no date, or cannot be read, is left to the write, which answers as it would.
    if (!ref || !catalogInfo || !(whichInfo & kWrittenDates))
        return setCatalogDates(ref, whichInfo, catalogInfo, watcher->recordOnly());
    Item item;
    std::string path;
    hx::CatalogWrite w;
    OSErr err = locateWithPath(ref, item, path);
    if (!err)
        err = readDates(item, w.before);
    if (err)
        return setCatalogDates(ref, whichInfo, catalogInfo, watcher->recordOnly());
    w.path = path;
    w.identity = catalogIdentity(item.st);
    w.isFolder = item.isDir();
    w.whichInfo = whichInfo;
    w.after = w.before;
    // A creation date equal to the one shown, to the second, is not rewritten.
    int64_t create = unixSeconds(catalogInfo->createDate);
    if ((whichInfo & kFSCatInfoCreateDate) && create != w.before.creationSec) {
        w.after.creationSec = create;
        w.after.creationNsec = 0;
        w.after.creationShownFromStat = false;
    }
    if (whichInfo & kFSCatInfoContentMod) {
        w.after.modSec = unixSeconds(catalogInfo->contentModDate);
        w.after.modNsec = 0;
    }
    if (whichInfo & kFSCatInfoAccessDate) {
        w.after.accessSec = unixSeconds(catalogInfo->accessDate);
        w.after.accessNsec = 0;
    }
    if (watcher->recordOnly()) {
        err = setCatalogDates(ref, whichInfo, catalogInfo, true);
        return err ? err : watcher->willWrite(w);
    }
    err = watcher->willWrite(w);
    if (err)
        return err;
    err = setCatalogDates(ref, whichInfo, catalogInfo, false);
    if (err)
        watcher->writeFailed(w, err);
    return err;
}

}  // namespace hx::carbon

namespace hx {

using namespace hx::carbon;

void SetCatalogWriteObserver(CatalogWriteObserver *watcher)
{
    observer() = watcher;
}

RestoreOutcome RestoreCatalogDates(const std::string &path, const CatalogIdentity &identity,
                                   const CatalogDates &written, const CatalogDates &before, FSRef *ref,
                                   OSErr *status)
{
    OSErr ignored = noErr;
    OSErr &err = status ? *status : ignored;
    err = noErr;
    if (path.empty() || path[0] != '/')
        return RestoreOutcome::Gone;
    Item item;
    err = locatePath(path, item);
    if (err == fnfErr || err == dirNFErr) {
        err = noErr;
        return RestoreOutcome::Gone;
    }
    if (err)
        return RestoreOutcome::Failed;
    CatalogIdentity now = catalogIdentity(item.st);
    bool same = now.dev == identity.dev && now.ino == identity.ino &&
                (!now.hasBirth || !identity.hasBirth || now.birthNs == identity.birthNs);
    // The object must be at the very path: a symbolic link on the way would have led elsewhere.
    std::string found;
    if (!same || itemPath(item, found) != noErr || found != path)
        return RestoreOutcome::Replaced;
    CatalogDates current;
    err = readDates(item, current);
    if (err)
        return RestoreOutcome::Failed;
    // Each date as written, or as before (a write cut short by a kill between its creation date
    // and its times); anything else is someone else's.
    bool creationOurs = current.creationSec == written.creationSec || current.creationSec == before.creationSec;
    bool modOurs = (current.modSec == written.modSec && current.modNsec == written.modNsec) ||
                   (current.modSec == before.modSec && current.modNsec == before.modNsec);
    if (!creationOurs || !modOurs)
        return RestoreOutcome::ChangedSince;

    FSRef target;
    makeRef(item, &target);
    bool forgotten = false;
    if (before.creationShownFromStat && !current.creationShownFromStat) {
        err = locate(&target, item, Fresh::Exact);
        forgotten = err || forgetStoredCreation(item, err);
    }
    if (!err && !forgotten && before.creationSec != current.creationSec) {
        FSCatalogInfo info {};
        int64_t s = before.creationSec + k1904To1970;
        info.createDate.highSeconds = static_cast<UInt16>(s >> 32);
        info.createDate.lowSeconds = static_cast<UInt32>(s);
        err = setCatalogDates(&target, kFSCatInfoCreateDate, &info, false);
    }
    if (err)
        return RestoreOutcome::Failed;
    err = locate(&target, item, Fresh::Exact);
    if (!err) {
        forgetFields(item);
        struct timespec times[2] = {{static_cast<time_t>(before.accessSec), static_cast<long>(before.accessNsec)},
                                    {static_cast<time_t>(before.modSec), static_cast<long>(before.modNsec)}};
        int sysErr = sys::utimensAt(item.dirfd, item.name.c_str(), times);
        if (sysErr)
            err = statusFromErrno(sysErr);
    }
    if (err)
        return RestoreOutcome::Failed;
    if (ref)
        *ref = target;
    return RestoreOutcome::Restored;
}

}  // namespace hx
