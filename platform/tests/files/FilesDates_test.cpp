// Catalog dates on real files: what is written is what statx and FSGetCatalogInfo read back.
#include "platform/tests/files/FilesTestUtil.h"

#include <sys/mount.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

using namespace filestest;

namespace {

// Negative because the rows are in Unix seconds, which count from 1970, while the File Manager's
// own dates count from 1904.
constexpr int64_t k1904 = -k1904To1970;       // 1904-01-01T00:00:00Z
constexpr int64_t k2001 = 978307200;          // 2001-01-01T00:00:00Z
constexpr int64_t k2038 = 2147483647;         // 2038-01-19T03:14:07Z, the last exact second
constexpr int64_t kYear3000 = 32503680000;    // beyond what ext4 keeps (2446)

// One round trip: which dates are written, their values, and the item they are written to.
struct DateRow {
    const char *name;
    const char *kind;  // "file", "folder", "link"
    FSCatalogInfoBitmap which;
    // Unix seconds. Where the matching bit is missing from which, the 0 is a filler and is not
    // compared; in "file at 1970" the 0 is a real date.
    int64_t create, mod, access;
    // In units of 1/65536 second, so 0x8000 is half a second.
    UInt16 fraction;  // of every date handed in: never stored
};

// Makes one item named "item" in dir and returns its path. The name is fixed, so a folder takes
// one item: a second symlink of that name would fail with EEXIST.
std::string makeKind(hxtest::TempDir &dir, const std::string &kind)
{
    if (kind == "folder")
        return dir.makeDir("item");
    if (kind == "link") {
        std::string target = dir.makeFile("target", "t");
        // The link text is relative, so it leads to the target beside it. The path returned is
        // that of the link, not of what it points to.
        EXPECT_EQ(symlink("target", (dir / "item").c_str()), 0);
        return dir / "item";
    }
    return dir.makeFile("item", "contents");
}

}  // namespace

