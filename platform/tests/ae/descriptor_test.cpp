// Descriptors: creation, disposal, duplication, data access and handles that are not ours.
#include "AETestSupport.h"

#include <cstring>
#include <functional>

using namespace aetest;

TEST(AEDescriptor, CreateCopiesTheCallersBytes)
{
    char text[] = "abc";
    ScopedDesc d;
    ASSERT_EQ(noErr, AECreateDesc(typeChar, text, 3, &d));
    // Changed after the call: had the descriptor kept the pointer, its data would now read "Xbc".
    text[0] = 'X';
    EXPECT_EQ(static_cast<DescType>(typeChar), d.desc.descriptorType);
    EXPECT_EQ(3, AEGetDescDataSize(d.get()));
    EXPECT_EQ(BytesOf(std::string("abc")), DataOf(d.desc));
}

TEST(AEDescriptor, NullWithoutDataIsTheNullDescriptor)
{
    // Poisoned, so that the null type and null handle checked below must come from the call.
    AEDesc d = Poison();
    ASSERT_EQ(noErr, AECreateDesc(typeNull, nullptr, 0, &d));
    EXPECT_EQ(static_cast<DescType>(typeNull), d.descriptorType);
    EXPECT_EQ(nullptr, d.dataHandle);
    EXPECT_EQ(0, AEGetDescDataSize(&d));
    EXPECT_EQ(noErr, AEDisposeDesc(&d));
}

TEST(AEDescriptor, EmptyDataOfAType)
{
    ScopedDesc d;
    ASSERT_EQ(noErr, AECreateDesc(typeChar, nullptr, 0, &d));
    EXPECT_EQ(static_cast<DescType>(typeChar), d.desc.descriptorType);
    EXPECT_EQ(0, AEGetDescDataSize(d.get()));
    // A null buffer is accepted when the maximum is 0. With a maximum of 4 the same null is
    // paramErr, as tested further down.
    EXPECT_EQ(noErr, AEGetDescData(d.get(), nullptr, 0));
}

// Two kinds of refusal: paramErr for a size and pointer that do not fit together, and
// errAEWrongDataType for container types, which cannot be made from raw bytes. The last row shows
// that this holds even without any bytes.
TEST(AEDescriptor, CreateRefusesBadArgumentsAndLeavesANullResult)
{
    const char data[4] = {1, 2, 3, 4};
    struct Row {
        const char *name;
        DescType type;
        const void *ptr;
        Size size;
        OSErr expected;
    } rows[] = {
        {"negative size", typeChar, data, -1, paramErr},
        {"NULL data with a size", typeChar, nullptr, 4, paramErr},
        {"list from raw bytes", typeAEList, data, 4, errAEWrongDataType},
        {"record from raw bytes", typeAERecord, data, 4, errAEWrongDataType},
        {"event from raw bytes", typeAppleEvent, data, 4, errAEWrongDataType},
        {"empty list from no bytes", typeAEList, nullptr, 0, errAEWrongDataType},
    };
    for (const Row &row : rows) {
        // A fresh poisoned descriptor for each row, so one refusal cannot pass on the null result
        // of the row before.
        AEDesc d = Poison();
        EXPECT_EQ(row.expected, AECreateDesc(row.type, row.ptr, row.size, &d)) << row.name;
        EXPECT_EQ(static_cast<DescType>(typeNull), d.descriptorType) << row.name;
        EXPECT_EQ(nullptr, d.dataHandle) << row.name;
    }
    // With nowhere to put a result there is nothing to leave null, so only the error is checked.
    EXPECT_EQ(paramErr, AECreateDesc(typeChar, data, 4, nullptr));
}

TEST(AEDescriptor, DisposeLeavesANullDescriptorAndIsSafeToRepeat)
{
    AEDesc d;
    ASSERT_EQ(noErr, AECreateDesc(typeChar, "x", 1, &d));
    EXPECT_EQ(noErr, AEDisposeDesc(&d));
    EXPECT_EQ(static_cast<DescType>(typeNull), d.descriptorType);
    EXPECT_EQ(nullptr, d.dataHandle);
    // The first disposal set d to null, so the second finds nothing to free and still reports
    // noErr. A null pointer is accepted in the same way.
    EXPECT_EQ(noErr, AEDisposeDesc(&d));
    EXPECT_EQ(noErr, AEDisposeDesc(nullptr));
}

