// System queries: the version cache, the bundle lookup, access rights, the cancel keys and the
// process list.
#include <HorlixPlatform/Platform.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>

#include "common/TestSupport.h"
#include "support/MySystem.h"

namespace {

// Holds the given virtual keys at every poll.
class KeysHeldDriver : public hx::UIDriver {
public:
    // Builds the key map that getKeys hands out: key code k is bit k % 8 of byte k / 8. Command
    // (55) thus sets 0x80 in byte 6, and Escape (53) sets 0x20 in the same byte. The map has room
    // for codes 0 to 127; a larger one would write past the array.
    explicit KeysHeldDriver(std::initializer_list<unsigned> keys)
    {
        // keys_ has no initializer and the loop only turns bits on, so leftover bits would read as
        // held keys.
        memset(keys_, 0, sizeof keys_);
        for (unsigned k : keys)
            keys_[k / 8] |= (UInt8)(1u << (k % 8));
    }
    const char *name() const override { return "keys held"; }
    DialogItemIndex runAlert(const hx::AlertRequest &) override { return kAlertStdAlertOKButton; }
    void getKeys(UInt8 keys[16]) override { memcpy(keys, keys_, sizeof keys_); }
    // Comes back at once with the time-out status, so a dialog cannot leave a test waiting.
    OSStatus runModalLoop(WindowRef) override { return eventLoopTimedOutErr; }

private:
    UInt8 keys_[16];
};

// Key codes, used as bit numbers in the map. Comma (43) falls in byte 5 like the period (47), so
// the row with Command and comma catches a check that looks at the byte and not at the bit.
enum { kCommand = 55, kPeriod = 47, kEscape = 53, kShift = 56, kComma = 43 };

// The item must exist when this is called. A failed lookup is recorded as a failure but does not
// stop the test.
FSRef RefOf(const std::string &path)
{
    FSRef ref;
    memset(&ref, 0, sizeof ref);
    EXPECT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8 *>(path.c_str()), &ref, nullptr), noErr) << path;
    return ref;
}

// Runs body in a fresh process of this test program, where no cache has been filled yet, and
// matches the report it returns, written on standard error as "report: <text>".
void ExpectInFreshProcess(const std::function<std::string()> &body, const std::string &report)
{
    // The threadsafe style starts the test program again for the child. A plain fork would inherit
    // whatever caches earlier tests had filled in this process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child leaves through _exit, which runs no destructors or exit handlers, so it removes
    // its home directory itself first. The report is matched as a regular expression, so special
    // characters in it need escaping.
    EXPECT_EXIT(
        {
            std::string r = body();
            fprintf(stderr, "report: %s\n", r.c_str());
            std::error_code ec;
            std::filesystem::remove_all(hxtest::ProcessHome(), ec);
            _exit(0);
        },
        ::testing::ExitedWithCode(0), report);
}

TEST(UserCanceled, SeesCommandPeriodOrEscape)
{
    struct Row {
        const char *name;
        // The arrays behind these lists live as long as rows because Row is initialized as an
        // aggregate. Giving Row a constructor would leave the lists dangling.
        std::initializer_list<unsigned> keys;
        OSStatus expected;
    } rows[] = {
        {"nothing held", {}, noErr},
        {"Command alone", {kCommand}, noErr},
        {"period alone", {kPeriod}, noErr},
        {"Command and comma", {kCommand, kComma}, noErr},
        {"Shift and period", {kShift, kPeriod}, noErr},
        {"Command and period", {kCommand, kPeriod}, userCanceledErr},
        {"Command, Shift and period", {kCommand, kShift, kPeriod}, userCanceledErr},
        {"Escape alone", {kEscape}, userCanceledErr},
        {"Escape and Command", {kEscape, kCommand}, userCanceledErr},
        {"Escape and Shift", {kEscape, kShift}, userCanceledErr},
    };
    for (const Row &row : rows) {
        KeysHeldDriver driver(row.keys);
        hx::SetUIDriver(&driver);
        EXPECT_EQ(UserCanceled(), row.expected) << row.name;
        // The driver ends with this iteration, so it is taken out before the pointer goes stale.
        hx::SetUIDriver(nullptr);
    }
}

