// The item iterator over real folders, files and rights.
#include "cm/MyCMContext.h"
#include "fs/MyFSDirIter.h"

#include "cm/SelectionSupport.h"
#include "common/TestSupport.h"

#include <HorlixPlatform/Platform.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace hxtest;

namespace {

struct Item {
    std::string path;
    bool container;
    UInt8 access;
};

// Every item from where iter stands, with both facts.
std::vector<Item> Walk(MyFSDirIter *iter)
{
    std::vector<Item> items;
    while (const FSRef *ref = MyFSDirIterNext(iter))
        items.push_back({PathForRef(*ref), MyFSDirIterIsContainer(iter) != 0, MyFSDirIterGetUserAccessPerm(iter)});
    return items;
}

std::vector<std::string> PathsOf(const std::vector<Item> &items)
{
    std::vector<std::string> paths;
    for (const Item &item : items)
        paths.push_back(item.path);
    return paths;
}

// The folder's children in the File Manager's own order, read in one call, for comparison.
std::vector<std::string> ChildrenInFileManagerOrder(const std::string &folder)
{
    std::vector<std::string> paths;
    FSRef ref = RefForPath(folder);
    FSIterator it = nullptr;
    EXPECT_EQ(noErr, FSOpenIterator(&ref, kFSIterateFlat, &it));
    std::vector<FSRef> refs(1000);
    ItemCount actual = 0;
    OSErr err = FSGetCatalogInfoBulk(it, refs.size(), &actual, nullptr, kFSCatInfoNone, nullptr, refs.data(),
                                     nullptr, nullptr);
    EXPECT_TRUE(err == noErr || err == errFSNoMoreItems) << err;
    FSCloseIterator(it);
    for (ItemCount i = 0; i < actual; i++)
        paths.push_back(PathForRef(refs[i]));
    return paths;
}

// A folder iterator or a failed test.
MyFSDirIter *FolderIter(const std::string &folder)
{
    FSRef ref = RefForPath(folder);
    MyFSDirIter *iter = nullptr;
    EXPECT_EQ(noErr, MyFSDirIterCreate(&ref, &iter)) << folder;
    return iter;
}

}  // namespace

TEST(MyFSDirIter, FolderChildrenAcrossBatchBoundaries)
{
    // Batches are 10: around every multiple, and the 25 of three calls.
    for (int count : {0, 1, 9, 10, 11, 20, 21, 25}) {
        SCOPED_TRACE(std::to_string(count) + " children");
        TempDir dir;
        std::string folder = dir.makeDir("f");
        std::vector<std::string> made;
        for (int i = 0; i < count; i++)
            made.push_back(dir.makeFile("f/child" + std::to_string(i)));

        hx::test::ResetBulkCalls();
        MyFSDirIter *iter = FolderIter(folder);
        hx::test::BulkCalls bulk = hx::test::BulkCallsSinceReset();
        EXPECT_EQ(bulk.largestAsked, 10u) << "references asked for per call";
        EXPECT_EQ(bulk.calls, std::max(1, (count + 9) / 10)) << "calls, the last one with the last batch";
        ASSERT_NE(nullptr, iter);
        EXPECT_EQ(-1, iter->curIndex);
        EXPECT_EQ(nullptr, iter->curRef);
        std::vector<std::string> got = PathsOf(Walk(iter));
        EXPECT_EQ(ChildrenInFileManagerOrder(folder), got);
        std::sort(got.begin(), got.end());
        std::sort(made.begin(), made.end());
        EXPECT_EQ(made, got);
        EXPECT_EQ(noErr, MyFSDirIterDispose(iter));
    }
}

TEST(MyFSDirIter, ChildrenOfEveryKindNothingFiltered)
{
    TempDir dir;
    std::string folder = dir.makeDir("f");
    dir.makeFile("f/plain.txt", "x");
    dir.makeFile("f/.invisible");
    dir.makeDir("f/sub");
    ASSERT_EQ(0, symlink((folder + "/sub").c_str(), (folder + "/link-to-sub").c_str()));

    MyFSDirIter *iter = FolderIter(folder);
    ASSERT_NE(nullptr, iter);
    std::vector<Item> items = Walk(iter);
    ASSERT_EQ(4u, items.size());
    for (const Item &item : items) {
        SCOPED_TRACE(item.path);
        // Only the real folder is a container: a link is not followed.
        EXPECT_EQ(item.path == folder + "/sub", item.container);
    }
    MyFSDirIterDispose(iter);
}

TEST(MyFSDirIter, EmptyFolderHasNoItems)
{
    TempDir dir;
    MyFSDirIter *iter = FolderIter(dir.makeDir("empty"));
    ASSERT_NE(nullptr, iter);
    EXPECT_EQ(nullptr, MyFSDirIterNext(iter));
    EXPECT_EQ(nullptr, MyFSDirIterNext(iter));
    MyFSDirIterDispose(iter);
}

