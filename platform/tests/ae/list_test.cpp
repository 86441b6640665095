// Lists and records: their shape, indexes, keys, and the containers each call accepts.
#include "AETestSupport.h"

#include <functional>
#include <vector>

using namespace aetest;

namespace {

// The SInt32 items of a list, in order, read with AEGetNthPtr.
std::vector<SInt32> Items(const AEDescList &list)
{
    // The checks are EXPECT and not ASSERT because ASSERT leaves with a bare return, which
    // compiles only in a void function. A failed call is recorded and the walk goes on.
    std::vector<SInt32> out;
    // Starts at zero so that a failed count that writes nothing gives an empty vector and not a
    // walk over a random number of items.
    long count = 0;
    EXPECT_EQ(noErr, AECountItems(&list, &count));
    // Apple event indexes are one-based: a list of three is read at 1, 2 and 3.
    for (long i = 1; i <= count; ++i) {
        SInt32 v = 0;
        DescType type = 0;
        Size size = 0;
        AEKeyword key = 0;
        // typeWildCard asks for the item in its stored type. The next two checks therefore prove
        // that it was stored as a four-byte SInt32, and not turned into one on the way out.
        EXPECT_EQ(noErr, AEGetNthPtr(&list, i, typeWildCard, &key, &type, &v, sizeof v, &size)) << i;
        EXPECT_EQ(static_cast<DescType>(typeSInt32), type) << i;
        EXPECT_EQ(static_cast<Size>(sizeof v), size) << i;
        out.push_back(v);
    }
    return out;
}

// The keywords of a record or event, in order.
std::vector<AEKeyword> Keys(const AERecord &record)
{
    std::vector<AEKeyword> out;
    long count = 0;
    EXPECT_EQ(noErr, AECountItems(&record, &count));
    for (long i = 1; i <= count; ++i) {
        AEKeyword key = 0;
        // Declared inside the loop so that each AEGetNthDesc call fills a fresh descriptor. Only
        // the keyword is kept; the item itself is dropped.
        ScopedDesc item;
        EXPECT_EQ(noErr, AEGetNthDesc(&record, i, typeWildCard, &key, &item)) << i;
        out.push_back(key);
    }
    return out;
}

// Index 0 or count + 1 adds at the end, while an index already in use replaces that item, so the
// tests use this for both. A failed ASSERT here leaves only this helper: the calling test carries
// on and shows the damage in its own checks.
void Append(AEDescList *list, long index, SInt32 value)
{
    ASSERT_EQ(noErr, AEPutPtr(list, index, typeSInt32, &value, sizeof value)) << "index " << index;
}

}  // namespace

TEST(AEList, CreateGivesEmptyListOrRecord)
{
    struct Row {
        Boolean isRecord;
        // The same call makes both kinds, and the isRecord flag alone decides which descriptor
        // type comes back.
        DescType type;
    } rows[] = {{false, typeAEList}, {true, typeAERecord}};
    for (const Row &row : rows) {
        ScopedDesc d;
        ASSERT_EQ(noErr, AECreateList(nullptr, 0, row.isRecord, &d)) << FourCC(row.type);
        EXPECT_EQ(row.type, d.desc.descriptorType);
        // Starts at -1 so that the 0 expected below must have been written by AECountItems.
        long count = -1;
        EXPECT_EQ(noErr, AECountItems(d.get(), &count)) << FourCC(row.type);
        EXPECT_EQ(0, count) << FourCC(row.type);
    }
}

TEST(AEList, FactoredListsAreNotSupported)
{
    // A non-null prefix with a size asks for a list that factors out common leading bytes. That is
    // answered with unimpErr, while a null result pointer is paramErr.
    const char header[4] = {0};
    AEDesc d = Poison();
    EXPECT_EQ(unimpErr, AECreateList(header, sizeof header, false, &d));
    // A failed create still has to leave a null handle, so a caller that disposes of the result
    // anyway has nothing to free.
    EXPECT_EQ(nullptr, d.dataHandle);
    EXPECT_EQ(paramErr, AECreateList(nullptr, 0, false, nullptr));
}

TEST(AEList, IndexZeroAndCountPlusOneAppendInOrder)
{
    ScopedDesc list;
    ASSERT_EQ(noErr, AECreateList(nullptr, 0, false, &list));
    // The list grows by one with each call: 0 appends to the empty list, 2 is count + 1 when one
    // item is there, and 0 appends again as the third.
    Append(&list, 0, 10);
    Append(&list, 2, 20);  // count + 1
    Append(&list, 0, 30);
    EXPECT_EQ((std::vector<SInt32>{10, 20, 30}), Items(list.desc));
}

