// Items whose owner lacks only the read right (a folder 0300, a file 0200, a link inside such a
// folder): the creation-date attribute cannot be read there, but the dates can still be read
// (the birth time standing in) and the modification date written; a creation date that cannot
// be stored gives a clear status and changes nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "faults/WalkSupport.h"
#include "touch/MyTimeStamp.h"

using namespace hxtest;
namespace fs = std::filesystem;

TEST(OwnerWithoutReadRight, DatesReadAndModificationWrittenCreationRefusedClearly)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to drop to the unprivileged user, as CI runs";
    struct Row {
        const char *name;
        std::string path;
        mode_t mode;      // of the item (links keep theirs)
        bool linkInside;  // the item is a link in a folder of mode 0300
    };
    TempDir dir;
    std::string closed = dir.makeDir("closed");
    fs::create_symlink("nowhere", closed + "/link");
    std::vector<Row> rows = {
        {"folder 0300", dir.makeDir("wx"), 0300, false},
        {"file 0200", dir.makeFile("w", "content"), 0200, false},
        {"link in a folder 0300", closed + "/link", 0, true},
    };
    for (const std::string &p : {rows[0].path, rows[1].path, closed, closed + "/link"})
        ASSERT_EQ(lchown(p.c_str(), kUnprivilegedUid, kUnprivilegedUid), 0) << p;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        if (!row.linkInside) {
            ASSERT_EQ(chmod(row.path.c_str(), row.mode), 0);
        }
        ASSERT_EQ(chmod(closed.c_str(), 0300), 0);
        ItemState before = StateOf(row.path);
        const int64_t birth = before.btime / 1000000000;
        const CFAbsoluteTime later = (double)birth - kUnixFrom2001 + 3600;  // after the birth time
        const CFAbsoluteTime earlier = (double)birth - kUnixFrom2001 - 86400;

        std::string seen = RunAsNobody([&]() -> std::string {
            std::string out;
            FSRef ref;
            if (FSPathMakeRef(reinterpret_cast<const UInt8 *>(row.path.c_str()), &ref, nullptr) != noErr)
                return "no ref";
            CFAbsoluteTime cr = -1, md = -1;
            out += "read " + std::to_string(GetTimeStampForRef(&ref, &cr, &md));
            out += (cr == (double)birth - kUnixFrom2001) ? " cr=birth" : " cr=" + std::to_string(cr);
            out += "; modification " + std::to_string(SetTimeStampForRef(&ref, nullptr, &later));
            out += "; creation " + std::to_string(SetTimeStampForRef(&ref, &earlier, nullptr));
            return out;
        });
        EXPECT_EQ(seen, "read 0 cr=birth; modification 0; creation -5000") << row.path;
        ASSERT_EQ(chmod(closed.c_str(), 0755), 0);
        ItemState after = StateOf(row.path);
        EXPECT_EQ(after.mtime / 1000000000, birth + 3600) << "the modification date was written";
        EXPECT_EQ(after.content, before.content);
        EXPECT_EQ(after.xattrs, before.xattrs) << "no creation date was stored";
        EXPECT_EQ(XattrsOf(closed), "") << "no creation date was stored for the link";
    }
}