// Each row writes the dates selected by its mask, then checks them twice: in the kernel's own
// record through statx and in what the File Manager reports. Dates outside the mask have to come
// through untouched.
TEST(FilesDates, WrittenDatesReadBackInWholeSeconds)
{
    const DateRow rows[] = {
        {"file all three", "file", kFSCatInfoCreateDate | kFSCatInfoContentMod | kFSCatInfoAccessDate, 1000000000,
         1100000000, 1200000000, 0},
        {"file with fractions handed in", "file", 0x1E0, k2001 + 1, k2001 + 2, k2001 + 3, 0x8000},
        {"file at 1904", "file", 0x1E0, k1904, k1904, k1904, 0},
        {"file at last exact second", "file", 0x1E0, k2038, k2038, k2038, 0xFFFF},
        {"file at 1970", "file", 0x1E0, 0, 0, 0, 0},
        {"file modification only", "file", kFSCatInfoContentMod, 0, 1234567890, 0, 0},
        {"file access only", "file", kFSCatInfoAccessDate, 0, 0, 1234567891, 0},
        {"file creation only", "file", kFSCatInfoCreateDate, 987654321, 0, 0, 0},
        {"folder all", "folder", 0x1E0, 1300000000, 1400000000, 1500000000, 0x1234},
        {"link all", "link", 0x1E0, 1300000001, 1400000001, 1500000001, 0},
        {"link creation only", "link", kFSCatInfoCreateDate, 1000, 0, 0, 0},
    };
    for (const DateRow &row : rows) {
        SCOPED_TRACE(row.name);
        // A new folder for each row, so that no creation date stored for an earlier row can be
        // read back here.
        hxtest::TempDir dir;
        std::string path = makeKind(dir, row.kind);
        // The odd nanoseconds make both outcomes visible: a date that was written must show 0
        // afterwards, one that was not must still show its old fraction.
        setTimes(path, 1600000000, 1600000001, 123456789);
        struct statx before = statxOf(path);
        FSRef ref = refFor(path);
        // Taken before the write because the creation date depends on when the item was made; no
        // constant could stand for it in the rows that leave it alone.
        Dates old;
        ASSERT_EQ(readDates(ref, old), noErr);

        ASSERT_EQ(writeDates(ref, row.which, row.create, row.mod, row.access, row.fraction), noErr);

        struct statx after = statxOf(path);
        Dates now;
        ASSERT_EQ(readDates(ref, now), noErr);
        // For "file with fractions handed in", k2001 + 2 goes in with a fraction of 0x8000 and
        // must come back as that second exactly, with 0 nanoseconds and fraction 0.
        if (row.which & kFSCatInfoContentMod) {
            EXPECT_EQ(after.stx_mtime.tv_sec, row.mod);
            EXPECT_EQ(after.stx_mtime.tv_nsec, 0u);
            EXPECT_EQ(now.mod, row.mod);
            EXPECT_EQ(now.modFraction, 0);
        } else {
            // Nanoseconds count here too: an implementation that read the old time in whole
            // seconds and wrote it back would fail. In the "file access only" row the modification
            // time stays at 1600000001 s with its fraction.
            EXPECT_EQ(after.stx_mtime.tv_sec, before.stx_mtime.tv_sec);
            EXPECT_EQ(after.stx_mtime.tv_nsec, before.stx_mtime.tv_nsec);
        }
        if (row.which & kFSCatInfoAccessDate) {
            EXPECT_EQ(after.stx_atime.tv_sec, row.access);
            EXPECT_EQ(after.stx_atime.tv_nsec, 0u);
            EXPECT_EQ(now.access, row.access);
            EXPECT_EQ(now.accessFraction, 0);
        } else {
            EXPECT_EQ(after.stx_atime.tv_sec, before.stx_atime.tv_sec);
            EXPECT_EQ(after.stx_atime.tv_nsec, before.stx_atime.tv_nsec);
        }
        // Linux has no call that sets a birth time, so statx cannot confirm a written creation
        // date; it is checked through the File Manager alone.
        if (row.which & kFSCatInfoCreateDate) {
            EXPECT_EQ(now.create, row.create);
            EXPECT_EQ(now.createFraction, 0);
        } else {
            EXPECT_EQ(now.create, old.create);
        }
        // The change time is the kernel's: it reads as ctime, whatever was handed in.
        EXPECT_EQ(now.attrMod, after.stx_ctime.tv_sec);
    }
}

TEST(FilesDates, ReadDatesMatchStatxWithFractions)
{
    hxtest::TempDir dir;
    std::string path = dir.makeFile("f", "x");
    // The access time comes first, then the modification time, then the nanoseconds. Keeping the
    // two 100 seconds apart shows up a swap of the fields.
    setTimes(path, 1500000000, 1500000100, 500000000);
    struct statx st = statxOf(path);
    FSCatalogInfo info {};
    FSRef ref = refFor(path);
    ASSERT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoAllDates, &info, nullptr, nullptr, nullptr), noErr);
    EXPECT_EQ(unixOf(info.contentModDate), 1500000100);
    // 500000000 ns is 0.5 s, and 0.5 * 65536 = 32768 = 0x8000.
    EXPECT_EQ(fractionOf(info.contentModDate), 0x8000);  // half a second
    EXPECT_EQ(unixOf(info.accessDate), 1500000000);
    EXPECT_EQ(unixOf(info.attributeModDate), st.stx_ctime.tv_sec);
    // The backup date reads as zero, which is also the one value for it that FSSetCatalogInfo is
    // expected to accept.
    UTCDateTime backup = info.backupDate;
    EXPECT_EQ(backup.highSeconds, 0);
    EXPECT_EQ(backup.lowSeconds, 0u);
}

