// Folder iteration in batches, and Launch Services' kind flags.
#include "platform/tests/files/FilesTestUtil.h"

#include <dirent.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>

using namespace filestest;

namespace {

// Checks that a folder iterator hands out the same children, in the same order and with the same
// fields, as readdir and statx give from the disk. The tests build small trees in a temporary
// folder, ask an iterator for batches until errFSNoMoreItems arrives, and compare. The last batch
// can carry entries along with that error, so the loops use the returned count before they act on
// the status. Later tests change a folder between two listings, or count the inotify watches held
// during a long walk. One test covers Launch Services flags and extensions instead.
std::u16string unicodeOf(const HFSUniStr255 &name)
{
    return std::u16string(reinterpret_cast<const char16_t *>(name.unicode), name.length);
}

// The folder's children in the order readdir gives them.
std::vector<std::string> readdirOrder(const std::string &path)
{
    std::vector<std::string> names;
    DIR *d = opendir(path.c_str());
    while (dirent *e = d ? readdir(d) : nullptr) {
        if (strcmp(e->d_name, ".") && strcmp(e->d_name, ".."))
            names.push_back(e->d_name);
    }
    if (d)
        closedir(d);
    return names;
}

}  // namespace

// Builds folders of several sizes and records the count returned by each call. A full last batch
// already comes with errFSNoMoreItems: ten children make one call that returns 10, with no second
// one that returns 0, while an empty folder still takes one call with 0.
TEST(FilesIterator, BatchesOfTenInDirectoryOrderWithNoMoreItemsOnTheLast)
{
    struct Row {
        const char *name;
        int children;
        std::vector<ItemCount> batches;
    } rows[] = {
        {"empty", 0, {0}},
        {"one", 1, {1}},
        {"ten", 10, {10}},
        {"eleven", 11, {10, 1}},
        {"twenty-five", 25, {10, 10, 5}},
        // Beyond the first few, a big folder's children are read by worker threads.
        {"two hundred", 200, std::vector<ItemCount>(20, 10)},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        hxtest::TempDir dir;
        std::string folder = dir.makeDir("f");
        for (int i = 0; i < row.children; ++i) {
            // The remainder by 5 mixes the kinds: of eleven children, 0, 5 and 10 are folders
            // named sub0, sub5 and sub10, 1 and 6 are dot files such as .item1, and the rest are
            // plain items.
            if (i % 5 == 0)
                dir.makeDir("f/sub" + std::to_string(i));
            else
                dir.makeFile("f/" + std::string(i % 5 == 1 ? "." : "") + "item" + std::to_string(i), "x");
        }
        FSRef ref = refFor(folder);
        FSIterator it = nullptr;
        ASSERT_EQ(FSOpenIterator(&ref, kFSIterateFlat, &it), noErr);
        std::vector<std::string> seen;
        std::vector<ItemCount> batches;
        // The bound stops an iterator that fails to end. It has to stay above the longest row,
        // which takes 20 calls for 200 children.
        for (int call = 0; call < 30; ++call) {
            FSRef refs[10];
            FSCatalogInfo infos[10];
            HFSUniStr255 names[10];
            // Starts at a value no batch of 10 can return, so an untouched count shows up in the
            // comparison; changed starts true for the same reason.
            ItemCount n = 99;
            Boolean changed = true;
            OSErr err = FSGetCatalogInfoBulk(it, 10, &n, &changed, kFSCatInfoNodeFlags, infos, refs, nullptr, names);
            ASSERT_TRUE(err == noErr || err == errFSNoMoreItems) << "call " << call << ": " << err;
            EXPECT_FALSE(changed);
            batches.push_back(n);
            for (ItemCount i = 0; i < n; ++i) {
                UInt8 path[4096];
                ASSERT_EQ(FSRefMakePath(&refs[i], path, sizeof path), noErr);
                std::string leaf = std::string(reinterpret_cast<char *>(path)).substr(folder.size() + 1);
                seen.push_back(leaf);
                EXPECT_EQ(unicodeOf(names[i]), std::u16string(leaf.begin(), leaf.end()));
                bool isDir = leaf.rfind("sub", 0) == 0;
                EXPECT_EQ((infos[i].nodeFlags & kFSNodeIsDirectoryMask) != 0, isDir) << leaf;
            }
            if (err == errFSNoMoreItems)
                break;
        }
        EXPECT_EQ(batches, row.batches);
        EXPECT_EQ(seen, readdirOrder(folder));  // every child once, invisible ones included, in order
        // An exhausted iterator keeps answering errFSNoMoreItems and sets the count to 0. The null
        // arguments also check that changed, infos and names may be left out.
        ItemCount n = 99;
        FSRef extra[10];
        EXPECT_EQ(FSGetCatalogInfoBulk(it, 10, &n, nullptr, kFSCatInfoNone, nullptr, extra, nullptr, nullptr),
                  errFSNoMoreItems);
        EXPECT_EQ(n, 0u);
        EXPECT_EQ(FSCloseIterator(it), noErr);
    }
}