TEST(AEDescriptor, StaleAndForeignHandlesGiveNotAEDesc)
{
    AEDesc live;
    ASSERT_EQ(noErr, AECreateDesc(typeChar, "abc", 3, &live));
    AEDesc stale = live;  // a struct copy outliving the disposal
    ASSERT_EQ(noErr, AEDisposeDesc(&live));
    // Its address poses as a handle that the library never gave out. The value is checked at the
    // end, to show that no call wrote through that address.
    long local = 0;
    AEDesc foreign{typeChar, reinterpret_cast<AEDataStorage>(&local)};
    // Carries the list type, so that AECountItems has the handle and not the type to object to.
    AEDesc list{typeAEList, reinterpret_cast<AEDataStorage>(&local)};

    struct Row {
        const char *name;
        std::function<OSErr(AEDesc &)> call;
    } rows[] = {
        {"AEGetDescData", [](AEDesc &d) { char b[4]; return AEGetDescData(&d, b, 4); }},
        {"AEDuplicateDesc", [](AEDesc &d) { ScopedDesc r; return AEDuplicateDesc(&d, &r); }},
        {"AECoerceDesc", [](AEDesc &d) { ScopedDesc r; return AECoerceDesc(&d, typeAEList, &r); }},
        {"AEPutDesc of it", [](AEDesc &d) {
             ScopedDesc l;
             AECreateList(nullptr, 0, false, &l);
             return AEPutDesc(&l, 0, &d);
         }},
        {"AECreateAppleEvent to it", [](AEDesc &d) {
             ScopedDesc e;
             return AECreateAppleEvent(kAEFinderSuite, kAESync, &d, kAutoGenerateReturnID, 0, &e);
         }},
    };
    // The stale handle was once valid and the foreign one never was; every call in the table must
    // answer both with the same error.
    for (AEDesc *d : {&stale, &foreign}) {
        for (const Row &row : rows)
            EXPECT_EQ(errAENotAEDesc, row.call(*d)) << row.name;
        // This call returns a size and has no way to report an error, so a handle it does not know
        // counts as empty.
        EXPECT_EQ(0, AEGetDescDataSize(d));
    }
    // An unlikely start value shows that a refused count leaves the caller's variable as it was.
    long count = -7;
    EXPECT_EQ(errAENotAEDesc, AECountItems(&list, &count));
    EXPECT_EQ(-7, count);
    // Disposal refuses the handle yet leaves a null descriptor, so clean-up paths stay simple.
    EXPECT_EQ(errAENotAEDesc, AEDisposeDesc(&foreign));
    EXPECT_EQ(nullptr, foreign.dataHandle);
    EXPECT_EQ(static_cast<DescType>(typeNull), foreign.descriptorType);
    EXPECT_EQ(local, 0);
}

TEST(AEDescriptor, DuplicateIsIndependentOfTheOriginal)
{
    AEDesc list;
    ASSERT_EQ(noErr, AECreateList(nullptr, 0, false, &list));
    SInt32 one = 1;
    ASSERT_EQ(noErr, AEPutPtr(&list, 0, typeSInt32, &one, sizeof one));
    ScopedDesc copy;
    ASSERT_EQ(noErr, AEDuplicateDesc(&list, &copy));
    // Distinct handles are needed because each of the two is disposed of on its own.
    EXPECT_NE(list.dataHandle, copy.desc.dataHandle);
    // The original grows to two items and is then disposed of. The copy must still count one, so
    // neither the growth nor the disposal has reached it.
    ASSERT_EQ(noErr, AEPutPtr(&list, 0, typeSInt32, &one, sizeof one));
    ASSERT_EQ(noErr, AEDisposeDesc(&list));

    long count = 0;
    ASSERT_EQ(noErr, AECountItems(copy.get(), &count));
    EXPECT_EQ(1, count);
    EXPECT_EQ(static_cast<DescType>(typeAEList), copy.desc.descriptorType);
}