// Follows one file through three states: no attribute, where the birth time is reported; an
// attribute made by the first differing date; and a repeated write of the same date, which must
// not touch the file.
TEST(FilesDates, CreationIsBirthTimeUntilSetThenKeptInOwnAttribute)
{
    hxtest::TempDir dir;
    std::string path = dir.makeFile("f", "x");
    struct statx st = statxOf(path);
    // The comparisons below need a birth time as their base, so without one the test stops here.
    ASSERT_TRUE(st.stx_mask & STATX_BTIME) << "this file system reports no birth time";
    FSRef ref = refFor(path);
    Dates d;
    ASSERT_EQ(readDates(ref, d), noErr);
    EXPECT_EQ(d.create, st.stx_btime.tv_sec);
    // Reading a date must not store it: the attribute is still absent after readDates.
    EXPECT_EQ(xattrOf(path, kCreationAttr), "<none>");

    // The same creation date to the second: nothing is written.
    ASSERT_EQ(writeDates(ref, kFSCatInfoCreateDate, st.stx_btime.tv_sec, 0, 0), noErr);
    EXPECT_EQ(xattrOf(path, kCreationAttr), "<none>");

    ASSERT_EQ(writeDates(ref, kFSCatInfoCreateDate, 1000000000, 0, 0), noErr);
    std::string value = xattrOf(path, kCreationAttr);
    // One version byte and eight bytes of seconds make 9. The check is fatal because the lines
    // below read all nine bytes.
    ASSERT_EQ(value.size(), 9u);
    EXPECT_EQ(value[0], 1);  // version
    int64_t stored = 0;
    // The number starts at offset 1, which is not aligned for an int64_t, so it is copied out
    // instead of being read through a pointer.
    memcpy(&stored, value.data() + 1, 8);  // little-endian on this machine
    EXPECT_EQ(stored, 1000000000);
    ASSERT_EQ(readDates(ref, d), noErr);
    EXPECT_EQ(d.create, 1000000000);

    // Rewriting the value it already has leaves the attribute, and so the change time, alone.
    struct statx beforeSame = statxOf(path);
    // Setting an attribute moves the change time even when the value is the same, so an equal
    // ctime down to the nanosecond shows that nothing was written.
    ASSERT_EQ(writeDates(ref, kFSCatInfoCreateDate, 1000000000, 0, 0), noErr);
    struct statx afterSame = statxOf(path);
    EXPECT_EQ(afterSame.stx_ctime.tv_sec, beforeSame.stx_ctime.tv_sec);
    EXPECT_EQ(afterSame.stx_ctime.tv_nsec, beforeSame.stx_ctime.tv_nsec);
}

TEST(FilesDates, ForeignCreationAttributeIsIgnored)
{
    hxtest::TempDir dir;
    std::string path = dir.makeFile("f", "x");
    // Each value breaks the expected form in its own way: two are too short, the third has the
    // right 9 bytes but version 2, and the last starts with version 1 but is 20 bytes long.
    // Lengths are given explicitly where the value holds zero bytes.
    const std::string values[] = {"", "x", std::string("\x02", 1) + std::string(8, '\0'), std::string(20, '\1')};
    for (const std::string &v : values) {
        SCOPED_TRACE("value of " + std::to_string(v.size()) + " bytes");
        // With flags 0 the call creates or replaces, so each value takes the place of the one
        // before on the same file.
        ASSERT_EQ(lsetxattr(path.c_str(), kCreationAttr, v.data(), v.size(), 0), 0);
        Dates d;
        ASSERT_EQ(readDates(refFor(path), d), noErr);
        // An attribute that cannot be understood counts as absent: the read succeeds and falls
        // back to the birth time.
        EXPECT_EQ(d.create, statxOf(path).stx_btime.tv_sec);
    }
}

