// Loads the desktop driver's module: next to the host in a build tree, in the library folder
// of an installed one.
#include "HostDesktop.h"
#include "HostText.h"

#include <dlfcn.h>
#include <unistd.h>

namespace hxhost {

namespace {

struct DesktopModule {
    bool (*displayAvailable)() = nullptr;
    DesktopDriver *(*newDriver)() = nullptr;
    std::string error;  // why it could not be loaded, when it could not
};

std::string hostFolder()
{
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0)
        return ".";
    std::string path(exe, static_cast<size_t>(n));
    return path.substr(0, path.find_last_of('/'));
}

// Loaded once; never unloaded, since drivers and GTK's own handlers live in it.
const DesktopModule &module()
{
    static const DesktopModule loaded = [] {
        DesktopModule m;
        std::string folder = hostFolder();
        void *handle = nullptr;
        for (const std::string &path : {folder + "/" HORLIX_DESKTOP_MODULE,
                                        folder + "/../" HORLIX_INSTALL_LIBDIR "/horlix/" HORLIX_DESKTOP_MODULE}) {
            if ((handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) != nullptr)
                break;
            const char *why = dlerror();
            if (m.error.empty() || access(path.c_str(), F_OK) == 0)
                m.error = why ? why : path + " could not be loaded";
        }
        if (!handle)
            return m;
        m.displayAvailable = reinterpret_cast<bool (*)()>(dlsym(handle, "HorlixDesktopDisplayAvailable"));
        m.newDriver = reinterpret_cast<DesktopDriver *(*)()>(dlsym(handle, "HorlixDesktopNewDriver"));
        if (!m.displayAvailable || !m.newDriver) {
            m.displayAvailable = nullptr;
            m.newDriver = nullptr;
            m.error = HORLIX_DESKTOP_MODULE " lacks the desktop driver's entry points";
        } else {
            m.error.clear();
        }
        return m;
    }();
    return loaded;
}

}  // namespace

bool DesktopDisplayAvailable()
{
    const DesktopModule &m = module();
    return m.displayAvailable && m.displayAvailable();
}

std::unique_ptr<DesktopDriver> NewDesktopDriver(std::string *error)
{
    const DesktopModule &m = module();
    DesktopDriver *driver = m.newDriver ? m.newDriver() : nullptr;
    if (!driver && error)
        *error = m.newDriver ? HostText("out of memory") : m.error;
    return std::unique_ptr<DesktopDriver>(driver);
}

}  // namespace hxhost
