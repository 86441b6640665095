/*
 * Makes the paths a person gave into the Apple event list of aliases that a file manager would
 * pass as its selection, and turns alias data back into a path. BuildSelection works in two
 * passes: it first gets a File Manager reference for every path, then has appendAlias add one
 * alias per reference. A failure in either pass ends the work with a message and no list. Handles
 * and descriptors made on the way are disposed of here.
 */
#include "HostSelection.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

namespace hxhost {

std::string AbsolutePath(const std::string &path)
{
    // An empty path comes back empty. Joined to the working folder it would name that folder, and
    // BuildSelection could no longer refuse it.
    if (path.empty() || path[0] == '/')
        return path;
    std::error_code ec;
    std::filesystem::path cwd = std::filesystem::current_path(ec);
    if (ec)
        return path;
    return (cwd / path).string();
}

static bool appendAlias(AEDescList *list, const std::string &path, const FSRef &ref, HostMessage *error)
{
    AliasHandle alias = nullptr;
    OSErr err = FSNewAlias(nullptr, &ref, &alias);
    if (err != noErr || !alias) {
        if (alias)
            DisposeHandle(reinterpret_cast<Handle>(alias));
        *error = HostSays("cannot make an alias of \"%1\" (status %2)",
                          {path, std::to_string(err != noErr ? int(err) : int(paramErr))});
        return false;
    }
    OwnedDesc item;
    Handle h = reinterpret_cast<Handle>(alias);
    err = AECreateDesc(typeAlias, *h, GetHandleSize(h), item.get());
    // Index 0 appends at the end of the list, which keeps the items in the order of the paths.
    if (err == noErr)
        err = AEPutDesc(list, 0, item.get());
    // The descriptor holds its own copy of the alias data, so the handle is disposed of whether or
    // not the two calls above worked.
    DisposeHandle(h);
    if (err != noErr) {
        *error = HostSays("cannot add \"%1\" to the selection (Apple Event Manager status %2)",
                          {path, std::to_string(err)});
        return false;
    }
    return true;
}

bool BuildSelection(const std::vector<std::string> &paths, AEDesc *out, HostMessage *error)
{
    HostMessage scratch;
    if (!error)
        error = &scratch;
    if (!out) {
        *error = "no descriptor to fill";
        return false;
    }
    // Set before the first check of the paths, so that each failure below can simply return and
    // leave a null descriptor behind.
    out->descriptorType = typeNull;
    out->dataHandle = nullptr;
    if (paths.empty())
        return true;
    // Every path is checked before anything is made, so that the first bad one is named.
    std::vector<FSRef> refs(paths.size());
    for (size_t i = 0; i < paths.size(); ++i) {
        const std::string &path = paths[i];
        struct stat st;
        if (path.empty()) {
            *error = HostSays("an empty path names no item");
            return false;
        }
        // The File Manager reaches paths longer than PATH_MAX, which lstat refuses; lstat only words
        // the reason when the File Manager cannot refer to the path.
        OSStatus status = FSPathMakeRef(reinterpret_cast<const UInt8 *>(path.c_str()), &refs[i], nullptr);
        if (status != noErr) {
            if (lstat(path.c_str(), &st) != 0 && errno != ENAMETOOLONG)
                *error = HostSays("\"%1\": %2", {path, SystemError(errno)});
            else
                *error = HostSays("cannot refer to \"%1\" (File Manager status %2)", {path, std::to_string(status)});
            return false;
        }
    }
    AEDescList list = {typeNull, nullptr};
    OSErr err = AECreateList(nullptr, 0, false, &list);
    if (err != noErr) {
        *error = HostSays("cannot make the selection list (Apple Event Manager status %1)", {std::to_string(err)});
        return false;
    }
    for (size_t i = 0; i < paths.size(); ++i) {
        // A list filled only in part is disposed of, and out has not been touched yet.
        if (!appendAlias(&list, paths[i], refs[i], error)) {
            AEDisposeDesc(&list);
            return false;
        }
    }
    *out = list;
    // The struct copy above hands the list over: the caller now has to dispose of it.
    return true;
}

bool ResolveAliasData(const void *data, Size size, std::string *path, OSStatus *status)
{
    OSStatus scratch = noErr;
    if (!status)
        status = &scratch;
    if (!data || size <= 0) {
        *status = paramErr;
        return false;
    }
    // FSResolveAlias takes a handle, so the caller's bytes are copied into a temporary one that
    // goes before the status is looked at.
    Handle h = NewHandle(size);
    if (!h) {
        *status = memFullErr;
        return false;
    }
    memcpy(*h, data, static_cast<size_t>(size));
    FSRef ref;
    Boolean changed = false;
    *status = FSResolveAlias(nullptr, reinterpret_cast<AliasHandle>(h), &ref, &changed);
    DisposeHandle(h);
    if (*status != noErr)
        return false;
    std::vector<UInt8> buf(4096);
    *status = FSRefMakePath(&ref, buf.data(), static_cast<UInt32>(buf.size()));
    if (*status != noErr)
        return false;
    if (path)
        *path = reinterpret_cast<const char *>(buf.data());
    return true;
}

}  // namespace hxhost
