// Property-list trees to CF objects and back, and the strings-table parser on its own.
#include <cmath>
#include <CoreFoundation/CoreFoundation.h>
#include <CoreFoundation/CFRuntime.h>

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Gives "<NULL>" for a null string and also when the conversion fails, which includes UTF-8 that
// doesn't fit in 1024 bytes with its terminator. A missing value then shows up as a plain mismatch
// in EXPECT_EQ.
std::string text(CFStringRef s)
{
    char buf[1024];
    return s && CFStringGetCString(s, buf, sizeof buf, kCFStringEncodingUTF8) ? buf : "<NULL>";
}

// Reads one XML dictionary with a key for each kind of value, checks the CF objects, then sends
// them through a tree and XML and compares the result with the first reading.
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
    // 9000000000 is above 2^32 (4294967296), so this value survives only if integers are carried
    // in 64 bits the whole way.
    EXPECT_TRUE(CFNumberGetValue(static_cast<CFNumberRef>(CFDictionaryGetValue(d, CFSTR("big"))), kCFNumberSInt64Type, &i));
    EXPECT_EQ(i, 9000000000LL);
    EXPECT_TRUE(CFNumberIsFloatType(static_cast<CFNumberRef>(CFDictionaryGetValue(d, CFSTR("real")))));
    // Comparing pointers is enough here, because CF has exactly one true and one false object.
    EXPECT_EQ(CFDictionaryGetValue(d, CFSTR("yes")), kCFBooleanTrue);
    EXPECT_EQ(CFDictionaryGetValue(d, CFSTR("no")), kCFBooleanFalse);
    EXPECT_EQ(text(static_cast<CFStringRef>(CFDictionaryGetValue(d, CFSTR("text")))), "gr\xC3\xBC\xC3\x9F");
    // CF counts seconds from 2001-01-01T00:00:00Z, so one minute and 40 seconds past it is 100.
    EXPECT_EQ(CFDateGetAbsoluteTime(static_cast<CFDateRef>(CFDictionaryGetValue(d, CFSTR("date")))), 100.0);
    auto data = static_cast<CFDataRef>(CFDictionaryGetValue(d, CFSTR("data")));
    // AAEC is base64 for the bytes 00 01 02. The length has to be asserted first, since the next
    // check reads the byte at index 2.
    ASSERT_EQ(CFDataGetLength(data), 3);
    EXPECT_EQ(CFDataGetBytePtr(data)[2], 2);
    EXPECT_EQ(CFArrayGetCount(static_cast<CFArrayRef>(CFDictionaryGetValue(d, CFSTR("list")))), 2);
    // CFDictionaryGetKeysAndValues fills as many slots as the dictionary has entries and takes no
    // bound, so this array must grow with any key added to the XML. The checks below also pin the
    // order: the keys come out as the file lists them, neg first and list last.
    const void *keys[9];
    CFDictionaryGetKeysAndValues(d, keys, nullptr);
    EXPECT_EQ(text(static_cast<CFStringRef>(keys[0])), "neg");
    EXPECT_EQ(text(static_cast<CFStringRef>(keys[8])), "list");

    // Back to a tree, through the XML form, and in again: the same values.
    hx::cf::PlistDates dates;
    // The PlistDates handed to toPlist must be the one given to plistToXML with the same tree. The
    // tree can be freed once the XML is written, because the text is a string of its own.
    plist_t tree = hx::cf::toPlist(root, dates);
    ASSERT_NE(tree, nullptr);
    const std::string written = hx::cf::plistToXML(tree, dates);
    plist_free(tree);
    EXPECT_NE(written.find("<date>2001-01-01T00:01:40Z</date>"), std::string::npos) << written;
    CFPropertyListRef again = hx::cf::createFromPlistBytes(written);
    EXPECT_TRUE(again && CFEqual(again, root)) << written;
    CFRelease(again);
    CFRelease(root);
}

// 2^48 seconds after 1904, the File Manager's last date, and its first.
const double kLastFileDate = 281474976710655.0 - 3061152000.0, kFirstFileDate = -3061152000.0;