TEST(FilesDates, SymbolicLinkIsTouchedItselfNeverItsTarget)
{
    hxtest::TempDir dir;
    std::string target = dir.makeFile("target", "t");
    std::string link = dir / "link";
    ASSERT_EQ(symlink("target", link.c_str()), 0);
    // Gives the target times unlike those written to the link later, so a write that followed the
    // link would show.
    setTimes(target, 1500000000, 1500000001, 7);
    struct statx targetBefore = statxOf(target);
    struct statx linkStat = statxOf(link);
    FSRef ref = refFor(link);
    Dates d;
    ASSERT_EQ(readDates(ref, d), noErr);
    EXPECT_EQ(d.create, linkStat.stx_btime.tv_sec);  // a link has its own dates

    ASSERT_EQ(writeDates(ref, 0x1E0, 1000000000, 1100000000, 1200000000), noErr);

    struct statx targetAfter = statxOf(target);
    EXPECT_EQ(targetAfter.stx_mtime.tv_sec, targetBefore.stx_mtime.tv_sec);
    EXPECT_EQ(targetAfter.stx_mtime.tv_nsec, targetBefore.stx_mtime.tv_nsec);
    EXPECT_EQ(targetAfter.stx_atime.tv_sec, targetBefore.stx_atime.tv_sec);
    // The change time is the strictest witness: it would move with any write to the target's times
    // or attributes, even one that stored equal values.
    EXPECT_EQ(targetAfter.stx_ctime.tv_sec, targetBefore.stx_ctime.tv_sec);
    EXPECT_EQ(targetAfter.stx_ctime.tv_nsec, targetBefore.stx_ctime.tv_nsec);
    EXPECT_EQ(xattrNames(target), "");
    Dates targetDates;
    ASSERT_EQ(readDates(refFor(target), targetDates), noErr);
    EXPECT_EQ(targetDates.create, targetBefore.stx_btime.tv_sec);

    struct statx linkAfter = statxOf(link);
    EXPECT_EQ(linkAfter.stx_mtime.tv_sec, 1100000000);
    EXPECT_EQ(linkAfter.stx_atime.tv_sec, 1200000000);
    ASSERT_EQ(readDates(ref, d), noErr);
    EXPECT_EQ(d.create, 1000000000);
    // The link's creation date lives in its folder, keyed by the link's inode.
    char key[64];
    // Linux refuses user attributes on symbolic links, so the date is kept on the folder. The
    // inode is padded to 16 hex digits: inode 42 gives the suffix ".000000000000002a". The dot,
    // the digits and the final zero take 18 of the 64 bytes.
    snprintf(key, sizeof key, "%s.%016llx", kCreationAttr, static_cast<unsigned long long>(linkAfter.stx_ino));
    EXPECT_NE(xattrOf(dir.path(), key), "<none>");

    // Renamed within its folder, the link keeps it; a new link of the same name does not inherit it.
    ASSERT_EQ(rename(link.c_str(), (dir / "renamed").c_str()), 0);
    ASSERT_EQ(readDates(refFor(dir / "renamed"), d), noErr);
    EXPECT_EQ(d.create, 1000000000);
    // The first link still exists under its new name and holds its inode, so this one is sure to
    // get another number and finds no entry under its own key.
    ASSERT_EQ(symlink("target", link.c_str()), 0);
    ASSERT_EQ(readDates(refFor(link), d), noErr);
    EXPECT_EQ(d.create, statxOf(link).stx_btime.tv_sec);
}

// Covers kinds of item that cannot be handled by opening or following them: a link, a link to
// nothing, and a FIFO, where a plain open for reading would wait for a writer.
TEST(FilesDates, EveryChildOfAFolderTakesANewCreationDate)
{
    hxtest::TempDir dir;
    dir.makeFile("tree/file", "f");
    dir.makeDir("tree/sub");
    ASSERT_EQ(symlink("file", (dir / "tree/link").c_str()), 0);
    ASSERT_EQ(symlink("/nonexistent", (dir / "tree/dangling").c_str()), 0);
    ASSERT_EQ(mkfifo((dir / "tree/fifo").c_str(), 0644), 0);
    FSIterator it = nullptr;
    FSRef folder = refFor(dir / "tree");
    ASSERT_EQ(FSOpenIterator(&folder, kFSIterateFlat, &it), noErr);
    FSRef refs[10];
    ItemCount n = 0;
    // There is room for 10 and only five children, so a single call delivers them together with
    // the end status: n and refs are valid even though the result is not noErr.
    EXPECT_EQ(FSGetCatalogInfoBulk(it, 10, &n, nullptr, kFSCatInfoNone, nullptr, refs, nullptr, nullptr),
              errFSNoMoreItems);
    EXPECT_EQ(FSCloseIterator(it), noErr);
    // Fatal, because the loop may use only the refs that the listing filled.
    ASSERT_EQ(n, 5u);
    for (ItemCount i = 0; i < n; ++i) {
        SCOPED_TRACE("child " + std::to_string(i));
        // Each child gets its own second, such as 900000003 for child 3, so a date stored under a
        // neighbour's key would be noticed.
        EXPECT_EQ(writeDates(refs[i], 0x1E0, 900000000 + i, 950000000, 950000000), noErr);
        Dates d;
        ASSERT_EQ(readDates(refs[i], d), noErr);
        EXPECT_EQ(d.create, 900000000 + int64_t(i));
        EXPECT_EQ(d.mod, 950000000);
    }
}