TEST(MyFSDirIter, WhatIsNoFolderIsParamErr)
{
    TempDir dir;
    std::string file = dir.makeFile("plain.txt", "x");
    std::string gone = dir.makeDir("gone");
    FSRef goneRef = RefForPath(gone);
    ASSERT_EQ(0, rmdir(gone.c_str()));
    FSRef fileRef = RefForPath(file);

    struct Row {
        const char *name;
        const FSRef *folder;
    } rows[] = {{"plain file", &fileRef}, {"folder that has gone", &goneRef}, {"NULL folder", nullptr}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        MyFSDirIter *iter = reinterpret_cast<MyFSDirIter *>(0x1);
        EXPECT_EQ(paramErr, MyFSDirIterCreate(row.folder, &iter));
        EXPECT_EQ(nullptr, iter);
    }
    EXPECT_EQ(paramErr, MyFSDirIterCreate(&fileRef, nullptr));
}

TEST(MyFSDirIter, FolderWithoutReadOrSearchRightIsAccessDenied)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to drop to the unprivileged user, as CI runs";
    TempDir dir;
    struct Row {
        const char *name;
        mode_t mode;
        OSStatus expected;
    } rows[] = {
        {"no read right", 0711, afpAccessDenied},
        {"no search right", 0766, afpAccessDenied},
        {"neither", 0700, afpAccessDenied},
        {"read and search", 0755, noErr},
        {"read and search, no write", 0555, noErr},
    };
    int index = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        std::string folder = dir.makeDir("f" + std::to_string(index++));
        dir.makeFile(folder.substr(dir.path().size() + 1) + "/child");
        ASSERT_EQ(0, chmod(folder.c_str(), row.mode));
        // The child reports 0 when the result is as expected, 1 otherwise.
        int outcome = RunAsUnprivileged([&]() {
            FSRef ref = RefForPath(folder);
            MyFSDirIter *iter = reinterpret_cast<MyFSDirIter *>(0x1);
            OSStatus err = MyFSDirIterCreate(&ref, &iter);
            bool ok = err == row.expected && (err == noErr ? iter != nullptr : iter == nullptr);
            if (err == noErr && iter != nullptr) {
                ok = ok && MyFSDirIterNext(iter) != nullptr && MyFSDirIterNext(iter) == nullptr;
                MyFSDirIterDispose(iter);
            }
            if (!ok)
                fprintf(stderr, "status %d for mode %o\n", (int)err, (unsigned)row.mode);
            return ok ? 0 : 1;
        });
        EXPECT_EQ(0, outcome);
    }
}

TEST(MyFSDirIter, AccessOfTheCurrentItemAsAUser)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to drop to the unprivileged user, as CI runs";
    TempDir dir;
    std::string folder = dir.makeDir("f");
    struct Row {
        const char *name;
        mode_t mode;
        UInt8 access;
    } rows[] = {{"file 0644", 0644, 4}, {"file 0666", 0666, 6}, {"file 0755", 0755, 5},
                {"file 0600", 0600, 0}, {"file 0777", 0777, 7}};
    for (const Row &row : rows) {
        std::string path = dir.makeFile(std::string("f/") + row.name);
        ASSERT_EQ(0, chmod(path.c_str(), row.mode));
    }
    int outcome = RunAsUnprivileged([&]() {
        MyFSDirIter *iter = FolderIter(folder);
        if (iter == nullptr)
            return 100;
        int mismatches = 0;
        for (const Item &item : Walk(iter)) {
            for (const Row &row : rows) {
                if (item.path == folder + "/" + row.name && item.access != row.access) {
                    fprintf(stderr, "%s: access %d, expected %d\n", row.name, item.access, row.access);
                    mismatches++;
                }
            }
        }
        MyFSDirIterDispose(iter);
        return mismatches;
    });
    EXPECT_EQ(0, outcome);
}

