// Names that are not valid UTF-8, names of 255 bytes and paths longer than PATH_MAX: touched,
// and shown without a crash in the menu, the "Permission denied" lines and the alerts.
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <climits>
#include <filesystem>

#include "e2e/HostRunner.h"
#include "faults/WalkSupport.h"

using namespace hxtest;

namespace {

struct Row {
    const char *name;
    std::vector<std::string> chain;  // folders under the temp folder, then the item's name
};

std::vector<Row> Rows()
{
    // 22 x 201 = 4422 bytes, over Linux's 4096, while each name stays within the 255 bytes a name
    // may have, so the folders can be made one by one.
    std::vector<std::string> deep(22, std::string(200, 'd'));  // 22 x 201 bytes: beyond PATH_MAX
    deep.push_back("leaf");
    // No UTF-8 text holds the bytes ff and fe, and c3 opens a two-byte character that "(" cannot
    // finish.
    return {
        {"not UTF-8", {"bad\xff\xfe\xc3(name"}},
        {"255 bytes", {std::string(255, 'n')}},
        {"path beyond PATH_MAX", deep},
    };
}

// Makes the folders of row.chain and, last, a file or folder; returns the item's path.
std::string MakeChain(const std::string &root, const Row &row, bool folder)
{
    // Goes down one folder at a time by descriptor: a whole path beyond PATH_MAX would be refused,
    // a single name relative to dirfd is not. Each parent is closed once its child is open, so one
    // descriptor is held between steps.
    int dirfd = open(root.c_str(), O_PATH | O_DIRECTORY);
    std::string path = root;
    for (size_t i = 0; i + 1 < row.chain.size(); ++i) {
        mkdirat(dirfd, row.chain[i].c_str(), 0755);
        int next = openat(dirfd, row.chain[i].c_str(), O_PATH | O_DIRECTORY);
        close(dirfd);
        dirfd = next;
        path += "/" + row.chain[i];
    }
    const std::string &leaf = row.chain.back();
    if (folder) {
        mkdirat(dirfd, leaf.c_str(), 0755);
    } else {
        int fd = openat(dirfd, leaf.c_str(), O_CREAT | O_WRONLY, 0644);
        EXPECT_EQ(write(fd, "content", 7), 7);
        close(fd);
    }
    close(dirfd);
    return path + "/" + leaf;
}

// False when the item cannot be opened or the flag cannot be read or set, for instance without the
// needed privilege; the caller then leaves out the locked-file checks.
bool MakeImmutable(const std::string &root, const Row &row, bool on)
{
    // Reached through a descriptor chain: the path may be too long for open().
    int dirfd = open(root.c_str(), O_PATH | O_DIRECTORY);
    for (size_t i = 0; i + 1 < row.chain.size(); ++i) {
        int next = openat(dirfd, row.chain[i].c_str(), O_PATH | O_DIRECTORY);
        close(dirfd);
        dirfd = next;
    }
    // ioctl needs a real open, not O_PATH; reading stays allowed on an immutable file, so the same
    // way in also unlocks it.
    int fd = openat(dirfd, row.chain.back().c_str(), O_RDONLY);
    close(dirfd);
    int flags = 0;
    bool ok = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    // Only the one bit changes, so the item's other flags are kept.
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ok && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    if (fd >= 0)
        close(fd);
    return ok;
}


}  // namespace

