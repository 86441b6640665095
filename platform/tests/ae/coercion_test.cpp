// Coercion: what each descriptor can become, and what it cannot.
#include "AETestSupport.h"

#include <climits>

using namespace aetest;

TEST(AECoerce, PlainDescriptorsTable)
{
    // Each row coerces the bytes in data from one type to another. The number rows sit on the
    // edges of the ranges: 32767 fits a short, while 32768 and -32769 are refused and not cut down
    // to 16 bits. UINT32_MAX is refused as a long, though its bits would read as -1. Rows that
    // fail leave result empty, since it is not looked at.
    struct Row {
        const char *name;
        DescType from;
        std::vector<UInt8> data;
        DescType to;
        OSErr expected;
        std::vector<UInt8> result;  // meaningful on success
    } rows[] = {
        {"same type copies", typeChar, BytesOf(std::string("abc")), typeChar, noErr, BytesOf(std::string("abc"))},
        {"wild card copies", typeChar, BytesOf(std::string("abc")), typeWildCard, noErr, BytesOf(std::string("abc"))},
        {"short to long", typeSInt16, BytesOf(SInt16(-5)), typeSInt32, noErr, BytesOf(SInt32(-5))},
        {"short minimum to long", typeSInt16, BytesOf(SInt16(INT16_MIN)), typeSInt32, noErr,
         BytesOf(SInt32(INT16_MIN))},
        {"long fits short", typeSInt32, BytesOf(SInt32(INT16_MAX)), typeSInt16, noErr, BytesOf(SInt16(INT16_MAX))},
        {"long too big for short", typeSInt32, BytesOf(SInt32(INT16_MAX + 1)), typeSInt16, errAECoercionFail, {}},
        {"long too small for short", typeSInt32, BytesOf(SInt32(INT16_MIN - 1)), typeSInt16, errAECoercionFail, {}},
        {"negative long to unsigned", typeSInt32, BytesOf(SInt32(-1)), typeUInt32, errAECoercionFail, {}},
        {"zero long to unsigned", typeSInt32, BytesOf(SInt32(0)), typeUInt32, noErr, BytesOf(UInt32(0))},
        {"unsigned maximum to long", typeUInt32, BytesOf(UInt32(UINT32_MAX)), typeSInt32, errAECoercionFail, {}},
        {"unsigned long maximum fits long", typeUInt32, BytesOf(UInt32(INT32_MAX)), typeSInt32, noErr,
         BytesOf(SInt32(INT32_MAX))},
        {"long of the wrong size", typeSInt32, {1, 2, 3}, typeSInt16, errAECoercionFail, {}},
        {"UTF-16 to UTF-8", typeUnicodeText, BytesOf(std::u16string(u"T\u00e9\U0001F600")), typeUTF8Text, noErr,
         BytesOf(std::string("T\xC3\xA9\xF0\x9F\x98\x80"))},
        {"UTF-8 to UTF-16", typeUTF8Text, BytesOf(std::string("T\xC3\xA9\xF0\x9F\x98\x80")), typeUnicodeText, noErr,
         BytesOf(std::u16string(u"T\u00e9\U0001F600"))},
        {"empty UTF-8 to UTF-16", typeUTF8Text, {}, typeUnicodeText, noErr, {}},
        {"ill-formed UTF-8", typeUTF8Text, {0x41, 0xFF}, typeUnicodeText, errAECoercionFail, {}},
        {"lone surrogate", typeUnicodeText, BytesOf(std::u16string(1, char16_t(0xD800))), typeUTF8Text,
         errAECoercionFail, {}},
        {"odd UTF-16 byte count", typeUnicodeText, {0x41, 0x00, 0x42}, typeUTF8Text, errAECoercionFail, {}},
        {"text to number", typeChar, BytesOf(std::string("12")), typeSInt32, errAECoercionFail, {}},
        {"number to text", typeSInt32, BytesOf(SInt32(12)), typeChar, errAECoercionFail, {}},
        {"anything to record", typeChar, BytesOf(std::string("a")), typeAERecord, errAECoercionFail, {}},
        {"anything to an event", typeChar, BytesOf(std::string("a")), typeAppleEvent, errAECoercionFail, {}},
    };
    for (const Row &row : rows) {
        ScopedDesc source;
        // An ASSERT that fails leaves the whole test, so the rows after it do not run; the EXPECT
        // checks below let the loop go on.
        ASSERT_EQ(noErr, AECreateDesc(row.from, row.data.data(), static_cast<Size>(row.data.size()), &source))
            << row.name;
        // Poisoned first, so that a refused coercion passes only if the call itself writes the
        // null descriptor.
        AEDesc result = Poison();
        ASSERT_EQ(row.expected, AECoerceDesc(source.get(), row.to, &result)) << row.name;
        if (row.expected == noErr) {
            // The wild card asks for no particular type, so the result keeps the type of the
            // source: typeChar to typeWildCard gives typeChar.
            DescType type = row.to == typeWildCard ? row.from : row.to;
            EXPECT_EQ(type, result.descriptorType) << row.name;
            EXPECT_EQ(row.result, DataOf(result)) << row.name;
            // Even a coercion to the same type must give a new handle, because source and result
            // are disposed of separately.
            EXPECT_NE(source.desc.dataHandle, result.dataHandle) << row.name;
        } else {
            EXPECT_EQ(static_cast<DescType>(typeNull), result.descriptorType) << row.name;
            EXPECT_EQ(nullptr, result.dataHandle) << row.name;
        }
        // The source must read the same after a success and after a refusal.
        EXPECT_EQ(row.data, DataOf(source.desc)) << row.name;
        // The result is a plain AEDesc, so each pass disposes of it here; after a refusal it is
        // the null descriptor, which disposal accepts.
        AEDisposeDesc(&result);
    }
}

