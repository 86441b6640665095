// Deep folder chains and forks: the File Manager reaches a folder however deep without recursion,
// refuses to list beyond its depth bound, and a child forked after a listing lists on its own.
#include "FilesTestUtil.h"

#include <HorlixPlatform/Platform.h>

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

using namespace filestest;
using hxtest::TempDir;

namespace {

// The path of the folder level levels down a chain of folders named "d" in base.
std::string chainPath(const std::string &base, int levels)
{
    std::string path = base;
    for (int i = 0; i < levels; ++i)
        path += "/d";
    return path;
}

// Runs fn in a forked child, at most limitSeconds; "" when it returned 0, else what went wrong.
std::string inChild(const std::function<int()> &fn, int limitSeconds)
{
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0)
        _exit(fn());
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limitSeconds);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return "did not end within " + std::to_string(limitSeconds) + " s";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (WIFSIGNALED(status))
        return std::string("died of ") + strsignal(WTERMSIG(status));
    return WEXITSTATUS(status) == 0 ? "" : "ended with status " + std::to_string(WEXITSTATUS(status));
}

// Lists the folder at path whole; the File Manager's status.
OSStatus listAll(const std::string &path, int *count = nullptr)
{
    FSRef folder;
    OSStatus err = makeRef(path, &folder);
    FSIterator it = nullptr;
    if (!err)
        err = FSOpenIterator(&folder, kFSIterateFlat, &it);
    int seen = 0;
    while (!err) {
        FSRef refs[10];
        ItemCount n = 0;
        err = FSGetCatalogInfoBulk(it, 10, &n, nullptr, kFSCatInfoNone, nullptr, refs, nullptr, nullptr);
        seen += static_cast<int>(n);
    }
    if (it)
        FSCloseIterator(it);
    if (count)
        *count = seen;
    return err == errFSNoMoreItems ? OSStatus(noErr) : err;
}

// Runs fn on a thread with a stack of stackBytes and waits for it.
void onSmallStack(size_t stackBytes, const std::function<void()> &fn)
{
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, stackBytes);
    pthread_t thread;
    auto run = [](void *arg) -> void * {
        (*static_cast<const std::function<void()> *>(arg))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()> *>(&fn)), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

}  // namespace

// The parent's read-ahead workers wait on a condition variable when the fork comes; the child's
// listings, and a grandchild's, must not wait for those workers, which do not exist there.
TEST(FilesFork, AChildForkedAfterAListingListsOnItsOwn)
{
    TempDir dir;
    for (int i = 0; i < 200; ++i) {
        dir.makeFile("a/f" + std::to_string(i));
        dir.makeFile("b/f" + std::to_string(i));
    }
    dir.makeFile("b/sub/f");
    int count = 0;
    ASSERT_EQ(listAll(dir / "a", &count), noErr);
    ASSERT_EQ(count, 200);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the workers back to waiting

    std::string problem = inChild(
        [&] {
            int n = 0;
            if (listAll(dir / "b", &n) != noErr || n != 201 || listAll(dir / "b/sub", &n) != noErr || n != 1)
                return 1;
            // And once more a generation down, after the child's own listings.
            std::string grandchild = inChild([&] { return listAll(dir / "a", &n) == noErr && n == 200 ? 0 : 1; }, 10);
            return grandchild.empty() ? 0 : 2;
        },
        20);
    EXPECT_EQ(problem, "") << "the child forked after a listing";
    EXPECT_EQ(listAll(dir / "b", &count), noErr) << "the parent lists on";
    EXPECT_EQ(count, 201);
}

