// The tree walk on real trees: order, recursion, folders that may not be entered, the first
// failure, the cancel keys and a child iterator that cannot be built.
#include <HorlixPlatform/ScriptedDriver.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "cm/MyCMContext.h"
#include "common/TestSupport.h"
#include "fs/MyFSDirIter.h"
#include "support/MyCFAutoreleasePool.h"
#include "touch/MyTreeWalk.h"
#include "touch/TouchSupport.h"

using namespace hxtest;

// Building the child iterator of the folder at sFailingFolder fails with sFailingStatus.
static std::string sFailingFolder;
static OSStatus sFailingStatus = noErr;

// These names follow the linker's --wrap option: calls to the mangled symbol go to __wrap_, and
// __real_ reaches the original. The mangled name encodes the parameter types, so a change to the
// signature of MyFSDirIterCreate must be repeated here and in the link options.
extern "C" OSStatus __real__Z17MyFSDirIterCreatePK5FSRefPP11MyFSDirIter(const FSRef *folder, MyFSDirIter **outIter);
extern "C" OSStatus __wrap__Z17MyFSDirIterCreatePK5FSRefPP11MyFSDirIter(const FSRef *folder, MyFSDirIter **outIter)
{
    // An empty sFailingFolder turns the failure off, and every call then goes straight to the real
    // function, as it does in all tests but one.
    if (!sFailingFolder.empty() && folder != nullptr && PathForRef(*folder) == sFailingFolder) {
        // Clears the result as well as returning the error, so the caller is not left with an old
        // pointer it might use or dispose of.
        if (outIter != nullptr)
            *outIter = nullptr;
        return sFailingStatus;
    }
    return __real__Z17MyFSDirIterCreatePK5FSRefPP11MyFSDirIter(folder, outIter);
}

namespace {

// Both are whole seconds, which a double and the file system hold exactly, so dates can be
// compared with == after a round trip through the disk.
const CFAbsoluteTime kOld = 600000000.0;  // every item's dates before a walk
const CFAbsoluteTime kNew = 700000000.0;  // the modification date the walk writes

class TreeWalk : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(CreateBuiltBundle(), nullptr);
        // Cleared after the bundle is built, so the journal starts empty for the test and the
        // checks for no beep or alert concern the walk alone.
        hx::ClearJournal();
        pool_ = MyCFAutoreleasePoolCreate();
    }
    void TearDown() override
    {
        MyCFAutoreleasePoolDispose(pool_);
        // The drivers are local variables of the tests, and the failing folder is a static that
        // outlives them. Both are reset here so that nothing carries over into the next test.
        hx::SetUIDriver(nullptr);
        sFailingFolder.clear();
    }

    // Makes the items (folders end in '/') with old dates; returns their paths by name.
    std::map<std::string, std::string> MakeTree(const std::vector<std::string> &items)
    {
        std::map<std::string, std::string> paths;
        for (const std::string &item : items) {
            // The trailing slash only marks a folder and is cut from the name, so "A/B/" is found
            // in the result as "A/B". Items are made in the order given, so a list names a folder
            // before its contents.
            bool folder = item.back() == '/';
            std::string name = folder ? item.substr(0, item.size() - 1) : item;
            paths[name] = folder ? dir_.makeDir(name) : dir_.makeFile(name, "x");
        }
        // A second pass, because making a file changes the modification date of the folder around
        // it. Dates set while the tree was still growing would not stay at kOld.
        for (auto &[name, path] : paths)
            SetStoredDates(path, kOld, kOld, kOld);
        return paths;
    }

    // An item still at kOld, or changed to the present by accident, counts as not touched: only
    // the exact date of the walk will do.
    bool Touched(const std::string &path) { return CatalogDatesOf(path).contentMod == kNew; }

    // Walks the selection; the count starts at `count`.
    OSStatus Walk(const std::vector<std::string> &selection, bool recursive, SInt32 *count)
    {
        ScopedDesc list(SelectionOf(selection));
        MyCMContext *ctx = nullptr;
        EXPECT_EQ(MyCMContextCreateWithContext(&list.desc, false, &ctx), noErr);
        // The iterator belongs to the context: it is never disposed of on its own, and the context
        // has to live until the walk is over.
        MyFSDirIter *iter = MyCMContextGetIterater(ctx);
        EXPECT_NE(iter, nullptr);
        CFAbsoluteTime md = kNew;
        // The null stands for the creation date, so these walks ask for a new modification date
        // only.
        OSStatus status = SetTimeStampForIter(iter, nullptr, &md, recursive, count);
        MyCMContextDispose(ctx);
        return status;
    }

    MyCFAutoreleasePool *pool_ = nullptr;
    TempDir dir_;
    FakeFinder finder_;
};

