// UUIDs (bytes and text) and file URLs (raw path bytes).
#include <CoreFoundation/CoreFoundation.h>

#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

// Accepts null. A failed conversion, which includes text that does not fit in 1023 bytes and the
// NUL, gives the same "<NULL>".
std::string text(CFStringRef s)
{
    char buf[1024];
    return s && CFStringGetCString(s, buf, sizeof buf, kCFStringEncodingUTF8) ? buf : "<NULL>";
}

// Converts bytes to text and back, and also checks that lower case is accepted on input while
// output is upper case.
TEST(CFUUID, BytesAndStringRoundTrip)
{
    // The bytes appear in the text in this order, grouped 4-2-2-2-6, so the first group is
    // 6B4EB81A.
    CFUUIDBytes bytes = {0x6B, 0x4E, 0xB8, 0x1A, 0x9D, 0x35, 0x46, 0x88,
                         0x9D, 0x4D, 0x0C, 0x44, 0x95, 0x0E, 0x72, 0x16};
    CFUUIDRef u = CFUUIDCreateFromUUIDBytes(nullptr, bytes);
    CFStringRef s = CFUUIDCreateString(nullptr, u);
    EXPECT_EQ(text(s), "6B4EB81A-9D35-4688-9D4D-0C44950E7216");
    CFUUIDRef back = CFUUIDCreateFromString(nullptr, s);
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(CFEqual(back, u));
    CFUUIDBytes got = CFUUIDGetUUIDBytes(back);
    EXPECT_EQ(std::memcmp(&got, &bytes, sizeof bytes), 0);
    CFUUIDRef lower = CFUUIDCreateFromString(nullptr, CFSTR("6b4eb81a-9d35-4688-9d4d-0c44950e7216"));
    EXPECT_TRUE(CFEqual(lower, u));
    // Equal objects must have equal hashes, or they could not serve as the same key in a
    // dictionary or set.
    EXPECT_EQ(CFHash(lower), CFHash(u));
    CFUUIDRef constant = CFUUIDGetConstantUUIDWithBytes(nullptr, 0x6B, 0x4E, 0xB8, 0x1A, 0x9D, 0x35, 0x46, 0x88, 0x9D,
                                                        0x4D, 0x0C, 0x44, 0x95, 0x0E, 0x72, 0x16);
    // Compares pointers, not values: asking twice for the same bytes must return the very same
    // object.
    EXPECT_EQ(constant, CFUUIDGetConstantUUIDWithBytes(nullptr, 0x6B, 0x4E, 0xB8, 0x1A, 0x9D, 0x35, 0x46, 0x88, 0x9D,
                                                       0x4D, 0x0C, 0x44, 0x95, 0x0E, 0x72, 0x16));
    EXPECT_TRUE(CFEqual(constant, u));
    // The constant is left out because a Get function does not hand a reference to its caller.
    for (CFTypeRef r : {(CFTypeRef)u, (CFTypeRef)s, (CFTypeRef)back, (CFTypeRef)lower})
        CFRelease(r);
}

TEST(CFUUID, MalformedStringsGiveNull)
{
    // The accepted form has 36 characters, 32 digits and 4 dashes. The rows break it in turn:
    // empty, no dashes, one digit short, one digit long, an underscore for a dash, and G as a
    // digit.
    const char *rows[] = {"", "6B4EB81A9D3546889D4D0C44950E7216", "6B4EB81A-9D35-4688-9D4D-0C44950E721",
                          "6B4EB81A-9D35-4688-9D4D-0C44950E72166", "6B4EB81A_9D35-4688-9D4D-0C44950E7216",
                          "6B4EB81A-9D35-4688-9D4D-0C44950E72G6"};
    for (const char *row : rows) {
        CFStringRef s = CFStringCreateWithCString(nullptr, row, kCFStringEncodingUTF8);
        EXPECT_EQ(CFUUIDCreateFromString(nullptr, s), nullptr) << row;
        CFRelease(s);
    }
}