// Listing a folder has its children's creation attributes read ahead on other threads: what
// they read must give way to a change made afterwards, here behind the File Manager's back.
TEST(FilesDates, CreationDatesReadAheadGiveWayToLaterChanges)
{
    hxtest::TempDir dir;
    // More than one batch of 10, so the listing takes several calls.
    constexpr int kFiles = 40;
    // Builds the stored form by hand, so the test can set creation dates without calling the File
    // Manager.
    auto attribute = [](int64_t seconds) {
        std::string v(1, '\1');  // version 1, then the seconds little-endian
        // Lowest byte first: 1000000000 is 0x3B9ACA00 and becomes 00 CA 9A 3B, followed by four
        // zero bytes.
        for (int i = 0; i < 8; ++i)
            v += static_cast<char>((static_cast<uint64_t>(seconds) >> (8 * i)) & 0xFF);
        return v;
    };
    std::vector<std::string> paths;
    for (int i = 0; i < kFiles; ++i) {
        // The number in the name ties a listed item back to its date, since a listing need not
        // follow the order of creation.
        paths.push_back(dir.makeFile(std::string("f").append(std::to_string(i)), "x"));
        std::string v = attribute(1000000000 + i);
        ASSERT_EQ(lsetxattr(paths.back().c_str(), kCreationAttr, v.data(), v.size(), 0), 0);
    }
    // Change times older than the coarsest clock tick: what is read ahead of them may be kept.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    FSRef folder = refFor(dir.path());
    FSIterator it = nullptr;
    ASSERT_EQ(FSOpenIterator(&folder, kFSIterateFlat, &it), noErr);
    std::vector<FSRef> refs;
    OSErr bulk = noErr;
    // The call that reports the end can still deliver items, so the batch is added before the
    // status is tested again.
    while (bulk == noErr) {
        FSRef batch[10];
        ItemCount n = 0;
        bulk = FSGetCatalogInfoBulk(it, 10, &n, nullptr, kFSCatInfoNone, nullptr, batch, nullptr, nullptr);
        refs.insert(refs.end(), batch, batch + n);
    }
    EXPECT_EQ(bulk, errFSNoMoreItems);
    EXPECT_EQ(FSCloseIterator(it), noErr);
    ASSERT_EQ(refs.size(), static_cast<size_t>(kFiles));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the workers are done
    // A path is only given out once the queue was read: from then on, what was read ahead stands.
    UInt8 path[4096];
    ASSERT_EQ(FSRefMakePath(&refs[0], path, sizeof path), noErr);

    // Only the even files change. The odd ones must keep their first date, which shows that old
    // and new values are told apart file by file.
    for (int i = 0; i < kFiles; i += 2) {
        std::string v = attribute(2000000000 + i);
        ASSERT_EQ(lsetxattr(paths[i].c_str(), kCreationAttr, v.data(), v.size(), 0), 0);
    }
    hxtest::AwaitFreshAnswers();
    for (const FSRef &ref : refs) {
        HFSUniStr255 name {};
        ASSERT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, &name, nullptr, nullptr), noErr);
        int i = 0;
        // Starts at 1 to skip the "f" and builds the number digit by digit: "f12" gives 1, then
        // 12.
        for (UInt16 k = 1; k < name.length; ++k)
            i = i * 10 + (name.unicode[k] - '0');
        SCOPED_TRACE(std::string("f").append(std::to_string(i)));
        Dates d;
        ASSERT_EQ(readDates(ref, d), noErr);
        // f12 must read 2000000012, the later value, and f13 must read 1000000013, its first.
        EXPECT_EQ(d.create, (i % 2 == 0 ? 2000000000 : 1000000000) + i);
    }
}

