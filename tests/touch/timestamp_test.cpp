// One item's dates on real files: what is written, read back with statx and through the File
// Manager, and when the Finder is told.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <string>

#include "common/TestSupport.h"
#include "touch/MyTimeStamp.h"
#include "touch/TouchSupport.h"

using namespace hxtest;

namespace {

// A whole second in 2023 that every row counts from.
const CFAbsoluteTime kBase = 700000000.0;

// Googletest builds a new fixture for each test, so every test starts with its own directory and
// its own record of what the Finder was told.
class TimeStamp : public ::testing::Test {
protected:
    TempDir dir_;
    FakeFinder finder_;
};

struct Row {
    const char *name;
    double storedCr, storedMd, storedAc;  // offsets from kBase
    // cr and md are pointers because 0 is a real wanted offset: &k0 asks for kBase itself, while
    // NULL asks for nothing.
    const double *cr;                     // wanted offsets, NULL: not given
    const double *md;
    double expectCr, expectMd, expectAc;
    bool written;
};

// The rows hold addresses, so each wanted offset has to be a named object that lives as long as
// the table.
const double k0 = 0, k10 = 10, k100 = 100, k200 = 200, k500 = 500, k700 = 700, k1000 = 1000, k2000 = 2000,
             k3000 = 3000, k4000 = 4000, k5000 = 5000, kMinus50 = -50, kMinus100 = -100, k500Fraction = 500.75,
             k3000Fraction = 3000.999;

// The rows spell out one rule. A given date replaces the stored one, cut to the second. If
// creation then lies after modification, a given creation date pulls modification up, and a
// modification date given alone pulls creation down: 5000 and 4000 become 5000 and 5000, and a
// lone modification of -100 against a stored creation of 0 makes both -100. The access date takes
// the new modification date when that differs from the stored one, and otherwise stays. Nothing is
// written when the given dates equal the stored ones, even for a stored pair out of order.
const Row kRows[] = {
    {"creation only, not later than modification", 0, 1000, 1500, &k500, nullptr, 500, 1000, 1500, true},
    {"creation only, later than modification", 0, 1000, 1500, &k2000, nullptr, 2000, 2000, 2000, true},
    {"creation only, equal to modification: the other dates stay", 0, 1000, 1500, &k1000, nullptr, 1000, 1000, 1500,
     true},
    {"modification only, after creation", 0, 1000, 1500, nullptr, &k3000, 0, 3000, 3000, true},
    {"modification only, before creation", 0, 1000, 1500, nullptr, &kMinus100, -100, -100, -100, true},
    {"both, creation after modification", 0, 1000, 1500, &k5000, &k4000, 5000, 5000, 5000, true},
    {"both, creation as stored, modification earlier than it", 0, 1000, 1500, &k0, &kMinus50, 0, 0, 0, true},
    {"both, modification as stored, creation changed and earlier", 0, 1000, 1500, &k10, &k1000, 10, 1000, 1500,
     true},
    {"both changed, in order", 0, 1000, 1500, &k100, &k200, 100, 200, 200, true},
    {"both the same new date", 0, 1000, 1500, &k700, &k700, 700, 700, 700, true},
    {"creation equal to stored, modification not given", 0, 1000, 1500, &k0, nullptr, 0, 1000, 1500, false},
    {"modification equal to stored, creation not given", 0, 1000, 1500, nullptr, &k1000, 0, 1000, 1500, false},
    {"both equal to stored", 0, 1000, 1500, &k0, &k1000, 0, 1000, 1500, false},
    {"stored out of order, both equal to stored", 2000, 1000, 1500, &k2000, &k1000, 2000, 1000, 1500, false},
    {"stored out of order, creation equal to stored", 2000, 1000, 1500, &k2000, nullptr, 2000, 1000, 1500, false},
    {"stored out of order, modification moved after it", 2000, 1000, 1500, nullptr, &k3000, 2000, 3000, 3000,
     true},
    {"creation with a fraction is cut to the second", 0, 1000, 1500, &k500Fraction, nullptr, 500, 1000, 1500,
     true},
    {"modification with a fraction is cut to the second", 0, 1000, 1500, nullptr, &k3000Fraction, 0, 3000, 3000,
     true},
};

TEST_F(TimeStamp, WritesTheRuleOfEachRow)
{
    int index = 0;
    for (const Row &row : kRows) {
        std::string label = std::to_string(index) + " " + row.name;
        // The label has used index before it is raised here, so label and file name carry the same
        // number. A file per row keeps one row's dates out of the next.
        std::string path = dir_.makeFile("row" + std::to_string(index++) + ".txt", "contents");
        SetStoredDates(path, kBase + row.storedCr, kBase + row.storedMd, kBase + row.storedAc);
        // Drops what earlier rows reported, so that updated() below holds just the result of this
        // row's call.
        finder_.clear();

        FSRef ref = RefForPath(path);
        // The 0 for a date that is not given does not reach the call, which gets a null pointer in
        // its place.
        CFAbsoluteTime cr = row.cr ? kBase + *row.cr : 0, md = row.md ? kBase + *row.md : 0;
        EXPECT_EQ(SetTimeStampForRef(&ref, row.cr ? &cr : nullptr, row.md ? &md : nullptr), noErr) << label;

        CatalogDates dates = CatalogDatesOf(path);
        // Exact comparison works because whole seconds of this size have an exact double.
        EXPECT_EQ(dates.create, kBase + row.expectCr) << label;
        EXPECT_EQ(dates.contentMod, kBase + row.expectMd) << label;
        EXPECT_EQ(dates.access, kBase + row.expectAc) << label;
        EXPECT_EQ(dates.createFraction, 0) << label;

        struct statx st = StatxOf(path);
        // statx counts from 1970 and CFAbsoluteTime from 2001, hence the shift by kUnixFrom2001.
        // The nanoseconds checked next show that nothing is left below the second.
        EXPECT_EQ((double)st.stx_mtime.tv_sec, kBase + row.expectMd + kUnixFrom2001) << label;
        EXPECT_EQ(st.stx_mtime.tv_nsec, 0u) << label;
        EXPECT_EQ((double)st.stx_atime.tv_sec, kBase + row.expectAc + kUnixFrom2001) << label;
        EXPECT_EQ(st.stx_atime.tv_nsec, 0u) << label;

        if (row.written) {
            // Comparing with a list of one path also fails if the Finder is told twice about the
            // same write.
            EXPECT_EQ(finder_.updated(), std::vector<std::string>{path}) << label;
        } else {
            EXPECT_TRUE(finder_.updated().empty()) << label << ": nothing written, nobody told";
        }
    }
}

// The wanted date is compared before it is cut. The first call stores 2000, which still differs
// from the wanted 2000.5, so the second call writes and notifies again although the stored date
// ends up the same.
TEST_F(TimeStamp, AWantedFractionIsWrittenEveryTime)
{
    std::string path = dir_.makeFile("fraction.txt");
    SetStoredDates(path, kBase, kBase + 1000, kBase + 1000);
    FSRef ref = RefForPath(path);
    CFAbsoluteTime md = kBase + 2000.5;
    for (int call = 1; call <= 2; ++call) {
        EXPECT_EQ(SetTimeStampForRef(&ref, nullptr, &md), noErr) << "call " << call;
        // finder_ is not cleared between the calls, so its list grows from one entry to two.
        EXPECT_EQ(finder_.updated().size(), (size_t)call) << "call " << call;
        EXPECT_EQ(CatalogDatesOf(path).contentMod, kBase + 2000) << "call " << call;
    }
}

TEST_F(TimeStamp, TheWrittenDatesKeepNoFractionOfTheirOwn)
{
    // Stored dates with sub-second parts; a new creation date in order rewrites the other two whole.
    std::string path = dir_.makeFile("nanoseconds.txt");
    // utimensat cannot set a creation date, so that date is stored first; the later call then
    // gives the other two their nanoseconds.
    SetStoredDates(path, kBase, kBase, kBase);
    // The first element is the access time and the second the modification time: 900.25 and
    // 1000.75 seconds after kBase.
    struct timespec times[2] = {{(time_t)(kBase + 900 + kUnixFrom2001), 250000000},
                                {(time_t)(kBase + 1000 + kUnixFrom2001), 750000000}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    FSRef ref = RefForPath(path);
    CFAbsoluteTime cr = kBase + 100;
    EXPECT_EQ(SetTimeStampForRef(&ref, &cr, nullptr), noErr);
    struct statx st = StatxOf(path);
    EXPECT_EQ((double)st.stx_mtime.tv_sec, kBase + 1000 + kUnixFrom2001);
    // Creation at 100 does not pass modification, so the second stays 1000, but the 750000000
    // nanoseconds are gone. Access likewise goes from 900.25 to 900.
    EXPECT_EQ(st.stx_mtime.tv_nsec, 0u);
    EXPECT_EQ((double)st.stx_atime.tv_sec, kBase + 900 + kUnixFrom2001);
    EXPECT_EQ(st.stx_atime.tv_nsec, 0u);
    EXPECT_EQ(CatalogDatesOf(path).create, kBase + 100);
}

// The storable range runs from 0 up to, but not including, 2^48 seconds since 1904. The rows lie
// outside it or, like NaN, have no place in it, and the call must find that out before it touches
// the file.
TEST_F(TimeStamp, TimesThatCannotBeStoredAreRefusedAndNothingIsWritten)
{
    const double before1904 = -kCFAbsoluteTimeIntervalSince1904 - 1;
    // Cut toward zero, half a second below the range would turn into 0 and look storable, so the
    // range has to be tested before such a cut.
    const double halfSecondBefore1904 = -kCFAbsoluteTimeIntervalSince1904 - 0.5;
    // One more than the largest 48-bit value, 281474976710655, moved from the 1904 epoch to the
    // 2001 epoch of CFAbsoluteTime.
    const double at2Pow48 = 281474976710656.0 - kCFAbsoluteTimeIntervalSince1904;
    // Ordered comparisons with NaN are false, so a check of the form "too small or too large"
    // would let it pass.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Refused {
        const char *name;
        double value;
        bool asCreation;
    } rows[] = {
        {"NaN creation", nan, true},
        {"NaN modification", nan, false},
        {"creation a second before 1904", before1904, true},
        {"modification half a second before 1904", halfSecondBefore1904, false},
        {"creation 2^48 seconds after 1904", at2Pow48, true},
        {"modification at infinity", inf, false},
        {"creation at minus infinity", -inf, true},
    };
    int index = 0;
    for (const Refused &row : rows) {
        std::string path = dir_.makeFile("refused" + std::to_string(index++));
        SetStoredDates(path, kBase, kBase + 1000, kBase + 1000);
        // Taken after SetStoredDates, which changes the file's status itself, so that a later
        // difference comes from the call under test.
        struct statx before = StatxOf(path);
        finder_.clear();
        FSRef ref = RefForPath(path);
        CFAbsoluteTime value = row.value;
        EXPECT_EQ(SetTimeStampForRef(&ref, row.asCreation ? &value : nullptr, row.asCreation ? nullptr : &value),
                  paramErr)
            << row.name;
        CatalogDates dates = CatalogDatesOf(path);
        EXPECT_EQ(dates.create, kBase) << row.name;
        EXPECT_EQ(dates.contentMod, kBase + 1000) << row.name;
        struct statx after = StatxOf(path);
        EXPECT_EQ(after.stx_mtime.tv_sec, before.stx_mtime.tv_sec) << row.name;
        EXPECT_EQ(after.stx_atime.tv_sec, before.stx_atime.tv_sec) << row.name;
        // The change time moves when a file's dates are set, even to the values they already had,
        // so it can reveal a write that the dates alone would not show.
        EXPECT_EQ(after.stx_ctime.tv_sec, before.stx_ctime.tv_sec) << row.name;
        EXPECT_EQ(after.stx_ctime.tv_nsec, before.stx_ctime.tv_nsec) << row.name << ": nothing at all was changed";
        EXPECT_TRUE(finder_.updated().empty()) << row.name;
    }
}

TEST_F(TimeStamp, TheEarliestStorableSecondIsAccepted)
{
    // 1904-01-01 00:00:00 GMT, as a creation date that lies before the modification date.
    std::string path = dir_.makeFile("1904.txt");
    SetStoredDates(path, kBase, kBase + 1000, kBase + 1000);
    FSRef ref = RefForPath(path);
    // This is exactly 0 seconds since 1904, the lower end of the range; one second less is refused
    // in the test above.
    CFAbsoluteTime cr = -kCFAbsoluteTimeIntervalSince1904;
    EXPECT_EQ(SetTimeStampForRef(&ref, &cr, nullptr), noErr);
    EXPECT_EQ(CatalogDatesOf(path).create, cr);
    EXPECT_EQ(finder_.updated().size(), 1u);
}

TEST_F(TimeStamp, ASymbolicLinkIsTouchedItselfNeverItsTarget)
{
    std::string target = dir_.makeFile("target.txt", "target");
    std::string link = dir_ / "link";
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    SetStoredDates(target, kBase, kBase + 1000, kBase + 1000);
    struct statx targetBefore = StatxOf(target);
    CatalogDates targetDatesBefore = CatalogDatesOf(target);

    FSRef ref = RefForPath(link);
    CFAbsoluteTime md = kBase + 5000;
    EXPECT_EQ(SetTimeStampForRef(&ref, nullptr, &md), noErr);
    struct statx linkAfter = StatxOf(link);
    // Makes sure that StatxOf looked at the link, as following it would give the mode of the
    // target, a regular file.
    EXPECT_TRUE(S_ISLNK(linkAfter.stx_mode));
    EXPECT_EQ((double)linkAfter.stx_mtime.tv_sec, md + kUnixFrom2001);
    // The path reported is the link's own, not the one it resolves to.
    EXPECT_EQ(finder_.updated(), std::vector<std::string>{link});

    struct statx targetAfter = StatxOf(target);
    EXPECT_EQ(targetAfter.stx_mtime.tv_sec, targetBefore.stx_mtime.tv_sec);
    EXPECT_EQ(targetAfter.stx_atime.tv_sec, targetBefore.stx_atime.tv_sec);
    EXPECT_EQ(targetAfter.stx_ctime.tv_nsec, targetBefore.stx_ctime.tv_nsec);
    EXPECT_EQ(CatalogDatesOf(target).create, targetDatesBefore.create);
}

TEST_F(TimeStamp, MissingArguments)
{
    std::string path = dir_.makeFile("args.txt");
    SetStoredDates(path, kBase, kBase + 1000, kBase + 1000);
    FSRef ref = RefForPath(path);
    CFAbsoluteTime when = kBase + 7;
    EXPECT_EQ(SetTimeStampForRef(nullptr, &when, &when), paramErr);
    // Two null dates are a request to do nothing, which succeeds, while a null item is an error
    // even when both dates are given.
    EXPECT_EQ(SetTimeStampForRef(&ref, nullptr, nullptr), noErr);
    EXPECT_EQ(CatalogDatesOf(path).contentMod, kBase + 1000);
    EXPECT_TRUE(finder_.updated().empty());

    // No date stored here is -1, so an output that still holds it was not written.
    CFAbsoluteTime cr = -1, md = -1;
    EXPECT_EQ(GetTimeStampForRef(nullptr, &cr, &md), paramErr);
    // Without a creation output the call returns noErr but reads nothing. The modification output
    // can be left out on its own, as ReadsWholeSeconds shows.
    EXPECT_EQ(GetTimeStampForRef(&ref, nullptr, &md), noErr);
    EXPECT_EQ(md, -1) << "nothing is read without a creation output";
}

TEST_F(TimeStamp, ReadsWholeSeconds)
{
    std::string path = dir_.makeFile("read.txt");
    SetStoredDates(path, kBase + 3, kBase + 4000, kBase + 4000);
    // UTIME_OMIT leaves the access time alone. The modification time is one nanosecond short of
    // kBase + 4001, so rounding to nearest would give 4001 where cutting gives 4000.
    struct timespec times[2] = {{0, UTIME_OMIT}, {(time_t)(kBase + 4000 + kUnixFrom2001), 999999999}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    FSRef ref = RefForPath(path);
    CFAbsoluteTime cr = -1, md = -1;
    EXPECT_EQ(GetTimeStampForRef(&ref, &cr, &md), noErr);
    EXPECT_EQ(cr, kBase + 3);
    EXPECT_EQ(md, kBase + 4000) << "the fraction is ignored";
    // Reset so that the second call has to fill cr again for the check to pass.
    cr = -1;
    EXPECT_EQ(GetTimeStampForRef(&ref, &cr, nullptr), noErr);
    EXPECT_EQ(cr, kBase + 3);
}

TEST_F(TimeStamp, GoneItemLeavesTheOutputsAndWritesNothing)
{
    std::string path = dir_.makeFile("gone.txt");
    // The reference is made while the file still exists; after the unlink it names an item that is
    // gone.
    FSRef ref = RefForPath(path);
    ASSERT_EQ(unlink(path.c_str()), 0);
    CFAbsoluteTime cr = -1, md = -1;
    EXPECT_EQ(GetTimeStampForRef(&ref, &cr, &md), fnfErr);
    EXPECT_EQ(cr, -1);
    EXPECT_EQ(md, -1);
    CFAbsoluteTime when = kBase;
    EXPECT_EQ(SetTimeStampForRef(&ref, &when, &when), fnfErr);
    EXPECT_TRUE(finder_.updated().empty());
}

TEST_F(TimeStamp, AnItemTheUserMayNotChangeIsRefusedAndNobodyIsTold)
{
    // Root may set the dates of files it does not own, so a refusal can be seen only after
    // dropping root's rights.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to drop to the unprivileged user, as CI runs";
    std::string path = dir_.makeFile("roots.txt");  // owned by root
    SetStoredDates(path, kBase, kBase + 1000, kBase + 1000);
    FSRef ref = RefForPath(path);
    int result = RunAsUnprivileged([&] {
        finder_.clear();
        CFAbsoluteTime md = kBase + 2000;
        OSStatus status = SetTimeStampForRef(&ref, nullptr, &md);
        // Any error will do here; the test does not fix which status a refusal gives.
        if (status == noErr)
            return 1;
        return finder_.updated().empty() ? 0 : 2;
    });
    EXPECT_EQ(result, 0) << "1: written anyway, 2: the Finder was told";
    EXPECT_EQ(CatalogDatesOf(path).contentMod, kBase + 1000);
}

TEST_F(TimeStamp, TheFinderIsToldNothingWhenItIsNotRunningAndTheWriteStillCounts)
{
    std::string path = dir_.makeFile("no finder.txt");
    SetStoredDates(path, kBase, kBase + 1000, kBase + 1000);
    // With no process registered there is no Finder to tell, and that must not turn a successful
    // write into an error.
    hx::UnregisterAllProcesses();
    FSRef ref = RefForPath(path);
    CFAbsoluteTime md = kBase + 3000;
    EXPECT_EQ(SetTimeStampForRef(&ref, nullptr, &md), noErr);
    EXPECT_EQ(CatalogDatesOf(path).contentMod, md);
}

}  // namespace
