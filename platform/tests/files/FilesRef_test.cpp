// File references: finding objects, telling gone or replaced ones, names, long paths.
#include "platform/tests/files/FilesTestUtil.h"

#include <HorlixPlatform/Platform.h>

#include <climits>
#include <map>
#include <random>
#include <unistd.h>

using namespace filestest;

namespace {

// Checks that a file reference stands for one object and not for whatever now has its name. Tests
// make references from paths, then remove, rename or replace the object and expect fnfErr from
// path, alias, catalog and write calls. pathOf turns a reference back into a path and gives an
// empty string on failure, with the status through its pointer. Where an answer may be kept for a
// while, the test waits with AwaitFreshAnswers between the change and the question; writes are
// also tested without that wait.
std::string pathOf(const FSRef &ref, OSStatus *status = nullptr, UInt32 size = 65536)
{
    // Filled with 0x7f so that the path ends where the call wrote its NUL and not at a zero that
    // was already there.
    std::string buf(size, '\x7f');
    OSStatus err = FSRefMakePath(&ref, reinterpret_cast<UInt8 *>(buf.data()), size);
    if (status)
        *status = err;
    return err ? std::string() : std::string(buf.c_str());
}

}  // namespace

TEST(FilesRef, PathRoundTripAndFolderFlag)
{
    hxtest::TempDir dir;
    struct Row {
        const char *name;
        std::string path;
        bool isDir;
    } rows[] = {
        {"file", dir.makeFile("a/file.txt", "x"), false},
        {"folder", dir.makeDir("a/b"), true},
        {"root", "/", true},
        {"temp folder", dir.path(), true},
    };
    for (const Row &row : rows) {
        FSRef ref;
        // 2 is neither true nor false, so a flag the call leaves unwritten fails the comparison.
        Boolean isDir = 2;
        ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8 *>(row.path.c_str()), &ref, &isDir), noErr) << row.name;
        EXPECT_EQ(isDir, row.isDir) << row.name;
        EXPECT_EQ(pathOf(ref), row.path) << row.name;
    }
}

TEST(FilesRef, FinalLinkIsNotFollowedButEarlierOnesAre)
{
    hxtest::TempDir dir;
    dir.makeFile("real/inner", "x");
    ASSERT_EQ(symlink("real", (dir / "via").c_str()), 0);
    FSRef linkRef, innerRef, realInner;
    Boolean isDir = 2;
    ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8 *>((dir / "via").c_str()), &linkRef, &isDir), noErr);
    EXPECT_FALSE(isDir);
    EXPECT_EQ(pathOf(linkRef), dir / "via");
    ASSERT_EQ(makeRef(dir / "via/inner", &innerRef), noErr);
    ASSERT_EQ(makeRef(dir / "real/inner", &realInner), noErr);
    // The two references were made along different paths but name one object. The path given back
    // is the real one, with the link gone: via/inner becomes real/inner.
    EXPECT_EQ(FSCompareFSRefs(&innerRef, &realInner), noErr);
    EXPECT_EQ(pathOf(innerRef), dir / "real/inner");
    // A trailing slash asks for the folder the link names.
    FSRef throughSlash;
    ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8 *>((dir / "via/").c_str()), &throughSlash, &isDir), noErr);
    EXPECT_TRUE(isDir);
    EXPECT_EQ(pathOf(throughSlash), dir / "real");
}

TEST(FilesRef, RelativePathsAndDotsResolveAgainstTheCurrentFolder)
{
    hxtest::TempDir dir;
    std::string file = dir.makeFile("sub/f", "x");
    char *cwd = get_current_dir_name();
    std::string saved = cwd;
    free(cwd);
    ASSERT_EQ(chdir((dir / "sub").c_str()), 0);
    FSRef a, b;
    // The results are kept and checked after the return to the old folder: an ASSERT failing here
    // would leave the test function with the whole process in the temporary folder.
    OSStatus e1 = makeRef("f", &a);
    // From sub this goes up to the temporary folder and down into sub again, so it names the same
    // file as a plain f.
    OSStatus e2 = makeRef("./../sub/./f", &b);
    ASSERT_EQ(chdir(saved.c_str()), 0);
    ASSERT_EQ(e1, noErr);
    ASSERT_EQ(e2, noErr);
    EXPECT_EQ(pathOf(a), file);
    EXPECT_EQ(FSCompareFSRefs(&a, &b), noErr);
}