TEST(FilesIterator, RefusesWhatItCannotIterate)
{
    hxtest::TempDir dir;
    std::string file = dir.makeFile("file", "x");
    dir.makeDir("folder");
    ASSERT_EQ(symlink("folder", (dir / "link").c_str()), 0);
    // A non-null start value makes the check below prove that a failed open clears the caller's
    // iterator.
    FSIterator it = reinterpret_cast<FSIterator>(0x1);
    // linkRef stands for the link itself, not the folder it names, which is why opening it fails
    // with dirNFErr just as a plain file does.
    FSRef fileRef = refFor(file), folderRef = refFor(dir / "folder"), linkRef = refFor(dir / "link");
    EXPECT_EQ(FSOpenIterator(&fileRef, kFSIterateFlat, &it), dirNFErr);
    EXPECT_EQ(it, nullptr);
    EXPECT_EQ(FSOpenIterator(&linkRef, kFSIterateFlat, &it), dirNFErr);
    EXPECT_EQ(FSOpenIterator(&folderRef, kFSIterateSubtree, &it), errFSBadIteratorFlags);
    EXPECT_EQ(FSOpenIterator(&folderRef, kFSIterateFlat, nullptr), paramErr);

    ASSERT_EQ(FSOpenIterator(&folderRef, kFSIterateFlat, &it), noErr);
    ItemCount n;
    FSRef refs[1];
    EXPECT_EQ(FSGetCatalogInfoBulk(it, 0, &n, nullptr, kFSCatInfoNone, nullptr, refs, nullptr, nullptr),
              errFSBadItemCount);
    EXPECT_EQ(FSGetCatalogInfoBulk(it, 1, nullptr, nullptr, kFSCatInfoNone, nullptr, refs, nullptr, nullptr), paramErr);
    EXPECT_EQ(FSCloseIterator(it), noErr);
    // A closed or foreign iterator is a status, not a crash.
    EXPECT_EQ(FSGetCatalogInfoBulk(it, 1, &n, nullptr, kFSCatInfoNone, nullptr, refs, nullptr, nullptr),
              errFSIteratorNotFound);
    EXPECT_EQ(FSCloseIterator(it), errFSIteratorNotFound);
    // The address of a live variable is readable memory but was not returned by FSOpenIterator, so
    // being non-null is not enough to pass as an iterator.
    int local = 0;
    EXPECT_EQ(FSCloseIterator(reinterpret_cast<FSIterator>(&local)), errFSIteratorNotFound);
    EXPECT_EQ(FSCloseIterator(nullptr), errFSIteratorNotFound);
}

TEST(FilesIterator, FolderClosedToTheUserIsRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to drop to the unprivileged user, as CI runs";
    hxtest::TempDir dir;
    std::string folder = dir.makeDir("closed");
    dir.makeFile("closed/f", "x");
    // For other users 0711 leaves search without read: they can reach names inside the folder, but
    // they cannot list it. A reference to it can still be made, so the refusal has to come from
    // FSOpenIterator.
    ASSERT_EQ(chmod(folder.c_str(), 0711), 0);
    // The exit value tells the failures apart: 1 means the reference could not be made, 2 means
    // the open gave another status or left an iterator behind.
    int rc = hxtest::RunAsUnprivileged([folder] {
        FSRef ref;
        if (makeRef(folder, &ref) != noErr)
            return 1;
        FSIterator it = nullptr;
        OSErr err = FSOpenIterator(&ref, kFSIterateFlat, &it);
        return err == afpAccessDenied && it == nullptr ? 0 : 2;
    });
    EXPECT_EQ(rc, 0);
}

