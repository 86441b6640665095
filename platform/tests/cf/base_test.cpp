// The object model: retain counts, constants, equality and hashing, collections, numbers, dates.
#include <CoreFoundation/CoreFoundation.h>

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <string>

namespace {

std::string text(CFStringRef s)
{
    char buf[512];
    // The call fails when the text does not fit in 512 bytes with its terminator as well as when
    // it cannot be converted. Either way the marker text makes the comparison fail visibly.
    return CFStringGetCString(s, buf, sizeof buf, kCFStringEncodingUTF8) ? buf : "<not convertible>";
}

std::string descriptionOf(CFTypeRef cf)
{
    // A Copy function hands over a reference, so it is released here, after the characters are
    // safely in a std::string.
    CFStringRef d = CFCopyDescription(cf);
    std::string out = text(d);
    CFRelease(d);
    return out;
}

// The caller owns the number and has to release it. Passing the address of the parameter is fine
// because CFNumberCreate reads the value during the call.
CFNumberRef makeInt(SInt64 v) { return CFNumberCreate(nullptr, kCFNumberSInt64Type, &v); }
CFNumberRef makeDouble(double v) { return CFNumberCreate(nullptr, kCFNumberFloat64Type, &v); }

TEST(CFBase, RetainAndReleaseCountAndFree)
{
    CFStringRef s = CFStringCreateWithCString(nullptr, "counted", kCFStringEncodingUTF8);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(CFGetRetainCount(s), 1);
    // CFRetain returns its argument, which lets a retain stand inside an expression, as the table
    // of descriptions further down does.
    EXPECT_EQ(CFRetain(s), s);
    EXPECT_EQ(CFGetRetainCount(s), 2);
    CFRelease(s);
    EXPECT_EQ(CFGetRetainCount(s), 1);
    // This gives up the last reference, so s must not be touched after it.
    CFRelease(s);
}

TEST(CFBase, NullIsAcceptedSilently)
{
    // Capturing starts before the first call, because the test also promises that null causes no
    // message. GetCapturedStdout at the end gives normal output back.
    testing::internal::CaptureStdout();
    CFRelease(nullptr);
    EXPECT_EQ(CFRetain(nullptr), nullptr);
    EXPECT_EQ(CFGetRetainCount(nullptr), 0);
    EXPECT_EQ(CFGetTypeID(nullptr), 0u);
    // Two nulls are the same pointer but still not equal: there is no object to compare.
    EXPECT_FALSE(CFEqual(nullptr, nullptr));
    EXPECT_EQ(CFCopyDescription(nullptr), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(CFBase, ConstantsAreImmortal)
{
    // The Get and CFSTR results are not owned by the test. The extra releases below are harmless
    // only because these objects ignore the count.
    const CFTypeRef constants[] = {kCFNull, kCFBooleanTrue, kCFBooleanFalse, kCFAllocatorDefault,
                                   kCFAllocatorSystemDefault, CFSTR("a constant"),
                                   CFUUIDGetConstantUUIDWithBytes(nullptr, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13,
                                                                  14, 15, 16)};
    for (size_t row = 0; row < std::size(constants); ++row) {
        CFTypeRef c = constants[row];
        // The count is compared with itself later because its actual number is not laid down, only
        // that it is above zero.
        CFIndex before = CFGetRetainCount(c);
        EXPECT_GT(before, 0) << "row " << row;
        // Five releases against a single retain would bring an ordinary object with one reference
        // down to nothing in the first round. Here the count must come back unchanged.
        for (int k = 0; k < 5; ++k)
            CFRelease(c);
        CFRetain(c);
        EXPECT_EQ(CFGetRetainCount(c), before) << "row " << row;
        // Reading the type uses the object again after the surplus releases. 0 is what a null
        // reference gives, so a live constant has to give something else.
        EXPECT_NE(CFGetTypeID(c), 0u) << "row " << row << ": still live after releases";
    }
    EXPECT_EQ(CFGetTypeID(kCFNull), CFNullGetTypeID());
    EXPECT_EQ(CFGetTypeID(kCFBooleanTrue), CFBooleanGetTypeID());
    EXPECT_TRUE(CFBooleanGetValue(kCFBooleanTrue));
    EXPECT_FALSE(CFBooleanGetValue(kCFBooleanFalse));
}

TEST(CFBase, ConstantStringsAreInternedPerText)
{
    // These compare addresses, not text: two uses of the same literal must yield one object. Code
    // may therefore hold on to a CFSTR without retaining it.
    EXPECT_EQ(CFSTR("same"), CFSTR("same"));
    EXPECT_NE(CFSTR("same"), CFSTR("other"));
    EXPECT_EQ(text(CFSTR("gr\xC3\xBC\xC3\x9F")), "gr\xC3\xBC\xC3\x9F");
    // Length counts UTF-16 units, not bytes: the two plain letters take one byte each and the two
    // others two each in UTF-8, so 6 bytes make 4 units.
    EXPECT_EQ(CFStringGetLength(CFSTR("gr\xC3\xBC\xC3\x9F")), 4);
}

TEST(CFBase, EqualAndHashAcrossTypesAndValues)
{
    const UInt8 bytes1[] = {1, 2, 3};
    const UInt8 bytes2[] = {1, 2, 4};
    // Each row holds two references that the loop releases. Some are constants, which may be
    // released without being owned because they are immortal; the created objects are freed that
    // way.
    struct Row {
        const char *name;
        CFTypeRef a, b;
        bool equal;
    } rows[] = {
        {"equal strings", CFStringCreateWithCString(nullptr, "abc", kCFStringEncodingUTF8), CFSTR("abc"), true},
        {"different strings", CFStringCreateWithCString(nullptr, "abd", kCFStringEncodingUTF8), CFSTR("abc"), false},
        {"string and number", CFSTR("1"), makeInt(1), false},
        {"int and int", makeInt(42), makeInt(42), true},
        {"int and double of one value", makeInt(42), makeDouble(42.0), true},
        {"int and different double", makeInt(42), makeDouble(42.5), false},
        {"negative ints", makeInt(-7), makeInt(7), false},
        {"data equal", CFDataCreate(nullptr, bytes1, 3), CFDataCreate(nullptr, bytes1, 3), true},
        {"data different", CFDataCreate(nullptr, bytes1, 3), CFDataCreate(nullptr, bytes2, 3), false},
        {"data prefix", CFDataCreate(nullptr, bytes1, 2), CFDataCreate(nullptr, bytes1, 3), false},
        {"dates equal", CFDateCreate(nullptr, 1000.5), CFDateCreate(nullptr, 1000.5), true},
        {"dates different", CFDateCreate(nullptr, 1000.5), CFDateCreate(nullptr, 1000.25), false},
        {"booleans", kCFBooleanTrue, kCFBooleanFalse, false},
        {"boolean and number", kCFBooleanTrue, makeInt(1), false},
        {"uuid by bytes",
         CFUUIDCreateWithBytes(nullptr, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16),
         CFUUIDGetConstantUUIDWithBytes(nullptr, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16), true},
        {"uuid last byte",
         CFUUIDCreateWithBytes(nullptr, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 17),
         CFUUIDGetConstantUUIDWithBytes(nullptr, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16), false},
    };
    for (const Row &r : rows) {
        EXPECT_EQ(bool(CFEqual(r.a, r.b)), r.equal) << r.name;
        // Equality has to hold in both directions. This matters most for mixed rows such as 42
        // against 42.0, where each side starts from another number type.
        EXPECT_EQ(bool(CFEqual(r.b, r.a)), r.equal) << r.name << " (reversed)";
        // Equal objects must hash alike or a dictionary would miss them, so the integer 42 and the
        // double 42.0 need one hash. Unequal objects may collide, so nothing is asked of their
        // hashes.
        if (r.equal) {
            EXPECT_EQ(CFHash(r.a), CFHash(r.b)) << r.name;
        }
        CFRelease(r.a);
        CFRelease(r.b);
    }
}

TEST(CFArray, TypeCallbacksRetainAndRelease)
{
    CFStringRef s = CFStringCreateWithCString(nullptr, "element", kCFStringEncodingUTF8);
    CFMutableArrayRef a = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    CFArrayAppendValue(a, s);
    CFArrayAppendValue(a, s);
    // One reference belongs to the test and one to each of the two places in the array, although
    // both hold the same object.
    EXPECT_EQ(CFGetRetainCount(s), 3);
    EXPECT_EQ(CFArrayGetCount(a), 2);
    EXPECT_EQ(CFArrayGetValueAtIndex(a, 1), s);
    // For a count of 2 the valid indexes are 0 and 1. Outside them this platform returns null and
    // does not stop the program.
    EXPECT_EQ(CFArrayGetValueAtIndex(a, 2), nullptr);
    EXPECT_EQ(CFArrayGetValueAtIndex(a, -1), nullptr);
    // Removing one place gives back exactly one reference, so 3 becomes 2; the other place keeps
    // its own.
    CFArrayRemoveValueAtIndex(a, 0);
    EXPECT_EQ(CFGetRetainCount(s), 2);
    CFArrayRemoveValueAtIndex(a, 5);  // out of range: nothing
    EXPECT_EQ(CFArrayGetCount(a), 1);
    // Freeing the array releases what it still holds, which takes the count from 2 to the test's
    // own 1.
    CFRelease(a);
    EXPECT_EQ(CFGetRetainCount(s), 1);
    CFRelease(s);
}

TEST(CFArray, NoCallbacksHoldPlainPointers)
{
    // Without callbacks the array stores bare addresses and retains nothing. That is what allows
    // pointers to plain ints, but values must then outlive the array.
    int values[3] = {1, 2, 3};
    const void *ptrs[] = {&values[0], &values[1], &values[2]};
    CFArrayRef a = CFArrayCreate(nullptr, ptrs, 3, nullptr);
    ASSERT_EQ(CFArrayGetCount(a), 3);
    for (CFIndex i = 0; i < 3; ++i)
        EXPECT_EQ(CFArrayGetValueAtIndex(a, i), ptrs[i]) << "index " << i;
    CFRelease(a);
}

TEST(CFArray, RemoveAllReleasesEveryValue)
{
    CFNumberRef n = makeInt(5);
    CFMutableArrayRef a = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    for (int k = 0; k < 4; ++k)
        CFArrayAppendValue(a, n);
    // The number is at 5 here, one for the test and four for the array. Emptying must return all
    // four, while the array itself lives on with a count of 0.
    CFArrayRemoveAllValues(a);
    EXPECT_EQ(CFArrayGetCount(a), 0);
    EXPECT_EQ(CFGetRetainCount(n), 1);
    CFRelease(a);
    CFRelease(n);
}

TEST(CFDictionary, KeepsInsertionOrderAndOwnsEntries)
{
    CFMutableDictionaryRef d =
        CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    // Deliberately not alphabetical, so that a sorted or hashed order would not pass for insertion
    // order.
    const char *names[] = {"zebra", "apple", "mango", "kiwi"};
    CFNumberRef value = makeInt(1);
    for (const char *name : names) {
        CFStringRef key = CFStringCreateWithCString(nullptr, name, kCFStringEncodingUTF8);
        CFDictionarySetValue(d, key, value);
        // The dictionary has retained the key, so the test's reference can go at once. The keys
        // read back below would otherwise be dangling.
        CFRelease(key);
    }
    // One for the test and one for each of the four entries that share this value.
    EXPECT_EQ(CFGetRetainCount(value), 5);
    // Replacing keeps the place; a lookup with an equal (not identical) key finds it.
    CFNumberRef two = makeInt(2);
    // The constant is another object than the key stored in the loop, yet it finds that entry
    // because keys are compared with CFEqual. The old value is released, 5 to 4, and the new one
    // retained.
    CFDictionarySetValue(d, CFSTR("apple"), two);
    EXPECT_EQ(CFGetRetainCount(value), 4);
    EXPECT_EQ(CFDictionaryGetValue(d, CFSTR("apple")), two);
    // CFDictionaryGetKeysAndValues is not told the size of these arrays. They must have room for
    // the full count, here 4, or it writes past the end.
    const void *keys[4];
    const void *values[4];
    CFDictionaryGetKeysAndValues(d, keys, values);
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(text(static_cast<CFStringRef>(keys[i])), names[i]) << "position " << i;
    EXPECT_EQ(values[1], two);
    // Removing an entry releases its value as well, so value goes from 4 to 3: the test's own and
    // those of mango and kiwi.
    CFDictionaryRemoveValue(d, CFSTR("zebra"));
    EXPECT_EQ(CFDictionaryGetCount(d), 3);
    // A made-up address that is only compared and never followed. It shows whether the call wrote
    // to the output.
    const void *found = reinterpret_cast<const void *>(0x1);
    EXPECT_FALSE(CFDictionaryGetValueIfPresent(d, CFSTR("zebra"), &found));
    EXPECT_EQ(found, reinterpret_cast<const void *>(0x1)) << "output untouched when absent";
    EXPECT_EQ(CFDictionaryGetValue(d, CFSTR("missing")), nullptr);
    CFRelease(d);
    // Both values are back to the single reference held by the test, so the dictionary returned
    // what it took.
    EXPECT_EQ(CFGetRetainCount(value), 1);
    EXPECT_EQ(CFGetRetainCount(two), 1);
    CFRelease(value);
    CFRelease(two);
}

TEST(CFNumber, GetValueReportsExactness)
{
    // A false result does not mean that nothing was written: expected holds the converted value in
    // the inexact rows too. 300 into a signed byte keeps the low eight bits, 300 - 256 = 44, and
    // 2.75 loses its fraction and gives 2.
    struct Row {
        const char *name;
        CFNumberRef number;
        CFNumberType type;
        bool exact;
        double expected;
    } rows[] = {
        {"int to SInt32", makeInt(-123456), kCFNumberSInt32Type, true, -123456},
        {"int too big for SInt8", makeInt(300), kCFNumberSInt8Type, false, 44},
        {"int to SInt16 at the edge", makeInt(-32768), kCFNumberSInt16Type, true, -32768},
        {"int to double", makeInt(1LL << 40), kCFNumberFloat64Type, true, double(1LL << 40)},
        {"double with fraction to int", makeDouble(2.75), kCFNumberSInt32Type, false, 2},
        {"whole double to int", makeDouble(-8.0), kCFNumberSInt64Type, true, -8},
        {"double to float exactly", makeDouble(0.5), kCFNumberFloat32Type, true, 0.5},
        {"double to float with loss", makeDouble(0.1), kCFNumberFloat32Type, false, double(0.1f)},
    };
    for (const Row &r : rows) {
        double got = 0;
        bool exact;
        // CFNumberGetValue writes through an untyped pointer as many bytes as the type asks for.
        // Each case therefore needs a variable of exactly that width before the value is widened
        // to double.
        switch (r.type) {
        case kCFNumberSInt8Type: { SInt8 v; exact = CFNumberGetValue(r.number, r.type, &v); got = v; break; }
        case kCFNumberSInt16Type: { SInt16 v; exact = CFNumberGetValue(r.number, r.type, &v); got = v; break; }
        case kCFNumberSInt32Type: { SInt32 v; exact = CFNumberGetValue(r.number, r.type, &v); got = v; break; }
        case kCFNumberSInt64Type: { SInt64 v; exact = CFNumberGetValue(r.number, r.type, &v); got = double(v); break; }
        case kCFNumberFloat32Type: { Float32 v; exact = CFNumberGetValue(r.number, r.type, &v); got = v; break; }
        default: { Float64 v; exact = CFNumberGetValue(r.number, r.type, &v); got = v; break; }
        }
        EXPECT_EQ(exact, r.exact) << r.name;
        // Comparing doubles exactly is right here, since each expected value is either exact in
        // double or rounded in the same way, as double(0.1f) is.
        EXPECT_EQ(got, r.expected) << r.name;
        CFRelease(r.number);
    }
}

TEST(CFDate, CurrentTimeMatchesTheClockWithSubSeconds)
{
    // The clock is read before and after, so the tested time must fall between the two readings
    // however slowly the test runs.
    struct timespec before {}, after {};
    clock_gettime(CLOCK_REALTIME, &before);
    CFAbsoluteTime now = CFAbsoluteTimeGetCurrent();
    clock_gettime(CLOCK_REALTIME, &after);
    // CFAbsoluteTime counts from the start of 2001 and the system clock from 1970, so the
    // difference is subtracted from both bounds.
    double lo = double(before.tv_sec) + before.tv_nsec / 1e9 - kCFAbsoluteTimeIntervalSince1970;
    double hi = double(after.tv_sec) + after.tv_nsec / 1e9 - kCFAbsoluteTimeIntervalSince1970;
    // At this size a double resolves only a fraction of a microsecond. The margin absorbs the
    // rounding of the sums on either side.
    EXPECT_GE(now, lo - 1e-6);
    EXPECT_LE(now, hi + 1e-6);
    // Sub-second precision: a handful of readings cannot all be whole seconds.
    bool fraction = false;
    // Stops at the first reading with a fraction; the further tries cover a reading that happens
    // to fall on a whole second.
    for (int k = 0; k < 5 && !fraction; ++k)
        fraction = std::fmod(CFAbsoluteTimeGetCurrent(), 1.0) != 0.0;
    EXPECT_TRUE(fraction);
    CFDateRef d = CFDateCreate(nullptr, 12.25);
    EXPECT_EQ(CFDateGetAbsoluteTime(d), 12.25);
    // 12.25 seconds after the reference date prints as second 12: the description drops the
    // fraction although the date keeps it.
    EXPECT_EQ(descriptionOf(d), "2001-01-01 00:00:12 +0000");
    CFRelease(d);
}

TEST(CFBase, DescriptionsOfValuesAndCollections)
{
    // Five bytes, one more than a group of four, so that the space between groups shows up in the
    // description.
    const UInt8 bytes[] = {0xde, 0xad, 0xbe, 0xef, 0x01};
    CFMutableArrayRef a = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    CFArrayAppendValue(a, CFSTR("x"));
    CFArrayAppendValue(a, kCFBooleanTrue);
    CFMutableDictionaryRef d =
        CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    // The array is described twice, alone and as a dictionary value. The nested form must be
    // indented one level deeper, with a semicolon after it.
    CFDictionarySetValue(d, CFSTR("k"), a);
    // Each row owns one reference, which the loop releases. The two collections are therefore
    // retained for the table, and the test's own references last until the end.
    struct Row {
        CFTypeRef value;
        const char *expected;
    } rows[] = {
        {makeInt(-42), "-42"},
        {makeDouble(0.1), "0.1"},
        {makeDouble(2.5e10), "2.5e+10"},
        {CFDataCreate(nullptr, bytes, 5), "<deadbeef 01>"},
        {CFRetain(a), "(\n    x,\n    true\n)"},
        {CFRetain(d), "{\n    k = (\n        x,\n        true\n    );\n}"},
    };
    for (size_t row = 0; row < std::size(rows); ++row) {
        EXPECT_EQ(descriptionOf(rows[row].value), rows[row].expected) << "row " << row;
        CFRelease(rows[row].value);
    }
    CFRelease(a);
    CFRelease(d);
}

}  // namespace
