// Release pools: nesting, hand-over and the messages of misuse, byte for byte.
#include <gtest/gtest.h>

#include <string>

#include "common/TestSupport.h"
#include "support/MyCFAutoreleasePool.h"

namespace {

// Both messages end in two line feeds, which is the form MyLogMessage gives to a text that already
// ends in one. The tests compare the complete output, so a single one would fail.
const std::string kNoPool = "Horlix: MyCFAutoreleasePool GetCurrentPool: no pool\n\n";
const std::string kIllegalDispose = "Horlix: MyCFAutoreleasePoolDispose: illegal dispose\n\n";

// A new string of retain count 1 that the test holds one more reference to.
CFStringRef NewWatched(const char *text)
{
    // Creation gives one reference and the retain a second. One can be handed to a pool, and the
    // other keeps the object alive so that its count can still be read after the pool closes. Each
    // test releases that last reference itself.
    CFStringRef s = CFStringCreateWithCString(kCFAllocatorDefault, text, kCFStringEncodingUTF8);
    CFRetain(s);
    return s;
}

TEST(ReleasePool, ReleasesEveryHandOverWhenClosed)
{
    CFStringRef once = NewWatched("once");
    CFStringRef twice = NewWatched("twice");
    CFRetain(twice);  // the caller owns two references and hands over both
    std::string out = hxtest::CaptureStdout([&] {
        MyCFAutoreleasePool *pool = MyCFAutoreleasePoolCreate();
        ASSERT_NE(pool, nullptr);
        // Handing over returns its argument and does not retain it: the count of once stays at 2
        // while the pool is open and falls to 1 at the close. For twice, handed over two times, it
        // falls from 3 to 1, so the pool releases once per hand-over and not once per object.
        EXPECT_EQ(MyCFAutorelease(once), once);
        EXPECT_EQ(MyCFAutorelease(twice), twice);
        EXPECT_EQ(MyCFAutorelease(twice), twice);
        // Still valid while the pool is open.
        EXPECT_EQ(CFGetRetainCount(once), 2);
        EXPECT_EQ(CFGetRetainCount(twice), 3);
        MyCFAutoreleasePoolDispose(pool);
    });
    EXPECT_EQ(out, "");
    EXPECT_EQ(CFGetRetainCount(once), 1);
    EXPECT_EQ(CFGetRetainCount(twice), 1);
    CFRelease(once);
    CFRelease(twice);
}

TEST(ReleasePool, NestedPoolsCloseInnermostFirstAndEachReleasesItsOwn)
{
    CFStringRef outer = NewWatched("outer");
    CFStringRef inner = NewWatched("inner");
    CFStringRef afterInner = NewWatched("after inner");
    MyCFAutoreleasePool *a = MyCFAutoreleasePoolCreate();
    ASSERT_NE(a, nullptr);
    MyCFAutorelease(outer);
    MyCFAutoreleasePool *b = MyCFAutoreleasePoolCreate();
    ASSERT_NE(b, nullptr);
    MyCFAutorelease(inner);

    // Only the innermost pool may be closed. The refused call must leave handle a usable, because
    // the same handle is closed successfully once b is gone.
    std::string out = hxtest::CaptureStdout([&] { MyCFAutoreleasePoolDispose(a); });
    EXPECT_EQ(out, kIllegalDispose) << "closing the outer pool first";
    EXPECT_EQ(CFGetRetainCount(outer), 2) << "a refused close releases nothing";
    EXPECT_EQ(CFGetRetainCount(inner), 2) << "a refused close releases nothing";

    out = hxtest::CaptureStdout([&] { MyCFAutoreleasePoolDispose(b); });
    EXPECT_EQ(out, "");
    EXPECT_EQ(CFGetRetainCount(inner), 1);
    EXPECT_EQ(CFGetRetainCount(outer), 2) << "the outer pool keeps its objects";

    // The outer pool is current again: hand-overs go to it.
    MyCFAutorelease(afterInner);
    EXPECT_EQ(CFGetRetainCount(afterInner), 2);
    out = hxtest::CaptureStdout([&] { MyCFAutoreleasePoolDispose(a); });
    EXPECT_EQ(out, "");
    EXPECT_EQ(CFGetRetainCount(outer), 1);
    EXPECT_EQ(CFGetRetainCount(afterInner), 1);
    CFRelease(outer);
    CFRelease(inner);
    CFRelease(afterInner);
}

TEST(ReleasePool, HandOverWithNoPoolLeavesTheReferenceWithTheCaller)
{
    CFStringRef s = NewWatched("orphan");
    CFTypeRef returned = nullptr;
    std::string out = hxtest::CaptureStdout([&] { returned = MyCFAutorelease(s); });
    EXPECT_EQ(returned, s);
    EXPECT_EQ(out, kNoPool);
    EXPECT_EQ(CFGetRetainCount(s), 2);
    // Two releases, since no pool took the reference over: the count is still 2, one from the
    // creation and one from the watch.
    CFRelease(s);
    CFRelease(s);
}

TEST(ReleasePool, HandOverOfNullIsSilentWithAndWithoutAPool)
{
    // Null is accepted before the current pool is looked for; otherwise this call would print the
    // no-pool message.
    std::string out = hxtest::CaptureStdout([] { EXPECT_EQ(MyCFAutorelease(nullptr), nullptr); });
    EXPECT_EQ(out, "") << "no pool open";
    MyCFAutoreleasePool *pool = MyCFAutoreleasePoolCreate();
    out = hxtest::CaptureStdout([] { EXPECT_EQ(MyCFAutorelease(nullptr), nullptr); });
    EXPECT_EQ(out, "") << "a pool open";
    MyCFAutoreleasePoolDispose(pool);
}

TEST(ReleasePool, ClosingWithNoPoolOpenSaysNoPoolThenIllegalDispose)
{
    // A handle whose pool has gone: made, then the stack emptied under it by its own close.
    MyCFAutoreleasePool stale = {nullptr};
    MyCFAutoreleasePool *pool = MyCFAutoreleasePoolCreate();
    ASSERT_NE(pool, nullptr);
    // The array pointer is copied before the close, after which the handle must not be read. The
    // stale handle therefore names an array that no open pool has.
    stale.objects = pool->objects;
    MyCFAutoreleasePoolDispose(pool);

    std::string out = hxtest::CaptureStdout([&] { MyCFAutoreleasePoolDispose(&stale); });
    // The lookup of the current pool complains first, and the close then refuses. Both lines
    // appear in that order only when the stack is empty; with a pool open, a wrong handle gives
    // the second line alone.
    EXPECT_EQ(out, kNoPool + kIllegalDispose);
}

TEST(ReleasePool, ClosingAHandleWithoutAnArrayIsIllegal)
{
    MyCFAutoreleasePool *pool = MyCFAutoreleasePoolCreate();
    // A handle with a null array differs from a null handle: this one is refused with a message,
    // while null itself is ignored silently. The refusal must not disturb the open pool, which is
    // closed normally afterwards.
    MyCFAutoreleasePool empty = {nullptr};
    std::string out = hxtest::CaptureStdout([&] { MyCFAutoreleasePoolDispose(&empty); });
    EXPECT_EQ(out, kIllegalDispose);
    out = hxtest::CaptureStdout([&] { MyCFAutoreleasePoolDispose(pool); });
    EXPECT_EQ(out, "") << "the real pool is still current and closes";
}

TEST(ReleasePool, ClosingTheSameHandleTwiceIsRefusedTheSecondTime)
{
    // The outer pool keeps the stack from being empty at the second close, so only the
    // illegal-dispose line is expected, without the no-pool line before it.
    MyCFAutoreleasePool *outer = MyCFAutoreleasePoolCreate();
    MyCFAutoreleasePool *inner = MyCFAutoreleasePoolCreate();
    // Copied by value before the close, because inner may not be read afterwards. The copy stands
    // for a caller who kept the handle's content.
    MyCFAutoreleasePool copy = *inner;  // what the freed handle held
    MyCFAutoreleasePoolDispose(inner);
    std::string out = hxtest::CaptureStdout([&] { MyCFAutoreleasePoolDispose(&copy); });
    EXPECT_EQ(out, kIllegalDispose) << "its pool is no longer the current one";
    out = hxtest::CaptureStdout([&] { MyCFAutoreleasePoolDispose(outer); });
    EXPECT_EQ(out, "");
}

// TearDown methods elsewhere depend on this: after a failed SetUp they pass a pool pointer that is
// still null.
TEST(ReleasePool, ClosingNullDoesNothing)
{
    std::string out = hxtest::CaptureStdout([] { MyCFAutoreleasePoolDispose(nullptr); });
    EXPECT_EQ(out, "");
}

}  // namespace