// Asks for flags and extension in separate calls and compares both with the row. A leading dot
// marks .hidden invisible and does not begin an extension; a link reports itself and not the
// folder it names; a fifo is neither container nor plain file, so its flags are 0.
TEST(LaunchServices, KindFlagsAndExtension)
{
    hxtest::TempDir dir;
    dir.makeDir("folder.app");
    dir.makeFile("plain.txt", "x");
    dir.makeFile(".hidden", "x");
    dir.makeFile("noext", "x");
    ASSERT_EQ(symlink("folder.app", (dir / "link-to-folder").c_str()), 0);
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
    struct Row {
        const char *name;
        LSItemInfoFlags flags;
        const char *extension;  // nullptr: none
    } rows[] = {
        {"folder.app", kLSItemInfoIsContainer, "app"},
        {"plain.txt", kLSItemInfoIsPlainFile, "txt"},
        {".hidden", kLSItemInfoIsPlainFile | kLSItemInfoIsInvisible, nullptr},
        {"noext", kLSItemInfoIsPlainFile, nullptr},
        {"link-to-folder", kLSItemInfoIsSymlink, nullptr},
        {"fifo", 0, nullptr},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        FSRef ref = refFor(dir / row.name);
        LSItemInfoRecord info;
        // Filled with a non-zero pattern so that a null extension after a flags-only request
        // proves the call cleared the field.
        memset(&info, 0x5A, sizeof info);
        ASSERT_EQ(LSCopyItemInfoForRef(&ref, kLSRequestBasicFlagsOnly, &info), noErr);
        EXPECT_EQ(info.flags, row.flags);
        EXPECT_EQ(info.extension, nullptr);
        ASSERT_EQ(LSCopyItemInfoForRef(&ref, kLSRequestExtension, &info), noErr);
        if (row.extension) {
            ASSERT_NE(info.extension, nullptr);
            char buf[64] = {};
            CFStringGetCString(info.extension, buf, sizeof buf, kCFStringEncodingUTF8);
            EXPECT_STREQ(buf, row.extension);
            CFRelease(info.extension);
        } else {
            EXPECT_EQ(info.extension, nullptr);
        }
    }
    FSRef zero {};
    LSItemInfoRecord info;
    EXPECT_EQ(LSCopyItemInfoForRef(&zero, kLSRequestBasicFlagsOnly, &info), errFSBadFSRef);
    EXPECT_EQ(LSCopyItemInfoForRef(nullptr, kLSRequestBasicFlagsOnly, &info), paramErr);
}

namespace {

// One child copied into plain values, so it outlasts the batch arrays it was read from. modified
// is in Unix seconds; mode keeps the file type bits, so a comparison of permissions masks it with
// 07777.
struct Listed {
    std::string name;
    int64_t modified;
    UInt16 mode;
};

// Every child of the folder with its modification date and mode, in the iterator's order.
std::vector<Listed> listWhole(const FSRef &folder)
{
    std::vector<Listed> out;
    FSIterator it = nullptr;
    EXPECT_EQ(FSOpenIterator(&folder, kFSIterateFlat, &it), noErr);
    if (!it)
        return out;
    // The status is tested after the entries are copied, so those that arrive with
    // errFSNoMoreItems are kept. With 12 files the calls give 10, then 2 together with the error.
    for (OSErr err = noErr; err == noErr;) {
        FSCatalogInfo infos[10];
        HFSUniStr255 names[10];
        ItemCount n = 0;
        err = FSGetCatalogInfoBulk(it, 10, &n, nullptr, kFSCatInfoContentMod | kFSCatInfoPermissions, infos,
                                   nullptr, nullptr, names);
        EXPECT_TRUE(err == noErr || err == errFSNoMoreItems) << err;
        for (ItemCount i = 0; i < n; ++i) {
            std::u16string u = unicodeOf(names[i]);
            out.push_back({std::string(u.begin(), u.end()), unixOf(infos[i].contentModDate),
                           reinterpret_cast<const FSPermissionInfo *>(infos[i].permissions)->mode});
        }
    }
    EXPECT_EQ(FSCloseIterator(it), noErr);
    return out;
}

}  // namespace