TEST(FilesRef, CompareTellsObjectsApart)
{
    hxtest::TempDir dir;
    FSRef a = refFor(dir.makeFile("a", "1"));
    FSRef b = refFor(dir.makeFile("b", "2"));
    FSRef a2 = refFor(dir / "a");
    EXPECT_EQ(FSCompareFSRefs(&a, &a2), noErr);
    EXPECT_EQ(FSCompareFSRefs(&a, &b), diffRefErr);
    ASSERT_EQ(link((dir / "a").c_str(), (dir / "hard").c_str()), 0);
    FSRef hard = refFor(dir / "hard");
    EXPECT_EQ(FSCompareFSRefs(&a, &hard), noErr);  // one object, two names
}

TEST(FilesRef, RemovedOrReplacedObjectsAnswerFnfErr)
{
    hxtest::TempDir dir;
    // make creates the object and gives its path, change then moves or replaces it. objectLives is
    // true for the rows where the file still exists inside a renamed folder, and there a catalog
    // call may either reach that same file or fail. In r4 the renamed folder is the object itself,
    // so its old reference has to answer fnfErr.
    struct Row {
        const char *name;
        std::function<std::string()> make;  // the path to refer to
        std::function<void()> change;       // what happens to it afterwards
        bool objectLives = false;           // only a folder on its path moved away
    } rows[] = {
        {"file removed", [&] { return dir.makeFile("r1", "x"); }, [&] { unlink((dir / "r1").c_str()); }},
        {"file replaced",
         [&] { return dir.makeFile("r2", "x"); },
         [&] {
             // A freed inode number may go to the next file created, so another file is made in
             // between to take it before r2 is made again.
             unlink((dir / "r2").c_str());
             dir.makeFile("keep-inode-busy", "y");
             dir.makeFile("r2", "new");
         }},
        {"file replaced by rename",
         [&] { return dir.makeFile("r3", "x"); },
         [&] {
             dir.makeFile("r3.new", "new");
             rename((dir / "r3.new").c_str(), (dir / "r3").c_str());
         }},
        {"folder replaced", [&] { return dir.makeDir("r4"); },
         [&] {
             rename((dir / "r4").c_str(), (dir / "r4.old").c_str());
             dir.makeDir("r4");
         }},
        {"file inside a replaced folder", [&] { return dir.makeFile("r5/f", "x"); },
         [&] {
             rename((dir / "r5").c_str(), (dir / "r5.old").c_str());
             dir.makeFile("r5/f", "x");
         },
         true},
        {"folder replaced by a link", [&] { return dir.makeFile("r6/f", "x"); },
         [&] {
             // Here r6/f still leads to the very same file, through the link. The reference was
             // made along a real folder, though, and the row expects FSRefMakePath to refuse it
             // all the same.
             rename((dir / "r6").c_str(), (dir / "r6.old").c_str());
             symlink("r6.old", (dir / "r6").c_str());
         },
         true},
        {"folder replaced by a file", [&] { return dir.makeFile("r7/f", "x"); },
         [&] {
             rename((dir / "r7").c_str(), (dir / "r7.old").c_str());
             dir.makeFile("r7", "x");
         },
         true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        std::string path = row.make();
        FSRef ref = refFor(path);
        FSCatalogInfo info {};
        ASSERT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoNodeFlags, &info, nullptr, nullptr, nullptr), noErr);
        struct statx original = statxOf(path);
        row.change();
        // A write looks at the disk first: even at once, it never lands on what now has the name.
        OSErr written = writeDates(ref, 0x1E0, 1000000000, 1000000000, 1000000000);
        // Where the object lives on, the write may have reached it through its moved folder or
        // failed; both are accepted, and the check at the end of the loop covers the object now at
        // the path.
        if (!row.objectLives) {
            EXPECT_EQ(written, fnfErr);
        }
        hxtest::AwaitFreshAnswers();
        UInt8 buf[4096];
        // Never a path that now names something else.
        EXPECT_EQ(FSRefMakePath(&ref, buf, sizeof buf), fnfErr);
        AliasHandle alias = nullptr;
        EXPECT_EQ(FSNewAlias(nullptr, &ref, &alias), fnfErr);
        EXPECT_EQ(alias, nullptr);
        OSErr err = FSGetCatalogInfo(&ref, kFSCatInfoNodeID, &info, nullptr, nullptr, nullptr);
        if (row.objectLives && err == noErr) {
            // Still reached through its moved folder: then it is the very same object.
            EXPECT_EQ(info.nodeID, static_cast<UInt32>(original.stx_ino));
        } else {
            EXPECT_EQ(err, fnfErr);
            EXPECT_EQ(writeDates(ref, 0x1E0, 1000000000, 1000000000, 1000000000), fnfErr);
        }
        struct statx now {};
        // Three outcomes are told apart: the path is gone (r1, or r7/f once r7 is a file), it
        // leads to the original (r6/f through the link), or it names a new object. The date is
        // checked in the last case, since a write that reached the original through its moved
        // folder is allowed.
        if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &now) == 0 &&
            now.stx_ino != original.stx_ino) {
            EXPECT_NE(now.stx_mtime.tv_sec, 1000000000) << "the object now at the path was written";
        }
    }
}

