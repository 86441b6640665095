// Alias records and the handles that carry them.
#include "platform/tests/files/FilesTestUtil.h"

#include <HorlixPlatform/Platform.h>

#include <unistd.h>

#include <random>

using namespace filestest;

namespace {

std::string recordOf(AliasHandle alias)
{
    Handle h = reinterpret_cast<Handle>(alias);
    return std::string(*h, static_cast<size_t>(GetHandleSize(h)));
}

std::string pathOf(const FSRef &ref)
{
    UInt8 bytes[4096];
    return FSRefMakePath(&ref, bytes, sizeof bytes) == noErr ? reinterpret_cast<const char *>(bytes) : "(none)";
}

// A handle holding exactly bytes, as a receiver of an alias descriptor would make it.
Handle handleOf(const std::string &bytes)
{
    Handle h = NewHandle(static_cast<Size>(bytes.size()));
    if (h && !bytes.empty())
        memcpy(*h, bytes.data(), bytes.size());
    return h;
}

}  // namespace

TEST(Aliases, RoundTripFindsTheSameObject)
{
    hxtest::TempDir dir;
    std::string paths[] = {dir.makeFile("f", "x"), dir.makeDir("folder"), dir / "link", "/",
                           dir.makeFile(std::string(255, 'L'), "x")};
    ASSERT_EQ(symlink("f", paths[2].c_str()), 0);
    for (const std::string &path : paths) {
        SCOPED_TRACE(path.substr(0, 80));
        FSRef ref = refFor(path);
        AliasHandle alias = nullptr;
        ASSERT_EQ(FSNewAlias(nullptr, &ref, &alias), noErr);
        ASSERT_NE(alias, nullptr);
        // A copy of the bytes (as an Apple event carries them) resolves as well.
        Handle copy = handleOf(recordOf(alias));
        FSRef back;
        Boolean changed = true;
        ASSERT_EQ(FSResolveAlias(nullptr, reinterpret_cast<AliasHandle>(copy), &back, &changed), noErr);
        EXPECT_FALSE(changed);
        EXPECT_EQ(FSCompareFSRefs(&ref, &back), noErr);
        // A file manager's lookup of the record's path gives the reference's path.
        std::string record = recordOf(alias), found;
        ASSERT_EQ(hx::ResolveAliasRecordToPath(record.data(), record.size(), found), noErr);
        EXPECT_EQ(found, pathOf(ref));
        DisposeHandle(copy);
        DisposeHandle(reinterpret_cast<Handle>(alias));
    }
}

TEST(Aliases, ReplacedOrRemovedTargetIsNotFound)
{
    hxtest::TempDir dir;
    std::string path = dir.makeFile("f", "x");
    FSRef ref = refFor(path);
    AliasHandle alias = nullptr;
    ASSERT_EQ(FSNewAlias(nullptr, &ref, &alias), noErr);
    FSRef back;
    const std::string record = recordOf(alias);
    std::string found = "untouched";
    ASSERT_EQ(unlink(path.c_str()), 0);
    hxtest::AwaitFreshAnswers();
    EXPECT_EQ(FSResolveAlias(nullptr, alias, &back, nullptr), fnfErr);
    EXPECT_EQ(hx::ResolveAliasRecordToPath(record.data(), record.size(), found), fnfErr);
    dir.makeFile("other", "y");  // so that the new file does not get the old inode back
    dir.makeFile("f", "new");
    hxtest::AwaitFreshAnswers();
    EXPECT_EQ(FSResolveAlias(nullptr, alias, &back, nullptr), fnfErr);
    EXPECT_EQ(hx::ResolveAliasRecordToPath(record.data(), record.size(), found), fnfErr);
    EXPECT_EQ(found, "untouched");
    DisposeHandle(reinterpret_cast<Handle>(alias));
}