TEST(AEList, ExistingIndexReplacesInPlace)
{
    ScopedDesc list;
    ASSERT_EQ(noErr, AECreateList(nullptr, 0, false, &list));
    for (SInt32 v : {1, 2, 3})
        Append(&list, 0, v);
    // The rows share one list and build on each other, so their order matters: {1, 2, 3} becomes
    // {100, 2, 3}, then {100, 2, 300}, then {100, 200, 300}. Going to the last item before the
    // middle one shows that neither neighbour moves.
    struct Row {
        long index;
        std::vector<SInt32> after;
    } rows[] = {{1, {100, 2, 3}}, {3, {100, 2, 300}}, {2, {100, 200, 300}}};
    for (const Row &row : rows) {
        Append(&list, row.index, static_cast<SInt32>(row.index * 100));
        EXPECT_EQ(row.after, Items(list.desc)) << "index " << row.index;
    }
}

TEST(AEList, PutOutsideTheListIsAnIllegalIndex)
{
    ScopedDesc list;
    ASSERT_EQ(noErr, AECreateList(nullptr, 0, false, &list));
    Append(&list, 0, 1);
    Append(&list, 0, 2);
    // 9 is not among the items put in above, so a refused put that still got through would show in
    // the final comparison.
    SInt32 v = 9;
    ScopedDesc item;
    ASSERT_EQ(noErr, AECreateDesc(typeSInt32, &v, sizeof v, &item));
    // With two items, 0 to 3 are legal for a put: 0 and 3 append, 1 and 2 replace. 4 is therefore
    // the first index too far. Both the pointer and the descriptor call have to draw the same
    // line.
    for (long index : {-1L, -100L, 4L, 1000L}) {
        EXPECT_EQ(errAEIllegalIndex, AEPutPtr(&list, index, typeSInt32, &v, sizeof v)) << "index " << index;
        EXPECT_EQ(errAEIllegalIndex, AEPutDesc(&list, index, item.get())) << "index " << index;
    }
    EXPECT_EQ((std::vector<SInt32>{1, 2}), Items(list.desc));
}

TEST(AEList, GetOutsideTheListIsAnIllegalIndexAndTouchesNothing)
{
    ScopedDesc list;
    ASSERT_EQ(noErr, AECreateList(nullptr, 0, false, &list));
    for (SInt32 v : {1, 2, 3})
        Append(&list, 0, v);
    // Reading is stricter than putting. With three items only 1 to 3 exist, so 0 and count + 1 =
    // 4, which a put takes as "append", are refused here.
    for (long index : {0L, -1L, 4L, 100L}) {
        // A recognisable keyword, so that a failed get that cleared or overwrote it would be
        // noticed. The result descriptor is treated differently: its handle has to be null
        // afterwards.
        AEKeyword key = HX_FOURCC('k', 'e', 'e', 'p');
        AEDesc result = Poison();
        EXPECT_EQ(errAEIllegalIndex, AEGetNthDesc(&list, index, typeWildCard, &key, &result)) << "index " << index;
        EXPECT_EQ(nullptr, result.dataHandle) << "index " << index;
        EXPECT_EQ(static_cast<AEKeyword>(HX_FOURCC('k', 'e', 'e', 'p')), key) << "index " << index;

        // -5 is neither the data of an item here nor a possible size, so finding it again proves
        // that the failed call wrote to neither output.
        SInt32 data = -5;
        Size size = -5;
        EXPECT_EQ(errAEIllegalIndex, AEGetNthPtr(&list, index, typeWildCard, &key, nullptr, &data, sizeof data, &size))
            << "index " << index;
        EXPECT_EQ(-5, data) << "index " << index;
        EXPECT_EQ(-5, size) << "index " << index;
    }
    ScopedDesc empty;
    // In an empty list even index 1 is out of range, and the answer is the same error as for a
    // list that is merely too short.
    ASSERT_EQ(noErr, AECreateList(nullptr, 0, false, &empty));
    ScopedDesc r;
    EXPECT_EQ(errAEIllegalIndex, AEGetNthDesc(empty.get(), 1, typeWildCard, nullptr, &r));
}