TEST(MyFSDirIter, ResetGivesTheSameItemsWithFactsFetchedAfresh)
{
    TempDir dir;
    std::string folder = dir.makeDir("f");
    std::string file = dir.makeFile("f/a.txt");
    dir.makeDir("f/sub");
    ASSERT_EQ(0, chmod(file.c_str(), 0644));

    MyFSDirIter *iter = FolderIter(folder);
    ASSERT_NE(nullptr, iter);
    EXPECT_EQ(0, MyFSDirIterGetUserAccessPerm(iter));  // before the first item
    const FSRef *firstPointer = MyFSDirIterNext(iter);
    ASSERT_NE(nullptr, firstPointer);
    FSRef firstBytes = *firstPointer;
    std::vector<Item> before = Walk(iter);
    before.insert(before.begin(), Item{PathForRef(firstBytes), false, 0});
    MyFSDirIterReset(iter);
    EXPECT_EQ(-1, iter->curIndex);
    EXPECT_EQ(nullptr, iter->curRef);
    EXPECT_EQ(0, MyFSDirIterGetUserAccessPerm(iter));

    // Fetched once per item: a change on disk shows only when the cursor comes back.
    const FSRef *ref = nullptr;
    while ((ref = MyFSDirIterNext(iter)) != nullptr && PathForRef(*ref) != file) {
    }
    ASSERT_NE(nullptr, ref);
    UInt8 first = MyFSDirIterGetUserAccessPerm(iter);
    ASSERT_EQ(0, chmod(file.c_str(), 0755));
    EXPECT_EQ(first, MyFSDirIterGetUserAccessPerm(iter));
    EXPECT_FALSE(MyFSDirIterIsContainer(iter));

    MyFSDirIterReset(iter);
    std::vector<Item> after = Walk(iter);
    ASSERT_EQ(before.size(), after.size());
    for (size_t i = 0; i < after.size(); i++) {
        SCOPED_TRACE(after[i].path);
        EXPECT_EQ(before[i].path, after[i].path);
        EXPECT_EQ(after[i].path == folder + "/sub", after[i].container);
        if (after[i].path == file) {
            EXPECT_EQ(first | 1, after[i].access);  // the search bit is new
        }
    }
    // A pointer handed out earlier still holds its item after the resets.
    EXPECT_EQ(0, memcmp(&firstBytes, firstPointer, sizeof(FSRef)));
    MyFSDirIterDispose(iter);
}

TEST(MyFSDirIter, ExhaustedStaysExhaustedUntilReset)
{
    TempDir dir;
    std::string folder = dir.makeDir("f");
    dir.makeFile("f/only");
    MyFSDirIter *iter = FolderIter(folder);
    ASSERT_NE(nullptr, iter);
    ASSERT_NE(nullptr, MyFSDirIterNext(iter));
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE("call " + std::to_string(i));
        EXPECT_EQ(nullptr, MyFSDirIterNext(iter));
        EXPECT_EQ(0x7FFFFFFF, iter->curIndex);
    }
    MyFSDirIterReset(iter);
    EXPECT_NE(nullptr, MyFSDirIterNext(iter));
    MyFSDirIterDispose(iter);
    EXPECT_EQ(nullptr, MyFSDirIterNext(nullptr));
    EXPECT_EQ(noErr, MyFSDirIterDispose(nullptr));
}

TEST(MyFSDirIter, ItemsAreFixedAtCreation)
{
    TempDir dir;
    std::string folder = dir.makeDir("f");
    dir.makeFile("f/early");
    MyFSDirIter *iter = FolderIter(folder);
    ASSERT_NE(nullptr, iter);
    dir.makeFile("f/late");
    EXPECT_EQ(std::vector<std::string>{folder + "/early"}, PathsOf(Walk(iter)));
    MyFSDirIterDispose(iter);
}

TEST(MyFSDirIter, FromAContextTheResolvableItemsInOrder)
{
    TempDir dir;
    std::string a = dir.makeFile("a"), sub = dir.makeDir("sub"), gone = dir.makeFile("gone"), b = dir.makeFile("b");
    AEDesc goneAlias = AliasDescForPath(gone);
    ASSERT_EQ(0, unlink(gone.c_str()));
    hxtest::AwaitFreshAnswers();
    AEDescList list = ListOf({AliasDescForPath(b), goneAlias, AliasDescForPath(sub), AliasDescForPath(a)});
    MyCMContext *ctx = nullptr;
    ASSERT_EQ(noErr, MyCMContextCreateWithContext(&list, false, &ctx));

    MyFSDirIter *iter = reinterpret_cast<MyFSDirIter *>(0x1);
    ASSERT_EQ(noErr, MyFSDirIterCreateWithContext(ctx, &iter));
    ASSERT_NE(nullptr, iter);
    std::vector<Item> items = Walk(iter);
    EXPECT_EQ((std::vector<std::string>{b, sub, a}), PathsOf(items));
    ASSERT_EQ(3u, items.size());
    EXPECT_TRUE(items[1].container);
    EXPECT_FALSE(items[0].container);
    MyFSDirIterDispose(iter);

    MyFSDirIter *none = reinterpret_cast<MyFSDirIter *>(0x1);
    EXPECT_EQ(paramErr, MyFSDirIterCreateWithContext(nullptr, &none));
    EXPECT_EQ(nullptr, none);
    EXPECT_EQ(paramErr, MyFSDirIterCreateWithContext(ctx, nullptr));
    MyCMContextDispose(ctx);
    AEDisposeDesc(&list);
}
