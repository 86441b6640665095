// Property-list trees to CF objects and back, and the strings-table parser on its own.
#include <cmath>
#include <CoreFoundation/CoreFoundation.h>
#include <CoreFoundation/CFRuntime.h>

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <string>

namespace {

std::string text(CFStringRef s)
{
    char buf[1024];
    return s && CFStringGetCString(s, buf, sizeof buf, kCFStringEncodingUTF8) ? buf : "<NULL>";
}

TEST(CFPropertyList, ValuesMapBothWays)
{
    const char xml[] =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
        "<key>neg</key><integer>-5</integer>"
        "<key>big</key><integer>9000000000</integer>"
        "<key>real</key><real>2.5</real>"
        "<key>yes</key><true/>"
        "<key>no</key><false/>"
        "<key>text</key><string>gr\xC3\xBC\xC3\x9F</string>"
        "<key>date</key><date>2001-01-01T00:01:40Z</date>"
        "<key>data</key><data>AAEC</data>"
        "<key>list</key><array><integer>1</integer><string>two</string></array>"
        "</dict></plist>";
    CFPropertyListRef root = hx::cf::createFromPlistBytes(xml);
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(CFGetTypeID(root), CFDictionaryGetTypeID());
    auto d = static_cast<CFDictionaryRef>(root);
    SInt64 i = 0;
    EXPECT_TRUE(CFNumberGetValue(static_cast<CFNumberRef>(CFDictionaryGetValue(d, CFSTR("neg"))), kCFNumberSInt64Type, &i));
    EXPECT_EQ(i, -5);
    EXPECT_TRUE(CFNumberGetValue(static_cast<CFNumberRef>(CFDictionaryGetValue(d, CFSTR("big"))), kCFNumberSInt64Type, &i));
    EXPECT_EQ(i, 9000000000LL);
    EXPECT_TRUE(CFNumberIsFloatType(static_cast<CFNumberRef>(CFDictionaryGetValue(d, CFSTR("real")))));
    EXPECT_EQ(CFDictionaryGetValue(d, CFSTR("yes")), kCFBooleanTrue);
    EXPECT_EQ(CFDictionaryGetValue(d, CFSTR("no")), kCFBooleanFalse);
    EXPECT_EQ(text(static_cast<CFStringRef>(CFDictionaryGetValue(d, CFSTR("text")))), "gr\xC3\xBC\xC3\x9F");
    EXPECT_EQ(CFDateGetAbsoluteTime(static_cast<CFDateRef>(CFDictionaryGetValue(d, CFSTR("date")))), 100.0);
    auto data = static_cast<CFDataRef>(CFDictionaryGetValue(d, CFSTR("data")));
    ASSERT_EQ(CFDataGetLength(data), 3);
    EXPECT_EQ(CFDataGetBytePtr(data)[2], 2);
    EXPECT_EQ(CFArrayGetCount(static_cast<CFArrayRef>(CFDictionaryGetValue(d, CFSTR("list")))), 2);
    const void *keys[9];
    CFDictionaryGetKeysAndValues(d, keys, nullptr);
    EXPECT_EQ(text(static_cast<CFStringRef>(keys[0])), "neg");
    EXPECT_EQ(text(static_cast<CFStringRef>(keys[8])), "list");

    // Back to a tree, through the binary form, and in again: the same values.
    plist_t tree = hx::cf::toPlist(root);
    ASSERT_NE(tree, nullptr);
    char *bin = nullptr;
    uint32_t length = 0;
    plist_to_bin(tree, &bin, &length);
    CFPropertyListRef again = hx::cf::createFromPlistBytes(std::string_view(bin, length));
    plist_to_bin_free(bin);
    plist_free(tree);
    EXPECT_TRUE(CFEqual(again, root));
    CFRelease(again);
    CFRelease(root);
}

TEST(CFPropertyList, DatesKeepSubSecondsAndNegativeTimes)
{
    // Times between -1 and 0 are left out: libplist 2.2 itself loses their sign.
    for (double t : {0.0, 1.5, -1.25, -86400.75, 7.0e8 + 0.123456, 0.9999996}) {
        CFDateRef date = CFDateCreate(nullptr, t);
        plist_t node = hx::cf::toPlist(date);
        CFPropertyListRef back = hx::cf::createFromPlist(node);
        EXPECT_NEAR(CFDateGetAbsoluteTime(static_cast<CFDateRef>(back)), t, 1e-6) << t;
        plist_free(node);
        CFRelease(back);
        CFRelease(date);
    }
}

TEST(CFPropertyList, DatesThatNameNoTimeOrDoNotFitGiveNull)
{
    for (double t : {std::nan(""), HUGE_VAL, -HUGE_VAL, 3.0e9, -3.0e9}) {
        CFDateRef date = CFDateCreate(nullptr, t);
        EXPECT_EQ(hx::cf::toPlist(date), nullptr) << t;
        CFRelease(date);
    }
}

TEST(CFPropertyList, UnsupportedKindsGiveNull)
{
    plist_t uid = plist_new_uid(3);
    EXPECT_EQ(hx::cf::createFromPlist(uid), nullptr);
    plist_free(uid);
    plist_t string = hx::cf::toPlist(CFSTR("x"));
    EXPECT_EQ(string != nullptr, true);
    plist_free(string);
    CFUUIDRef u = CFUUIDCreateWithBytes(nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1);
    EXPECT_EQ(hx::cf::toPlist(u), nullptr);
    CFRelease(u);
    EXPECT_EQ(hx::cf::createFromPlistBytes("not a plist"), nullptr);
}

TEST(StringsTable, ParsesOrReportsTheLine)
{
    struct Row {
        const char *name;
        std::string bytes;
        int errorLine;  // 0: parses
        size_t entries;
    } rows[] = {
        {"empty", "", 0, 0},
        {"comments only", "/* a */ // b\n", 0, 0},
        {"two entries", "\"a\" = \"b\";\n\"c\" = \"d\";", 0, 2},
        {"utf8 BOM", "\xEF\xBB\xBF\"a\" = \"b\";", 0, 1},
        {"utf16le BOM", std::string("\xFF\xFE\"\0a\0\"\0;\0", 10), 0, 1},
        {"missing semicolon", "\"a\" = \"b\"\n\"c\" = \"d\";", 2, 0},
        {"unterminated string", "\"a\" = \"b;\n\n", 1, 0},
        {"unterminated comment", "\"a\" = \"b\";\n/* open\n", 2, 0},
        {"missing value", "\n\n\"a\" = ;", 3, 0},
        {"stray character", "\"a\" = \"b\";\n#", 2, 0},
        {"invalid utf8 on line 2", "\"a\" = \"b\";\n\"\xC3\" = \"d\";", 2, 0},
        {"odd utf16", std::string("\xFF\xFE\"\0a", 5), 1, 0},
    };
    for (const Row &r : rows) {
        int line = -1;
        auto table = hx::cf::parseStringsTable(r.bytes, &line);
        if (r.errorLine == 0) {
            ASSERT_TRUE(table.has_value()) << r.name << " (line " << line << ")";
            EXPECT_EQ(table->size(), r.entries) << r.name;
        } else {
            EXPECT_FALSE(table.has_value()) << r.name;
            EXPECT_EQ(line, r.errorLine) << r.name;
        }
    }
}

}  // namespace

