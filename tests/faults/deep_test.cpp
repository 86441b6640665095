// A folder chain deeper than the main thread's stack holds a walk of: the host runs the command on
// a stack of its own, and every folder is touched.
#include <sys/resource.h>

#include <ctime>
#include <string>

#include "common/TestSupport.h"
#include "e2e/HostRunner.h"

using namespace hxtest;

TEST(DeepFolderChain, TwentyThousandLevelsAreTouchedWithASmallMainStack)
{
    constexpr int kDepth = 20000;
    constexpr time_t kOld = 1000000000;  // 2001
    TempDir dir(MemoryFolder());
    TempDir config;
    MakeFolderChain(dir.path(), "d", kDepth, kOld);
    std::string script = config.makeFile(
        "script.json", R"({"signature": "Toch", "actions": [{"click": {"id": 30}}, {"press": "ok"}]})");

    // A walk takes about a hundred bytes of stack per level: 20,000 levels do not fit in 1 MiB.
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_STACK, &saved), 0);
    struct rlimit small = saved;
    small.rlim_cur = 1u << 20;
    ASSERT_EQ(setrlimit(RLIMIT_STACK, &small), 0);
    std::string savedConfig = getenv("XDG_CONFIG_HOME") ? getenv("XDG_CONFIG_HOME") : "";
    setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);  // no saved choice: the click turns recursion on
    time_t start = time(nullptr);
    // Each update's path is as long as its depth: the report of 20,000 of them fills 400 MB.
    HostRun run = RunHost({"--report", "/dev/null", "--plugins", BuiltBundle(), "--script", script, "--choose",
                           "Touch", "--choose", "Touch...", dir / "d"},
                          false);
    setenv("XDG_CONFIG_HOME", savedConfig.c_str(), 1);
    setrlimit(RLIMIT_STACK, &saved);

    EXPECT_EQ(run.exitStatus, 0) << run.describe();
    EXPECT_EQ(run.out, "") << "no console line: nothing failed";
    EXPECT_EQ(run.err.find("crashed"), std::string::npos) << run.err;
    int untouched = 0, firstUntouched = 0;
    int seen = ForEachInFolderChain(dir.path(), "d", [&](int level, const struct statx &st) {
        if (st.stx_mtime.tv_sec < start && untouched++ == 0)
            firstUntouched = level;
    });
    EXPECT_EQ(seen, kDepth);
    EXPECT_EQ(untouched, 0) << "first untouched at level " << firstUntouched;
    RemoveFolderChain(dir.path(), "d");
}