// Made, then resolved and its path asked for at once, as for every touched item; then the object
// is replaced under its path: neither the alias nor the reference is taken for the new object.
TEST(Aliases, TargetReplacedAfterUseIsNotFound)
{
    struct Row {
        const char *name;
        bool listed;  // the folder listed first, so that its entries are watched
    } rows[] = {{"folder not listed", false}, {"folder listed", true}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        hxtest::TempDir dir;
        std::string path = dir.makeFile("f", "x");
        std::string other = dir.makeFile("g", "y");
        if (row.listed) {
            FSRef folder = refFor(dir.path());
            FSIterator it = nullptr;
            ASSERT_EQ(FSOpenIterator(&folder, kFSIterateFlat, &it), noErr);
            ItemCount n = 0;
            FSRef refs[4];
            FSGetCatalogInfoBulk(it, 4, &n, nullptr, kFSCatInfoNone, nullptr, refs, nullptr, nullptr);
            FSCloseIterator(it);
        }
        FSRef ref = refFor(path);
        AliasHandle alias = nullptr;
        ASSERT_EQ(FSNewAlias(nullptr, &ref, &alias), noErr);
        FSRef back;
        ASSERT_EQ(FSResolveAlias(nullptr, alias, &back, nullptr), noErr);
        UInt8 bytes[4096];
        ASSERT_EQ(FSRefMakePath(&back, bytes, sizeof bytes), noErr);
        const std::string record = recordOf(alias);
        std::string found;
        ASSERT_EQ(hx::ResolveAliasRecordToPath(record.data(), record.size(), found), noErr);
        ASSERT_EQ(rename(other.c_str(), path.c_str()), 0);
        hxtest::AwaitFreshAnswers();
        EXPECT_EQ(FSResolveAlias(nullptr, alias, &back, nullptr), fnfErr);
        EXPECT_EQ(hx::ResolveAliasRecordToPath(record.data(), record.size(), found), fnfErr);
        EXPECT_EQ(FSRefMakePath(&ref, bytes, sizeof bytes), fnfErr);
        DisposeHandle(reinterpret_cast<Handle>(alias));
    }
}

TEST(Aliases, ArgumentsAreChecked)
{
    hxtest::TempDir dir;
    FSRef ref = refFor(dir.makeFile("f", "x"));
    AliasHandle alias = reinterpret_cast<AliasHandle>(0x1);
    EXPECT_EQ(FSNewAlias(&ref, &ref, &alias), paramErr);
    EXPECT_EQ(alias, nullptr);
    EXPECT_EQ(FSNewAlias(nullptr, nullptr, &alias), paramErr);
    EXPECT_EQ(FSNewAlias(nullptr, &ref, nullptr), paramErr);
    FSRef zero {};
    EXPECT_EQ(FSNewAlias(nullptr, &zero, &alias), errFSBadFSRef);
    EXPECT_EQ(alias, nullptr);
    EXPECT_EQ(FSResolveAlias(nullptr, nullptr, &ref, nullptr), paramErr);
}