// A folder whose descriptor has left the cache is reached again from the nearest cached folder
// above it, one level at a time: a thread with a small stack reaches one 20,000 levels down.
TEST(FilesDeepChain, AFolderFarDownIsReachedWithoutRecursion)
{
    constexpr int kDepth = 20000;
    TempDir dir(hxtest::MemoryFolder());
    hxtest::MakeFolderChain(dir.path(), "d", kDepth, 1000000000);
    FSRef deepest = refFor(chainPath(dir.path(), kDepth));
    // Other folders' descriptors push the chain's out of the cache.
    for (int i = 0; i < 200; ++i) {
        FSRef other = refFor(dir.makeFile("others/o" + std::to_string(i) + "/f"));
        FSCatalogInfo info {};
        ASSERT_EQ(FSGetCatalogInfo(&other, kFSCatInfoNodeFlags, &info, nullptr, nullptr, nullptr), noErr) << i;
    }
    hxtest::AwaitFreshAnswers();

    std::string problem = inChild(
        [&] {
            OSErr err = ioErr;
            FSCatalogInfo info {};
            onSmallStack(256 * 1024, [&] {
                err = FSGetCatalogInfo(&deepest, kFSCatInfoNodeFlags | kFSCatInfoContentMod, &info, nullptr, nullptr,
                                       nullptr);
            });
            return err == noErr && (info.nodeFlags & kFSNodeIsDirectoryMask) && unixOf(info.contentModDate) == 1000000000
                       ? 0
                       : 1;
        },
        20);
    EXPECT_EQ(problem, "") << "the catalog information of the folder " << kDepth << " levels down";
    hxtest::RemoveFolderChain(dir.path(), "d");
}

// The deepest folder listed is one level above the bound; below it a listing is refused with the
// status of a path too long, and nothing is opened.
TEST(FilesDeepChain, ListingStopsAtTheDepthBound)
{
    TempDir dir(hxtest::MemoryFolder());
    // dir itself lies some levels below the root: the chain makes up the rest.
    int dirDepth = 0;
    for (char c : dir.path())
        dirDepth += c == '/';
    const int bound = static_cast<int>(hx::kMaxFolderDepth);
    hxtest::MakeFolderChain(dir.path(), "d", bound - dirDepth, 1000000000);
    struct Row {
        int depth;  // of the folder listed, below the root
        OSStatus expected;
    } rows[] = {{bound - 1, noErr}, {bound, bdNamErr}};
    for (const Row &row : rows) {
        int count = -1;
        EXPECT_EQ(listAll(chainPath(dir.path(), row.depth - dirDepth), &count), row.expected) << "depth " << row.depth;
        if (row.expected == noErr) {
            EXPECT_EQ(count, 1) << "depth " << row.depth;
        }
    }
    hxtest::RemoveFolderChain(dir.path(), "d");
}

namespace {

// Recurses depth levels, each frame holding about 128 bytes; returns a sum so that no frame can be
// folded away.
[[gnu::noinline]] int deepRecursion(int depth)
{
    volatile char frame[128];
    frame[0] = static_cast<char>(depth & 1);
    return depth == 0 ? 0 : deepRecursion(depth - 1) + frame[0];
}

}  // namespace

// The stack CallOnDeepStack gives holds a recursion of 100,000 frames of 128 bytes (12 MiB), from
// a main thread whose limit was 1 MiB and from a thread with a stack of 256 KiB.
TEST(DeepStack, HoldsAWalkFromTheMainThreadAndFromASmallThread)
{
    struct Row {
        const char *name;
        bool onSmallThread;
    } rows[] = {{"main thread, limit 1 MiB", false}, {"thread of 256 KiB", true}};
    for (const Row &row : rows) {
        std::string problem = inChild(
            [&] {
                struct rlimit small = {1u << 20, RLIM_INFINITY};
                if (getrlimit(RLIMIT_STACK, &small) != 0)
                    return 2;
                small.rlim_cur = 1u << 20;
                if (setrlimit(RLIMIT_STACK, &small) != 0)
                    return 2;
                int sum = -1;
                auto walk = [&] { hx::CallOnDeepStack([&] { sum = deepRecursion(100000); }); };
                if (row.onSmallThread)
                    onSmallStack(256 * 1024, walk);
                else
                    walk();
                return sum == 50000 ? 0 : 1;
            },
            20);
        EXPECT_EQ(problem, "") << row.name;
    }
}
