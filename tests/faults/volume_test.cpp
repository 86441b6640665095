// Volumes and items that refuse the write: read-only media, an immutable file, a file system
// without user attributes, no space left for an attribute. Each gives the alert of its status,
// naming the item, and no file's content or other dates change.
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "faults/WalkSupport.h"
#include "platform/tests/volumes/VolumeSupport.h"
#include "touch/MyTimeStamp.h"

using namespace hxtest;
namespace fs = std::filesystem;

namespace {

struct Expected {
    std::string messageFormat;  // %@ is the item's path
    std::string explanation;
};

std::string Filled(const std::string &format, const std::string &path)
{
    std::string s = format;
    s.replace(s.find("%@"), 2, path);
    return s;
}

// Touches item (creation, modification or both) and checks the one alert and that nothing changed.
void ExpectRefused(const std::string &root, const std::string &item, bool creation, bool modification,
                   const Expected &want)
{
    auto before = SnapshotOf(root);
    CFAbsoluteTime cr = kNewDate - 86400, md = kNewDate;
    WalkResult r = WalkItems({item}, creation ? &cr : nullptr, modification ? &md : nullptr, false);
    EXPECT_EQ(r.status, kMyNoBeepErr) << r.describe();
    EXPECT_EQ(r.beeps, 1) << r.describe();
    ASSERT_EQ(r.alerts.size(), 1u) << r.describe();
    EXPECT_EQ(r.alerts[0].message, Filled(want.messageFormat, item));
    EXPECT_EQ(r.alerts[0].explanation, want.explanation);
    EXPECT_TRUE(r.updated.empty()) << r.describe();
    EXPECT_EQ(ChangedIn(before, SnapshotOf(root)), "");
}

const Expected kReadOnly = {"write permissions error: %@", "The file may be on the read-only media."};
const Expected kLocked = {"file is locked: %@", "Change lock status using Finder Get Info."};

}  // namespace

TEST(RefusingVolumes, ReadOnlyMediaGiveTheReadOnlyAlert)
{
    struct Row {
        const char *name;
        bool creation, modification;
    } rows[] = {{"modification", false, true}, {"creation", true, false}, {"both", true, true}};
    // The platform meets the source first, so that the same folders are then reached at two
    // places: the read-only one must still refuse, never write through the other.
    ScratchMount bind("robind", 0, "", [](const std::string &src) {
        std::ofstream(src + "/f") << "content";
        fs::create_directory(src + "/d");
        for (const char *item : {"/f", "/d"}) {
            FSRef ref;
            FSCatalogInfo info;
            ASSERT_EQ(noErr, FSPathMakeRef(reinterpret_cast<const UInt8 *>((src + item).c_str()), &ref, nullptr));
            ASSERT_EQ(noErr, FSGetCatalogInfo(&ref, kFSCatInfoAllDates, &info, nullptr, nullptr, nullptr));
        }
    });
    ScratchMount loop("ext4", 4096);
    if (!bind.ok() || !loop.ok())
        GTEST_SKIP() << (bind.ok() ? loop.reason() : bind.reason());
    MakeItems(loop.path(), {"f", "d/"});
    ASSERT_TRUE(loop.makeReadOnly());
    for (const ScratchMount *m : {&bind, &loop}) {
        for (const Row &row : rows) {
            for (const char *item : {"f", "d"}) {
                SCOPED_TRACE(std::string(m == &bind ? "read-only bind mount, " : "read-only ext4, ") + row.name +
                             ", " + item);
                ExpectRefused(m->path(), m->path() + "/" + item, row.creation, row.modification, kReadOnly);
            }
        }
    }
}

TEST(RefusingVolumes, AnImmutableFileGivesTheLockedAlert)
{
    TempDir dir;
    std::string f = MakeItems(dir.path(), {"f"})[0];
    int fd = open(f.c_str(), O_RDONLY);
    int flags = 0;
    if (fd < 0 || ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
        if (fd >= 0)
            close(fd);
        GTEST_SKIP() << "this file system keeps no inode flags";
    }
    flags |= FS_IMMUTABLE_FL;
    if (ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0) {
        close(fd);
        GTEST_SKIP() << "cannot make a file immutable here: " << strerror(errno);
    }
    for (auto [creation, modification] : {std::pair{false, true}, {true, false}}) {
        SCOPED_TRACE(creation ? "creation" : "modification");
        ExpectRefused(dir.path(), f, creation, modification, kLocked);
    }
    flags &= ~FS_IMMUTABLE_FL;
    ioctl(fd, FS_IOC_SETFLAGS, &flags);
    close(fd);
}