// The creation date handed in is acceptable and the other two may not be, so a refusal has to
// cover the whole call and leave no creation date behind.
TEST(FilesDates, TimesBeyondTheVolumeAreRefusedAndNothingChanges)
{
    hxtest::TempDir dir;
    std::string path = dir.makeFile("f", "x");
    setTimes(path, 1500000000, 1500000001, 42);
    struct statx before = statxOf(path);
    FSRef ref = refFor(path);
    OSErr err = writeDates(ref, 0x1E0, 1000000000, kYear3000, kYear3000);
    struct statx after = statxOf(path);
    // Either the volume keeps the date exactly, or the write is refused and undone.
    if (err == noErr) {
        // Linux can clamp a time outside a file system's range and still report success, so a good
        // status has to be backed by the exact second.
        EXPECT_EQ(after.stx_mtime.tv_sec, kYear3000);
        EXPECT_EQ(after.stx_atime.tv_sec, kYear3000);
    } else {
        EXPECT_EQ(err, paramErr);
        EXPECT_EQ(after.stx_mtime.tv_sec, before.stx_mtime.tv_sec);
        EXPECT_EQ(after.stx_mtime.tv_nsec, before.stx_mtime.tv_nsec);
        EXPECT_EQ(after.stx_atime.tv_sec, before.stx_atime.tv_sec);
        EXPECT_EQ(xattrOf(path, kCreationAttr), "<none>");
    }
    struct statfs fs {};
    ASSERT_EQ(statfs(path.c_str(), &fs), 0);
    // Settles the outcome where the range is known: the either-or above would accept success as
    // well.
    if (fs.f_type == 0xEF53) {  // ext4 keeps times up to 2446 only
        EXPECT_EQ(err, paramErr);
    }
}

// A field that cannot be stored is refused rather than silently dropped; a zero backup date passes
// because it asks for nothing to be kept. A null ref or null info gives paramErr.
TEST(FilesDates, BackupDateOtherThanZeroAndOtherFieldsAreRefused)
{
    hxtest::TempDir dir;
    std::string path = dir.makeFile("f", "x");
    FSRef ref = refFor(path);
    FSCatalogInfo info {};
    info.backupDate = utc(1000000000);
    EXPECT_EQ(FSSetCatalogInfo(&ref, kFSCatInfoBackupDate, &info), paramErr);
    EXPECT_EQ(FSSetCatalogInfo(&ref, kFSCatInfoPermissions, &info), paramErr);
    info.backupDate = UTCDateTime{0, 0, 0};
    EXPECT_EQ(FSSetCatalogInfo(&ref, kFSCatInfoBackupDate, &info), noErr);
    EXPECT_EQ(FSSetCatalogInfo(&ref, 0x1E0, nullptr), paramErr);
    EXPECT_EQ(FSSetCatalogInfo(nullptr, 0x1E0, &info), paramErr);
}

// ---- Errors through real failures ------------------------------------------------------------

