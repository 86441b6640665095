// Hooks the fault tests set to make races and crashes happen at one exact point.
#include "faults/FaultHooks.h"

#include <Carbon/Carbon.h>
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>

#include "cm/SelectionSupport.h"

namespace hxtest {

std::function<void(const std::string &)> gBeforeTouch;
std::function<void(const std::string &)> gAfterTouch;
CrashPoint gCrashPoint = CrashPoint::None;

}  // namespace hxtest

using namespace hxtest;

// The touch of one item, wrapped at link time: the hooks run with the item's path.
extern "C" OSStatus __real__Z18SetTimeStampForRefPK5FSRefPKdS3_(const FSRef *ref, const CFAbsoluteTime *creation,
                                                                const CFAbsoluteTime *modification);
// The linker sends calls made under the mangled name here, and the __real_ name reaches the
// original. The mangled name encodes the parameter types, so a change of signature changes both
// names.
extern "C" OSStatus __wrap__Z18SetTimeStampForRefPK5FSRefPKdS3_(const FSRef *ref, const CFAbsoluteTime *creation,
                                                                const CFAbsoluteTime *modification)
{
    // Looked up before the touch and only when a hook is set; both hooks get this same string,
    // empty for a null ref.
    std::string path = (ref && (gBeforeTouch || gAfterTouch)) ? PathForRef(*ref) : std::string();
    if (gBeforeTouch)
        gBeforeTouch(path);
    OSStatus status = __real__Z18SetTimeStampForRefPK5FSRefPKdS3_(ref, creation, modification);
    if (gAfterTouch)
        gAfterTouch(path);
    return status;
}

namespace {

template <class Fn>
Fn realCall(const char *name)
{
    // RTLD_NEXT finds the next definition after this one, the C library's; a plain call by name
    // would come back to the interposer without end.
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

bool isPrefsTemporary(int fd)
{
    // A descriptor carries no name, so the link under /proc tells which file it is; writes and
    // flushes of other files go through unchanged.
    char link[64], target[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0)
        return false;
    // readlink adds no terminator; the size passed above keeps one byte free for it.
    target[n] = 0;
    return strstr(target, "/horlix/preferences/") && strstr(target, ".plist.tmp");
}

[[noreturn]] void die()
{
    // SIGKILL cannot be caught, and no exit handler or buffer flush runs after it.
    raise(SIGKILL);
    _exit(99);
}

}  // namespace

// The C library's calls, interposed for the platform library: each dies at its crash point.
extern "C" ssize_t write(int fd, const void *buf, size_t count)
{
    static auto real = realCall<ssize_t (*)(int, const void *, size_t)>("write");
    // A count of 1 would halve to 0 bytes; a write of 300 leaves 150 in the file.
    if (gCrashPoint == CrashPoint::HalfWritten && count > 1 && isPrefsTemporary(fd)) {
        real(fd, buf, count / 2);
        die();
    }
    return real(fd, buf, count);
}

extern "C" int fsync(int fd)
{
    static auto real = realCall<int (*)(int)>("fsync");
    if (gCrashPoint == CrashPoint::BeforeFlush && isPrefsTemporary(fd))
        die();
    return real(fd);
}

extern "C" int rename(const char *from, const char *to)
{
    static auto real = realCall<int (*)(const char *, const char *)>("rename");
    bool prefs = strstr(from, ".plist.tmp") != nullptr;
    if (prefs && gCrashPoint == CrashPoint::BeforeRename)
        die();
    int result = real(from, to);
    if (prefs && gCrashPoint == CrashPoint::AfterRename)
        die();
    return result;
}