// FAT keeps even seconds: an odd modification date is refused with an alert naming the item,
// instead of being stored a second early and reported done. (In a child: the File Manager keeps
// descriptors of folders it met, which would keep the FUSE mount busy.)
TEST(RefusingVolumes, TwoSecondTimesRefuseAnOddSecondWithAnAlert)
{
    voltest::FuseImage fat("fat");
    if (!fat.ok())
        GTEST_SKIP() << fat.reason();
    std::string f = fat.path() + "/file.txt";
    std::ofstream(f) << "content";
    const struct timespec old[2] = {{(time_t)(kOldDate + kUnixFrom2001), 0}, {(time_t)(kOldDate + kUnixFrom2001), 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, f.c_str(), old, 0), 0);
    ItemState before = StateOf(f);
    std::string seen = voltest::InChild([&] {
        CFAbsoluteTime md = kNewDate + 1;  // an odd second
        WalkResult r = WalkItems({f}, nullptr, &md, false);
        std::string out = std::to_string(r.status) + ", beeps " + std::to_string(r.beeps);
        for (const hx::AlertRequest &a : r.alerts)
            out += "; " + a.message + " / " + a.explanation;
        return out + "; updated " + std::to_string(r.updated.size());
    });
    EXPECT_EQ(seen, std::to_string(kMyNoBeepErr) + ", beeps 1; unexpected error: " + f +
                        " / error code = -50; updated 0");
    ItemState after = StateOf(f);
    EXPECT_EQ(after.mtime, before.mtime);
    EXPECT_EQ(after.content, "content");
}

// ramfs keeps no user attributes and no birth time: the creation date is the modification date
// there and cannot be stored apart; a later modification date can still be written.
TEST(RefusingVolumes, NoUserAttributesRefusesOnlyTheCreationDate)
{
    ScratchMount ram("ramfs");
    if (!ram.ok())
        GTEST_SKIP() << ram.reason();
    std::ofstream(ram.path() + "/f") << "content";
    fs::create_directory(ram.path() + "/d");
    for (const std::string &item : {ram.path() + "/f", ram.path() + "/d"}) {
        SCOPED_TRACE(item);
        ExpectRefused(ram.path(), item, true, false, {"unexpected error: %@", "error code = -1426"});
        CFAbsoluteTime md = (double)(time(nullptr) + 86400) - kUnixFrom2001;
        WalkResult r = WalkItems({item}, nullptr, &md, false);
        EXPECT_EQ(r.status, noErr) << r.describe();
        EXPECT_TRUE(r.alerts.empty()) << r.describe();
        EXPECT_EQ(StatxOf(item).stx_mtime.tv_sec, (int64_t)(md + kUnixFrom2001));
        EXPECT_EQ(ReadWhole(ram.path() + "/f"), "content");

        // An earlier modification date moves the creation date back with it, which on such a
        // volume the modification date itself carries: that touch works, as does asking for both.
        CFAbsoluteTime earlier = md - 2 * 86400;
        r = WalkItems({item}, nullptr, &earlier, false);
        EXPECT_EQ(r.status, noErr) << r.describe();
        EXPECT_TRUE(r.alerts.empty()) << r.describe();
        EXPECT_EQ(StatxOf(item).stx_mtime.tv_sec, (int64_t)(earlier + kUnixFrom2001));
        CFAbsoluteTime both = earlier - 86400;
        r = WalkItems({item}, &both, &both, false);
        EXPECT_EQ(r.status, noErr) << r.describe();
        EXPECT_EQ(StatxOf(item).stx_mtime.tv_sec, (int64_t)(both + kUnixFrom2001));
    }
}

// A full ext4 with no room in its inodes for attributes: the creation date needs a block it cannot get.
TEST(RefusingVolumes, NoSpaceForTheCreationDateGivesTheDiskFullStatus)
{
    ScratchMount loop("ext4", 2048, "-I 128 -m 0");
    if (!loop.ok())
        GTEST_SKIP() << loop.reason();
    // Made without the platform, so that no attribute (and no attribute block) is theirs yet.
    std::vector<std::string> items = {loop.path() + "/f", loop.path() + "/d"};
    std::ofstream(items[0]) << "content";
    fs::create_directory(items[1]);
    std::string probe = loop.path() + "/probe";
    std::ofstream(probe) << "";
    {
        std::ofstream fill(loop.path() + "/fill", std::ios::binary);
        std::string block(65536, 'x');
        while (fill.write(block.data(), block.size()))
            fill.flush();
    }
    // ext4 keeps a few blocks back for metadata: attribute blocks of filler files use them up.
    std::string pad(700, 'p');  // fits a 1 KiB block
    for (int i = 0; i < 10000; ++i) {
        std::string filler = loop.path() + "/x" + std::to_string(i);
        int fd = open(filler.c_str(), O_CREAT | O_WRONLY, 0644);
        if (fd < 0)
            break;
        close(fd);
        std::string value = std::to_string(i) + pad;  // distinct: ext4 shares equal attribute blocks
        if (setxattr(filler.c_str(), "user.pad", value.data(), value.size(), 0) != 0)
            break;
    }
    sync();
    if (setxattr(probe.c_str(), "user.probe", "1", 1, 0) == 0 || errno != ENOSPC) {
        GTEST_SKIP() << "this ext4 still finds room for an attribute";
    }
    for (const std::string &item : items) {
        SCOPED_TRACE(item);
        ExpectRefused(loop.path(), item, true, true, {"unexpected error: %@", "error code = -34"});
    }
}

