// A walk of the touch command over real items, as command handling runs it, with what the user saw.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cm/MyCMContext.h"
#include "support/MyCommon.h"
#include "common/TestSupport.h"
#include "faults/FaultHooks.h"
#include "faults/FaultSupport.h"
#include "fs/MyFSDirIter.h"
#include "support/MyCFAutoreleasePool.h"
#include "touch/MyTreeWalk.h"
#include "touch/TouchSupport.h"

namespace hxtest {

// CFAbsoluteTime counts seconds from the start of 2001 in UTC. MakeItems stores kOldDate in its
// items, so a walk that writes kNewDate, 100000000 seconds later, leaves a difference that a test
// can't miss.
constexpr CFAbsoluteTime kOldDate = 600000000.0;  // 2020-01-05
constexpr CFAbsoluteTime kNewDate = 700000000.0;  // 2023-03-08

// Holds everything by value, so a test can still look at it after WalkItems has disposed of the
// context and the pool.
struct WalkResult {
    OSStatus status = noErr;
    SInt32 inaccessible = 0;
    std::string console;
    std::vector<hx::AlertRequest> alerts;
    int beeps = 0;
    std::vector<std::string> updated;

    std::string describe() const
    {
        std::string s = "status " + std::to_string(status) + ", inaccessible " + std::to_string(inaccessible) +
                        ", beeps " + std::to_string(beeps) + "\nconsole [" + console + "]\n";
        for (const hx::AlertRequest &a : alerts)
            s += "alert: " + a.message + " / " + a.explanation + "\n";
        for (const std::string &u : updated)
            s += "updated: " + u + "\n";
        return s;
    }
};

// Walks the selection with the given dates (NULL leaves one alone); the journal starts empty.
inline WalkResult WalkItems(const std::vector<std::string> &selection, const CFAbsoluteTime *creation,
                            const CFAbsoluteTime *modification, bool recursive)
{
    WalkResult r;
    CFBundleRef bundle = CreateBuiltBundle();
    EXPECT_NE(bundle, nullptr);
    // Has to be in place before the walk, because updated() is read from this same object at the
    // end.
    FakeFinder finder;
    hx::ClearJournal();
    // Made before the context and disposed of after it, so autoreleased objects outlive the
    // context that may use them.
    MyCFAutoreleasePool *pool = MyCFAutoreleasePoolCreate();
    ScopedDesc list(SelectionOf(selection));
    MyCMContext *ctx = nullptr;
    // EXPECT rather than ASSERT, here and below: gtest's ASSERT macros return without a value,
    // which a function returning WalkResult can't do.
    EXPECT_EQ(MyCMContextCreateWithContext(&list.desc, false, &ctx), noErr);
    MyFSDirIter *iter = MyCMContextGetIterater(ctx);
    EXPECT_NE(iter, nullptr);
    // The lambda fills status and inaccessible through the reference to r, while the captured text
    // comes back as the return value.
    r.console = CaptureStdout(
        [&] { r.status = SetTimeStampForIter(iter, creation, modification, recursive, &r.inaccessible); });
    MyCMContextDispose(ctx);
    MyCFAutoreleasePoolDispose(pool);
    r.alerts = Alerts();
    r.beeps = BeepCount();
    r.updated = finder.updated();
    return r;
}

// Makes root/<name> for each name (folders end in '/'), each with old dates; returns their paths.
inline std::vector<std::string> MakeItems(const std::string &root, const std::vector<std::string> &names)
{
    std::vector<std::string> paths;
    for (const std::string &name : names) {
        std::string path = root + "/" + name;
        // The slash only marks a folder and is cut off again: "sub/" gives the path root/sub.
        // Names must not be empty, since back() needs a character.
        if (name.back() == '/') {
            path.pop_back();
            std::filesystem::create_directories(path);
        } else {
            std::filesystem::create_directories(std::filesystem::path(path).parent_path());
            std::ofstream(path, std::ios::binary) << "content of " << name;
        }
        paths.push_back(path);
    }
    // A second pass, because making an item changes its folder's modification date: with {"d/",
    // "d/a"}, dating d at once would be undone by making d/a. Parents made only on the way to a
    // file are not in paths and keep their current dates.
    for (const std::string &path : paths)
        SetStoredDates(path, kOldDate, kOldDate, kOldDate);
    return paths;
}

}  // namespace hxtest