// Swaps the driver between calls: a key state remembered from the Escape call would make the
// second call report a cancel too.
TEST(UserCanceled, AnswersForTheMomentOfEachCall)
{
    KeysHeldDriver escape({kEscape});
    KeysHeldDriver none({});
    hx::SetUIDriver(&escape);
    EXPECT_EQ(UserCanceled(), userCanceledErr);
    hx::SetUIDriver(&none);
    EXPECT_EQ(UserCanceled(), noErr);
    hx::SetUIDriver(nullptr);
    EXPECT_EQ(UserCanceled(), noErr) << "the default driver holds no keys";
}

TEST(GetOSVersion, AsksGestaltOnceAndKeepsTheAnswer)
{
    ExpectInFreshProcess(
        [] {
            hx::test::SetSystemVersion(0x1039);
            // Only the difference is reported, so calls made earlier in the process do not count.
            int before = hx::test::GestaltCallCount();
            SInt32 first = GetOSVersion();
            // The version changes between the two calls, so a second answer of 1039 can only come
            // from the cache.
            hx::test::SetSystemVersion(0x1066);
            SInt32 second = GetOSVersion();
            char text[128];
            snprintf(text, sizeof text, "first=%X second=%X gestalt calls=%d", (unsigned)first, (unsigned)second,
                     hx::test::GestaltCallCount() - before);
            return std::string(text);
        },
        "report: first=1039 second=1039 gestalt calls=1\n");
}

TEST(GetOSVersion, FallsBackTo1000WhenGestaltFailsAndNeverAsksAgain)
{
    // The fallback is hexadecimal 0x1000: the report prints with %X, where decimal 1000 would show
    // as 3E8.
    ExpectInFreshProcess(
        [] {
            hx::test::SetSystemVersion(0x1049);
            hx::test::SetGestaltFailure(gestaltUndefSelectorErr);
            int before = hx::test::GestaltCallCount();
            SInt32 first = GetOSVersion();
            // Gestalt would now answer 0x1049. Still getting 1000 shows that the fallback is
            // cached just like a real answer.
            hx::test::SetGestaltFailure(noErr);
            SInt32 second = GetOSVersion();
            char text[128];
            snprintf(text, sizeof text, "first=%X second=%X gestalt calls=%d", (unsigned)first, (unsigned)second,
                     hx::test::GestaltCallCount() - before);
            return std::string(text);
        },
        "report: first=1000 second=1000 gestalt calls=1\n");
}

TEST(GetMyBundle, LooksAgainUntilFoundAndThenKeepsIt)
{
    ExpectInFreshProcess(
        [] {
            std::string r;
            // No bundle has been created yet, so the lookup gives null. That null must not be
            // cached, or the last lookup below would fail.
            r += GetMyBundle(CFSTR(HORLIX_BUNDLE_ID)) == nullptr ? "before=null" : "before=found";
            CFURLRef url = CFURLCreateFromFileSystemRepresentation(
                kCFAllocatorDefault, reinterpret_cast<const UInt8 *>(HORLIX_BUILD_DIR "/Horlix.plugin"),
                (CFIndex)strlen(HORLIX_BUILD_DIR "/Horlix.plugin"), true);
            CFBundleRef created = CFBundleCreate(kCFAllocatorDefault, url);
            CFRelease(url);
            r += created == nullptr ? " created=null" : " created=ok";
            // The unknown identifier has to be asked for before the plug-in's own. Once a bundle
            // is found it is returned for other identifiers too, and this would then read "same".
            r += GetMyBundle(CFSTR("org.example.nothing")) == created ? " other=same" : " other=differs";
            r += GetMyBundle(CFSTR(HORLIX_BUNDLE_ID)) == created ? " own=same" : " own=differs";
            return r;
        },
        "report: before=null created=ok other=differs own=same\n");
}