namespace {

// Mounts a read-only view of source at target; false when this system cannot.
bool bindReadOnly(const std::string &source, const std::string &target)
{
    // Takes two calls because Linux ignores MS_RDONLY when a bind mount is first made; the remount
    // then applies it to this view, leaving the source writable.
    if (mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0)
        return false;
    if (mount(nullptr, target.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
        // Without this a failed remount would leave a writable view of source in place although
        // the result says there is none.
        umount2(target.c_str(), MNT_DETACH);
        return false;
    }
    return true;
}

}  // namespace

// The same file is reached by two paths: written through the read-only view and inspected through
// the writable one, so the checks see the real file.
TEST(FilesErrors, ReadOnlyMountGivesWrPermErrAndChangesNothing)
{
    hxtest::TempDir dir;
    std::string path = dir.makeFile("data/f", "x");
    std::string view = dir.makeDir("view");
    if (!bindReadOnly(dir / "data", view))
        GTEST_SKIP() << "cannot make a read-only bind mount here: " << strerror(errno);
    struct statx before = statxOf(path);
    FSRef ref = refFor(view + "/f");
    EXPECT_EQ(writeDates(ref, 0x1E0, 1000000000, 1000000000, 1000000000), wrPermErr);
    // Modification alone involves no creation attribute, so this shows that the refusal also comes
    // from setting times.
    EXPECT_EQ(writeDates(ref, kFSCatInfoContentMod, 0, 1000000000, 0), wrPermErr);
    struct statx after = statxOf(path);
    EXPECT_EQ(after.stx_mtime.tv_sec, before.stx_mtime.tv_sec);
    EXPECT_EQ(xattrOf(path, kCreationAttr), "<none>");
    // A mount point cannot be removed, so the view has to go before the temporary folder does.
    umount2(view.c_str(), MNT_DETACH);
}

TEST(FilesErrors, ImmutableItemGivesFLckdErrAndIsReportedLocked)
{
    hxtest::TempDir dir;
    std::string path = dir.makeFile("f", "x");
    std::string cmd = "chattr +i '" + path + "' 2>/dev/null";
    if (system(cmd.c_str()) != 0)
        GTEST_SKIP() << "chattr +i failed here (it needs root and a file system that keeps inode flags)";
    // Taken after chattr, because changing the inode flags moves the change time as well.
    struct statx before = statxOf(path);
    FSRef ref = refFor(path);
    EXPECT_EQ(writeDates(ref, 0x1E0, 1000000000, 1000000000, 1000000000), fLckdErr);
    // Creation alone is stored as an attribute instead of a file time, and that route must report
    // the same code.
    EXPECT_EQ(writeDates(ref, kFSCatInfoCreateDate, 1000000000, 0, 0), fLckdErr);
    FSCatalogInfo info {};
    EXPECT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoNodeFlags, &info, nullptr, nullptr, nullptr), noErr);
    EXPECT_TRUE(info.nodeFlags & kFSNodeLockedMask);
    // Has to come before chattr -i, which would move the change time and spoil the comparison. The
    // checks wait until the flag is off, since an immutable file cannot be deleted.
    struct statx after = statxOf(path);
    cmd = "chattr -i '" + path + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
    EXPECT_EQ(after.stx_mtime.tv_sec, before.stx_mtime.tv_sec);
    EXPECT_EQ(after.stx_ctime.tv_nsec, before.stx_ctime.tv_nsec);
    EXPECT_EQ(xattrOf(path, kCreationAttr), "<none>");
}