TEST(AEDescriptor, DuplicateOfNullIsNull)
{
    AEDesc null{typeNull, nullptr};
    AEDesc copy = Poison();
    // Copying nothing is a success that gives the null descriptor; only a missing pointer, on
    // either side, is an error.
    EXPECT_EQ(noErr, AEDuplicateDesc(&null, &copy));
    EXPECT_EQ(static_cast<DescType>(typeNull), copy.descriptorType);
    EXPECT_EQ(nullptr, copy.dataHandle);
    EXPECT_EQ(paramErr, AEDuplicateDesc(nullptr, &copy));
    EXPECT_EQ(paramErr, AEDuplicateDesc(&null, nullptr));
}

TEST(AEDescriptor, GetDataCopiesAtMostMaximumSize)
{
    const std::string text = "abcdef";
    ScopedDesc d;
    ASSERT_EQ(noErr, AECreateDesc(typeChar, text.data(), static_cast<Size>(text.size()), &d));
    struct Row {
        const char *name;
        Size maximum;
    } rows[] = {{"nothing", 0}, {"one byte", 1}, {"one short", 5}, {"exact", 6}, {"room to spare", 10}};
    for (const Row &row : rows) {
        char buffer[16];
        // The filler shows where copying stopped. A maximum of 5 must give "abcde" and leave 11
        // marks; a maximum of 10 copies all six bytes and leaves 10.
        std::memset(buffer, '#', sizeof buffer);
        ASSERT_EQ(noErr, AEGetDescData(d.get(), buffer, row.maximum)) << row.name;
        // The smaller of the data size and the maximum. A maximum that is too small shortens the
        // copy and is not an error.
        size_t copied = std::min<size_t>(text.size(), static_cast<size_t>(row.maximum));
        EXPECT_EQ(text.substr(0, copied), std::string(buffer, copied)) << row.name;
        EXPECT_EQ(std::string(sizeof buffer - copied, '#'), std::string(buffer + copied, sizeof buffer - copied))
            << row.name;
    }
    char b[4];
    EXPECT_EQ(paramErr, AEGetDescData(d.get(), b, -1));
    EXPECT_EQ(paramErr, AEGetDescData(d.get(), nullptr, 4));
    EXPECT_EQ(paramErr, AEGetDescData(nullptr, b, 4));
    EXPECT_EQ(0, AEGetDescDataSize(nullptr));
}

TEST(AEDescriptor, ContainersHaveNoFlatData)
{
    // A size of 0 does not mean empty data here: reading an empty descriptor of a flat type gives
    // noErr, while a list or a record, even without items, gives errAEWrongDataType.
    for (Boolean isRecord : {false, true}) {
        ScopedDesc d;
        ASSERT_EQ(noErr, AECreateList(nullptr, 0, isRecord, &d));
        EXPECT_EQ(0, AEGetDescDataSize(d.get())) << int(isRecord);
        char b[8];
        EXPECT_EQ(errAEWrongDataType, AEGetDescData(d.get(), b, sizeof b)) << int(isRecord);
    }
}

