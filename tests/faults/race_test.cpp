// Items that change between the listing of their folder and their touch: removed, or replaced by
// a symbolic link to something outside the selected tree. Nothing outside may change, and the
// walk reports the item (one alert, the walk ends) or goes on, never touching through the link.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "faults/WalkSupport.h"

using namespace hxtest;
namespace fs = std::filesystem;

namespace {

enum class Change { Remove, LinkToOutsideFile, LinkToOutsideFolder };
enum class When { BeforeTouch, AfterTouchBeforeListing };

struct Row {
    const char *name;
    std::string victim;  // inside the selected folder "sel"
    Change change;
    When when;
    bool walkEnds;  // a failed touch: one alert naming the failure, the walk ends
};

void Replace(const std::string &path, Change change, const std::string &outside)
{
    fs::remove_all(path);
    if (change == Change::LinkToOutsideFile)
        fs::create_symlink(outside + "/file", path);
    else if (change == Change::LinkToOutsideFolder)
        fs::create_directory_symlink(outside + "/folder", path);
}

}  // namespace

TEST(RaceBetweenListingAndTouch, NothingOutsideChangesAndTheWalkReportsOrGoesOn)
{
    const Row rows[] = {
        {"file removed", "sel/a/victim", Change::Remove, When::BeforeTouch, true},
        {"file replaced by a link to an outside file", "sel/a/victim", Change::LinkToOutsideFile, When::BeforeTouch,
         true},
        {"folder replaced by a link to an outside folder", "sel/a/victimdir", Change::LinkToOutsideFolder,
         When::BeforeTouch, true},
        {"folder removed after its touch, before its listing", "sel/a/victimdir", Change::Remove,
         When::AfterTouchBeforeListing, false},
        {"folder replaced by a link after its touch, before its listing", "sel/a/victimdir",
         Change::LinkToOutsideFolder, When::AfterTouchBeforeListing, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        std::string outside = dir.makeDir("outside");
        MakeItems(outside, {"file", "folder/", "folder/inner", "folder/sub/", "folder/sub/deep"});
        MakeItems(dir.path(), {"sel/", "sel/a/", "sel/a/victim", "sel/a/victimdir/", "sel/a/victimdir/in"});
        std::string sel = dir / "sel", victim = dir / row.victim;
        auto outsideBefore = SnapshotOf(outside);

        bool changed = false;
        auto hook = [&](const std::string &path) {
            if (!changed && path == victim) {
                changed = true;
                Replace(victim, row.change, outside);
            }
        };
        (row.when == When::BeforeTouch ? gBeforeTouch : gAfterTouch) = hook;
        CFAbsoluteTime md = kNewDate;
        WalkResult r = WalkItems({sel}, nullptr, &md, true);
        gBeforeTouch = nullptr;
        gAfterTouch = nullptr;
        ASSERT_TRUE(changed) << "the walk never reached " << victim << "\n" << r.describe();

        EXPECT_EQ(ChangedIn(outsideBefore, SnapshotOf(outside)), "") << "outside the selected tree\n" << r.describe();
        for (const std::string &u : r.updated)
            EXPECT_EQ(u.rfind(sel, 0), 0u) << "an update outside the selection: " << u;
        if (row.change != Change::Remove) {
            struct statx link = StatxOf(victim);
            EXPECT_TRUE(S_ISLNK(link.stx_mode));
            EXPECT_NE(link.stx_mtime.tv_sec, (int64_t)(kNewDate + kUnixFrom2001)) << "the new link was touched";
        }
        if (row.walkEnds) {
            EXPECT_EQ(r.status, kMyNoBeepErr) << r.describe();
            EXPECT_EQ(r.beeps, 1) << r.describe();
            ASSERT_EQ(r.alerts.size(), 1u) << r.describe();
            EXPECT_EQ(r.alerts[0].message.rfind("unexpected error: ", 0), 0u) << r.describe();
            EXPECT_EQ(r.alerts[0].explanation, "error code = -43") << "file not found\n" << r.describe();
            EXPECT_EQ(r.alerts[0].message.find(outside), std::string::npos) << "names what the link points to";
        } else {
            EXPECT_EQ(r.status, noErr) << r.describe();
            EXPECT_TRUE(r.alerts.empty()) << r.describe();
        }
    }
}

// A sibling removed while the walk is at another item of the same listing: the walk ends at the
// removed one with its alert, and what comes after it keeps its old dates.
TEST(RaceBetweenListingAndTouch, ARemovedSiblingEndsTheWalkAtItsPlace)
{
    TempDir dir;
    MakeItems(dir.path(), {"sel/", "sel/a", "sel/b", "sel/c", "after"});
    std::string victim;
    gBeforeTouch = [&](const std::string &path) {
        // At the first of the three files, one of the other two (listed later) goes.
        if (victim.empty() && path.rfind(dir / "sel/", 0) == 0) {
            for (const char *n : {"a", "b", "c"})
                if (dir / std::string("sel/") + n != path)
                    victim = dir / std::string("sel/") + n;
            fs::remove(victim);
        }
    };
    CFAbsoluteTime md = kNewDate;
    WalkResult r = WalkItems({dir / "sel", dir / "after"}, nullptr, &md, true);
    gBeforeTouch = nullptr;
    EXPECT_EQ(r.status, kMyNoBeepErr) << r.describe();
    ASSERT_EQ(r.alerts.size(), 1u) << r.describe();
    EXPECT_EQ(r.alerts[0].explanation, "error code = -43");
    EXPECT_NE(CatalogDatesOf(dir / "after").contentMod, kNewDate) << "the walk ends at the failure";
}