// A tree walked depth first: while one folder is walked, the next one may be read early. What
// changed in it meanwhile shows when it is opened, whether an entry or only an attribute changed.
TEST(FilesIterator, FolderChangedAfterThePreviousOneWasListedListsAsItIsNow)
{
    // change alters the folder after it may have been read early; check then gets a new listing of
    // it and its path. The rows start from twelve files, f0 to f11, so adding one gives 13 and
    // removing one gives 11.
    struct Row {
        const char *name;
        std::function<void(const std::string &next)> change;
        std::function<void(const std::vector<Listed> &, const std::string &next)> check;
    } rows[] = {
        {"nothing changed", [](const std::string &) {},
         [](const std::vector<Listed> &got, const std::string &next) {
             std::vector<std::string> names;
             for (const Listed &l : got)
                 names.push_back(l.name);
             EXPECT_EQ(names, readdirOrder(next));
         }},
        {"a file added", [](const std::string &next) { ASSERT_EQ(close(creat((next + "/new").c_str(), 0644)), 0); },
         [](const std::vector<Listed> &got, const std::string &) {
             EXPECT_EQ(got.size(), 13u);
             EXPECT_TRUE(std::any_of(got.begin(), got.end(), [](const Listed &l) { return l.name == "new"; }));
         }},
        {"a file removed", [](const std::string &next) { ASSERT_EQ(unlink((next + "/f3").c_str()), 0); },
         [](const std::vector<Listed> &got, const std::string &) {
             EXPECT_EQ(got.size(), 11u);
             EXPECT_FALSE(std::any_of(got.begin(), got.end(), [](const Listed &l) { return l.name == "f3"; }));
         }},
        // No entry event comes of these: only the age of what was read tells it is stale.
        {"dates and mode changed",
         [](const std::string &next) {
             struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
             ASSERT_EQ(utimensat(AT_FDCWD, (next + "/f3").c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
             ASSERT_EQ(chmod((next + "/f4").c_str(), 0600), 0);
         },
         [](const std::vector<Listed> &got, const std::string &) {
             for (const Listed &l : got) {
                 if (l.name == "f3") {
                     EXPECT_EQ(l.modified, 1000000000);
                 }
                 if (l.name == "f4") {
                     EXPECT_EQ(l.mode & 07777, 0600);
                 }
             }
         }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        hxtest::TempDir dir;
        std::string top = dir.makeDir("top");
        for (const char *sub : {"one", "two", "three"}) {
            dir.makeDir(std::string("top/") + sub);
            for (int i = 0; i < 12; ++i)
                dir.makeFile(std::string("top/") + sub + "/f" + std::to_string(i), "x");
        }
        // The listing's order decides which folder comes first and second, as directory order need
        // not be the order of creation. The subfolders are therefore picked by position and not by
        // the names one, two and three.
        std::vector<Listed> subs = listWhole(refFor(top));
        ASSERT_EQ(subs.size(), 3u);
        // The first folder walked whole: the second is the one read early.
        listWhole(refFor(top + "/" + subs[0].name));
        std::string next = top + "/" + subs[1].name;
        // Without the pause the change could come before the early read, and the row would pass
        // without testing a stale one.
        usleep(2000);  // what is read early has been read
        row.change(next);
        hxtest::AwaitFreshAnswers();
        row.check(listWhole(refFor(next)), next);
    }
}

// What a listing read of its children (on workers, kept for the calls that follow) answers as
// the disk does, field by field, both in the batch itself and when asked about a child just after.
TEST(FilesIterator, ListedChildrenAnswerAsTheDiskDoes)
{
    hxtest::TempDir dir;
    std::string top = dir.makeDir("top");
    // Sizes, modes and times differ from file to file (f3 has 2100 bytes and mode 0603, f8 has
    // 5600 bytes and mode 0610), so an answer taken from the wrong child fails the comparison.
    for (int i = 0; i < 9; ++i) {
        std::string path = dir.makeFile("top/f" + std::to_string(i), std::string(700 * i, 'x'));
        ASSERT_EQ(chmod(path.c_str(), 0600 + i), 0);
        setTimes(path, 1400000000 + i, 1500000000 + i, 1000 * (i + 1));
    }
    dir.makeDir("top/sub");
    std::string locked = top + "/f7";
    // Setting the immutable flag needs privilege and a file system that supports it. Where it
    // fails, haveLocked is false and f7 is expected unlocked, so the rest of the test still runs.
    // It comes after chmod and setTimes, which an immutable file would refuse.
    bool haveLocked = system(("chattr +i '" + locked + "' 2>/dev/null").c_str()) == 0;

    constexpr FSCatalogInfoBitmap kAsked = kFSCatInfoNodeFlags | kFSCatInfoNodeID | kFSCatInfoParentDirID |
                                           kFSCatInfoContentMod | kFSCatInfoAttrMod | kFSCatInfoAccessDate |
                                           kFSCatInfoCreateDate | kFSCatInfoPermissions | kFSCatInfoDataSizes;
    auto expectAsOnDisk = [&](const std::string &name, const FSCatalogInfo &info) {
        SCOPED_TRACE(name);
        struct statx st = statxOf(top + "/" + name);
        bool isDir = S_ISDIR(st.stx_mode);
        EXPECT_EQ((info.nodeFlags & kFSNodeIsDirectoryMask) != 0, isDir);
        EXPECT_EQ((info.nodeFlags & kFSNodeLockedMask) != 0, haveLocked && name == "f7");
        // Catalog ids have 32 bits, so the inode number is cut to its low half before comparing:
        // 0x100000005 becomes 5.
        EXPECT_EQ(info.nodeID, static_cast<UInt32>(st.stx_ino));
        EXPECT_EQ(info.parentDirID, static_cast<UInt32>(statxOf(top).stx_ino));
        EXPECT_EQ(unixOf(info.contentModDate), st.stx_mtime.tv_sec);
        EXPECT_EQ(unixOf(info.accessDate), st.stx_atime.tv_sec);
        EXPECT_EQ(unixOf(info.attributeModDate), st.stx_ctime.tv_sec);
        EXPECT_EQ(unixOf(info.createDate), st.stx_btime.tv_sec);
        FSPermissionInfo perm;
        memcpy(&perm, info.permissions, sizeof perm);
        EXPECT_EQ(perm.userID, st.stx_uid);
        EXPECT_EQ(perm.groupID, st.stx_gid);
        EXPECT_EQ(perm.mode, static_cast<UInt16>(st.stx_mode));
        EXPECT_EQ(info.dataLogicalSize, isDir ? 0 : st.stx_size);
        // stx_blocks counts units of 512 bytes whatever the file system's block size, so 8 blocks
        // make 4096 bytes. Folders report 0 for both sizes.
        EXPECT_EQ(info.dataPhysicalSize, isDir ? 0 : st.stx_blocks * 512);
    };

    FSRef folder = refFor(top);
    FSIterator it = nullptr;
    ASSERT_EQ(FSOpenIterator(&folder, kFSIterateFlat, &it), noErr);
    std::vector<std::pair<std::string, FSRef>> children;
    for (OSErr err = noErr; err == noErr;) {
        FSCatalogInfo infos[4];
        FSRef refs[4];
        HFSUniStr255 names[4];
        ItemCount n = 0;
        err = FSGetCatalogInfoBulk(it, 4, &n, nullptr, kAsked, infos, refs, nullptr, names);
        EXPECT_TRUE(err == noErr || err == errFSNoMoreItems) << err;
        for (ItemCount i = 0; i < n; ++i) {
            std::u16string u = unicodeOf(names[i]);
            std::string name(u.begin(), u.end());
            expectAsOnDisk(name, infos[i]);
            children.emplace_back(name, refs[i]);
        }
    }
    EXPECT_EQ(FSCloseIterator(it), noErr);
    EXPECT_EQ(children.size(), 10u);
    // The iterator is closed by now: the references stand on their own, and asking about them one
    // at a time has to give the same fields.
    for (const auto &[name, ref] : children) {
        FSCatalogInfo info {};
        ASSERT_EQ(FSGetCatalogInfo(&ref, kAsked, &info, nullptr, nullptr, nullptr), noErr);
        expectAsOnDisk(name, info);
    }
    // An immutable file cannot be deleted, so the flag comes off before the folder can be removed.
    if (haveLocked) {
        ASSERT_EQ(system(("chattr -i '" + locked + "'").c_str()), 0);
    }
}

namespace {

// The references a listing of folder gives, in its order.
std::vector<FSRef> listRefs(const FSRef &folder)
{
    std::vector<FSRef> refs;
    FSIterator it = nullptr;
    if (FSOpenIterator(&folder, kFSIterateFlat, &it) != noErr)
        return refs;
    OSErr err = noErr;
    while (err == noErr) {
        FSRef batch[64];
        ItemCount n = 0;
        err = FSGetCatalogInfoBulk(it, 64, &n, nullptr, kFSCatInfoNone, nullptr, batch, nullptr, nullptr);
        refs.insert(refs.end(), batch, batch + n);
    }
    FSCloseIterator(it);
    return refs;
}

}  // namespace

// A walk gives back the watches of the folders it has left: a tree of more folders than the user
// may watch would otherwise take them all from every other program. What was read in a folder
// left no longer stands for it.
TEST(FilesIterator, WatchesOfFoldersLeftAreGivenBack)
{
    constexpr int kFolders = 800;
    hxtest::TempDir dir;
    std::string root = dir.makeDir("tree");
    for (int i = 0; i < kFolders; ++i) {
        char name[32];
        snprintf(name, sizeof name, "tree/d%04d", i);
        dir.makeDir(name);
        dir.makeFile(std::string(name) + "/f", "x");
    }
    {
        // Watches are the user's, shared by every program: with none left there is nothing to give back.
        int queue = inotify_init1(IN_CLOEXEC);
        int watch = queue >= 0 ? inotify_add_watch(queue, root.c_str(), IN_ATTRIB) : -1;
        // Saved at once, because close may overwrite errno before the skip message uses it.
        int why = errno;
        if (queue >= 0)
            close(queue);
        if (watch < 0)
            GTEST_SKIP() << "no inotify watch can be made now: " << strerror(why);
    }
    FSRef rootRef = refFor(root);
    std::vector<FSRef> folders = listRefs(rootRef);
    ASSERT_EQ(folders.size(), size_t(kFolders));
    std::vector<FSRef> firstFiles = listRefs(folders[0]);
    ASSERT_EQ(firstFiles.size(), 1u);
    UInt8 path[4096];
    ASSERT_EQ(FSRefMakePath(&firstFiles[0], path, sizeof path), noErr);
    std::string file = reinterpret_cast<const char *>(path);
    int most = 0;
    for (size_t i = 1; i < folders.size(); ++i) {
        ASSERT_EQ(listRefs(folders[i]).size(), 1u) << "folder " << i;
        if (i % 50 == 0)
            most = std::max(most, inotifyHeld().watches);
    }
    // At least one watch must have been seen, or the upper bound would also hold for a walk that
    // makes none.
    EXPECT_GT(most, 0);
    EXPECT_LT(most, kFolders / 2) << "watches held at most during a walk of " << kFolders << " folders";

    // The first folder's file, replaced after the walk left its folder, is found replaced at once.
    FSCatalogInfo info {};
    ASSERT_EQ(FSGetCatalogInfo(&firstFiles[0], kFSCatInfoContentMod, &info, nullptr, nullptr, nullptr), noErr);
    std::string other = file + "-new";
    // Created while the old file still exists, so the two cannot share an inode number, and the
    // rename then puts a different object under the old name.
    int made = open(other.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(made, 0) << other;
    close(made);
    ASSERT_EQ(rename(other.c_str(), file.c_str()), 0) << file;
    // Asked with no AwaitFreshAnswers in between, since the replacement has to be noticed without
    // a delay here.
    EXPECT_EQ(FSGetCatalogInfo(&firstFiles[0], kFSCatInfoContentMod, &info, nullptr, nullptr, nullptr), fnfErr);
    EXPECT_EQ(FSRefMakePath(&firstFiles[0], path, sizeof path), fnfErr);
}
