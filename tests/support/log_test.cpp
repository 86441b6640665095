// Console lines byte for byte, and the path and UTF-8 text services.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "common/TestSupport.h"
#include "support/MyCFAutoreleasePool.h"
#include "support/MyLog.h"

namespace {

// Takes the logging function as a plain pointer, so the rows of a table can run through one call.
// The result is everything written to standard output during that call, including nothing at all.
std::string Captured(void (*fn)(OSStatus, MyVekPhase), OSStatus status, MyVekPhase phase)
{
    return hxtest::CaptureStdout([&] { fn(status, phase); });
}

FSRef RefOf(const std::string &path)
{
    FSRef ref;
    memset(&ref, 0, sizeof ref);
    EXPECT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8 *>(path.c_str()), &ref, nullptr), noErr) << path;
    return ref;
}

// Keeps a release pool open around the tests that log a path for a file reference. The tests of
// plain messages and of statuses run without one.
class PoolOpen : public ::testing::Test {
protected:
    void SetUp() override { pool_ = MyCFAutoreleasePoolCreate(); }
    void TearDown() override { MyCFAutoreleasePoolDispose(pool_); }
    MyCFAutoreleasePool *pool_ = nullptr;
};

TEST(LogMessage, WritesTheProductNameAndOneLineFeed)
{
    EXPECT_EQ(hxtest::CaptureStdout([] { MyLogMessage("abc"); }), "Horlix: abc\n");
    // The line feed is added whatever the text ends in, so a message with its own gives two.
    // Callers that want a single line leave it off.
    EXPECT_EQ(hxtest::CaptureStdout([] { MyLogMessage("ends in a line feed\n"); }),
              "Horlix: ends in a line feed\n\n");
    EXPECT_EQ(hxtest::CaptureStdout([] { MyLogMessage(""); }), "Horlix: \n");
}

TEST(LogError, WritesEachStatusInItsFormat)
{
    // Negative statuses print in decimal; others print as their four bytes, highest first, up to
    // the first zero byte. 0x41420043 is 'A', 'B', 0, 'C' and gives 'AB'; 1 begins with a zero
    // byte and gives ''. Bytes outside ASCII go out unchanged. In the row with 0x41010243 the
    // literal is split before "C", since C is a hexadecimal digit and would join the escape.
    struct Row {
        const char *name;
        OSStatus status;
        MyVekPhase phase;
        std::string line;
    } rows[] = {
        {"negative", -43, kPhaseHandleSelection, "Horlix: execution fail: error=-43, phase is 'HandleSelection'\n"},
        {"most negative", INT32_MIN, kPhaseQuery, "Horlix: execution fail: error=-2147483648, phase is 'Query'\n"},
        {"four characters", 0x4E696C50, kPhaseExamineContext,
         "Horlix: execution fail: error='NilP', phase is 'ExamineContext'\n"},
        {"top byte 0", 1, kPhaseQuery, "Horlix: execution fail: error='', phase is 'Query'\n"},
        {"top byte 0, others letters", 0x00414243, kPhaseQuery, "Horlix: execution fail: error='', phase is 'Query'\n"},
        {"a zero byte inside", 0x41420043, kPhaseQuery, "Horlix: execution fail: error='AB', phase is 'Query'\n"},
        {"unprintable bytes raw", 0x41010243, kPhaseQuery,
         std::string("Horlix: execution fail: error='A\x01\x02" "C', phase is 'Query'\n")},
        {"largest", INT32_MAX, kPhaseQuery, "Horlix: execution fail: error='\x7F\xFF\xFF\xFF', phase is 'Query'\n"},
    };
    for (const Row &row : rows)
        EXPECT_EQ(Captured(MyLogError, row.status, row.phase), row.line) << row.name;
}

TEST(LogError, NamesEveryPhase)
{
    // Phases 1 to 6 have names; 0 and every tried value above 6 give "Undefined". The two large
    // values check that the phase is not used as a table index without a range check, nor taken as
    // negative.
    struct Row {
        MyVekPhase phase;
        const char *name;
    } rows[] = {
        {0, "Undefined"},         {1, "Allocate"}, {2, "Query"},     {3, "ExamineContext"},
        {4, "HandleSelection"},   {5, "PostMenuCleanup"},            {6, "Dealloc"},
        {7, "Undefined"},         {0x7FFFFFFF, "Undefined"},         {0xFFFFFFFF, "Undefined"},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(Captured(MyLogError, paramErr, row.phase),
                  std::string("Horlix: execution fail: error=-50, phase is '") + row.name + "'\n")
            << "phase " << row.phase;
    }
}

TEST(LogError, WritesNothingForSuccessOrAnAlreadyShownFailure)
{
    for (MyVekPhase phase : {0u, 3u, 4u, 7u, 0xFFFFFFFFu}) {
        EXPECT_EQ(Captured(MyLogError, noErr, phase), "") << "noErr, phase " << phase;
        // 0x4E426570 spells 'NBep' and is positive, so without special treatment it would be
        // printed as four characters. It marks a failure the user has already been shown, and the
        // phase, valid or not, makes no difference.
        EXPECT_EQ(Captured(MyLogError, 0x4E426570, phase), "") << "NBep, phase " << phase;
    }
}