TEST(AEList, ListItemsHaveTheWildCardKeyword)
{
    ScopedDesc list;
    ASSERT_EQ(noErr, AECreateList(nullptr, 0, false, &list));
    Append(&list, 0, 5);
    // List items have no keyword of their own. Starting from 0 shows that the call writes
    // typeWildCard in its place and does not leave the variable alone.
    AEKeyword key = 0;
    ScopedDesc item;
    ASSERT_EQ(noErr, AEGetNthDesc(list.get(), 1, typeWildCard, &key, &item));
    EXPECT_EQ(static_cast<AEKeyword>(typeWildCard), key);
    EXPECT_EQ(5, ReadSInt32(item.desc));
}

TEST(AEList, ItemsAreCopiesBothWays)
{
    ScopedDesc outer;
    ASSERT_EQ(noErr, AECreateList(nullptr, 0, false, &outer));
    AEDesc inner;
    ASSERT_EQ(noErr, AECreateList(nullptr, 0, false, &inner));
    // Only this item is in the inner list when it is put, so {1} is what the outer list must go on
    // holding.
    Append(&inner, 0, 1);
    ASSERT_EQ(noErr, AEPutDesc(&outer, 0, &inner));
    Append(&inner, 0, 2);  // after the put: not in the outer list
    // The inner list is gone before the outer one is read. If the outer list held a reference and
    // not a copy, the reads below would use freed memory.
    ASSERT_EQ(noErr, AEDisposeDesc(&inner));

    ScopedDesc got;
    ASSERT_EQ(noErr, AEGetNthDesc(outer.get(), 1, typeAEList, nullptr, &got));
    EXPECT_EQ((std::vector<SInt32>{1}), Items(got.desc));
    Append(&got, 0, 3);  // changing what was got leaves the list alone

    // A second fetch is needed because the first result was changed above: it should still give
    // {1}, not {1, 3}.
    ScopedDesc again;
    ASSERT_EQ(noErr, AEGetNthDesc(outer.get(), 1, typeWildCard, nullptr, &again));
    EXPECT_EQ((std::vector<SInt32>{1}), Items(again.desc));
}

TEST(AEList, AListPutIntoItselfHoldsItsEarlierSelf)
{
    ScopedDesc list;
    ASSERT_EQ(noErr, AECreateList(nullptr, 0, false, &list));
    Append(&list, 0, 1);
    // Source and target are one descriptor, so the value to store has to be settled before the
    // list grows. The result is {1, {1}}: two items, the second being the list as it was, and no
    // endless nesting.
    ASSERT_EQ(noErr, AEPutDesc(&list, 0, list.get()));
    long count = 0;
    ASSERT_EQ(noErr, AECountItems(list.get(), &count));
    EXPECT_EQ(2, count);
    ScopedDesc nested;
    ASSERT_EQ(noErr, AEGetNthDesc(list.get(), 2, typeWildCard, nullptr, &nested));
    EXPECT_EQ((std::vector<SInt32>{1}), Items(nested.desc));
}

TEST(AEList, GetNthCoercesToTheDesiredType)
{
    ScopedDesc list;
    ASSERT_EQ(noErr, AECreateList(nullptr, 0, false, &list));
    // A negative value, so that widening from two bytes to four must carry the sign: -12 has to
    // stay -12 and not become 65524.
    SInt16 small = -12;
    ASSERT_EQ(noErr, AEPutPtr(&list, 0, typeSInt16, &small, sizeof small));
    // Text that is not a number, to give the second item a coercion to SInt32 that must fail. The
    // size 2 leaves out the terminating zero.
    ASSERT_EQ(noErr, AEPutPtr(&list, 0, typeChar, "hi", 2));

    SInt32 wide = 0;
    DescType type = 0;
    Size size = 0;
    // The type and size reported are those after coercion, typeSInt32 and four bytes, not the two
    // bytes that were stored.
    ASSERT_EQ(noErr, AEGetNthPtr(list.get(), 1, typeSInt32, nullptr, &type, &wide, sizeof wide, &size));
    EXPECT_EQ(static_cast<DescType>(typeSInt32), type);
    EXPECT_EQ(static_cast<Size>(sizeof wide), size);
    EXPECT_EQ(small, wide);

    AEDesc failed = Poison();
    EXPECT_EQ(errAECoercionFail, AEGetNthDesc(list.get(), 2, typeSInt32, nullptr, &failed));
    EXPECT_EQ(nullptr, failed.dataHandle);
}

