// Gestalt: the system version, and the test controls over it.
#include <HorlixPlatform/Platform.h>

#include <gtest/gtest.h>

namespace {

// The failure and the version set through hx::test outlast a single test. Putting both back, the
// version to the 0x1049 that the default test expects, keeps the tests independent of their order.
class GestaltTest : public testing::Test {
protected:
    void TearDown() override
    {
        hx::test::SetGestaltFailure(noErr);
        hx::test::SetSystemVersion(0x1049);
    }
};

// Stored in a response before a call, so that a response nobody wrote can be told from an answer.
const SInt32 kPoison = 0x5A5A5A5A;

}  // namespace

TEST_F(GestaltTest, SystemVersionIsTenFourNineByDefault)
{
    SInt32 version = kPoison;
    ASSERT_EQ(noErr, Gestalt(gestaltSystemVersion, &version));
    EXPECT_EQ(0x1049, version);
}

TEST_F(GestaltTest, TheVersionATestSetsIsAnswered)
{
    for (SInt32 set : {0x1000, 0x101F, 0x1020, 0x1068}) {
        hx::test::SetSystemVersion(set);
        SInt32 version = kPoison;
        ASSERT_EQ(noErr, Gestalt(gestaltSystemVersion, &version)) << std::hex << set;
        EXPECT_EQ(set, version) << std::hex << set;
    }
}

TEST_F(GestaltTest, AFailureIsReturnedWithNothingWrittenUntilCleared)
{
    // A version other than the default, so that the last check can show it survived the failures.
    hx::test::SetSystemVersion(0x1039);
    for (OSErr failure : {OSErr(gestaltUndefSelectorErr), OSErr(memFullErr), OSErr(-1)}) {
        hx::test::SetGestaltFailure(failure);
        SInt32 version = kPoison;
        EXPECT_EQ(failure, Gestalt(gestaltSystemVersion, &version)) << failure;
        EXPECT_EQ(kPoison, version) << failure;
    }
    // noErr ends the forced failure; the answer is then 0x1039 again, not the default.
    hx::test::SetGestaltFailure(noErr);
    SInt32 version = kPoison;
    ASSERT_EQ(noErr, Gestalt(gestaltSystemVersion, &version));
    EXPECT_EQ(0x1039, version);
}

TEST_F(GestaltTest, UnknownSelectorsAndNullResponses)
{
    SInt32 response = kPoison;
    EXPECT_EQ(gestaltUndefSelectorErr, Gestalt(HX_FOURCC('n', 'o', 'n', 'e'), &response));
    EXPECT_EQ(gestaltUndefSelectorErr, Gestalt(0, &response));
    // One check covers both calls above, since either of them writing would have replaced the
    // poison.
    EXPECT_EQ(kPoison, response);
    EXPECT_EQ(paramErr, Gestalt(gestaltSystemVersion, nullptr));
}

TEST_F(GestaltTest, EveryCallIsCounted)
{
    SInt32 response;
    // The count is not reset between tests, so only differences from this reading mean anything.
    int before = hx::test::GestaltCallCount();
    Gestalt(gestaltSystemVersion, &response);
    EXPECT_EQ(before + 1, hx::test::GestaltCallCount());
    Gestalt(HX_FOURCC('n', 'o', 'n', 'e'), &response);
    EXPECT_EQ(before + 2, hx::test::GestaltCallCount());
    // A call that is made to fail must be counted like one that succeeds.
    hx::test::SetGestaltFailure(-1);
    Gestalt(gestaltSystemVersion, &response);
    EXPECT_EQ(before + 3, hx::test::GestaltCallCount());
    hx::test::SetSystemVersion(0x1050);  // controls are not calls
    EXPECT_EQ(before + 3, hx::test::GestaltCallCount());
}