TEST_F(PoolOpen, PathLineWithALabel)
{
    hxtest::TempDir dir;
    std::string path = dir.makeDir("locked folder");
    FSRef ref = RefOf(path);
    EXPECT_EQ(hxtest::CaptureStdout([&] { MyLogPathForFSRef(CFSTR("Permission denied"), &ref); }),
              "Horlix: Permission denied: " + path + "\n");
}

TEST_F(PoolOpen, PathLineWithoutALabelHasAnEmptyOne)
{
    hxtest::TempDir dir;
    std::string path = dir.makeFile("file.txt");
    FSRef ref = RefOf(path);
    // A null label does not drop the separator: the line is the product prefix, an empty label,
    // then ": " and the path.
    EXPECT_EQ(hxtest::CaptureStdout([&] { MyLogPathForFSRef(nullptr, &ref); }), "Horlix: : " + path + "\n");
}

TEST_F(PoolOpen, PathLineCarriesNonAsciiNamesAsUtf8)
{
    hxtest::TempDir dir;
    // The name mixes two-, three- and four-byte UTF-8 forms. The literal is split before "e"
    // because e is a hexadecimal digit and would otherwise be read as part of the escape.
    std::string path = dir.makeFile("Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x93\x81.txt");
    FSRef ref = RefOf(path);
    CFStringRef label = CFStringCreateWithCString(kCFAllocatorDefault, "\xC3\x84nderung", kCFStringEncodingUTF8);
    EXPECT_EQ(hxtest::CaptureStdout([&] { MyLogPathForFSRef(label, &ref); }),
              "Horlix: \xC3\x84nderung: " + path + "\n");
    CFRelease(label);
}

TEST_F(PoolOpen, PathLineForNoItemOrAGoneItemIsLeftOut)
{
    EXPECT_EQ(hxtest::CaptureStdout([] { MyLogPathForFSRef(CFSTR("Permission denied"), nullptr); }), "");
    hxtest::TempDir dir;
    std::string path = dir.makeFile("gone.txt");
    FSRef ref = RefOf(path);
    // The reference is made before the deletion, as it needs an existing file. For a gone item the
    // whole line is left out, whereas MyAlertError still shows its alert with an empty path.
    ASSERT_EQ(unlink(path.c_str()), 0);
    EXPECT_EQ(hxtest::CaptureStdout([&] { MyLogPathForFSRef(CFSTR("Permission denied"), &ref); }), "");
}

TEST(CopyPathForRef, GivesThePosixPath)
{
    hxtest::TempDir dir;
    std::string path = dir.makeFile("a b/c.txt");
    FSRef ref = RefOf(path);
    CFStringRef copied = CopyPathForRef(&ref);
    ASSERT_NE(copied, nullptr);
    char *bytes = CreateUTF8CString(copied);
    EXPECT_EQ(std::string(bytes), path);
    // The two results have different owners' rules: the C string goes back with free, the string
    // object with CFRelease.
    free(bytes);
    CFRelease(copied);
    EXPECT_EQ(CopyPathForRef(nullptr), nullptr);
}

TEST(CreateUTF8CString, ConvertsWholeStrings)
{
    struct Row {
        const char *name;
        std::string utf8;
    } rows[] = {
        {"empty", ""},
        {"ASCII", "Touch..."},
        {"two-byte forms", "Gr\xC3\xBC\xC3\x9F" "e"},
        {"three-byte forms", "\xE2\x82\xAC \xE6\x97\xA5\xE4\xBB\x98"},
        {"four-byte forms (surrogate pairs)", "\xF0\x9F\x93\x81\xF0\x9F\x95\x92"},
    };
    for (const Row &row : rows) {
        // The length is passed explicitly, so the empty row yields a valid empty string and not
        // null. Null in, null out is checked separately after the loop.
        CFStringRef s = CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8 *>(row.utf8.data()),
                                                (CFIndex)row.utf8.size(), kCFStringEncodingUTF8, false);
        ASSERT_NE(s, nullptr) << row.name;
        char *bytes = CreateUTF8CString(s);
        ASSERT_NE(bytes, nullptr) << row.name;
        // Guards against a buffer sized from the character count. The three-byte row has 4 UTF-16
        // units but needs 3 + 1 + 3 + 3 = 10 bytes, so a short buffer would cut it.
        EXPECT_EQ(strlen(bytes), row.utf8.size()) << row.name;
        EXPECT_EQ(std::string(bytes), row.utf8) << row.name;
        free(bytes);
        CFRelease(s);
    }
    EXPECT_EQ(CreateUTF8CString(nullptr), nullptr);
}

TEST(CreateUTF8CString, ALoneSurrogateBecomesAQuestionMark)
{
    // 0xD800 is the first half of a surrogate pair, and 'b' cannot be the second half, so the unit
    // has no UTF-8 form. It must cost one question mark, not the whole string.
    const UniChar units[] = {'a', 0xD800, 'b'};
    CFStringRef s = CFStringCreateWithCharacters(kCFAllocatorDefault, units, 3);
    ASSERT_NE(s, nullptr);
    char *bytes = CreateUTF8CString(s);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(std::string(bytes), "a?b");
    free(bytes);
    CFRelease(s);
}

}  // namespace