TEST(Aliases, MalformedRecordsGiveAStatusNeverACrash)
{
    hxtest::TempDir dir;
    FSRef ref = refFor(dir.makeFile("f", "x"));
    AliasHandle alias = nullptr;
    ASSERT_EQ(FSNewAlias(nullptr, &ref, &alias), noErr);
    const std::string good = recordOf(alias);
    DisposeHandle(reinterpret_cast<Handle>(alias));

    auto patched = [&](size_t at, std::string bytes) {
        std::string r = good;
        r.replace(at, bytes.size(), bytes);
        return r;
    };
    struct Row {
        const char *name;
        std::string bytes;
    } rows[] = {
        {"empty", ""},
        {"header cut short", good.substr(0, 35)},
        {"header only", good.substr(0, 36)},
        {"last byte cut", good.substr(0, good.size() - 1)},
        {"one byte more", good + "x"},
        {"bad magic", patched(0, "XxAl")},
        {"later version", patched(4, std::string("\x02\x00", 2))},
        {"unknown flags", patched(6, std::string("\x03\x00", 2))},
        {"length too large", patched(8, std::string("\xff\xff\xff\x7f", 4))},
        {"path length too large", patched(32, std::string("\xff\xff\xff\xff", 4))},
        {"relative path", patched(36, "x")},
        {"NUL in path", patched(good.size() - 1, std::string("\0", 1))},
    };
    for (const Row &row : rows) {
        Handle h = handleOf(row.bytes);
        FSRef back;
        EXPECT_EQ(FSResolveAlias(nullptr, reinterpret_cast<AliasHandle>(h), &back, nullptr), paramErr) << row.name;
        std::string found;
        EXPECT_EQ(hx::ResolveAliasRecordToPath(row.bytes.data(), row.bytes.size(), found), paramErr) << row.name;
        DisposeHandle(h);
    }
    std::string found;
    EXPECT_EQ(hx::ResolveAliasRecordToPath(nullptr, good.size(), found), paramErr);
    // A pointer that is no handle at all.
    char *notAHandle[2] = {nullptr, nullptr};
    FSRef back;
    EXPECT_EQ(FSResolveAlias(nullptr, reinterpret_cast<AliasHandle>(notAHandle), &back, nullptr), paramErr);

    // Random damage anywhere: a status each time, and success only for the same object.
    std::mt19937 rng(1234);
    for (int round = 0; round < 2000; ++round) {
        std::string r = good;
        int flips = 1 + round % 4;
        for (int k = 0; k < flips; ++k)
            r[rng() % r.size()] = static_cast<char>(rng());
        if (round % 7 == 0)
            r.resize(rng() % (r.size() + 8), '\x01');
        Handle h = handleOf(r);
        OSErr err = FSResolveAlias(nullptr, reinterpret_cast<AliasHandle>(h), &back, nullptr);
        if (err == noErr) {
            EXPECT_EQ(FSCompareFSRefs(&back, &ref), noErr) << "round " << round;
        }
        // The file manager's lookup agrees, and names the object found.
        std::string path;
        EXPECT_EQ(hx::ResolveAliasRecordToPath(r.data(), r.size(), path), err) << "round " << round;
        if (err == noErr) {
            EXPECT_EQ(path, pathOf(back)) << "round " << round;
        }
        DisposeHandle(h);
    }
}

// Thousands alive at once, disposed of out of order and made again: every live handle still
// answers with its own size, every disposed one is refused.
TEST(MacMemory, ManyHandlesStayTrackedThroughDisposalsAndReuse)
{
    std::vector<Handle> handles;
    for (Size i = 0; i < 5000; ++i)
        handles.push_back(NewHandle(i % 97));
    std::vector<Handle> disposed;
    for (size_t i = 0; i < handles.size(); i += 3) {
        DisposeHandle(handles[i]);
        disposed.push_back(handles[i]);
        handles[i] = nullptr;
    }
    for (int round = 0; round < 3; ++round) {
        for (size_t i = 0; i < handles.size(); i += 3)
            handles[i] = NewHandle(Size(i % 97));
        for (size_t i = 0; i < handles.size(); i += 3)
            DisposeHandle(handles[i]);
    }
    for (size_t i = 0; i < handles.size(); ++i) {
        if (i % 3 == 0)
            continue;
        ASSERT_EQ(GetHandleSize(handles[i]), Size(i % 97)) << i;
        ASSERT_EQ(MemError(), noErr) << i;
    }
    // The live handles were all made before any disposal, so none shares an address with these.
    for (size_t i = 0; i < handles.size(); i += 3)
        disposed.push_back(handles[i]);
    for (Handle h : disposed) {
        ASSERT_EQ(GetHandleSize(h), 0);
        ASSERT_EQ(MemError(), memWZErr);
    }
    for (size_t i = 0; i < handles.size(); ++i) {
        if (i % 3 != 0)
            DisposeHandle(handles[i]);
    }
}