TEST(AEList, GetNthPtrReportsTheFullSizeWhenTruncating)
{
    ScopedDesc list;
    ASSERT_EQ(noErr, AECreateList(nullptr, 0, false, &list));
    ASSERT_EQ(noErr, AEPutPtr(&list, 0, typeChar, "abcdef", 6));
    // The fourth byte is a guard. The call is told of only 3 bytes, so "abc" is copied and the
    // last '#' must survive.
    char buffer[4] = {'#', '#', '#', '#'};
    Size size = 0;
    ASSERT_EQ(noErr, AEGetNthPtr(list.get(), 1, typeWildCard, nullptr, nullptr, buffer, 3, &size));
    // The size is that of the whole item, 6, and not the 3 bytes copied. A caller can compare it
    // with its buffer size to detect truncation and ask again with enough room.
    EXPECT_EQ(6, size);
    EXPECT_EQ(std::string("abc#"), std::string(buffer, 4));

    ScopedDesc nested;
    ASSERT_EQ(noErr, AECreateList(nullptr, 0, false, &nested));
    ASSERT_EQ(noErr, AEPutDesc(&list, 0, nested.get()));
    // The nested list is item 2. A list cannot be read out as flat bytes, so the pointer call
    // refuses it; AEGetNthDesc is the way to fetch one.
    EXPECT_EQ(errAEWrongDataType, AEGetNthPtr(list.get(), 2, typeWildCard, nullptr, nullptr, buffer, 4, &size));
}

TEST(AERecord, KeysKeepTheOrderOfFirstInsertionAndReplaceInPlace)
{
    ScopedDesc record;
    ASSERT_EQ(noErr, AECreateList(nullptr, 0, true, &record));
    const AEKeyword name = keyAEName, cmd = HX_FOURCC('c', 'm', 'c', 'd'), attr = HX_FOURCC('c', 'm', 'a', 't');
    SInt32 v1 = 1000, v2 = 4, v3 = 1001;
    // The Param and Key calls are mixed on purpose: both work on the same entries of a record,
    // whichever one wrote them.
    ASSERT_EQ(noErr, AEPutParamPtr(&record, name, typeChar, "Touch", 5));
    ASSERT_EQ(noErr, AEPutParamPtr(&record, cmd, typeSInt32, &v1, sizeof v1));
    ASSERT_EQ(noErr, AEPutKeyPtr(&record, attr, typeSInt32, &v2, sizeof v2));
    EXPECT_EQ((std::vector<AEKeyword>{name, cmd, attr}), Keys(record.desc));

    ScopedDesc replacement;
    ASSERT_EQ(noErr, AECreateDesc(typeSInt32, &v3, sizeof v3, &replacement));
    // The keyword cmd is already there, so its value goes from 1000 to 1001 in the middle
    // position. Removing and adding again would give name, attr, cmd and fail the next check.
    ASSERT_EQ(noErr, AEPutParamDesc(&record, cmd, replacement.get()));
    EXPECT_EQ((std::vector<AEKeyword>{name, cmd, attr}), Keys(record.desc));

    SInt32 got = 0;
    DescType type = 0;
    Size size = 0;
    ASSERT_EQ(noErr, AEGetParamPtr(record.get(), cmd, typeSInt32, &type, &got, sizeof got, &size));
    EXPECT_EQ(v3, got);
    ScopedDesc title;
    ASSERT_EQ(noErr, AEGetKeyDesc(record.get(), name, typeWildCard, &title));
    EXPECT_EQ(static_cast<DescType>(typeChar), title.desc.descriptorType);
    // The neighbour of the replaced entry still has its own type and its five bytes, without a
    // terminator.
    EXPECT_EQ(BytesOf(std::string("Touch")), DataOf(title.desc));
}

TEST(AERecord, MissingKeyIsNotFoundAndTouchesNothing)
{
    ScopedDesc record;
    ASSERT_EQ(noErr, AECreateList(nullptr, 0, true, &record));
    ASSERT_EQ(noErr, AEPutParamPtr(&record, keyAEName, typeChar, "x", 1));
    AEDesc result = Poison();
    // The record is not empty, so the error is about this one keyword and not about a record
    // without entries.
    EXPECT_EQ(errAEDescNotFound, AEGetParamDesc(record.get(), keyDirectObject, typeWildCard, &result));
    EXPECT_EQ(nullptr, result.dataHandle);
    SInt32 data = -5;
    Size size = -5;
    DescType type = 0;
    EXPECT_EQ(errAEDescNotFound, AEGetKeyPtr(record.get(), keyDirectObject, typeWildCard, &type, &data, 4, &size));
    EXPECT_EQ(-5, data);
    EXPECT_EQ(-5, size);
    // The type output is left at its starting 0, just as data and size keep their -5.
    EXPECT_EQ(0u, type);
}

