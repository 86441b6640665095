// The selection context over real files and real alias descriptors.
#include "cm/MyCMContext.h"
#include "fs/MyFSDirIter.h"

#include "cm/SelectionSupport.h"
#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

using namespace hxtest;

namespace {

// An FSRef filled with a poison byte, so that an untouched output shows.
FSRef PoisonRef()
{
    FSRef ref;
    memset(&ref, 0xA5, sizeof(ref));
    return ref;
}

// Compares the whole struct with a fresh poison one, so a write to even part of ref counts as
// touched.
bool IsPoison(const FSRef &ref)
{
    FSRef poison = PoisonRef();
    return memcmp(&ref, &poison, sizeof(ref)) == 0;
}

// The paths of every item of iter, from where it stands.
std::vector<std::string> Drain(MyFSDirIter *iter)
{
    std::vector<std::string> paths;
    // The iterator returns null after its last item, which ends the loop and leaves iter
    // exhausted. A caller that wants the items again has to ask the context for its iterator once
    // more, which rewinds it.
    while (const FSRef *ref = MyFSDirIterNext(iter))
        paths.push_back(PathForRef(*ref));
    return paths;
}

}  // namespace

TEST(MyCMContext, CreateWithoutOutputIsParamErr)
{
    AEDesc none = {typeNull, nullptr};
    // The descriptor itself is acceptable (the next test creates contexts from typeNull), so the
    // null output pointer is the only reason for paramErr.
    EXPECT_EQ(paramErr, MyCMContextCreateWithContext(&none, false, nullptr));
    EXPECT_EQ(noErr, MyCMContextDispose(nullptr));
}