// A CF date through a tree and back is exact; through XML it keeps its whole seconds, over every
// date the File Manager accepts and more.
TEST(CFPropertyList, DatesRoundTripOverTheWholeRange)
{
    // The times are seconds from 2001, so dates before that are negative. The constant 3061152000
    // is the distance from 1904 to 2001: 97 years with 25 leap days make 35430 days of 86400
    // seconds.
    const struct {
        double time;
        const char *text;
    } rows[] = {
        {kFirstFileDate, "1904-01-01T00:00:00Z"},
        {-2524694400.0, "1920-12-31T00:00:00Z"},
        {-2147483649.0, "1932-12-13T20:45:51Z"},  // one second before libplist 2.2's first
        {-1.25, "2000-12-31T23:59:58Z"},
        {0.0, "2001-01-01T00:00:00Z"},
        {2147483648.0, "2069-01-19T03:14:08Z"},  // one second after libplist 2.2's last
        {3124152306.0, "2100-01-01T04:05:06Z"},
        {252423993599.0, "9999-12-31T23:59:59Z"},
        {252423993600.0, "10000-01-01T00:00:00Z"},
        {kLastFileDate, "8921490-12-06T10:44:15Z"},
    };
    for (const auto &row : rows) {
        CFDateRef date = CFDateCreate(nullptr, row.time);
        hx::cf::PlistDates dates;
        // First leg, with no XML in between: the node and its PlistDates together must give back
        // the very same double, so -1.25 stays -1.25.
        plist_t node = hx::cf::toPlist(date, dates);
        ASSERT_NE(node, nullptr) << row.text;
        CFPropertyListRef back = hx::cf::createFromPlist(node, dates);
        ASSERT_NE(back, nullptr) << row.text;
        EXPECT_EQ(CFDateGetAbsoluteTime(static_cast<CFDateRef>(back)), row.time) << row.text;
        CFRelease(back);

        plist_t root = plist_new_array();
        // The array takes ownership of the node, so freeing root below frees the node too and it
        // must not be freed by itself. The same PlistDates has to serve the node now that it sits
        // inside a container.
        plist_array_append_item(root, node);
        const std::string xml = hx::cf::plistToXML(root, dates);
        plist_free(root);
        EXPECT_NE(xml.find(std::string("<date>") + row.text + "</date>"), std::string::npos) << row.text << "\n" << xml;
        CFPropertyListRef read = hx::cf::createFromPlistBytes(xml);
        // The type and the count are checked before the casts and the index below, which would
        // otherwise run on a null or on some other kind of object.
        ASSERT_TRUE(read && CFGetTypeID(read) == CFArrayGetTypeID() && CFArrayGetCount(static_cast<CFArrayRef>(read)) == 1)
            << row.text;
        // Whole seconds are reached by rounding down, not toward zero: -1.25 is written as
        // 23:59:58, which reads back as -2, where truncation would give -1.
        EXPECT_EQ(CFDateGetAbsoluteTime(static_cast<CFDateRef>(CFArrayGetValueAtIndex(static_cast<CFArrayRef>(read), 0))),
                  std::floor(row.time))
            << row.text;
        CFRelease(read);
        CFRelease(date);
    }
}

TEST(CFPropertyList, DatesThatCannotBeWrittenGiveNull)
{
    // Besides NaN and the infinities there are finite times too far out to write: 3.2e15 seconds
    // is about 101 million years, a year of nine digits. The last File Manager date, with its
    // seven-digit year, still works in the test above.
    for (double t : {std::nan(""), HUGE_VAL, -HUGE_VAL, -63114076801.0 /* 0000-12-31T23:59:59Z */, 3.2e15, -4.0e15}) {
        CFDateRef date = CFDateCreate(nullptr, t);
        hx::cf::PlistDates dates;
        EXPECT_EQ(hx::cf::toPlist(date, dates), nullptr) << t;
        CFRelease(date);
    }
}