TEST(AEDescriptor, DataOfEverySizeSurvivesCopiesAndReplacement)
{
    // Short data is kept inside a descriptor, longer data apart from it: sizes on both sides of
    // the line, copied, put into a list, and replaced in place by every other size.
    const std::vector<size_t> sizes = {0, 1, 15, 16, 17, 60, 4096};
    // The size is part of each byte, so data of neighbouring sizes differs from the first byte on:
    // size 16 starts 16, 23, 30 and size 17 starts 17, 24, 31. The cast wraps the larger values to
    // one byte.
    auto pattern = [](size_t size) {
        std::vector<UInt8> bytes(size);
        for (size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<UInt8>(i * 7 + size);
        return bytes;
    };
    for (size_t from : sizes) {
        const std::vector<UInt8> data = pattern(from);
        AEDesc original;
        ScopedDesc duplicate, list, held;
        ASSERT_EQ(noErr, AECreateDesc(typeAlias, data.data(), static_cast<Size>(from), &original)) << from;
        ASSERT_EQ(noErr, AEDuplicateDesc(&original, &duplicate)) << from;
        ASSERT_EQ(noErr, AECreateList(nullptr, 0, false, &list)) << from;
        ASSERT_EQ(noErr, AEPutDesc(&list, 0, &original)) << from;
        // Disposed of before anything is read, so the duplicate and the list item have to stand
        // without the original.
        ASSERT_EQ(noErr, AEDisposeDesc(&original)) << from;
        EXPECT_EQ(data, DataOf(duplicate.desc)) << from;
        // Fetched before the replacements begin and compared again after them, to show that
        // writing over the item in the list does not reach a copy handed out earlier.
        ASSERT_EQ(noErr, AEGetNthDesc(list.get(), 1, typeWildCard, nullptr, &held)) << from;
        EXPECT_EQ(data, DataOf(held.desc)) << from;

        for (size_t to : sizes) {
            const std::vector<UInt8> next = pattern(to);
            // Index 1 replaces the only item, so the replacements follow one another. From 60, for
            // instance, the item goes to 0, 1, 15, 16, 17, 60 and 4096 bytes, shrinking first and
            // then growing.
            ASSERT_EQ(noErr, AEPutPtr(&list, 1, typeAlias, next.data(), static_cast<Size>(to))) << from << "->" << to;
            ScopedDesc got;
            ASSERT_EQ(noErr, AEGetNthDesc(list.get(), 1, typeAlias, nullptr, &got)) << from << "->" << to;
            EXPECT_EQ(next, DataOf(got.desc)) << from << "->" << to;
            // One byte longer than the data and filled with 0xEE. The size reported must then be
            // that of the data and not of the buffer, and the last byte must survive. It also
            // keeps the buffer from being empty when the size is 0.
            std::vector<UInt8> read(to + 1, 0xEE);
            Size size = -1;
            ASSERT_EQ(noErr, AEGetNthPtr(list.get(), 1, typeAlias, nullptr, nullptr, read.data(),
                                         static_cast<Size>(read.size()), &size)) << from << "->" << to;
            EXPECT_EQ(static_cast<Size>(to), size) << from << "->" << to;
            EXPECT_EQ(next, std::vector<UInt8>(read.begin(), read.begin() + static_cast<long>(to)))
                << from << "->" << to;
            EXPECT_EQ(0xEE, read[to]) << from << "->" << to;
        }
        EXPECT_EQ(data, DataOf(held.desc)) << from;
    }
}

TEST(AEDescriptor, AStaleHandleNeverReachesANewerDescriptor)
{
    // Descriptors made and disposed of over and over: every old handle stays refused, and
    // refusing it leaves the newest descriptor whole.
    std::vector<AEDesc> stale;
    for (SInt32 round = 0; round < 100; ++round) {
        AEDesc d;
        ASSERT_EQ(noErr, AECreateDesc(typeSInt32, &round, sizeof round, &d)) << round;
        // Round n tries the n handles collected so far, which makes 0 + 1 + ... + 99 = 4950
        // refusals in all.
        for (AEDesc old : stale) {  // a copy each time: disposal clears it
            // Handle values must not come round again. If a new descriptor got an old value, the
            // disposal below would free the live one.
            ASSERT_NE(old.dataHandle, d.dataHandle) << round;
            EXPECT_EQ(errAENotAEDesc, AEDisposeDesc(&old)) << round;
        }
        EXPECT_EQ(round, ReadSInt32(d)) << round;
        // Stored before the disposal, which sets d to null; afterwards there would be no old
        // handle left to keep.
        stale.push_back(d);
        ASSERT_EQ(noErr, AEDisposeDesc(&d)) << round;
    }
}
