// What the touch tests share: a fake Finder that records the items it was told to refresh, dates
// read back from disk, and the built bundle.
#pragma once

#include <Carbon/Carbon.h>
#include <HorlixPlatform/Platform.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "cm/SelectionSupport.h"
#include "common/TestSupport.h"

namespace hxtest {

// The Finder's process: each update event it receives is recorded as the path its alias resolves to.
class FakeFinder {
public:
    FakeFinder()
    {
        psn_ = hx::RegisterProcess(HX_FOURCC('F', 'N', 'D', 'R'), HX_FOURCC('M', 'A', 'C', 'S'), "Finder",
                                   [this](const AppleEvent &event) {
                                       updated_.push_back(PathOfUpdate(event));
                                       return (OSErr)noErr;
                                   });
    }
    ~FakeFinder() { hx::UnregisterProcess(psn_); }
    FakeFinder(const FakeFinder &) = delete;
    FakeFinder &operator=(const FakeFinder &) = delete;

    const std::vector<std::string> &updated() const { return updated_; }
    void clear() { updated_.clear(); }

private:
    // "" when the event is not a 'fndr'/'fupd' with a one-alias list that resolves.
    static std::string PathOfUpdate(const AppleEvent &event)
    {
        DescType type = 0, eventClass = 0, eventID = 0;
        Size size = 0;
        AEGetAttributePtr(&event, keyEventClassAttr, typeType, &type, &eventClass, sizeof eventClass, &size);
        AEGetAttributePtr(&event, keyEventIDAttr, typeType, &type, &eventID, sizeof eventID, &size);
        if (eventClass != kAEFinderSuite || eventID != kAESync)
            return "";
        std::string path;
        AEDesc list = {typeNull, nullptr};
        if (AEGetParamDesc(&event, keyDirectObject, typeAEList, &list) == noErr) {
            long count = 0;
            AECountItems(&list, &count);
            AEKeyword keyword;
            AEDesc item = {typeNull, nullptr};
            if (count == 1 && AEGetNthDesc(&list, 1, typeAlias, &keyword, &item) == noErr) {
                Size bytes = AEGetDescDataSize(&item);
                Handle alias = NewHandle(bytes);
                FSRef target;
                Boolean changed = false;
                if (alias != nullptr && AEGetDescData(&item, *alias, bytes) == noErr &&
                    FSResolveAlias(nullptr, (AliasHandle)alias, &target, &changed) == noErr)
                    path = PathForRef(target);
                DisposeHandle(alias);
                AEDisposeDesc(&item);
            }
            AEDisposeDesc(&list);
        }
        return path;
    }

    ProcessSerialNumber psn_ = {0, 0};
    std::vector<std::string> updated_;
};

// Seconds between 1970 and 2001: a CFAbsoluteTime plus this is a Unix time.
constexpr double kUnixFrom2001 = 978307200.0;

// The item itself, not what a symbolic link points to.
inline struct statx StatxOf(const std::string &path)
{
    struct statx st;
    memset(&st, 0, sizeof st);
    EXPECT_EQ(statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &st), 0) << path;
    return st;
}

// The four dates the File Manager reports for path.
struct CatalogDates {
    CFAbsoluteTime create, contentMod, attributeMod, access;
    UInt16 createFraction, contentModFraction, accessFraction;
};

inline CFAbsoluteTime TimeOf(const UTCDateTime &d)
{
    return (double)d.highSeconds * 4294967296.0 + (double)d.lowSeconds - kCFAbsoluteTimeIntervalSince1904;
}

inline CatalogDates CatalogDatesOf(const std::string &path)
{
    FSRef ref = RefForPath(path);
    FSCatalogInfo info;
    memset(&info, 0, sizeof info);
    EXPECT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoAllDates & ~kFSCatInfoBackupDate, &info, nullptr, nullptr, nullptr),
              noErr)
        << path;
    return {TimeOf(info.createDate),        TimeOf(info.contentModDate),      TimeOf(info.attributeModDate),
            TimeOf(info.accessDate),        info.createDate.fraction,         info.contentModDate.fraction,
            info.accessDate.fraction};
}

inline UTCDateTime DiskDate(CFAbsoluteTime at)
{
    UInt64 s = (UInt64)(at + kCFAbsoluteTimeIntervalSince1904);
    UTCDateTime d;
    d.highSeconds = (UInt16)(s >> 32);
    d.lowSeconds = (UInt32)s;
    d.fraction = 0;
    return d;
}

// Gives path the creation, content-modification and access dates (whole seconds).
inline void SetStoredDates(const std::string &path, CFAbsoluteTime create, CFAbsoluteTime contentMod,
                           CFAbsoluteTime access)
{
    FSRef ref = RefForPath(path);
    FSCatalogInfo info;
    memset(&info, 0, sizeof info);
    info.createDate = DiskDate(create);
    info.contentModDate = DiskDate(contentMod);
    info.accessDate = DiskDate(access);
    ASSERT_EQ(FSSetCatalogInfo(&ref, kFSCatInfoCreateDate | kFSCatInfoContentMod | kFSCatInfoAccessDate, &info),
              noErr)
        << path;
}

// The built plug-in bundle, created so that the plug-in finds itself by its identifier. As root,
// a copy that the unprivileged user of RunAsUnprivileged can read its resources from.
inline CFBundleRef CreateBuiltBundle()
{
    const std::string built = geteuid() == 0 ? hxtest::ReachableBuildCopy(HORLIX_BUILD_DIR) + "/Horlix.plugin"
                                             : std::string(HORLIX_BUILD_DIR "/Horlix.plugin");
    const char *path = built.c_str();
    CFURLRef url = CFURLCreateFromFileSystemRepresentation(kCFAllocatorDefault, reinterpret_cast<const UInt8 *>(path),
                                                           (CFIndex)strlen(path), true);
    CFBundleRef bundle = CFBundleCreate(kCFAllocatorDefault, url);
    CFRelease(url);
    return bundle;
}

inline int BeepCount()
{
    int beeps = 0;
    for (const hx::JournalEntry &e : hx::Journal())
        beeps += e.kind == hx::JournalEntry::Kind::Beep;
    return beeps;
}

inline std::vector<hx::AlertRequest> Alerts()
{
    std::vector<hx::AlertRequest> alerts;
    for (const hx::JournalEntry &e : hx::Journal()) {
        if (e.kind == hx::JournalEntry::Kind::Alert)
            alerts.push_back(e.alert);
    }
    return alerts;
}

}  // namespace hxtest