// The creation dates of links and FIFOs live in their folder's attributes while they fit (one
// block on ext4: about 60), and beyond that in the user's own store: a folder holds any number of
// them on every local file system, and a second touch replaces them all.
TEST(LinkCreationDates, AnyNumberPerFolderOnEveryLocalFileSystem)
{
    struct Row {
        const char *type;
        int sizeKiB;
    } rows[] = {{"ext4", 8192}, {"xfs", 307200}, {"btrfs", 131072}, {"tmpfs", 8192}};
    constexpr int kLinks = 400, kFifos = 20;
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting the file systems needs root";
    for (const Row &row : rows) {
        SCOPED_TRACE(row.type);
        ScratchMount volume(row.type, row.sizeKiB);
        if (!volume.ok()) {
            ADD_FAILURE() << volume.reason();  // as root every row must run; the others still do
            continue;
        }
        std::string folder = volume.path() + "/links";
        fs::create_directory(folder);
        std::vector<std::string> items;
        for (int i = 0; i < kLinks; ++i) {
            items.push_back(folder + "/l" + std::to_string(i));
            fs::create_symlink("target" + std::to_string(i), items.back());
        }
        for (int i = 0; i < kFifos; ++i) {
            items.push_back(folder + "/p" + std::to_string(i));
            ASSERT_EQ(mkfifo(items.back().c_str(), 0644), 0);
        }
        for (CFAbsoluteTime cr : {kNewDate - 86400, kNewDate - 2 * 86400}) {
            WalkResult r = WalkItems({folder}, &cr, nullptr, true);
            EXPECT_EQ(r.status, noErr) << r.describe();
            EXPECT_TRUE(r.alerts.empty()) << r.describe();
            EXPECT_EQ(r.updated.size(), items.size() + 1);
            AwaitFreshAnswers();
            int wrong = 0;
            for (const std::string &item : items) {
                FSRef ref = RefForPath(item);
                CFAbsoluteTime got = 0, md = 0;
                EXPECT_EQ(GetTimeStampForRef(&ref, &got, &md), noErr) << item;
                if (got != cr && wrong++ < 3)
                    ADD_FAILURE() << item << ": creation " << got << ", want " << cr;
            }
            EXPECT_EQ(wrong, 0);
        }
    }
}

// The store is the user's: where the disk holding it is full, the link that finds no room is
// refused with the disk-full status, unchanged, and the walk ends there.
TEST(LinkCreationDates, AFullStoreGivesTheDiskFullStatusAndNothingChanges)
{
    ScratchMount loop("ext4", 8192);
    ScratchMount store("tmpfs", 64);
    if (!loop.ok() || !store.ok())
        GTEST_SKIP() << (loop.ok() ? store.reason() : loop.reason());
    {
        std::ofstream fill(store.path() + "/fill", std::ios::binary);
        std::string block(4096, 'x');
        while (fill.write(block.data(), block.size()))
            fill.flush();
    }
    setenv("XDG_DATA_HOME", store.path().c_str(), 1);
    std::string folder = loop.path() + "/links";
    fs::create_directory(folder);
    for (int i = 0; i < 200; ++i)
        fs::create_symlink("target" + std::to_string(i), folder + "/l" + std::to_string(i));
    auto before = SnapshotOf(folder);
    CFAbsoluteTime cr = kNewDate - 86400;
    WalkResult r = WalkItems({folder}, &cr, nullptr, true);
    unsetenv("XDG_DATA_HOME");
    ASSERT_EQ(r.alerts.size(), 1u) << r.describe();
    EXPECT_EQ(r.status, kMyNoBeepErr);
    EXPECT_EQ(r.alerts[0].explanation, "error code = -34") << r.describe();
    const std::string prefix = "unexpected error: " + folder + "/l";
    ASSERT_EQ(r.alerts[0].message.rfind(prefix, 0), 0u) << r.alerts[0].message;
    std::string failed = r.alerts[0].message.substr(std::string("unexpected error: ").size());
    EXPECT_EQ(StateOf(failed), before[failed]) << "the link that failed is unchanged";
    FSRef ref = RefForPath(failed);
    CFAbsoluteTime got = 0, md = 0;
    EXPECT_EQ(GetTimeStampForRef(&ref, &got, &md), noErr);
    EXPECT_NE(got, cr);
    EXPECT_GT(r.updated.size(), 10u) << "the folder's own room was used first";
    EXPECT_LT(r.updated.size(), 201u) << "the walk ended at the failure";
}
