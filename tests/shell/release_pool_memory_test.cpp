// Release pools when memory runs out: the messages byte for byte, and the next call trying again.
#include <gtest/gtest.h>

#include <string>

#include "common/TestSupport.h"
#include "shell/fake_hooks_support.h"
#include "support/MyCFAutoreleasePool.h"

using namespace shelltest;

namespace {

class ReleasePoolMemory : public ::testing::Test {
protected:
    void TearDown() override
    {
        FailNextArrayCreations(0);
        FailNextCallocs(0);
    }
};

// The stack is made on first use, so this runs in a process of its own, where no pool was made yet.
TEST_F(ReleasePoolMemory, StackThatCannotBeMadeIsTriedAgainNextTime)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            MyCFAutoreleasePool *pool = nullptr;
            std::string out = hxtest::CaptureStdout([&] {
                FailNextArrayCreations(1);
                pool = MyCFAutoreleasePoolCreate();
                FailNextArrayCreations(0);
            });
            MyCFAutoreleasePool *again = MyCFAutoreleasePoolCreate();
            fprintf(stderr, "first=%s out=[%s] again=%s\n", pool ? "pool" : "null", out.c_str(),
                    again ? "pool" : "null");
            MyCFAutoreleasePoolDispose(again);
            _exit(0);
        },
        ::testing::ExitedWithCode(0),
        "first=null out=\\[Horlix: MyCFAutoreleasePool GetPools\\(\\) cannot alloc data\n\n\\] again=pool\n");
}

TEST_F(ReleasePoolMemory, ObjectArrayThatCannotBeMade)
{
    MyCFAutoreleasePool *outer = MyCFAutoreleasePoolCreate();  // the stack exists from here on
    ASSERT_NE(outer, nullptr);
    MyCFAutoreleasePool *pool = outer;
    std::string out = hxtest::CaptureStdout([&] {
        FailNextArrayCreations(1);
        pool = MyCFAutoreleasePoolCreate();
        FailNextArrayCreations(0);
    });
    EXPECT_EQ(pool, nullptr);
    EXPECT_EQ(out, "Horlix: MyCFAutoreleasePoolCreate: cannot alloc data\n\n");
    // Nothing was pushed: the outer pool is still the current one and closes silently.
    out = hxtest::CaptureStdout([&] { MyCFAutoreleasePoolDispose(outer); });
    EXPECT_EQ(out, "");
}

TEST_F(ReleasePoolMemory, HandleThatCannotBeMadeIsSilent)
{
    MyCFAutoreleasePool *outer = MyCFAutoreleasePoolCreate();
    ASSERT_NE(outer, nullptr);
    MyCFAutoreleasePool *pool = outer;
    std::string out = hxtest::CaptureStdout([&] {
        FailNextCallocs(1);
        pool = MyCFAutoreleasePoolCreate();
        FailNextCallocs(0);
    });
    EXPECT_EQ(pool, nullptr);
    EXPECT_EQ(out, "");
    out = hxtest::CaptureStdout([&] { MyCFAutoreleasePoolDispose(outer); });
    EXPECT_EQ(out, "");
}

}  // namespace