// What a file's date element holds: a date in the one form property lists write, or a bad value.
TEST(CFPropertyList, DateTextsAreReadStrictly)
{
    // NaN marks the rows that must be refused. It never equals itself, so the loop has to ask
    // std::isnan and can't compare with bad.
    const double bad = std::nan("");
    // The good leap-day row can be worked out by hand: 2024-02-29 is 8459 days after 2001-01-01,
    // and noon adds half a day, so 8459.5 times 86400 is 730900800. The same day in 2023 doesn't
    // exist and is refused, not moved on to March 1. Hour 24, second 60, fractions, signs and
    // leading spaces are refused as well.
    const struct {
        const char *element;
        double time;  // NaN: the value holding it is refused
    } rows[] = {
        {"<date>2100-01-01T04:05:06Z</date>", 3124152306.0},
        {"<date>1904-01-01T00:00:00Z</date>", kFirstFileDate},
        {"<date>8921490-12-06T10:44:15Z</date>", kLastFileDate},
        {"<date>2024-02-29T12:00:00Z</date>", 730900800.0},
        {"<date>not-a-date</date>", bad},
        {"<date>2003-13-45T99:99:99Z</date>", bad},
        {"<date>2023-02-29T00:00:00Z</date>", bad},
        {"<date>2024-01-01T24:00:00Z</date>", bad},
        {"<date>2024-01-01T00:00:60Z</date>", bad},
        {"<date>0000-01-01T00:00:00Z</date>", bad},
        {"<date>123456789-01-01T00:00:00Z</date>", bad},
        {"<date>2024-01-01T00:00:00</date>", bad},
        {"<date>2024-01-01T00:00:00.5Z</date>", bad},
        {"<date> 2024-01-01T00:00:00Z</date>", bad},
        {"<date>+2024-01-01T00:00:00Z</date>", bad},
        {"<date></date>", bad},
        {"<date/>", bad},
        {"<date><!-- x -->2024-01-01T00:00:00Z</date>", bad},
    };
    for (const auto &row : rows) {
        // The integer after the date is there to show that a bad date leaves its neighbour
        // readable when the keys are converted one by one.
        const std::string xml = std::string("<plist version=\"1.0\"><dict><key>d</key>") + row.element +
                                "<key>n</key><integer>7</integer></dict></plist>";
        std::string problem;
        // Converting the whole file at once is all or nothing: one bad date makes the result null,
        // and problem says why.
        CFPropertyListRef value = hx::cf::createFromPlistBytes(xml, &problem);
        if (std::isnan(row.time)) {
            EXPECT_EQ(value, nullptr) << row.element;
            EXPECT_EQ(problem, "it holds a date that is not one") << row.element;
            // In a file read key by key, only that key's value is refused.
            hx::cf::PlistDates dates;
            plist_t root = hx::cf::readPlistBytes(xml, dates);
            ASSERT_NE(root, nullptr) << row.element;
            bool badDate = false;
            // plist_dict_get_item hands out a node that root still owns, so only root is freed at
            // the end.
            EXPECT_EQ(hx::cf::createFromPlist(plist_dict_get_item(root, "d"), dates, &badDate), nullptr) << row.element;
            EXPECT_TRUE(badDate) << row.element;
            // badDate is still true from the call before, so this passes only if a successful
            // conversion sets the flag back to false.
            CFPropertyListRef n = hx::cf::createFromPlist(plist_dict_get_item(root, "n"), dates, &badDate);
            EXPECT_TRUE(n && !badDate) << row.element;
            if (n)
                CFRelease(n);
            plist_free(root);
        } else {
            ASSERT_NE(value, nullptr) << row.element << ": " << problem;
            // The date is borrowed from the dictionary, so releasing value is all the cleanup
            // needed.
            auto date = static_cast<CFDateRef>(CFDictionaryGetValue(static_cast<CFDictionaryRef>(value), CFSTR("d")));
            ASSERT_NE(date, nullptr) << row.element;
            EXPECT_EQ(CFDateGetAbsoluteTime(date), row.time) << row.element;
            CFRelease(value);
        }
    }
}

// A binary property list of these objects (object 0 at the top), with 4-byte offsets and references.
std::string binaryPlist(const std::vector<std::string> &objects)
{
    // Writes the low size bytes of v with the highest first, the byte order binary property lists
    // use for offsets, references and counts.
    auto be = [](uint64_t v, int size) {
        std::string out;
        for (int b = size - 1; b >= 0; --b)
            out += char((v >> (8 * b)) & 0xFF);
        return out;
    };
    // The offsets count from the start of the file, so out begins with the 8-byte header and each
    // offset is taken before its object is added. With a one-element array and a date, the array
    // is at 8, the date at 13 and the table at 22.
    std::string out = "bplist00", table;
    for (const std::string &object : objects) {
        table += be(out.size(), 4);
        out += object;
    }
    // Has to be read before the table is appended, as the trailer must point to the table's first
    // byte.
    const uint64_t tableAt = out.size();
    out += table;
    // The trailer is 32 bytes: six zeros, the offset size, the reference size, then the object
    // count, the top object's index and the table's position in 8 bytes each. Both sizes are 4 and
    // must agree with the table above and with arrayOf.
    out += std::string(6, '\0') + char(4) + char(4) + be(objects.size(), 8) + be(0, 8) + be(tableAt, 8);
    return out;
}

// The marker's low four bits hold the count, and 15 there means that the count follows separately,
// so this works for up to 14 references. An array holding object 1 is A1 00 00 00 01.
std::string arrayOf(const std::vector<uint32_t> &refs)
{
    std::string out(1, char(0xA0 | refs.size()));
    for (uint32_t r : refs)
        out += std::string{char(r >> 24), char(r >> 16), char(r >> 8), char(r)};
    return out;
}

