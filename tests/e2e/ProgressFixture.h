// A tree of old files for walks long enough to watch: every item's modification date lies in
// 2001, so that a touch changes each of them and each sends one update event.
#pragma once

#include "common/TestSupport.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

namespace hxtest {

struct OldTree {
    std::string root;
    long items = 0;  // the root, its folders and their files
};

inline OldTree MakeOldTree(const TempDir &dir, int folders, int filesPerFolder)
{
    OldTree t;
    t.root = dir.makeDir("tree");
    const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    for (int d = 0; d < folders; ++d) {
        char name[32];
        snprintf(name, sizeof name, "tree/d%03d", d);
        std::string folder = dir.makeDir(name);
        for (int f = 0; f < filesPerFolder; ++f) {
            std::string file = folder + "/f" + std::to_string(f);
            int fd = open(file.c_str(), O_CREAT | O_WRONLY, 0644);
            if (fd >= 0)
                close(fd);
            utimensat(AT_FDCWD, file.c_str(), old, 0);
        }
        utimensat(AT_FDCWD, folder.c_str(), old, 0);
    }
    utimensat(AT_FDCWD, t.root.c_str(), old, 0);
    t.items = 1 + folders + static_cast<long>(folders) * filesPerFolder;
    return t;
}

// "Touch...": recursion on (the preferences start without it), the modification date to now.
inline std::string RecursiveTouchScript(const std::string &extra = "")
{
    return "{\"signature\":\"Toch\",\"actions\":[{\"click\":{\"id\":30}},{\"press\":\"ok\"}]" + extra + "}";
}

}  // namespace hxtest