TEST(AEContainers, EachCallRefusesTheWrongKindOfDescriptor)
{
    // The descriptor called null is never filled in: it stands for a descriptor that holds
    // nothing, which is not the same as a null pointer.
    ScopedDesc plain, list, record, null;
    ASSERT_EQ(noErr, AECreateDesc(typeChar, "abc", 3, &plain));
    ASSERT_EQ(noErr, AECreateList(nullptr, 0, false, &list));
    ASSERT_EQ(noErr, AECreateList(nullptr, 0, true, &record));
    SInt32 v = 1;
    struct Row {
        const char *name;
        AEDesc *target;
        // std::function gives the capturing and the non-capturing lambdas one common type, so they
        // fit in one table. The target is passed in, which keeps each row's descriptor next to its
        // name.
        std::function<OSErr(AEDesc *)> call;
    } rows[] = {
        {"count a plain descriptor", &plain.desc, [](AEDesc *d) { long n; return AECountItems(d, &n); }},
        {"count a null descriptor", &null.desc, [](AEDesc *d) { long n; return AECountItems(d, &n); }},
        {"put by index into a plain descriptor", &plain.desc,
         [&](AEDesc *d) { return AEPutPtr(d, 0, typeSInt32, &v, sizeof v); }},
        {"put by index into a record", &record.desc,
         [&](AEDesc *d) { return AEPutPtr(d, 0, typeSInt32, &v, sizeof v); }},
        {"put by key into a list", &list.desc,
         [&](AEDesc *d) { return AEPutKeyPtr(d, keyAEName, typeSInt32, &v, sizeof v); }},
        {"put a parameter into a plain descriptor", &plain.desc,
         [&](AEDesc *d) { return AEPutParamPtr(d, keyAEName, typeSInt32, &v, sizeof v); }},
        {"get by key from a list", &list.desc,
         [](AEDesc *d) { ScopedDesc r; return AEGetKeyDesc(d, keyAEName, typeWildCard, &r); }},
        {"get by index from a plain descriptor", &plain.desc,
         [](AEDesc *d) { ScopedDesc r; return AEGetNthDesc(d, 1, typeWildCard, nullptr, &r); }},
        {"put a list by pointer", &list.desc,
         [](AEDesc *d) { return AEPutPtr(d, 0, typeAEList, "x", 1); }},
    };
    for (const Row &row : rows)
        EXPECT_EQ(errAEWrongDataType, row.call(row.target)) << row.name;
    // The refused puts must also have left no trace: the list and the record are both still empty.
    long n = -1;
    EXPECT_EQ(noErr, AECountItems(list.get(), &n));
    EXPECT_EQ(0, n);
    EXPECT_EQ(noErr, AECountItems(record.get(), &n));
    EXPECT_EQ(0, n);
}

TEST(AEContainers, NullPointersAreParamErr)
{
    ScopedDesc list;
    ASSERT_EQ(noErr, AECreateList(nullptr, 0, false, &list));
    long n;
    ScopedDesc r;
    EXPECT_EQ(paramErr, AECountItems(list.get(), nullptr));
    EXPECT_EQ(paramErr, AECountItems(nullptr, &n));
    EXPECT_EQ(paramErr, AEPutDesc(&list, 0, nullptr));
    // r is an empty descriptor but a real pointer, so the null list is the only reason for
    // paramErr here.
    EXPECT_EQ(paramErr, AEPutDesc(nullptr, 0, r.get()));
    // A null data pointer is refused because the size says that 3 bytes should be read from it.
    EXPECT_EQ(paramErr, AEPutPtr(&list, 0, typeChar, nullptr, 3));
    // The list is empty, so index 1 would be illegal too. paramErr shows that the null result
    // pointer is checked first.
    EXPECT_EQ(paramErr, AEGetNthDesc(list.get(), 1, typeWildCard, nullptr, nullptr));
    EXPECT_EQ(paramErr, AEPutKeyDesc(nullptr, keyAEName, r.get()));
    // A list is also the wrong container for a get by key, yet the answer is paramErr and not
    // errAEWrongDataType: null pointers are checked before the kind of descriptor.
    EXPECT_EQ(paramErr, AEGetKeyDesc(list.get(), keyAEName, typeWildCard, nullptr));
    EXPECT_EQ(noErr, AECountItems(list.get(), &n));
    EXPECT_EQ(0, n);
}