// A descriptor that is neither a container nor null is wrapped: the list gets one item with the
// type and bytes of the source.
TEST(AECoerce, ASingleDescriptorBecomesAOneItemList)
{
    struct Row {
        const char *name;
        DescType type;
        std::vector<UInt8> data;
    } rows[] = {
        {"alias", typeAlias, {1, 2, 3, 4, 5}},
        {"number", typeSInt32, BytesOf(SInt32(77))},
        {"empty text", typeChar, {}},
    };
    for (const Row &row : rows) {
        ScopedDesc single, list;
        ASSERT_EQ(noErr, AECreateDesc(row.type, row.data.data(), static_cast<Size>(row.data.size()), &single));
        // The number is the case to watch: typeSInt32 converts to other number types by value, but
        // to a list it goes in whole.
        ASSERT_EQ(noErr, AECoerceDesc(single.get(), typeAEList, &list)) << row.name;
        EXPECT_EQ(static_cast<DescType>(typeAEList), list.desc.descriptorType) << row.name;
        long count = 0;
        ASSERT_EQ(noErr, AECountItems(list.get(), &count)) << row.name;
        // The empty text counts as an item too; only the null descriptor, tested below, gives a
        // list without items.
        ASSERT_EQ(1, count) << row.name;
        ScopedDesc item;
        // Fetched under the wild card, so that no second coercion can hide a change of type made
        // while wrapping.
        ASSERT_EQ(noErr, AEGetNthDesc(list.get(), 1, typeWildCard, nullptr, &item)) << row.name;
        EXPECT_EQ(row.type, item.desc.descriptorType) << row.name;
        EXPECT_EQ(row.data, DataOf(item.desc)) << row.name;
    }
}

TEST(AECoerce, ContainersToList)
{
    // A list stays itself (a copy).
    ScopedDesc list, listCopy;
    ASSERT_EQ(noErr, AECreateList(nullptr, 0, false, &list));
    // Index 0 appends, so the list holds 1 and then 2.
    for (SInt32 v : {1, 2})
        ASSERT_EQ(noErr, AEPutPtr(&list, 0, typeSInt32, &v, sizeof v));
    ASSERT_EQ(noErr, AECoerceDesc(list.get(), typeAEList, &listCopy));
    long count = 0;
    ASSERT_EQ(noErr, AECountItems(listCopy.get(), &count));
    EXPECT_EQ(2, count);
    // A different handle shows that the list was copied and not merely handed back.
    EXPECT_NE(list.desc.dataHandle, listCopy.desc.dataHandle);

    // A record gives its values in order, without keys.
    ScopedDesc record, fromRecord;
    ASSERT_EQ(noErr, AECreateList(nullptr, 0, true, &record));
    // The value for 'keyb' goes in first, so the expected order 20, 10 can come only from the
    // order of insertion and not from sorting the keywords.
    SInt32 a = 10, b = 20;
    ASSERT_EQ(noErr, AEPutKeyPtr(&record, HX_FOURCC('k', 'e', 'y', 'b'), typeSInt32, &b, sizeof b));
    ASSERT_EQ(noErr, AEPutKeyPtr(&record, HX_FOURCC('k', 'e', 'y', 'a'), typeSInt32, &a, sizeof a));
    ASSERT_EQ(noErr, AECoerceDesc(record.get(), typeAEList, &fromRecord));
    EXPECT_EQ(static_cast<DescType>(typeAEList), fromRecord.desc.descriptorType);
    ASSERT_EQ(noErr, AECountItems(fromRecord.get(), &count));
    ASSERT_EQ(2, count);
    // Items of a list are counted from 1.
    for (long i = 1; i <= 2; ++i) {
        // Starts at 0, so that the typeWildCard expected below, which stands for an item without a
        // keyword, must have been written by the call.
        AEKeyword key = 0;
        ScopedDesc item;
        ASSERT_EQ(noErr, AEGetNthDesc(fromRecord.get(), i, typeWildCard, &key, &item)) << i;
        EXPECT_EQ(static_cast<AEKeyword>(typeWildCard), key) << i;
        EXPECT_EQ(i == 1 ? b : a, ReadSInt32(item.desc)) << i;
    }

    // Nothing selected is an empty list.
    AEDesc null{typeNull, nullptr};
    ScopedDesc fromNull;
    // A null source succeeds and yields no items, where wrapping it like other single descriptors
    // would give a count of one.
    ASSERT_EQ(noErr, AECoerceDesc(&null, typeAEList, &fromNull));
    ASSERT_EQ(noErr, AECountItems(fromNull.get(), &count));
    EXPECT_EQ(0, count);

    // A list is not a number.
    AEDesc failed = Poison();
    // This holds for a list whose items are themselves numbers: the coercion does not look inside
    // for a value to take.
    EXPECT_EQ(errAECoercionFail, AECoerceDesc(list.get(), typeSInt32, &failed));
    EXPECT_EQ(nullptr, failed.dataHandle);
}

// A missing pointer on either side is paramErr. The null descriptor in the second call is a valid
// source for a list, as tested above, so there only the missing result can be at fault.
TEST(AECoerce, NullPointersAreParamErr)
{
    ScopedDesc d;
    AEDesc null{typeNull, nullptr};
    EXPECT_EQ(paramErr, AECoerceDesc(nullptr, typeAEList, &d));
    EXPECT_EQ(paramErr, AECoerceDesc(&null, typeAEList, nullptr));
}
