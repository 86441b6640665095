#include "HostInstallPaths.h"

#include "HostPlugins.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace hxhost {

std::vector<std::string> PluginSearchPaths()
{
    const char *env = getenv("HORLIX_PLUGIN_PATH");
    if (env && *env)
        return DefaultPluginPaths();
    // "cmake --install --prefix" may put the host elsewhere than the configured prefix.
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
        std::string dir(exe, static_cast<size_t>(n));
        dir = dir.substr(0, dir.find_last_of('/'));
        // A host in a build tree runs the bundle built beside it, not an installed one.
        struct stat st {};
        std::string built = dir + "/" HORLIX_BUILT_BUNDLE;
        if (stat((dir + "/CMakeCache.txt").c_str(), &st) == 0 && stat(built.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            return {built};
        std::string bin = std::string("/") + HORLIX_INSTALL_BINDIR;
        if (dir.size() > bin.size() && dir.compare(dir.size() - bin.size(), bin.size(), bin) == 0) {
            std::string folder = dir.substr(0, dir.size() - bin.size()) + "/" + HORLIX_INSTALL_PLUGIN_DIR;
            if (stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                return {folder};
        }
    }
    return DefaultPluginPaths();
}

}  // namespace hxhost