// Every folder's update comes before those of its contents, which follow it without a gap.
void ExpectDepthFirst(const std::vector<std::string> &order, const std::vector<std::string> &folders)
{
    for (const std::string &folder : folders) {
        auto at = std::find(order.begin(), order.end(), folder);
        ASSERT_NE(at, order.end()) << folder;
        // Counts the paths below the folder, then requires that many entries right after it to
        // begin with the same prefix. For a folder with six items below it, the next six entries
        // must all be inside. The slash in the prefix keeps a folder "A" from claiming "AB".
        size_t inside = std::count_if(order.begin(), order.end(),
                                      [&](const std::string &p) { return p.rfind(folder + "/", 0) == 0; });
        for (size_t i = 1; i <= inside; ++i) {
            // Must come before at[i] is read. An ASSERT leaves only this helper, not the test that
            // called it.
            ASSERT_LT((size_t)(at - order.begin()) + i, order.size()) << folder;
            EXPECT_EQ(at[i].rfind(folder + "/", 0), 0u) << at[i] << " inside " << folder << ", right after it";
        }
    }
}

TEST_F(TreeWalk, DepthFirstWithEachFolderBeforeItsContents)
{
    auto p = MakeTree({"A/", "A/a1", "A/B/", "A/B/b1", "A/B/b2", "A/C/", "A/a2", "f", "G/", "G/g1"});
    SInt32 count = 0;
    EXPECT_EQ(Walk({p["A"], p["f"], p["G"]}, true, &count), noErr);
    EXPECT_EQ(count, 0);
    // The fake Finder notes each update as it arrives, so its list shows the order of the walk,
    // which the dates on disk cannot.
    const std::vector<std::string> &order = finder_.updated();
    std::vector<std::string> sorted = order, all;
    for (auto &[name, path] : p)
        all.push_back(path);
    // The order of items within one folder is up to the file system, so sorted copies show that
    // each item came exactly once, and the nesting is checked separately.
    std::sort(sorted.begin(), sorted.end());
    std::sort(all.begin(), all.end());
    EXPECT_EQ(sorted, all) << "every item is touched once";
    ExpectDepthFirst(order, {p["A"], p["A/B"], p["A/C"], p["G"]});
    ASSERT_EQ(order.size(), all.size());
    EXPECT_EQ(order.front(), p["A"]);
    // Of the ten entries the last three must be f, G and G/g1, which puts f at index 7 and G at
    // index 8. The size check above keeps these subtractions in range.
    EXPECT_EQ(order[order.size() - 3], p["f"]) << "the selection's own order";
    EXPECT_EQ(order[order.size() - 2], p["G"]);
    EXPECT_TRUE(hx::Journal().empty());
}

TEST_F(TreeWalk, WithoutRecursionFoldersAreTouchedButNeverEntered)
{
    auto p = MakeTree({"A/", "A/a1", "A/B/", "A/B/b1", "f"});
    // Starts at 7 to show that the walk neither resets the caller's count nor adds to it when
    // nothing was refused.
    SInt32 count = 7;
    EXPECT_EQ(Walk({p["A"], p["f"]}, false, &count), noErr);
    EXPECT_EQ(count, 7);
    EXPECT_EQ(finder_.updated(), (std::vector<std::string>{p["A"], p["f"]}));
    EXPECT_FALSE(Touched(p["A/a1"]));
    // A/B is a folder too, but it is reached only by entering A, so it keeps its old date.
    EXPECT_FALSE(Touched(p["A/B"]));
    EXPECT_FALSE(Touched(p["A/B/b1"]));
}