// The order of the steps is the test: dates, an alias, a path and a write must leave no inotify
// queue open, and the listing at the end must open one. A listing moved earlier would break the
// zero checks.
TEST(FilesRef, OneItemIsCheckedAgainstTheDiskWithoutAQueueUntilAFolderIsListed)
{
    hxtest::TempDir dir;
    std::string path = dir.makeFile("one", "x");
    FSRef ref = refFor(path);
    // What a one-item touch asks of its item: dates, an alias, its path, a write.
    Dates dates;
    ASSERT_EQ(readDates(ref, dates), noErr);
    AliasHandle alias = nullptr;
    ASSERT_EQ(FSNewAlias(nullptr, &ref, &alias), noErr);
    DisposeHandle(reinterpret_cast<Handle>(alias));
    EXPECT_EQ(pathOf(ref), path);
    ASSERT_EQ(writeDates(ref, 0x1E0, 1000000000, 1000000000, 1000000000), noErr);
    EXPECT_EQ(inotifyHeld().queues, 0);

    // Without a queue each call still looks at the disk: an object put in its place is not written.
    dir.makeFile("one.new", "new");
    ASSERT_EQ(rename((dir / "one.new").c_str(), path.c_str()), 0);
    // Uses a date the first write did not, so the two writes cannot be confused, and follows the
    // rename with no wait.
    EXPECT_EQ(writeDates(ref, 0x1E0, 1100000000, 1100000000, 1100000000), fnfErr);
    EXPECT_NE(statxOf(path).stx_mtime.tv_sec, 1100000000) << "the object now at the path was written";
    EXPECT_EQ(pathOf(ref), "");
    EXPECT_EQ(inotifyHeld().queues, 0);
    EXPECT_FALSE(hx::FileWatchesHeld());

    // A listing opens the queue, so that what it reads of each child stands for a while.
    FSRef folder = refFor(dir.path());
    FSIterator it = nullptr;
    ASSERT_EQ(FSOpenIterator(&folder, kFSIterateFlat, &it), noErr);
    ItemCount n = 0;
    FSRef refs[4];
    OSErr listed = FSGetCatalogInfoBulk(it, 4, &n, nullptr, kFSCatInfoNone, nullptr, refs, nullptr, nullptr);
    EXPECT_TRUE(listed == noErr || listed == errFSNoMoreItems) << listed;
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(FSCloseIterator(it), noErr);
    EXPECT_EQ(inotifyHeld().queues, 1);
    EXPECT_TRUE(hx::FileWatchesHeld());
}