TEST(AwkwardNames, TouchedAndShownInAlertsAndMenus)
{
    for (const Row &row : Rows()) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        std::string file = MakeChain(dir.path(), row, false);
        if (row.chain.size() > 1) {
            ASSERT_GT(file.size(), (size_t)PATH_MAX);
        }

        CFAbsoluteTime md = kNewDate;
        WalkResult r = WalkItems({file}, nullptr, &md, false);
        EXPECT_EQ(r.status, noErr) << r.describe();
        EXPECT_EQ(CatalogDatesOf(file).contentMod, kNewDate);
        ASSERT_EQ(r.updated.size(), 1u);
        if (file.size() < 4096) {  // the fake Finder reads paths into a buffer of 4096 bytes
            EXPECT_TRUE(r.updated[0] == file) << "the update names the item by its bytes";
        }

        if (MakeImmutable(dir.path(), row, true)) {
            // 60 s past the date just stored, so that the second walk has a change to write when
            // it meets the lock.
            CFAbsoluteTime again = kNewDate + 60;
            WalkResult locked = WalkItems({file}, nullptr, &again, false);
            // Unlocked before the checks: an ASSERT leaves the test at once, and an immutable file
            // cannot be deleted.
            MakeImmutable(dir.path(), row, false);
            ASSERT_EQ(locked.alerts.size(), 1u) << locked.describe();
            const std::string prefix = "file is locked: ";
            ASSERT_EQ(locked.alerts[0].message.rfind(prefix, 0), 0u) << locked.describe();
            EXPECT_TRUE(locked.alerts[0].message.substr(prefix.size()) == file)
                << "the alert names the item by its bytes: " << locked.alerts[0].message.substr(0, 300);
        }

        HostRun run = RunHost({"--plugins", BuiltBundle(), "--menu-only", file});
        EXPECT_EQ(run.exitStatus, 0) << run.describe();
        auto menus = run.events("menu");
        ASSERT_EQ(menus.size(), 1u) << run.describe();
        ASSERT_EQ(menus[0]["items"].size(), 1u) << run.describe();
        EXPECT_EQ(menus[0]["items"][0]["submenu"].size(), 2u) << "Touch... and Set to ... for one item";
    }
}

TEST(AwkwardNames, PermissionDeniedLinesNameTheFolder)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to drop to the unprivileged user, as CI runs";
    for (const Row &row : Rows()) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        std::string folder = MakeChain(dir.path(), row, true);
        SetStoredDates(folder, kOldDate, kOldDate, kOldDate);
        ASSERT_EQ(chown(dir.path().c_str(), kUnprivilegedUid, kUnprivilegedUid), 0);
        // The folder is the unprivileged user's, and may not be searched (0600).
        int dirfd = open(dir.path().c_str(), O_PATH | O_DIRECTORY);
        for (size_t i = 0; i + 1 < row.chain.size(); ++i) {
            fchownat(dirfd, row.chain[i].c_str(), kUnprivilegedUid, kUnprivilegedUid, 0);
            int next = openat(dirfd, row.chain[i].c_str(), O_PATH | O_DIRECTORY);
            close(dirfd);
            dirfd = next;
        }
        ASSERT_EQ(fchownat(dirfd, row.chain.back().c_str(), kUnprivilegedUid, kUnprivilegedUid, 0), 0);
        // 0600 lacks the search bit, so even the owner cannot reach entries inside. Root is not
        // held back by this, hence the walk as another user.
        ASSERT_EQ(fchmodat(dirfd, row.chain.back().c_str(), 0600, 0), 0);
        close(dirfd);
        // The result comes back as text: status, count of inaccessible folders, then the console
        // output.
        std::string seen = RunAsNobody([&] {
            CFAbsoluteTime md = kNewDate;
            WalkResult r = WalkItems({folder}, nullptr, &md, true);
            return std::to_string(r.status) + " " + std::to_string(r.inaccessible) + "\n" + r.console;
        });
        // Status 0 (noErr) and one inaccessible folder give "0 1"; the denied folder does not fail
        // the walk.
        const std::string head = "0 1\nHorlix: Permission denied: ";
        ASSERT_EQ(seen.rfind(head, 0), 0u) << seen.substr(0, 300);
        ASSERT_EQ(seen.back(), '\n');
        // Cuts the head and the final newline checked above, which leaves the path's bytes alone.
        EXPECT_TRUE(seen.substr(head.size(), seen.size() - head.size() - 1) == folder)
            << "the line names the folder by its bytes: " << seen.substr(0, 300);
        // An owner may set a folder's dates without search permission on the folder itself.
        EXPECT_EQ(CatalogDatesOf(folder).contentMod, kNewDate) << "its own dates are written";
    }
}