TEST_F(TreeWalk, ItemsAlreadyRightAreVisitedAndTheirFoldersEntered)
{
    auto p = MakeTree({"A/", "A/B/", "A/B/b1"});
    // The folders already carry the wanted modification date, so they cause no update. If the walk
    // took that as a reason to pass them by, it would never reach b1.
    SetStoredDates(p["A"], kOld, kNew, kNew);
    SetStoredDates(p["A/B"], kOld, kNew, kNew);
    SInt32 count = 0;
    EXPECT_EQ(Walk({p["A"]}, true, &count), noErr);
    EXPECT_EQ(finder_.updated(), std::vector<std::string>{p["A/B/b1"]});
    EXPECT_TRUE(Touched(p["A/B/b1"]));
}

TEST_F(TreeWalk, AnEmptySelectionIsDoneAfterTheCancelCheck)
{
    hx::ScriptedDriver driver;
    hx::SetUIDriver(&driver);
    ScopedDesc list(ListOf({}));
    MyCMContext *ctx = nullptr;
    ASSERT_EQ(MyCMContextCreateWithContext(&list.desc, false, &ctx), noErr);
    SInt32 count = 0;
    CFAbsoluteTime md = kNew;
    EXPECT_EQ(SetTimeStampForIter(MyCMContextGetIterater(ctx), nullptr, &md, true, &count), noErr);
    // One poll although there is no item, so the keys are read before the iterator is asked for
    // its first one.
    EXPECT_EQ(driver.pollCount(), 1);
    MyCMContextDispose(ctx);
    // A null iterator is an error, unlike an empty one, which counts as finished work.
    EXPECT_EQ(SetTimeStampForIter(nullptr, nullptr, &md, true, &count), paramErr);
}

TEST_F(TreeWalk, MissingCountIsRefused)
{
    auto p = MakeTree({"f"});
    ScopedDesc list(SelectionOf({p["f"]}));
    MyCMContext *ctx = nullptr;
    ASSERT_EQ(MyCMContextCreateWithContext(&list.desc, false, &ctx), noErr);
    CFAbsoluteTime md = kNew;
    EXPECT_EQ(SetTimeStampForIter(MyCMContextGetIterater(ctx), nullptr, &md, true, nullptr), paramErr);
    MyCMContextDispose(ctx);
    // The missing count is found before any item is handled, so a refused call leaves the disk as
    // it was.
    EXPECT_FALSE(Touched(p["f"]));
}

TEST_F(TreeWalk, FoldersThatMayNotBeEnteredAreCountedLoggedAndPassed)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to drop to the unprivileged user, as CI runs";
    // Folders of the user's own without the search right: their dates can be written, but they
    // cannot be entered.
    auto p = MakeTree({"nosearch/", "nosearch/inside", "readonly/", "readonly/inside", "open/", "open/inside", "g"});
    // Only an item's owner, or root, may set its dates to a chosen time, so the whole tree is
    // handed to the user. Otherwise the walk would end at the first folder instead of reaching the
    // access test.
    for (auto &[name, path] : p)
        ASSERT_EQ(lchown(path.c_str(), hxtest::kUnprivilegedUid, hxtest::kUnprivilegedUid), 0) << path;
    // The modes are set last, when everything inside has been made and dated. Mode 0600 lets the
    // owner read and write the folder but not search it; 0400 leaves reading alone.
    ASSERT_EQ(chmod(p["nosearch"].c_str(), 0600), 0);
    ASSERT_EQ(chmod(p["readonly"].c_str(), 0400), 0);
    std::string expectedConsole =
        "Horlix: Permission denied: " + p["nosearch"] + "\nHorlix: Permission denied: " + p["readonly"] + "\n";

    int problems = RunAsUnprivileged([&] {
        SInt32 count = 0;
        OSStatus status = noErr;
        std::string console =
            CaptureStdout([&] { status = Walk({p["nosearch"], p["readonly"], p["open"], p["g"]}, true, &count); });
        // Each failed check sets its own bit, so one number tells them all: 6 means that both the
        // count and the console text were wrong.
        int bits = 0;
        bits |= status != noErr ? 1 : 0;
        bits |= count != 2 ? 2 : 0;
        bits |= console != expectedConsole ? 4 : 0;
        bits |= !hx::Journal().empty() ? 8 : 0;  // neither beep nor alert from the walk
        if (bits != 0) {
            fprintf(stderr, "status %d, count %d, console [%s]\n", (int)status, (int)count, console.c_str());
            for (const hx::AlertRequest &a : Alerts())
                fprintf(stderr, "alert: %s / %s\n", a.message.c_str(), a.explanation.c_str());
        }
        return bits;
    });
    EXPECT_EQ(problems, 0) << "1: status, 2: count, 4: console lines, 8: beep or alert";
    // The closed folders' own dates are written; what is inside them is not reached.
    EXPECT_TRUE(Touched(p["nosearch"]));
    EXPECT_TRUE(Touched(p["readonly"]));
    // Looking at an item inside a closed folder takes the search right, which root does not need.
    // So these checks stand outside the unprivileged part.
    EXPECT_FALSE(Touched(p["nosearch/inside"]));
    EXPECT_FALSE(Touched(p["readonly/inside"]));
    EXPECT_TRUE(Touched(p["open/inside"])) << "the walk goes on";
    EXPECT_TRUE(Touched(p["g"])) << "the walk goes on";
}