TEST(FilesRef, BytesThatAreNoReferenceAreRefused)
{
    hxtest::TempDir dir;
    FSRef good = refFor(dir.makeFile("f", "x"));
    FSRef zero {};
    FSRef random;
    std::mt19937 rng(7);
    for (auto &b : random.hidden)
        b = static_cast<UInt8>(rng());
    FSCatalogInfo info {};
    EXPECT_EQ(FSGetCatalogInfo(&zero, kFSCatInfoNodeFlags, &info, nullptr, nullptr, nullptr), errFSBadFSRef);
    EXPECT_EQ(FSGetCatalogInfo(&random, kFSCatInfoNodeFlags, &info, nullptr, nullptr, nullptr), errFSBadFSRef);
    EXPECT_EQ(FSGetCatalogInfo(nullptr, kFSCatInfoNodeFlags, &info, nullptr, nullptr, nullptr), paramErr);
    EXPECT_EQ(FSCompareFSRefs(&good, &zero), errFSBadFSRef);
    // Every single changed byte of a good reference is noticed.
    for (size_t i = 0; i < sizeof good.hidden; ++i) {
        // Starts again from the good reference, so exactly one byte differs each time. XOR with
        // 0x20 flips one bit and so cannot leave the byte as it was: 0x41 becomes 0x61.
        FSRef bad = good;
        bad.hidden[i] ^= 0x20;
        EXPECT_EQ(FSGetCatalogInfo(&bad, kFSCatInfoNodeFlags, &info, nullptr, nullptr, nullptr), errFSBadFSRef)
            << "byte " << i;
    }
    // The reference is valid here, so the error comes from the FSSpec argument, which is expected
    // to be null; the cast just supplies some non-null pointer.
    EXPECT_EQ(FSGetCatalogInfo(&good, kFSCatInfoNodeFlags, &info, nullptr, (FSSpec *)&info, nullptr), paramErr);
}

TEST(FilesRef, RawNamesAnd255ByteNames)
{
    hxtest::TempDir dir;
    // Names are raw bytes on disk and UTF-16 in the catalog. A byte that fits no valid UTF-8
    // sequence becomes U+FFFD, so the two bytes of the overlong slash give two of them, while the
    // four-byte emoji becomes a surrogate pair, which counts as two units of length. The path
    // still gives the raw bytes back.
    struct Row {
        const char *name;
        std::string leaf;
        std::u16string unicode;  // what outName gives
    } rows[] = {
        {"latin-1 bytes", "caf\xe9-\xff", u"caf\uFFFD-\uFFFD"},
        {"utf-8", "caf\xc3\xa9 \xf0\x9f\x98\x80", u"caf\u00e9 \U0001F600"},
        {"overlong slash", "a\xc0\xafz", u"a\uFFFD\uFFFDz"},
        {"49 bytes", std::string(49, 'q'), std::u16string(49, u'q')},
        {"255 bytes", std::string(255, 'x'), std::u16string(255, u'x')},
        {"255 bytes of two-byte letters", [] {
             // One byte for the a and 127 times two bytes make 255, the longest name Linux file
             // systems usually take, yet 128 UTF-16 units.
             std::string s = "a";
             for (int i = 0; i < 127; ++i) s += "\xc3\xa9";
             return s;
         }(), std::u16string(u"a").append(127, u'\u00e9')},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        std::string path = dir.makeFile(row.leaf, "x");
        FSRef ref = refFor(path);
        EXPECT_EQ(pathOf(ref), path);
        HFSUniStr255 name;
        name.length = 999;
        ASSERT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, &name, nullptr, nullptr), noErr);
        EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(name.unicode), name.length), row.unicode);
        // writeDates takes creation, modification and access dates in that order. The creation
        // date differs from the other two, so reading it back proves it is kept apart from them.
        EXPECT_EQ(writeDates(ref, 0x1E0, 1000000000, 1100000000, 1100000000), noErr);
        EXPECT_EQ(statxOf(path).stx_mtime.tv_sec, 1100000000);
        Dates d;
        ASSERT_EQ(readDates(ref, d), noErr);
        EXPECT_EQ(d.create, 1000000000);
    }
}

TEST(FilesRef, PathBufferTooSmallGivesBdNamErr)
{
    hxtest::TempDir dir;
    std::string path = dir.makeFile("f", "x");
    FSRef ref = refFor(path);
    OSStatus err;
    // The length excludes the NUL: a path of 20 bytes is refused with a buffer of 20 and fits in
    // one of 21.
    pathOf(ref, &err, static_cast<UInt32>(path.size()));  // no room for the NUL
    EXPECT_EQ(err, bdNamErr);
    EXPECT_EQ(pathOf(ref, &err, static_cast<UInt32>(path.size() + 1)), path);
    EXPECT_EQ(err, noErr);
}

