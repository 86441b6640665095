// File URLs. The path is kept as the file system's raw bytes, so that a name that is not
// valid UTF-8 still reaches the same file.
#include "CFObjects.h"

#include <unistd.h>

#include <cstring>

using namespace hx::cf;

bool URL::equals(const Object &other) const
{
    auto &o = static_cast<const URL &>(other);
    return path == o.path && isDirectory == o.isDirectory;
}

CFHashCode URL::hash() const { return hashBytes(path.data(), path.size()); }

std::u16string URL::description() const
{
    return u"file://" + fromUTF8(path) + (isDirectory && path != "/" ? u"/" : u"");
}

static std::string absolutePath(std::string_view raw)
{
    std::string path(raw);
    if (path[0] != '/') {
        char *cwd = getcwd(nullptr, 0);
        std::string base = cwd ? cwd : "/";
        std::free(cwd);
        path = base + (base.back() == '/' ? "" : "/") + path;
    }
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

CFURLRef hx::cf::createURLFromPathBytes(std::string_view path, bool isDirectory)
{
    if (path.empty())
        return nullptr;
    auto url = new URL(absolutePath(path), isDirectory);
    return reinterpret_cast<CFURLRef>(static_cast<Object *>(url));
}

const std::string &hx::cf::urlPathBytes(CFURLRef url)
{
    static const std::string empty;
    auto u = as<URL>(url, kTypeURL);
    return u ? u->path : empty;
}

CFTypeID CFURLGetTypeID(void) { return kTypeURL; }

// A new URL for the POSIX path (UTF-8 on disk); NULL for another style or an empty path.
// The caller releases it.
CFURLRef CFURLCreateWithFileSystemPath(CFAllocatorRef, CFStringRef filePath, CFURLPathStyle pathStyle,
                                       Boolean isDirectory)
{
    if (pathStyle != kCFURLPOSIXPathStyle || !checked(filePath, kTypeString))
        return nullptr;
    return createURLFromPathBytes(toUTF8(filePath), isDirectory);
}

// A new URL for the raw path bytes (up to bufLen or the first NUL); the caller releases it.
CFURLRef CFURLCreateFromFileSystemRepresentation(CFAllocatorRef, const UInt8 *buffer, CFIndex bufLen,
                                                 Boolean isDirectory)
{
    if (!buffer || bufLen <= 0)
        return nullptr;
    auto p = reinterpret_cast<const char *>(buffer);
    return createURLFromPathBytes(std::string_view(p, strnlen(p, size_t(bufLen))), isDirectory);
}

// A new string with the POSIX path, bytes that are not UTF-8 kept (createStringFromPathBytes);
// NULL for another style. The caller releases it.
CFStringRef CFURLCopyFileSystemPath(CFURLRef anURL, CFURLPathStyle pathStyle)
{
    auto u = as<URL>(anURL, kTypeURL);
    if (!u || pathStyle != kCFURLPOSIXPathStyle)
        return nullptr;
    return createStringFromPathBytes(u->path);
}

// Copies the raw path bytes and a NUL into buffer; false when they do not fit.
Boolean CFURLGetFileSystemRepresentation(CFURLRef url, Boolean, UInt8 *buffer, CFIndex maxBufLen)
{
    auto u = as<URL>(url, kTypeURL);
    if (!u || !buffer || maxBufLen <= 0 || u->path.size() >= size_t(maxBufLen))
        return false;
    std::memcpy(buffer, u->path.c_str(), u->path.size() + 1);
    return true;
}