TEST(GetMyBundle, FindsTheCreatedBundleAndIgnoresLaterIdentifiers)
{
    CFURLRef url = CFURLCreateFromFileSystemRepresentation(
        kCFAllocatorDefault, reinterpret_cast<const UInt8 *>(HORLIX_BUILD_DIR "/Horlix.plugin"),
        (CFIndex)strlen(HORLIX_BUILD_DIR "/Horlix.plugin"), true);
    CFBundleRef created = CFBundleCreate(kCFAllocatorDefault, url);
    CFRelease(url);
    ASSERT_NE(created, nullptr);
    // This lookup fills the cache in the test process itself, which the next line relies on.
    EXPECT_EQ(GetMyBundle(CFSTR(HORLIX_BUNDLE_ID)), created);
    EXPECT_EQ(GetMyBundle(CFSTR("org.example.nothing")), created) << "once found it is kept";
}

TEST(GetUserAccessPerm, GivesTheCurrentUsersRightsAsUnprivileged)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to drop to the unprivileged user, as CI runs";
    hxtest::TempDir dir;
    struct Row {
        const char *name;
        const char *relative;
        bool folder;
        mode_t mode;
        // Expected rights: 4 for read, 2 for write, 1 for execute or search. The items belong to
        // root, so the unprivileged user gets the last octal digit of the mode: 0711 gives 1, 0744
        // gives 4, 0600 gives 0.
        UInt8 access;
    } rows[] = {
        {"file 0644", "f644", false, 0644, 4},
        {"file 0666", "f666", false, 0666, 6},
        {"file 0755", "f755", false, 0755, 5},
        {"file 0600 of root", "f600", false, 0600, 0},
        {"folder 0755", "d755", true, 0755, 5},
        {"folder 0777", "d777", true, 0777, 7},
        {"folder 0711", "d711", true, 0711, 1},
        {"folder 0744", "d744", true, 0744, 4},
        {"folder 0700 of root", "d700", true, 0700, 0},
    };
    for (const Row &row : rows) {
        std::string path = row.folder ? dir.makeDir(row.relative) : dir.makeFile(row.relative);
        ASSERT_EQ(chmod(path.c_str(), row.mode), 0) << row.name;
        FSRef ref = RefOf(path);
        int seen = hxtest::RunAsUnprivileged([&] {
            UInt8 access = 0xEE;
            OSStatus status = GetUserAccessPerm(&ref, &access);
            // 200 lies outside the range 0 to 7, so a failed call cannot pass for a set of rights.
            return status == noErr ? access : 200;
        });
        EXPECT_EQ(seen, row.access) << row.name;
    }
}

TEST(GetUserAccessPerm, GivesRootsRights)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, as CI runs";
    hxtest::TempDir dir;
    std::string path = dir.makeFile("plain");
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    FSRef ref = RefOf(path);
    UInt8 access = 0xEE;
    EXPECT_EQ(GetUserAccessPerm(&ref, &access), noErr);
    // Read (4) plus write (2). Mode 0600 has no execute bit, so even root does not get the 1.
    EXPECT_EQ(access, 6);
}

TEST(GetUserAccessPerm, NullByteStillAsksAndNullItemIsRefused)
{
    hxtest::TempDir dir;
    FSRef ref = RefOf(dir.makeFile("x"));
    EXPECT_EQ(GetUserAccessPerm(&ref, nullptr), noErr);
    UInt8 access = 0xEE;
    EXPECT_EQ(GetUserAccessPerm(nullptr, &access), paramErr);
    // The byte keeps its starting value, so a refused call writes nothing.
    EXPECT_EQ(access, 0xEE);
}