// A Linux file name is just bytes, so a name that is not UTF-8 must pass through the URL and the
// path string unchanged and still open the same file.
TEST(CFURL, RawBytesOfANameThatIsNotUTF8)
{
    hxtest::TempDir dir;
    std::string raw = dir.path() + "/caf\xE9-\xFF.txt";  // Latin-1 bytes, not UTF-8
    { std::ofstream(raw) << "x"; }
    // The length leaves out the NUL, and the final false says the path is not a directory.
    CFURLRef url = CFURLCreateFromFileSystemRepresentation(nullptr, reinterpret_cast<const UInt8 *>(raw.c_str()),
                                                           CFIndex(raw.size()), false);
    ASSERT_NE(url, nullptr);
    UInt8 buf[1024];
    ASSERT_TRUE(CFURLGetFileSystemRepresentation(url, true, buf, sizeof buf));
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buf)), raw);
    EXPECT_EQ(access(reinterpret_cast<char *>(buf), F_OK), 0) << "the bytes reach the same file";
    // The size equals the path's length, exactly one byte short of what is needed.
    EXPECT_FALSE(CFURLGetFileSystemRepresentation(url, true, buf, CFIndex(raw.size()))) << "no room for the NUL";
    // The path string keeps the bytes (one unit each): back to UTF-8 it names the same file, and a
    // text made from it (an alert's message) still holds them.
    CFStringRef path = CFURLCopyFileSystemPath(url, kCFURLPOSIXPathStyle);
    EXPECT_EQ(text(path), raw);
    EXPECT_EQ(CFStringGetLength(path), CFIndex(raw.size()));
    CFIndex used = 0;
    UInt8 bytes[1024];
    // The loss byte would appear in the output for any unit that could not be turned back into its
    // original byte.
    CFStringGetBytes(path, CFRangeMake(0, CFStringGetLength(path)), kCFStringEncodingUTF8, '?', false, bytes,
                     sizeof bytes, &used);
    // CFStringGetBytes adds no terminator, so the end of the text comes from used.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(bytes), size_t(used)), raw) << "not the loss byte";
    // Building a URL from the path string must restore the same bytes, or the two URLs would
    // differ.
    CFURLRef again = CFURLCreateWithFileSystemPath(nullptr, path, kCFURLPOSIXPathStyle, false);
    EXPECT_TRUE(CFEqual(again, url));
    CFStringRef message = CFStringCreateWithFormat(nullptr, nullptr, CFSTR("file is locked: %@"), path);
    EXPECT_EQ(text(message), "file is locked: " + raw);
    EXPECT_EQ(CFURLCopyFileSystemPath(url, kCFURLHFSPathStyle), nullptr);
    CFRelease(message);
    CFRelease(again);
    CFRelease(path);
    CFRelease(url);
}

TEST(CFURL, PathStringsAndNormalisation)
{
    // A trailing slash is dropped although the URL is created as a directory, the root keeps its
    // only slash, and a relative path is completed with the current folder.
    struct Row {
        const char *given;
        std::string expected;
    } rows[] = {
        {"/tmp/x/", "/tmp/x"},
        {"/", "/"},
        {"/a/b\xC3\xA9", "/a/b\xC3\xA9"},
        {"relative/name", std::filesystem::current_path().string() + "/relative/name"},
    };
    for (const Row &r : rows) {
        CFStringRef s = CFStringCreateWithCString(nullptr, r.given, kCFStringEncodingUTF8);
        CFURLRef url = CFURLCreateWithFileSystemPath(nullptr, s, kCFURLPOSIXPathStyle, true);
        CFStringRef back = CFURLCopyFileSystemPath(url, kCFURLPOSIXPathStyle);
        EXPECT_EQ(text(back), r.expected) << r.given;
        CFRelease(back);
        CFRelease(url);
        CFRelease(s);
    }
    // The HFS path style and the empty path are both refused with null.
    EXPECT_EQ(CFURLCreateWithFileSystemPath(nullptr, CFSTR("/x"), kCFURLHFSPathStyle, false), nullptr);
    EXPECT_EQ(CFURLCreateWithFileSystemPath(nullptr, CFSTR(""), kCFURLPOSIXPathStyle, false), nullptr);
    CFURLRef a = CFURLCreateWithFileSystemPath(nullptr, CFSTR("/same"), kCFURLPOSIXPathStyle, false);
    // Here 5 is the byte length of "/same". Both ways of creating the URL must give equal objects.
    CFURLRef b = CFURLCreateFromFileSystemRepresentation(nullptr, reinterpret_cast<const UInt8 *>("/same"), 5, false);
    EXPECT_TRUE(CFEqual(a, b));
    CFRelease(a);
    CFRelease(b);
}

}  // namespace