TEST_F(TreeWalk, AFolderThatMaySearchButNotReadIsNotEntered)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to drop to the unprivileged user, as CI runs";
    // No dates are asked for, so that the walk reaches the access test of folders whose dates the
    // user could not even read; the one folder entered shows as one more poll of the cancel keys.
    auto p = MakeTree({"writesearch/", "writesearch/inside", "searchonly/", "searchonly/inside", "readsearch/",
                       "readsearch/inside"});
    for (auto &[name, path] : p)
        ASSERT_EQ(lchown(path.c_str(), kUnprivilegedUid, kUnprivilegedUid), 0) << path;
    // Listing a folder takes the read right and reaching its items takes the search right. 0300
    // and 0100 can search but not read, while 0500 has both and is the only one entered.
    ASSERT_EQ(chmod(p["writesearch"].c_str(), 0300), 0);
    ASSERT_EQ(chmod(p["searchonly"].c_str(), 0100), 0);
    ASSERT_EQ(chmod(p["readsearch"].c_str(), 0500), 0);
    std::string expectedConsole = "Horlix: Permission denied: " + p["writesearch"] +
                                  "\nHorlix: Permission denied: " + p["searchonly"] + "\n";
    ScopedDesc list(SelectionOf({p["writesearch"], p["searchonly"], p["readsearch"]}));
    hx::ScriptedDriver driver;
    hx::SetUIDriver(&driver);

    int problems = RunAsUnprivileged([&] {
        MyCMContext *ctx = nullptr;
        // Returns at once because there is no context to walk or dispose of. The value 64 lies
        // clear of the bits 1 to 16 used below.
        if (MyCMContextCreateWithContext(&list.desc, false, &ctx) != noErr)
            return 64;
        SInt32 count = 0;
        OSStatus status = noErr;
        std::string console = CaptureStdout(
            [&] { status = SetTimeStampForIter(MyCMContextGetIterater(ctx), nullptr, nullptr, true, &count); });
        MyCMContextDispose(ctx);
        int bits = 0;
        bits |= status != noErr ? 1 : 0;
        bits |= count != 2 ? 2 : 0;
        bits |= console != expectedConsole ? 4 : 0;
        bits |= driver.pollCount() != 2 ? 8 : 0;  // the selection and the one folder entered
        bits |= !hx::Journal().empty() ? 16 : 0;
        if (bits != 0)
            fprintf(stderr, "status %d, count %d, polls %d, console [%s]\n", (int)status, (int)count,
                    driver.pollCount(), console.c_str());
        return bits;
    });
    EXPECT_EQ(problems, 0) << "1: status, 2: count, 4: console lines, 8: polls, 16: beep or alert, "
                              "64: no context";
}