// Builds a chain of 1000 nested folders through descriptors, since a path this long cannot be
// passed to mkdir or open, then uses references to reach, read and write at its end.
TEST(FilesRef, ChainLongerThanPathMaxIsReachableAndWritable)
{
    hxtest::TempDir dir;
    const std::string leaf = "chain-link";  // 10 bytes
    constexpr int kDepth = 1000;  // about 11,000 bytes of path
    constexpr int kMiddle = kDepth / 2;
    // Descriptors kept of the folders looked at below only: a user's default limit is 1,024.
    int fd = open(dir.path().c_str(), O_PATH | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    // Maps a level to its open descriptor, with 0 for the temporary folder. The loop adds 499, 999
    // and 1000, so four stay open instead of a thousand.
    std::map<int, int> fds{{0, fd}};
    std::string path = dir.path();
    for (int i = 0; i < kDepth; ++i) {
        ASSERT_EQ(mkdirat(fd, leaf.c_str(), 0755), 0) << i;
        int next = openat(fd, leaf.c_str(), O_PATH | O_DIRECTORY);
        ASSERT_GE(next, 0) << i;
        if (fds.count(i) == 0)
            close(fd);
        fd = next;
        if (i + 1 == kMiddle - 1 || i + 1 >= kDepth - 1)
            fds[i + 1] = fd;
        path += "/" + leaf;
    }
    int fileFd = openat(fds[kDepth], "deep-file", O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fileFd, 0);
    close(fileFd);
    ASSERT_GT(path.size(), size_t(PATH_MAX));

    FSRef deepFolder, deepFile;
    Boolean isDir = 0;
    ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8 *>(path.c_str()), &deepFolder, &isDir), noErr);
    EXPECT_TRUE(isDir);
    ASSERT_EQ(makeRef(path + "/deep-file", &deepFile), noErr);
    EXPECT_EQ(pathOf(deepFile, nullptr, 20000), path + "/deep-file");
    EXPECT_EQ(writeDates(deepFile, 0x1E0, 1000000000, 1100000000, 1200000000), noErr);
    EXPECT_EQ(writeDates(deepFolder, 0x1E0, 1000000000, 1100000000, 1200000000), noErr);
    struct statx st = statxOf("deep-file", fds[kDepth]);
    EXPECT_EQ(st.stx_mtime.tv_sec, 1100000000);
    EXPECT_EQ(st.stx_atime.tv_sec, 1200000000);
    // The deepest folder is looked at as an entry of level 999, since no path to it is short
    // enough for statx.
    st = statxOf(leaf, fds[kDepth - 1]);
    EXPECT_EQ(st.stx_mtime.tv_sec, 1100000000);
    Dates d;
    ASSERT_EQ(readDates(deepFile, d), noErr);
    EXPECT_EQ(d.create, 1000000000);
    FSRef parent;
    ASSERT_EQ(FSGetCatalogInfo(&deepFile, kFSCatInfoNone, nullptr, nullptr, nullptr, &parent), noErr);
    EXPECT_EQ(FSCompareFSRefs(&parent, &deepFolder), noErr);

    // A folder halfway down moved away and another put in its place: the chain, checked before,
    // no longer leads to the file, and no path naming the new folder's contents is given out.
    ASSERT_EQ(renameat(fds[kMiddle - 1], leaf.c_str(), fds[kMiddle - 1], "moved"), 0);
    ASSERT_EQ(mkdirat(fds[kMiddle - 1], leaf.c_str(), 0755), 0);
    hxtest::AwaitFreshAnswers();
    OSStatus status = noErr;
    EXPECT_EQ(pathOf(deepFile, &status, 20000), "");
    EXPECT_EQ(status, fnfErr);
    AliasHandle alias = nullptr;
    EXPECT_EQ(FSNewAlias(nullptr, &deepFile, &alias), fnfErr);
    // The empty replacement goes first, so that the name is free for the original to return to.
    // The same reference then has to work again, without being made anew.
    ASSERT_EQ(unlinkat(fds[kMiddle - 1], leaf.c_str(), AT_REMOVEDIR), 0);
    ASSERT_EQ(renameat(fds[kMiddle - 1], "moved", fds[kMiddle - 1], leaf.c_str()), 0);
    hxtest::AwaitFreshAnswers();
    EXPECT_EQ(pathOf(deepFile, nullptr, 20000), path + "/deep-file") << "back in its place";

    // The file itself replaced just after its path was given out: the path is not given again.
    fileFd = openat(fds[kDepth], "other", O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fileFd, 0);
    close(fileFd);
    ASSERT_EQ(renameat(fds[kDepth], "other", fds[kDepth], "deep-file"), 0);
    hxtest::AwaitFreshAnswers();
    EXPECT_EQ(pathOf(deepFile, &status, 20000), "");
    EXPECT_EQ(status, fnfErr);

    // Removed through descriptors: no path here is short enough for unlink.
    int last = openat(fds[kDepth], ".", O_RDONLY | O_DIRECTORY);
    ASSERT_EQ(unlinkat(last, "deep-file", 0), 0);
    close(last);
    for (const auto &[level, kept] : fds)
        close(kept);
    hxtest::RemoveFolderChain(dir.path(), leaf);
    EXPECT_EQ(hxtest::ForEachInFolderChain(dir.path(), leaf, [](int, const struct statx &) {}), 0);
}