TEST(MyCMContext, NothingSelectedForNullAndTypeNull)
{
    AEDesc nullType = {typeNull, nullptr};
    // Crosses both forms of "nothing selected" with both duplicate settings: all four must give a
    // usable, empty context, not an error.
    struct Row {
        const char *name;
        const AEDesc *desc;
        Boolean duplicate;
    } rows[] = {
        {"NULL descriptor", nullptr, false},
        {"NULL descriptor, duplicate", nullptr, true},
        {"typeNull descriptor", &nullType, false},
        {"typeNull descriptor, duplicate", &nullType, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Starts as a non-null junk value, so a null found after the call can only have been
        // written by it.
        MyCMContext *ctx = reinterpret_cast<MyCMContext *>(0x1);
        ASSERT_EQ(noErr, MyCMContextCreateWithContext(row.desc, row.duplicate, &ctx));
        ASSERT_NE(nullptr, ctx);
        EXPECT_TRUE(MyCMContextIsNull(ctx));
        EXPECT_EQ(0, MyCMContextGetItemCount(ctx));
        EXPECT_FALSE(MyCMContextContainsAlias(ctx));
        FSRef ref = PoisonRef();
        EXPECT_FALSE(MyCMContextExtractOneFileRef(ctx, &ref));
        EXPECT_EQ(nullptr, MyCMContextExtractAliasAt(ctx, 1));
        EXPECT_TRUE(IsPoison(ref));
        // An empty selection still has an iterator, one that ends at once. Only a null context
        // gives a null iterator, as checked after the loop.
        MyFSDirIter *iter = MyCMContextGetIterater(ctx);
        ASSERT_NE(nullptr, iter);
        EXPECT_EQ(nullptr, MyFSDirIterNext(iter));
        EXPECT_EQ(noErr, MyCMContextDispose(ctx));
    }
    EXPECT_TRUE(MyCMContextIsNull(nullptr));
    EXPECT_EQ(0, MyCMContextGetItemCount(nullptr));
    EXPECT_EQ(nullptr, MyCMContextGetIterater(nullptr));
}

TEST(MyCMContext, SingleDescriptorIsCoercedIntoOneItemList)
{
    TempDir dir;
    std::string file = dir.makeFile("one.txt", "x");
    AEDesc alias = AliasDescForPath(file);
    // Taken before any context exists, so that the comparison after the loop covers creation and
    // disposal in both modes.
    std::vector<UInt8> before = BytesOf(alias);

    for (Boolean duplicate : {false, true}) {
        SCOPED_TRACE(duplicate ? "duplicate" : "borrow");
        MyCMContext *ctx = nullptr;
        ASSERT_EQ(noErr, MyCMContextCreateWithContext(&alias, duplicate, &ctx));
        EXPECT_FALSE(MyCMContextIsNull(ctx));
        // A lone alias is not a list, so there is nothing to read in place: the context builds a
        // one-item list in its own ownDesc, even when duplicate is false.
        EXPECT_EQ(&ctx->ownDesc, ctx->listDesc);
        EXPECT_EQ(typeAEList, ctx->listDesc->descriptorType);
        EXPECT_EQ(1, MyCMContextGetItemCount(ctx));
        FSRef ref = PoisonRef();
        ASSERT_TRUE(MyCMContextExtractOneFileRef(ctx, &ref));
        EXPECT_EQ(file, PathForRef(ref));
        EXPECT_EQ(noErr, MyCMContextDispose(ctx));
    }
    // The caller's descriptor is neither changed nor disposed of.
    EXPECT_EQ(typeAlias, alias.descriptorType);
    EXPECT_EQ(before, BytesOf(alias));
    // Still the test's to dispose of, since neither context took it over.
    AEDisposeDesc(&alias);
}

TEST(MyCMContext, BorrowedListIsReadInPlaceAndLeftIntact)
{
    TempDir dir;
    std::string a = dir.makeFile("a.txt"), b = dir.makeFile("b.txt");
    AEDescList list = SelectionOf({a, b});

    MyCMContext *ctx = nullptr;
    ASSERT_EQ(noErr, MyCMContextCreateWithContext(&list, false, &ctx));
    // In borrow mode listDesc is the caller's own address and ownDesc stays typeNull, so disposing
    // of the context has no list of its own to release. The caller's list must therefore outlive
    // the context.
    EXPECT_EQ(&list, ctx->listDesc);
    EXPECT_EQ(typeNull, ctx->ownDesc.descriptorType);
    EXPECT_EQ(2, MyCMContextGetItemCount(ctx));
    // Read in place: an item added to the caller's list shows through the context.
    AEDesc c = AliasDescForPath(dir.makeFile("c.txt"));
    // Index 0 appends: a and b keep positions 1 and 2, and c becomes item 3. AEPutDesc copies the
    // data into the list, which is why c can be disposed of straight away.
    ASSERT_EQ(noErr, AEPutDesc(&list, 0, &c));
    AEDisposeDesc(&c);
    EXPECT_EQ(3, MyCMContextGetItemCount(ctx));
    // Requested only so that the context is disposed of with an iterator already built; the list
    // must survive that too.
    ASSERT_NE(nullptr, MyCMContextGetIterater(ctx));
    EXPECT_EQ(noErr, MyCMContextDispose(ctx));

    ASSERT_EQ(typeAEList, list.descriptorType);
    ASSERT_EQ(3, CountOf(list));
    MyCMContext *again = nullptr;
    // A second context over the same list shows that disposing of the first left the items
    // readable, not just the count.
    ASSERT_EQ(noErr, MyCMContextCreateWithContext(&list, false, &again));
    FSRef ref = PoisonRef();
    ASSERT_TRUE(MyCMContextExtractFSRefAt(again, 1, &ref));
    EXPECT_EQ(a, PathForRef(ref));
    MyCMContextDispose(again);
    AEDisposeDesc(&list);
}

TEST(MyCMContext, DuplicatedListIsACopy)
{
    TempDir dir;
    std::string a = dir.makeFile("a.txt");
    AEDescList list = SelectionOf({a});

    MyCMContext *ctx = nullptr;
    ASSERT_EQ(noErr, MyCMContextCreateWithContext(&list, true, &ctx));
    // The same layout as for a coerced single item: listDesc points at ownDesc, here holding a
    // copy made at creation.
    EXPECT_EQ(&ctx->ownDesc, ctx->listDesc);
    AEDesc b = AliasDescForPath(dir.makeFile("b.txt"));
    ASSERT_EQ(noErr, AEPutDesc(&list, 0, &b));
    AEDisposeDesc(&b);
    // The two lists now differ: b went into the caller's list, which counts 2 below, while the
    // context still counts the 1 item it copied.
    EXPECT_EQ(1, MyCMContextGetItemCount(ctx));
    EXPECT_EQ(noErr, MyCMContextDispose(ctx));
    EXPECT_EQ(2, CountOf(list));
    AEDisposeDesc(&list);
}

TEST(MyCMContext, IndexesOutsideTheListGiveNothing)
{
    TempDir dir;
    std::string a = dir.makeFile("a.txt"), b = dir.makeFile("b.txt");
    AEDescList list = SelectionOf({a, b});
    MyCMContext *ctx = nullptr;
    ASSERT_EQ(noErr, MyCMContextCreateWithContext(&list, false, &ctx));

    // Indexes are 1-based as in the Apple Event Manager. With two items, 1 and 2 are valid, 0 and
    // 3 are the nearest misses, and -1 and 1000 lie well outside.
    struct Row {
        SInt32 index;
        const char *expected;  // nullptr: nothing
    } rows[] = {{-1, nullptr}, {0, nullptr}, {1, a.c_str()}, {2, b.c_str()}, {3, nullptr}, {1000, nullptr}};
    for (const Row &row : rows) {
        SCOPED_TRACE("index " + std::to_string(row.index));
        AliasHandle alias = MyCMContextExtractAliasAt(ctx, row.index);
        FSRef ref = PoisonRef();
        // The result and the output must agree: on false, ref keeps its poison, so a caller can
        // rely on ref only after true.
        Boolean resolved = MyCMContextExtractFSRefAt(ctx, row.index, &ref);
        if (row.expected == nullptr) {
            EXPECT_EQ(nullptr, alias);
            EXPECT_FALSE(resolved);
            EXPECT_TRUE(IsPoison(ref));
        } else {
            ASSERT_NE(nullptr, alias);
            EXPECT_GT(GetHandleSize(reinterpret_cast<Handle>(alias)), 0);
            ASSERT_TRUE(resolved);
            EXPECT_EQ(row.expected, PathForRef(ref));
        }
        DisposeHandle(reinterpret_cast<Handle>(alias));
    }
    MyCMContextDispose(ctx);
    AEDisposeDesc(&list);
}

TEST(MyCMContext, ExtractedAliasIsACopyOfTheItem)
{
    TempDir dir;
    std::string a = dir.makeFile("a.txt");
    AEDesc item = AliasDescForPath(a);
    // The bytes are read before item goes into the list, and serve as the reference for the handle
    // extracted later.
    std::vector<UInt8> expected = BytesOf(item);
    AEDescList list = ListOf({item});
    MyCMContext *ctx = nullptr;
    ASSERT_EQ(noErr, MyCMContextCreateWithContext(&list, false, &ctx));

    AliasHandle alias = MyCMContextExtractAliasAt(ctx, 1);
    ASSERT_NE(nullptr, alias);
    // An ASSERT, because the memcmp below reads expected.size() bytes from the handle and must not
    // run on a shorter one.
    ASSERT_EQ(static_cast<Size>(expected.size()), GetHandleSize(reinterpret_cast<Handle>(alias)));
    EXPECT_EQ(0, memcmp(expected.data(), *alias, expected.size()));
    FSRef ref;
    Boolean changed = false;
    // The handle is a complete alias by itself: it resolves without help from the context or the
    // list.
    EXPECT_EQ(noErr, FSResolveAlias(nullptr, alias, &ref, &changed));
    EXPECT_EQ(a, PathForRef(ref));
    DisposeHandle(reinterpret_cast<Handle>(alias));
    MyCMContextDispose(ctx);
    AEDisposeDesc(&list);
}

TEST(MyCMContext, UnresolvableItemsAreSkippedNotErrors)
{
    TempDir dir;
    std::string gone = dir.makeFile("gone.txt");
    // The alias has to be made while the file exists; deleting the file afterwards leaves a
    // well-formed alias with no target.
    AEDesc goneAlias = AliasDescForPath(gone);
    ASSERT_EQ(0, unlink(gone.c_str()));
    // Without the wait, the File Manager could still answer from what it saw before the unlink and
    // resolve the alias.
    hxtest::AwaitFreshAnswers();
    SInt32 number = 7;
    AEDesc notAnAlias = {typeNull, nullptr};
    ASSERT_EQ(noErr, AECreateDesc(typeSInt32, &number, sizeof(number), &notAnAlias));

    struct Row {
        const char *name;
        AEDesc item;
    } rows[] = {{"alias of a deleted file", goneAlias}, {"a number, not an alias", notAnAlias}};
    for (Row &row : rows) {
        SCOPED_TRACE(row.name);
        AEDescList list = ListOf({row.item});
        MyCMContext *ctx = nullptr;
        ASSERT_EQ(noErr, MyCMContextCreateWithContext(&list, false, &ctx));
        EXPECT_FALSE(MyCMContextIsNull(ctx));
        // The count is of list items, whether or not they resolve, so this context is not null and
        // yet yields no file.
        EXPECT_EQ(1, MyCMContextGetItemCount(ctx));
        FSRef ref = PoisonRef();
        EXPECT_FALSE(MyCMContextExtractFSRefAt(ctx, 1, &ref));
        EXPECT_FALSE(MyCMContextContainsAlias(ctx));
        EXPECT_FALSE(MyCMContextExtractOneFileRef(ctx, &ref));
        // The same ref went through both extractors, so one check shows that neither wrote to it
        // on failure.
        EXPECT_TRUE(IsPoison(ref));
        MyFSDirIter *iter = MyCMContextGetIterater(ctx);
        ASSERT_NE(nullptr, iter);
        EXPECT_EQ(nullptr, MyFSDirIterNext(iter));
        MyCMContextDispose(ctx);
        AEDisposeDesc(&list);
    }
}

TEST(MyCMContext, TwoResolvableItemsAreNotExactlyOne)
{
    TempDir dir;
    std::string first = dir.makeFile("first.txt");
    std::string second = dir.makeFile("second.txt");
    AEDescList list = ListOf({AliasDescForPath(first), AliasDescForPath(second)});

    MyCMContext *ctx = nullptr;
    ASSERT_EQ(noErr, MyCMContextCreateWithContext(&list, false, &ctx));
    // One resolvable item is enough here, whereas MyCMContextExtractOneFileRef needs the list to
    // hold exactly one.
    EXPECT_TRUE(MyCMContextContainsAlias(ctx));
    FSRef ref = PoisonRef();
    EXPECT_FALSE(MyCMContextExtractOneFileRef(ctx, &ref)) << "the first item resolves, but it is not alone";
    EXPECT_TRUE(IsPoison(ref));
    // The iterator keeps the order of the list.
    EXPECT_EQ((std::vector<std::string>{first, second}), Drain(MyCMContextGetIterater(ctx)));
    MyCMContextDispose(ctx);
    AEDisposeDesc(&list);
}

TEST(MyCMContext, TwoItemsOneResolvable)
{
    TempDir dir;
    std::string gone = dir.makeFile("gone.txt");
    std::string kept = dir.makeFile("kept.txt");
    AEDesc goneAlias = AliasDescForPath(gone);
    ASSERT_EQ(0, unlink(gone.c_str()));
    hxtest::AwaitFreshAnswers();
    // The dead alias comes first, so the iterator has to pass over it to reach kept.
    AEDescList list = ListOf({goneAlias, AliasDescForPath(kept)});

    MyCMContext *ctx = nullptr;
    ASSERT_EQ(noErr, MyCMContextCreateWithContext(&list, false, &ctx));
    EXPECT_EQ(2, MyCMContextGetItemCount(ctx));
    EXPECT_TRUE(MyCMContextContainsAlias(ctx));
    FSRef ref = PoisonRef();
    // What counts is the number of items, not of resolvable ones: 2 items with 1 resolvable still
    // do not make a single-file selection.
    EXPECT_FALSE(MyCMContextExtractOneFileRef(ctx, &ref));
    EXPECT_TRUE(IsPoison(ref));
    EXPECT_EQ(std::vector<std::string>{kept}, Drain(MyCMContextGetIterater(ctx)));
    MyCMContextDispose(ctx);
    AEDisposeDesc(&list);
}

TEST(MyCMContext, IteratorIsTheSameObjectRewoundOnEachCall)
{
    TempDir dir;
    std::string a = dir.makeFile("a.txt"), b = dir.makeFile("b.txt");
    AEDescList list = SelectionOf({a, b});
    MyCMContext *ctx = nullptr;
    ASSERT_EQ(noErr, MyCMContextCreateWithContext(&list, false, &ctx));

    MyFSDirIter *first = MyCMContextGetIterater(ctx);
    ASSERT_NE(nullptr, first);
    // Moves the iterator off its start, so that the rewind by the next request can be seen.
    const FSRef *item = MyFSDirIterNext(first);
    ASSERT_NE(nullptr, item);
    EXPECT_EQ(a, PathForRef(*item));

    // Built once: the items that resolved then stay, even when one has gone since.
    ASSERT_EQ(0, unlink(b.c_str()));
    hxtest::AwaitFreshAnswers();
    MyFSDirIter *second = MyCMContextGetIterater(ctx);
    EXPECT_EQ(first, second);
    // The rewound state lies before the first item: no current ref and index -1, so the next step
    // gives item 0.
    EXPECT_EQ(nullptr, second->curRef);
    EXPECT_EQ(-1, second->curIndex);
    std::vector<std::string> paths = Drain(second);
    // Both items are still there although b's file has been deleted, because rewinding does not
    // resolve the aliases again. Only a's path is compared, as b no longer exists on disk.
    ASSERT_EQ(2u, paths.size());
    EXPECT_EQ(a, paths[0]);

    // Exhausted, then rewound again by the next request.
    EXPECT_EQ(nullptr, MyFSDirIterNext(second));
    MyFSDirIter *third = MyCMContextGetIterater(ctx);
    EXPECT_EQ(first, third);
    ASSERT_NE(nullptr, MyFSDirIterNext(third));
    MyCMContextDispose(ctx);
    AEDisposeDesc(&list);
}