TEST(GetUserAccessPerm, GoneItemGivesTheFileManagersStatusAndNoByte)
{
    hxtest::TempDir dir;
    std::string path = dir.makeFile("gone");
    // The reference has to be made while the file exists; the unlink then leaves it pointing at
    // nothing.
    FSRef ref = RefOf(path);
    ASSERT_EQ(unlink(path.c_str()), 0);
    UInt8 access = 0xEE;
    EXPECT_EQ(GetUserAccessPerm(&ref, &access), fnfErr);
    EXPECT_EQ(access, 0xEE);
}

class ProcessList : public ::testing::Test {
protected:
    // The process list is shared by the whole program, so it is emptied here even after a failed
    // check, before the next test counts on its own entries.
    void TearDown() override { hx::UnregisterAllProcesses(); }
};

const OSType kFinderType = HX_FOURCC('F', 'N', 'D', 'R');
const OSType kFinderSignature = HX_FOURCC('M', 'A', 'C', 'S');

bool SamePSN(const ProcessSerialNumber &a, const ProcessSerialNumber &b)
{
    return a.highLongOfPSN == b.highLongOfPSN && a.lowLongOfPSN == b.lowLongOfPSN;
}

TEST_F(ProcessList, FindsTheFirstProcessWithBothCodes)
{
    // Two decoys, each matching just one of the codes, come before the real matches. A search that
    // compared only the type or only the signature would stop at one of them.
    hx::RegisterProcess(HX_FOURCC('A', 'P', 'P', 'L'), kFinderSignature, "same signature", nullptr);
    hx::RegisterProcess(kFinderType, HX_FOURCC('o', 't', 'h', 'r'), "same type", nullptr);
    ProcessSerialNumber first = hx::RegisterProcess(kFinderType, kFinderSignature, "first Finder", nullptr);
    ProcessSerialNumber second = hx::RegisterProcess(kFinderType, kFinderSignature, "second Finder", nullptr);

    // Filled with a marker so that a call that succeeds without writing the number is noticed.
    ProcessSerialNumber psn = {0xEEEE, 0xEEEE};
    EXPECT_EQ(GetFinderProcessSerialNumber(&psn), noErr);
    EXPECT_TRUE(SamePSN(psn, first));

    psn = {0xEEEE, 0xEEEE};
    EXPECT_EQ(FindAProcess(kFinderType, HX_FOURCC('o', 't', 'h', 'r'), &psn), noErr);
    EXPECT_FALSE(SamePSN(psn, first));
    EXPECT_FALSE(SamePSN(psn, second));

    hx::UnregisterProcess(first);
    EXPECT_EQ(GetFinderProcessSerialNumber(&psn), noErr);
    EXPECT_TRUE(SamePSN(psn, second)) << "the next match once the first has gone";
}

TEST_F(ProcessList, NoMatchWalksToTheEndOfTheList)
{
    hx::RegisterProcess(HX_FOURCC('A', 'P', 'P', 'L'), HX_FOURCC('a', 'a', 'a', 'a'), "one", nullptr);
    hx::RegisterProcess(HX_FOURCC('A', 'P', 'P', 'L'), HX_FOURCC('b', 'b', 'b', 'b'), "two", nullptr);
    ProcessSerialNumber psn;
    EXPECT_EQ(FindAProcess(kFinderType, kFinderSignature, &psn), procNotFound);
    EXPECT_EQ(GetFinderProcessSerialNumber(&psn), procNotFound);
    // The same lookup with nothing registered, where the walk ends before it sees a single
    // process.
    hx::UnregisterAllProcesses();
    EXPECT_EQ(GetFinderProcessSerialNumber(&psn), procNotFound) << "an empty list";
}

TEST_F(ProcessList, NullSerialNumberIsRefused)
{
    // A matching process is registered, so paramErr can only come from the null pointer and not
    // from a search that found nothing.
    hx::RegisterProcess(kFinderType, kFinderSignature, "Finder", nullptr);
    EXPECT_EQ(FindAProcess(kFinderType, kFinderSignature, nullptr), paramErr);
    EXPECT_EQ(GetFinderProcessSerialNumber(nullptr), paramErr);
}

}  // namespace