TEST(FilesRef, CatalogFieldsAndParent)
{
    hxtest::TempDir dir;
    std::string folder = dir.makeDir("folder");
    std::string file = dir.makeFile("folder/file.bin", std::string(5000, 'z'));
    dir.makeFile("folder/.hidden", "");
    dir.makeDir("folder/sub");
    struct statx fileSt = statxOf(file);
    struct statx folderSt = statxOf(folder);

    FSCatalogInfo info;
    memset(&info, 0xA5, sizeof info);  // poison: fields not asked for stay so
    FSRef parent;
    FSRef ref = refFor(file);
    ASSERT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoNodeFlags | kFSCatInfoNodeID | kFSCatInfoParentDirID |
                                         kFSCatInfoDataSizes | kFSCatInfoPermissions,
                               &info, nullptr, nullptr, &parent),
              noErr);
    EXPECT_EQ(info.nodeFlags, 0);
    EXPECT_EQ(info.nodeID, static_cast<UInt32>(fileSt.stx_ino));
    EXPECT_EQ(info.parentDirID, static_cast<UInt32>(folderSt.stx_ino));
    EXPECT_EQ(info.dataLogicalSize, 5000u);
    EXPECT_EQ(info.dataPhysicalSize, fileSt.stx_blocks * 512);
    FSPermissionInfo perm;
    memcpy(&perm, info.permissions, sizeof perm);
    EXPECT_EQ(perm.userID, fileSt.stx_uid);
    EXPECT_EQ(perm.groupID, fileSt.stx_gid);
    EXPECT_EQ(perm.mode, static_cast<UInt16>(fileSt.stx_mode));
    EXPECT_EQ(info.valence, 0xA5A5A5A5u);
    EXPECT_EQ(info.createDate.lowSeconds, 0xA5A5A5A5u);
    FSRef folderRef = refFor(folder);
    EXPECT_EQ(FSCompareFSRefs(&parent, &folderRef), noErr);

    ASSERT_EQ(FSGetCatalogInfo(&folderRef, kFSCatInfoNodeFlags | kFSCatInfoValence, &info, nullptr, nullptr, nullptr),
              noErr);
    EXPECT_EQ(info.nodeFlags & kFSNodeIsDirectoryMask, kFSNodeIsDirectoryMask);
    // Counts file.bin, .hidden and sub: invisible children and folders are included, the folder
    // itself is not.
    EXPECT_EQ(info.valence, 3u);

    FSRef root = refFor("/");
    // The root has no parent. The call still succeeds, but the reference it writes is not a valid
    // one, which shows when it is used.
    ASSERT_EQ(FSGetCatalogInfo(&root, kFSCatInfoNone, nullptr, nullptr, nullptr, &parent), noErr);
    EXPECT_EQ(FSGetCatalogInfo(&parent, kFSCatInfoNone, nullptr, nullptr, nullptr, nullptr), errFSBadFSRef);
}