TEST(FilesErrors, FileSystemWithoutUserAttributesRefusesCreationAndLeavesTimes)
{
    hxtest::TempDir dir;
    std::string mnt = dir.makeDir("ramfs");
    if (mount("none", mnt.c_str(), "ramfs", 0, nullptr) != 0)
        GTEST_SKIP() << "cannot mount ramfs here: " << strerror(errno);
    std::string path = mnt + "/f";
    int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    close(fd);
    // Support differs between kernels, so it is probed. errno is looked at only once the call has
    // failed.
    bool noUserXattrs = lsetxattr(path.c_str(), "user.probe", "1", 1, 0) != 0 && errno == EOPNOTSUPP;
    if (noUserXattrs) {
        setTimes(path, 1500000000, 1500000001);
        FSRef ref = refFor(path);
        // The times could be set here but the creation date cannot, so the call must fail as a
        // whole: the modification time stays at 1500000001.
        EXPECT_EQ(writeDates(ref, 0x1E0, 1000000000, 1100000000, 1100000000), errFSOperationNotSupported);
        struct statx st = statxOf(path);
        EXPECT_EQ(st.stx_mtime.tv_sec, 1500000001);
        // Modification alone still works; the creation date reads as birth or modification time.
        EXPECT_EQ(writeDates(ref, kFSCatInfoContentMod, 0, 1100000000, 0), noErr);
        Dates d;
        ASSERT_EQ(readDates(ref, d), noErr);
        // Read again because the write above changed the modification time, which is the fallback
        // where there is no birth time.
        st = statxOf(path);
        EXPECT_EQ(d.create, (st.stx_mask & STATX_BTIME) ? st.stx_btime.tv_sec : st.stx_mtime.tv_sec);
    }
    // Done before the skip below, which leaves the test at once.
    umount2(mnt.c_str(), MNT_DETACH);
    if (!noUserXattrs)
        GTEST_SKIP() << "ramfs keeps user attributes on this kernel";
}

TEST(FilesErrors, ErrnoReachesTheCallerAsFileManagerCodes)
{
    hxtest::TempDir dir;
    std::string file = dir.makeFile("file", "x");
    dir.makeDir("closed/inner");
    // Closes the folder to everyone but its owner; the unprivileged part relies on this to be
    // refused at "inner".
    chmod((dir / "closed").c_str(), 0700);
    ASSERT_EQ(symlink("loop2", (dir / "loop1").c_str()), 0);
    // The two links point at each other, so resolving either one never ends and the kernel gives
    // ELOOP.
    ASSERT_EQ(symlink("loop1", (dir / "loop2").c_str()), 0);
    // Each row is a path that fails in its own way. 256 letters are one more than the 255 bytes
    // Linux allows in a name, and both a loop and an empty path count as not found.
    struct Row {
        const char *name;
        std::string path;
        OSStatus expected;
    } rows[] = {
        {"ENOENT", dir / "missing", fnfErr},
        {"ENOENT in the middle", dir / "missing/x", fnfErr},
        {"ENOTDIR", dir / "file/x", dirNFErr},
        {"ENOTDIR by trailing slash", dir / "file/", dirNFErr},
        {"ENAMETOOLONG", dir / std::string(256, 'n'), bdNamErr},
        {"ELOOP", dir / "loop1/x", fnfErr},
        {"empty path", "", fnfErr},
    };
    for (const Row &row : rows) {
        FSRef ref;
        EXPECT_EQ(makeRef(row.path, &ref), row.expected) << row.name;
    }
    // EACCES as a user: a folder closed to others, and another's file.
    if (geteuid() != 0)
        GTEST_SKIP() << "the rest needs root to drop to the unprivileged user, as CI runs";
    setTimes(file, 1500000000, 1500000001);
    std::string closedPath = dir / "closed/inner";
    // Each check returns its own number, so the result names the first step that failed; 0 means
    // that all passed.
    int rc = hxtest::RunAsUnprivileged([&] {
        FSRef ref;
        if (makeRef(closedPath, &ref) != afpAccessDenied)
            return 1;
        // Making a ref needs search permission on the folders above, not ownership of the file, so
        // this succeeds and the refusals come from the writes.
        if (makeRef(file, &ref) != noErr)
            return 2;
        if (writeDates(ref, kFSCatInfoContentMod, 0, 1000000000, 0) != afpAccessDenied)
            return 3;
        if (writeDates(ref, kFSCatInfoCreateDate, 1000000000, 0, 0) != afpAccessDenied)
            return 4;
        return 0;
    });
    EXPECT_EQ(rc, 0) << "step " << rc << " of the unprivileged checks";
    // Looked at again as root: the refused writes must have left neither a new time nor a creation
    // attribute.
    EXPECT_EQ(statxOf(file).stx_mtime.tv_sec, 1500000001);
    EXPECT_EQ(xattrOf(file, kCreationAttr), "<none>");
}