TEST_F(TreeWalk, WithoutRecursionAClosedFolderIsNotCounted)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to drop to the unprivileged user, as CI runs";
    auto p = MakeTree({"nosearch/"});
    ASSERT_EQ(lchown(p["nosearch"].c_str(), kUnprivilegedUid, kUnprivilegedUid), 0);
    ASSERT_EQ(chmod(p["nosearch"].c_str(), 0600), 0);
    // The same mode 0600 that is counted and logged in a recursive walk passes unnoticed here: a
    // folder that is not to be entered is not tested for access.
    int problems = RunAsUnprivileged([&] {
        SInt32 count = 0;
        OSStatus status = noErr;
        std::string console = CaptureStdout([&] { status = Walk({p["nosearch"]}, false, &count); });
        return (status != noErr ? 1 : 0) | (count != 0 ? 2 : 0) | (!console.empty() ? 4 : 0);
    });
    EXPECT_EQ(problems, 0) << "1: status, 2: count, 4: console lines";
    EXPECT_TRUE(Touched(p["nosearch"]));
}

TEST_F(TreeWalk, TheFirstItemThatCannotBeWrittenEndsTheWalkWithOneAlert)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to drop to the unprivileged user, as CI runs";
    // Each row names the one item that fails, what was dated before it and what comes after it and
    // must be left alone.
    struct Row {
        const char *name;
        std::vector<std::string> selection;  // names
        std::string failing;
        std::vector<std::string> touched, untouched;
    } rows[] = {
        {"among the selected items", {"mine1", "roots", "mine2"}, "roots", {"mine1"}, {"roots", "mine2"}},
        {"deep inside a folder", {"D", "mine2"}, "D/E/roots", {"D", "D/E"}, {"D/E/roots", "mine2"}},
    };
    for (const Row &row : rows) {
        TempDir dir;
        std::map<std::string, std::string> p;
        // Every row gets the same six items in a fresh folder, so the dates written for one row
        // cannot pass for those of another.
        for (std::string name : {"D/", "D/E/", "D/E/roots", "mine1", "roots", "mine2"}) {
            bool folder = name.back() == '/';
            if (folder)
                name.pop_back();
            p[name] = folder ? dir.makeDir(name) : dir.makeFile(name);
        }
        for (auto &[name, path] : p) {
            SetStoredDates(path, kOld, kOld, kOld);
            // Items with "roots" in their name keep root as owner, so the user cannot set their
            // dates. That covers both the top-level file and the one in D/E.
            if (name.find("roots") == std::string::npos) {
                ASSERT_EQ(lchown(path.c_str(), kUnprivilegedUid, kUnprivilegedUid), 0);
            }
        }
        std::vector<std::string> selection;
        for (const std::string &name : row.selection)
            selection.push_back(p[name]);
        std::string failingPath = p[row.failing];

        int problems = RunAsUnprivileged([&] {
            hx::ClearJournal();
            SInt32 count = 0;
            OSStatus status = Walk(selection, true, &count);
            // This status goes together with the journal entries checked next: the walk has
            // already beeped and shown its alert by the time it returns.
            int bits = status != kMyNoBeepErr ? 1 : 0;
            const auto &journal = hx::Journal();
            // The size is tested first so that entries 0 and 1 can be read. The message must end
            // with the failing path, and its length is compared before the subtraction, which
            // would wrap around for a shorter message.
            if (journal.size() != 2 || journal[0].kind != hx::JournalEntry::Kind::Beep ||
                journal[1].kind != hx::JournalEntry::Kind::Alert) {
                bits |= 2;
            } else if (journal[1].alert.type != kAlertStopAlert ||
                     journal[1].alert.message.size() < failingPath.size() ||
                     journal[1].alert.message.compare(journal[1].alert.message.size() - failingPath.size(),
                                                      failingPath.size(), failingPath) != 0) {
                bits |= 4;
            }
            return bits;
        });
        EXPECT_EQ(problems, 0) << row.name << ": 1: status not 'NBep', 2: not one beep then one alert, "
                                              "4: the alert does not name the item";
        // In the second row D and D/E get their dates before the walk goes into them and meets
        // D/E/roots. The failure passes up through both levels, so mine2, next in the selection,
        // is never reached.
        for (const std::string &name : row.touched)
            EXPECT_TRUE(CatalogDatesOf(p[name]).contentMod == kNew) << row.name << ": " << name;
        for (const std::string &name : row.untouched)
            EXPECT_TRUE(CatalogDatesOf(p[name]).contentMod == kOld) << row.name << ": " << name;
    }
}