// Marker 0x33 is a date: an 8-byte double, highest byte first, in seconds from 2001. The bits are
// copied as they are, so even NaN can be put in a file.
std::string dateObject(double time)
{
    uint64_t raw;
    std::memcpy(&raw, &time, sizeof raw);
    std::string out(1, char(0x33));
    for (int b = 7; b >= 0; --b)
        out += char((raw >> (8 * b)) & 0xFF);
    return out;
}

// The innermost true value doesn't count as a level: a depth of 512 arrays around it is still
// accepted below.
std::string nestedXML(int depth)
{
    std::string xml = "<plist version=\"1.0\">";
    for (int k = 0; k < depth; ++k)
        xml += "<array>";
    xml += "<true/>";
    for (int k = 0; k < depth; ++k)
        xml += "</array>";
    return xml + "</plist>";
}

// Nesting is bounded before libplist, whose reader, writer and freeing recurse once per level:
// 100,000 nested arrays crashed the process at every start.
TEST(CFPropertyList, NestingPastTheLimitIsRefusedInBothForms)
{
    // Object k holds only object k + 1, and the last one is an empty array, so the nesting is as
    // deep as the list is long.
    std::vector<std::string> chain;
    for (uint32_t k = 0; k + 1 < 100000; ++k)
        chain.push_back(arrayOf({k + 1}));
    chain.push_back(arrayOf({}));
    // Only the number of arrays matters in this copy. Their references still hold positions in the
    // long chain, so the loop renumbers them from 1; the last array is empty and stays as it is.
    std::vector<std::string> atLimit(chain.end() - hx::cf::kMaxPlistDepth, chain.end());
    for (uint32_t k = 0; k + 1 < atLimit.size(); ++k)
        atLimit[k] = arrayOf({k + 1});
    std::vector<std::string> pastLimit = atLimit;
    // Putting an array in front moves the others up by one, and the old first array, which names
    // object 1, would now hold itself. That is why the references are written again from index 1.
    pastLimit.insert(pastLimit.begin(), arrayOf({1}));
    for (uint32_t k = 1; k + 1 < pastLimit.size(); ++k)
        pastLimit[k] = arrayOf({k + 1});
    // Each array names the next one twice, so the true value at the end stands for 2^40 values in
    // a file of 565 bytes. The nesting is only 40 levels, far below the limit, so a depth check
    // alone would let it through.
    std::vector<std::string> doubling;  // 2^40 arrays once libplist copied the shared ones out
    for (uint32_t k = 0; k < 40; ++k)
        doubling.push_back(arrayOf({k + 1, k + 1}));
    doubling.push_back(std::string(1, char(0x09)));

    const struct {
        const char *name;
        std::string bytes;
        const char *problem;  // nullptr: reads
    } rows[] = {
        {"XML at the limit", nestedXML(hx::cf::kMaxPlistDepth), nullptr},
        {"XML one past it", nestedXML(hx::cf::kMaxPlistDepth + 1), "it nests deeper than 512 levels"},
        {"XML 100,000 deep", nestedXML(100000), "it nests deeper than 512 levels"},
        {"XML past it behind comments", "<!-- <array> -->" + nestedXML(hx::cf::kMaxPlistDepth + 1),
         "it nests deeper than 512 levels"},
        {"binary at the limit", binaryPlist(atLimit), nullptr},
        {"binary one past it", binaryPlist(pastLimit), "it nests deeper than 512 levels"},
        {"binary 100,000 deep", binaryPlist(chain), "it nests deeper than 512 levels"},
        {"binary array inside itself", binaryPlist({arrayOf({0})}), "it is not a property list"},
        {"binary shared arrays doubling", binaryPlist(doubling), "it stands for more values than it has bytes"},
    };
    for (const auto &row : rows) {
        std::string problem;
        CFPropertyListRef value = hx::cf::createFromPlistBytes(row.bytes, &problem);
        if (!row.problem) {
            ASSERT_NE(value, nullptr) << row.name << ": " << problem;
            hx::cf::PlistDates dates;
            // A value read at exactly the limit must also go back to a tree and be written, so
            // reading and writing have to share one limit.
            plist_t back = hx::cf::toPlist(value, dates);
            EXPECT_NE(back, nullptr) << row.name;
            EXPECT_FALSE(hx::cf::plistToXML(back, dates).empty()) << row.name;
            plist_free(back);
            CFRelease(value);
            continue;
        }
        EXPECT_EQ(value, nullptr) << row.name;
        EXPECT_EQ(problem, row.problem) << row.name;
    }

    // A value built deeper than the limit is no property-list value either.
    CFMutableArrayRef deep = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    // There is one array before the loop and each pass wraps another around it, which makes one
    // level more than the limit.
    for (int k = 0; k < hx::cf::kMaxPlistDepth; ++k) {
        CFMutableArrayRef outer = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
        // The outer array retains the inner one, so the release that follows leaves it with a
        // single owner. The one CFRelease after the check then frees the whole chain.
        CFArrayAppendValue(outer, deep);
        CFRelease(deep);
        deep = outer;
    }
    hx::cf::PlistDates dates;
    EXPECT_EQ(hx::cf::toPlist(deep, dates), nullptr);
    CFRelease(deep);
}