TEST(FilesRef, AccessBytesAreTheUsersOwnRights)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to drop to the unprivileged user, as CI runs";
    hxtest::TempDir dir;
    // expected adds 4 for read, 2 for write and 1 for execute or search, as the unprivileged user
    // has them: another's 0755 gives 4 + 1 = 5, another's 0711 gives 1, and an own 0700 gives 7.
    struct Row {
        const char *name;
        std::string path;
        mode_t mode;
        bool mine;  // owned by the unprivileged user
        UInt8 expected;
    } rows[] = {
        {"another's file 0644", dir.makeFile("f644", "x"), 0644, false, 4},
        {"another's file 0666", dir.makeFile("f666", "x"), 0666, false, 6},
        {"another's file 0600", dir.makeFile("f600", "x"), 0600, false, 0},
        {"another's script 0755", dir.makeFile("f755", "x"), 0755, false, 5},
        {"own file 0700", dir.makeFile("own700", "x"), 0700, true, 7},
        {"own file 0400", dir.makeFile("own400", "x"), 0400, true, 4},
        {"another's folder 0755", dir.makeDir("d755"), 0755, false, 5},
        {"another's folder 0711", dir.makeDir("d711"), 0711, false, 1},
        {"another's folder 0700", dir.makeDir("d700"), 0700, false, 0},
        {"own folder 0700", dir.makeDir("own-d700"), 0700, true, 7},
    };
    for (const Row &row : rows) {
        ASSERT_EQ(chmod(row.path.c_str(), row.mode), 0);
        if (row.mine) {
            ASSERT_EQ(chown(row.path.c_str(), hxtest::kUnprivilegedUid, hxtest::kUnprivilegedUid), 0);
        }
    }
    ASSERT_EQ(symlink("f600", (dir / "link").c_str()), 0);
    for (const Row &row : rows) {
        std::string path = row.path;
        // Negative results stand for failures, -1 for the reference and -2 for the access byte, so
        // they cannot be taken for rights of 0 to 7.
        int got = hxtest::RunAsUnprivileged([path] {
            FSRef ref;
            if (makeRef(path, &ref) != noErr)
                return -1;
            OSErr err;
            UInt8 access = accessByte(ref, &err);
            return err ? -2 : int(access);
        });
        EXPECT_EQ(got, row.expected) << row.name;
    }
    // The link's target f600 would give 0, so 4 shows that the link itself was asked.
    std::string link = dir / "link";
    int got = hxtest::RunAsUnprivileged([link] {
        FSRef ref;
        if (makeRef(link, &ref) != noErr)
            return -1;
        return int(accessByte(ref));
    });
    EXPECT_EQ(got, 4) << "another's link: readable, never writable or searchable, whatever its target";
}

TEST(FilesRef, URLRoundTrip)
{
    hxtest::TempDir dir;
    // The byte ff is not valid UTF-8, so the round trip shows that the URL carries the raw bytes
    // of a name through.
    std::string file = dir.makeFile("na\xffme", "x");
    FSRef ref = refFor(file);
    CFURLRef url = CFURLCreateFromFSRef(kCFAllocatorDefault, &ref);
    ASSERT_NE(url, nullptr);
    UInt8 buf[4096];
    ASSERT_TRUE(CFURLGetFileSystemRepresentation(url, true, buf, sizeof buf));
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buf)), file);
    FSRef back;
    ASSERT_TRUE(CFURLGetFSRef(url, &back));
    EXPECT_EQ(FSCompareFSRefs(&ref, &back), noErr);
    CFRelease(url);
    FSRef folder = refFor(dir.path());
    url = CFURLCreateFromFSRef(kCFAllocatorDefault, &folder);
    ASSERT_NE(url, nullptr);
    ASSERT_TRUE(CFURLGetFSRef(url, &back));
    EXPECT_EQ(FSCompareFSRefs(&folder, &back), noErr);
    CFRelease(url);
    unlink(file.c_str());
    hxtest::AwaitFreshAnswers();
    EXPECT_EQ(CFURLCreateFromFSRef(kCFAllocatorDefault, &ref), nullptr);
    EXPECT_FALSE(CFURLGetFSRef(nullptr, &back));
}