TEST_F(TreeWalk, CancelKeysArePolledOncePerIteratorAsItsWalkBegins)
{
    // Polls count from 1: the selection, then F1, F2 and F3 as each is entered. A folder gets its
    // date before the poll on entering it, so keys held at poll 3 leave F1/F2 touched and F1/F2/F3
    // not. A fifth poll never comes, and that row ends with noErr.
    struct Row {
        const char *name;
        bool commandPeriod;
        int heldAtPoll;  // 0: never
        OSStatus status;
        int polls;
        std::vector<std::string> touched, untouched;
    } rows[] = {
        {"no keys held", false, 0, noErr, 4, {"F1", "F1/F2", "F1/F2/F3", "F1/F2/F3/file"}, {}},
        {"Escape at the selection's start", false, 1, kMyNoBeepErr, 1, {}, {"F1", "F1/F2"}},
        {"Escape on entering F1", false, 2, kMyNoBeepErr, 2, {"F1"}, {"F1/F2"}},
        {"Command-period on entering F2", true, 3, kMyNoBeepErr, 3, {"F1", "F1/F2"}, {"F1/F2/F3"}},
        {"Escape on entering F3", false, 4, kMyNoBeepErr, 4, {"F1/F2/F3"}, {"F1/F2/F3/file"}},
        {"held after the last poll", false, 5, noErr, 4, {"F1/F2/F3/file"}, {}},
    };
    for (const Row &row : rows) {
        TempDir dir;
        std::map<std::string, std::string> p;
        p["F1"] = dir.makeDir("F1");
        p["F1/F2"] = dir.makeDir("F1/F2");
        p["F1/F2/F3"] = dir.makeDir("F1/F2/F3");
        p["F1/F2/F3/file"] = dir.makeFile("F1/F2/F3/file");
        for (auto &[name, path] : p)
            SetStoredDates(path, kOld, kOld, kOld);
        // A new driver for each row starts its poll count from zero, so heldAtPoll means the same
        // in all of them.
        hx::ScriptedDriver driver;
        if (row.heldAtPoll != 0)
            driver.add(row.commandPeriod ? hx::ScriptAction::HoldCommandPeriod(row.heldAtPoll)
                                         : hx::ScriptAction::HoldCancelKeys(row.heldAtPoll));
        hx::SetUIDriver(&driver);
        hx::ClearJournal();
        SInt32 count = 0;
        EXPECT_EQ(Walk({p["F1"]}, true, &count), row.status) << row.name;
        EXPECT_EQ(driver.pollCount(), row.polls) << row.name;
        std::vector<hx::AlertRequest> alerts = Alerts();
        if (row.status == noErr) {
            EXPECT_TRUE(hx::Journal().empty()) << row.name;
        } else {
            EXPECT_EQ(BeepCount(), 1) << row.name;
            // Asserted, not just expected, because the lines below read the first alert and the
            // first journal entry.
            ASSERT_EQ(alerts.size(), 1u) << row.name;
            EXPECT_EQ(hx::Journal()[0].kind, hx::JournalEntry::Kind::Beep) << row.name << ": the beep comes first";
            // Nothing follows the colon: a cancel concerns no particular item, whereas the alert
            // for a failed write ends with a path.
            EXPECT_EQ(alerts[0].message, "canceled by user: ") << row.name;
            EXPECT_EQ(alerts[0].explanation, "") << row.name;
        }
        for (const std::string &name : row.touched)
            EXPECT_TRUE(Touched(p[name])) << row.name << ": " << name;
        for (const std::string &name : row.untouched)
            EXPECT_FALSE(Touched(p[name])) << row.name << ": " << name;
        // The driver goes out of scope at the end of this round, so it is taken out of use first.
        hx::SetUIDriver(nullptr);
    }
}