TEST(CFPropertyList, BinaryDatesAreExactOverTheWholeRange)
{
    // The halves and quarters matter: unlike XML, the binary form keeps fractions of a second, so
    // the time must come back unrounded.
    for (double t : {kFirstFileDate, -2147483649.5, 0.25, 3124152306.0, kLastFileDate}) {
        CFPropertyListRef value = hx::cf::createFromPlistBytes(binaryPlist({arrayOf({1}), dateObject(t)}));
        ASSERT_TRUE(value && CFArrayGetCount(static_cast<CFArrayRef>(value)) == 1) << t;
        EXPECT_EQ(CFDateGetAbsoluteTime(static_cast<CFDateRef>(CFArrayGetValueAtIndex(static_cast<CFArrayRef>(value), 0))), t);
        CFRelease(value);
    }
    std::string problem;
    EXPECT_EQ(hx::cf::createFromPlistBytes(binaryPlist({arrayOf({1}), dateObject(std::nan(""))}), &problem), nullptr);
    EXPECT_EQ(problem, "it holds a date that is not one");
}

// Kinds without a counterpart on the other side give null in both directions: a libplist UID has
// no CF value here, and a CFUUID is no property-list value.
TEST(CFPropertyList, UnsupportedKindsGiveNull)
{
    hx::cf::PlistDates dates;
    plist_t uid = plist_new_uid(3);
    EXPECT_EQ(hx::cf::createFromPlist(uid, dates), nullptr);
    plist_free(uid);
    plist_t string = hx::cf::toPlist(CFSTR("x"), dates);
    EXPECT_EQ(string != nullptr, true);
    plist_free(string);
    CFUUIDRef u = CFUUIDCreateWithBytes(nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1);
    EXPECT_EQ(hx::cf::toPlist(u, dates), nullptr);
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
    // One byte short of the 32-byte trailer: each user appends the last one, the low byte of the
    // offset table's position. It declares three objects with one-byte offsets and references.
    const std::string trailer("\x00\x00\x00\x00\x00\x00\x01\x01\x00\x00\x00\x00\x00\x00\x00\x03\x00\x00\x00\x00\x00"
                              "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00",
                              31);
    // The lengths are spelled out because the bytes contain NULs, where a string built from a
    // plain literal would stop. In the UTF-16 key the second character is 00 00, a real NUL. The
    // last row has no NUL character and fails for another reason: its table position, 0x7F or 127,
    // lies beyond the file's 54 bytes.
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

    // The same bytes as the last refused row, but with the table's true position, 0x13 or 19. The
    // zero bytes are the high halves of UTF-16 units such as 00 E9, so a check for NUL has to look
    // at characters and not at raw bytes.
    std::string utf16 = std::string("bplist00\xD1\x01\x02\x61\x00\xE9\x62\x00\xE9\x00\x78\x08\x0B\x0E", 22) + trailer + "\x13";
    CFPropertyListRef value = hx::cf::createFromPlistBytes(utf16);
    ASSERT_NE(value, nullptr);
    ASSERT_EQ(CFGetTypeID(value), CFDictionaryGetTypeID());
    // This local hides the text() helper for the rest of the test, which is why the string is
    // converted by hand below.
    auto text = static_cast<CFStringRef>(CFDictionaryGetValue(static_cast<CFDictionaryRef>(value), CFSTR("\xC3\xA9")));
    ASSERT_NE(text, nullptr);
    char utf8[8] = {0};
    ASSERT_TRUE(CFStringGetCString(text, utf8, sizeof utf8, kCFStringEncodingUTF8));
    EXPECT_STREQ(utf8, "\xC3\xA9x");
    CFRelease(value);
}