TEST(MacMemory, HandlesAreZeroFilledResizableAndChecked)
{
    struct Row {
        const char *name;
        Handle (*make)(Size);
    } rows[] = {{"NewHandle", NewHandle}, {"NewHandleClear", NewHandleClear}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Handle h = row.make(100);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(MemError(), noErr);
        EXPECT_EQ(GetHandleSize(h), 100);
        EXPECT_EQ(std::string(*h, 100), std::string(100, '\0'));
        memset(*h, 'a', 100);
        HLock(h);
        HUnlock(h);
        SetHandleSize(h, 150);
        EXPECT_EQ(MemError(), noErr);
        EXPECT_EQ(GetHandleSize(h), 150);
        EXPECT_EQ(std::string(*h, 150), std::string(100, 'a') + std::string(50, '\0'));
        SetHandleSize(h, 10);
        EXPECT_EQ(GetHandleSize(h), 10);
        EXPECT_EQ(std::string(*h, 10), std::string(10, 'a'));
        SetHandleSize(h, 120);  // grown again: what was cut off comes back as zeros
        EXPECT_EQ(std::string(*h, 120), std::string(10, 'a') + std::string(110, '\0'));
        SetHandleSize(h, 10);
        SetHandleSize(h, -1);
        EXPECT_EQ(MemError(), paramErr);
        EXPECT_EQ(GetHandleSize(h), 10);
        DisposeHandle(h);
        // Once disposed, the handle is refused rather than read.
        EXPECT_EQ(GetHandleSize(h), 0);
        EXPECT_EQ(MemError(), memWZErr);
    }
    Handle empty = NewHandle(0);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(GetHandleSize(empty), 0);
    DisposeHandle(empty);
    EXPECT_EQ(NewHandle(-5), nullptr);
    EXPECT_EQ(MemError(), paramErr);
    DisposeHandle(nullptr);
    EXPECT_EQ(MemError(), noErr);
    EXPECT_EQ(GetHandleSize(nullptr), 0);
    EXPECT_EQ(MemError(), nilHandleErr);
    char *foreign[4] = {};
    EXPECT_EQ(GetHandleSize(reinterpret_cast<Handle>(foreign)), 0);
    EXPECT_EQ(MemError(), memWZErr);
    DisposeHandle(reinterpret_cast<Handle>(foreign));  // left alone
    EXPECT_EQ(MemError(), memWZErr);
    // A request no allocator can meet fails with memFullErr, not a crash.
    EXPECT_EQ(NewHandle(Size(1) << 62), nullptr);
    EXPECT_EQ(MemError(), memFullErr);

    char buf[8] = "abcdefg";
    BlockMoveData(buf, buf + 2, 4);  // overlapping
    EXPECT_STREQ(buf, "ababcdg");
}

// A process that gives up the File Manager's watches (the host while a bundle's process works)
// trusts nothing it read on their strength: an object replaced at once after is not taken for the
// old one, with the folder listed (its entries watched) or not; giving them up again is harmless.
TEST(FileWatches, ReleasedWatchesLeaveNothingTrusted)
{
    for (bool listed : {false, true}) {
        SCOPED_TRACE(listed ? "folder listed" : "folder not listed");
        hxtest::TempDir dir;
        std::string path = dir.makeFile("f", "x");
        std::string other = dir.makeFile("g", "y");
        if (listed) {
            FSRef folder = refFor(dir.path());
            FSIterator it = nullptr;
            ASSERT_EQ(FSOpenIterator(&folder, kFSIterateFlat, &it), noErr);
            ItemCount n = 0;
            FSRef refs[4];
            FSGetCatalogInfoBulk(it, 4, &n, nullptr, kFSCatInfoNone, nullptr, refs, nullptr, nullptr);
            FSCloseIterator(it);
        }
        FSRef ref = refFor(path);
        FSCatalogInfo info;
        ASSERT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoAllDates, &info, nullptr, nullptr, nullptr), noErr);
        AliasHandle alias = nullptr;
        ASSERT_EQ(FSNewAlias(nullptr, &ref, &alias), noErr);
        hx::ReleaseFileWatches();
        hx::ReleaseFileWatches();
        ASSERT_EQ(rename(other.c_str(), path.c_str()), 0);
        EXPECT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoAllDates, &info, nullptr, nullptr, nullptr), fnfErr);
        FSRef back;
        EXPECT_EQ(FSResolveAlias(nullptr, alias, &back, nullptr), fnfErr);
        // The new object is found as itself, and watched again.
        FSRef now = refFor(path);
        EXPECT_EQ(FSGetCatalogInfo(&now, kFSCatInfoAllDates, &info, nullptr, nullptr, nullptr), noErr);
        EXPECT_NE(FSCompareFSRefs(&now, &ref), noErr);
        DisposeHandle(reinterpret_cast<Handle>(alias));
    }
}