TEST_F(TreeWalk, CancelKeysAreNotReadBetweenTheItemsOfOneFolder)
{
    auto p = MakeTree({"F/", "F/1", "F/2", "F/3", "F/4", "F/5"});
    hx::ScriptedDriver driver;
    // Only two polls take place, so keys held at the third are never seen. A walk that polled for
    // each item would meet them among the five files and stop.
    driver.add(hx::ScriptAction::HoldCancelKeys(3));
    hx::SetUIDriver(&driver);
    SInt32 count = 0;
    EXPECT_EQ(Walk({p["F"]}, true, &count), noErr);
    EXPECT_EQ(driver.pollCount(), 2) << "the selection and the one folder";
    for (const char *name : {"F/1", "F/2", "F/3", "F/4", "F/5"})
        EXPECT_TRUE(Touched(p[name])) << name;
    EXPECT_TRUE(hx::Journal().empty());
}

TEST_F(TreeWalk, AChildIteratorThatCannotBeBuiltEndsTheWalkWithoutAnAlert)
{
    auto p = MakeTree({"A/", "A/B/", "A/B/b1", "A/a1", "z"});
    // Set after the tree is made and before the walk. A/B sits one level down, so the error also
    // has to travel back through the walk of A.
    sFailingFolder = p["A/B"];
    sFailingStatus = ioErr;
    SInt32 count = 0;
    // The status must come back as the very ioErr of the iterator and not as kMyNoBeepErr, since
    // the walk has told the user nothing.
    std::string console = CaptureStdout([&] { EXPECT_EQ(Walk({p["A"], p["z"]}, true, &count), ioErr); });
    EXPECT_EQ(console, "");
    EXPECT_TRUE(hx::Journal().empty()) << "no beep and no alert";
    EXPECT_TRUE(Touched(p["A"]));
    EXPECT_TRUE(Touched(p["A/B"])) << "its own dates come before its contents";
    // A/a1 is not checked at all: the order within A is up to the file system, so it may come
    // before or after A/B.
    EXPECT_FALSE(Touched(p["A/B/b1"]));
    EXPECT_FALSE(Touched(p["z"])) << "the walk has ended";
}

TEST_F(TreeWalk, ALinkToAFolderIsNeverEnteredAndNothingOutsideChanges)
{
    // A separate temporary folder, so the link in S leads out of the selected tree.
    TempDir outside;
    std::string outFolder = outside.makeDir("elsewhere");
    std::string outFile = outside.makeFile("elsewhere/kept");
    SetStoredDates(outFolder, kOld, kOld, kOld);
    SetStoredDates(outFile, kOld, kOld, kOld);
    auto p = MakeTree({"S/", "S/own"});
    std::string link = p["S"] + "/link";
    ASSERT_EQ(symlink(outFolder.c_str(), link.c_str()), 0);
    // Taken after the old dates are set, because setting them also moves the change time. That
    // time moves with every write of dates or attributes, so it would give away even a write that
    // put back the same modification date.
    struct statx folderBefore = StatxOf(outFolder), fileBefore = StatxOf(outFile);

    SInt32 count = 0;
    EXPECT_EQ(Walk({p["S"]}, true, &count), noErr);
    EXPECT_EQ(count, 0);
    // stx_mtime counts from 1970 and kNew from 2001, hence the offset.
    EXPECT_EQ((double)StatxOf(link).stx_mtime.tv_sec, kNew + kUnixFrom2001) << "the link itself is touched";
    EXPECT_TRUE(Touched(p["S/own"]));
    struct statx folderAfter = StatxOf(outFolder), fileAfter = StatxOf(outFile);
    EXPECT_EQ(folderAfter.stx_mtime.tv_sec, folderBefore.stx_mtime.tv_sec);
    EXPECT_EQ(folderAfter.stx_ctime.tv_nsec, folderBefore.stx_ctime.tv_nsec);
    EXPECT_EQ(fileAfter.stx_mtime.tv_sec, fileBefore.stx_mtime.tv_sec);
    EXPECT_EQ(fileAfter.stx_ctime.tv_nsec, fileBefore.stx_ctime.tv_nsec);
    std::vector<std::string> updated = finder_.updated();
    // Sorted because the order inside S is not fixed. The expected list is already in that order:
    // S itself, then "link" before "own". The link was made after MakeTree and is not in p, so it
    // is named separately.
    std::sort(updated.begin(), updated.end());
    EXPECT_EQ(updated, (std::vector<std::string>{p["S"], link, p["S/own"]}));
}

}  // namespace