// Found by fuzzing: libplist 2.2 aborted the process when a key or string holding a NUL was read
// back, so such bytes are refused; UTF-16 text without one still reads.
TEST(CFPropertyList, BytesWithANulInAKeyOrStringAreRefused)
{
    const std::string trailer("\x00\x00\x00\x00\x00\x00\x01\x01\x00\x00\x00\x00\x00\x00\x00\x03\x00\x00\x00\x00\x00"
                              "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00",
                              31);
    struct Row {
        const char *name;
        std::string bytes;
    } rows[] = {
        {"XML key", std::string("<plist version=\"1.0\"><dict><key>a\0</key><true/></dict></plist>", 62)},
        {"XML string", std::string("<plist version=\"1.0\"><string>a\0b</string></plist>", 49)},
        {"binary UTF-16 key", std::string("bplist00\xD1\x01\x02\x62\x00\xE9\x00\x00\x51\x78\x08\x0B\x10", 21) + trailer +
                                  "\x12"},
        {"binary with a table past its end", std::string("bplist00\xD1\x01\x02\x61\x00\xE9\x62\x00\xE9\x00\x78\x08\x0B"
                                                         "\x0E",
                                                         22) +
                                                 trailer + "\x7F"},
    };
    for (const Row &row : rows)
        EXPECT_EQ(hx::cf::createFromPlistBytes(row.bytes), nullptr) << row.name;

    std::string utf16 = std::string("bplist00\xD1\x01\x02\x61\x00\xE9\x62\x00\xE9\x00\x78\x08\x0B\x0E", 22) + trailer + "\x13";
    CFPropertyListRef value = hx::cf::createFromPlistBytes(utf16);
    ASSERT_NE(value, nullptr);
    ASSERT_EQ(CFGetTypeID(value), CFDictionaryGetTypeID());
    auto text = static_cast<CFStringRef>(CFDictionaryGetValue(static_cast<CFDictionaryRef>(value), CFSTR("\xC3\xA9")));
    ASSERT_NE(text, nullptr);
    char utf8[8] = {0};
    ASSERT_TRUE(CFStringGetCString(text, utf8, sizeof utf8, kCFStringEncodingUTF8));
    EXPECT_STREQ(utf8, "\xC3\xA9x");
    CFRelease(value);
}
