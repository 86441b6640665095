/*
 * Turns path names into plug-in bundles and bundles into live contextual-menu instances.
 * DefaultPluginPaths gives the search path, FindBundles expands paths into BundleRefs, and
 * LoadBundle takes one bundle's path and asks its contextual-menu factories for their interface.
 * Failures travel as HostMessages beside the results, so one refused path or factory leaves the
 * others usable. What outlasts a call is the created CFPlugIn and the interface reference held in
 * each LoadedPlugin.
 */
#include "HostPlugins.h"

#include "HostCF.h"

#include <HorlixPlatform/Platform.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#ifndef HORLIX_DEFAULT_PLUGIN_DIR
#define HORLIX_DEFAULT_PLUGIN_DIR "/usr/local/lib/horlix/plugins"
#endif

namespace hxhost {

namespace fs = std::filesystem;

// The size test must come first: for an s shorter than suffix the subtraction would wrap and
// compare would throw out_of_range.
static bool hasSuffix(const std::string &s, const std::string &suffix)
{
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Stops at one character so that "/" stays the root. "/x/a.plugin//" becomes "/x/a.plugin", which
// the suffix test in FindBundles then recognises.
static std::string stripSlashes(std::string s)
{
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s;
}

std::vector<BundleRef> FindBundles(const std::vector<std::string> &paths)
{
    std::vector<BundleRef> out;
    for (const std::string &given : paths) {
        std::string path = stripSlashes(given);
        struct stat st;
        if (stat(path.c_str(), &st) != 0) {
            // Refusals carry the path as it was given; accepted bundles carry it without trailing
            // slashes.
            out.push_back({given, HostSays("no such bundle or folder (%1)", {SystemError(errno)})});
            continue;
        }
        if (!S_ISDIR(st.st_mode)) {
            out.push_back({given, HostSays("not a bundle folder nor a folder of bundles")});
            continue;
        }
        if (hasSuffix(path, ".plugin")) {
            out.push_back({path, {}});
            continue;
        }
        std::vector<std::string> found;
        std::error_code ec;
        // increment(ec) reports a failure through ec. The loop ends on it, and the check below
        // tells a broken listing from a finished one, so a folder read only in part yields a
        // refusal and none of its bundles.
        for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
            std::string name = it->path().filename().string();
            if (hasSuffix(name, ".plugin") && name != ".plugin")
                found.push_back(it->path().string());
        }
        if (ec) {
            out.push_back({given, HostSays("cannot list the folder (%1)", {ec.message()})});
            continue;
        }
        if (found.empty()) {
            out.push_back({given, HostSays("a folder with no *.plugin bundles in it")});
            continue;
        }
        // Directory order is unspecified; sorting makes the order of the bundles repeatable.
        std::sort(found.begin(), found.end());
        for (const std::string &f : found)
            out.push_back({f, {}});
    }
    return out;
}

std::vector<std::string> DefaultPluginPaths()
{
    std::vector<std::string> out;
    const char *env = getenv("HORLIX_PLUGIN_PATH");
    if (env && *env) {
        std::string s = env;
        size_t start = 0;
        // The <= lets a trailing colon through: for "/a:" start reaches 3, the size, where substr
        // gives a valid empty part. "/a::/b" gives "/a", an empty part that is dropped, and "/b".
        while (start <= s.size()) {
            size_t colon = s.find(':', start);
            std::string part = s.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
            if (!part.empty())
                out.push_back(part);
            if (colon == std::string::npos)
                break;
            start = colon + 1;
        }
    }
    // Also reached when the variable holds nothing but colons.
    if (out.empty())
        out.push_back(HORLIX_DEFAULT_PLUGIN_DIR);
    return out;
}

static std::string hresultText(HRESULT r)
{
    char buf[16];
    // The cast prints a negative HRESULT as its bit pattern: -1 reads 0xFFFFFFFF.
    snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(r));
    return buf;
}

// The factory function's name that Info.plist registers for factory, for clearer messages.
static std::string factoryFunctionName(CFBundleRef bundle, CFUUIDRef factory)
{
    // Borrowed from the bundle, so not released. The types are checked because an Info.plist can
    // hold any kind of value here.
    CFTypeRef factories = CFBundleGetValueForInfoDictionaryKey(bundle, kCFPlugInFactoriesKey);
    if (!factories || CFGetTypeID(factories) != CFDictionaryGetTypeID())
        return std::string();
    CFHolder<CFStringRef> key(CFUUIDCreateString(kCFAllocatorDefault, factory));
    if (!key)
        return std::string();
    // Matches only a key spelled as CFUUIDCreateString spells the UUID. Otherwise the name stays
    // empty, and LoadBundle skips its function check and labels the factory by UUID alone.
    CFTypeRef name = CFDictionaryGetValue(static_cast<CFDictionaryRef>(factories), key.get());
    if (!name || CFGetTypeID(name) != CFStringGetTypeID())
        return std::string();
    return Utf8(static_cast<CFStringRef>(name));
}

// Checks the bundle from the outside in, returning at the first fault that concerns the whole
// bundle, then tries the factories one by one. The result's problem is set only when no factory
// gave a plug-in; if one did, the others' failures are dropped.
LoadResult LoadBundle(const std::string &bundlePath)
{
    LoadResult result;
    struct stat st;
    std::string plist = bundlePath + "/Contents/Info.plist";
    if (stat(plist.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        result.problem = HostSays("not a bundle: no Contents/Info.plist");
        return result;
    }
    // Tested before CFPlugInCreate, which reads the file.
    if (static_cast<size_t>(st.st_size) > hx::kMaxInfoPlistBytes) {
        result.problem = HostSays("its Contents/Info.plist is too large (%1 bytes; an Info.plist may have at most %2)",
                                  {std::to_string(st.st_size), std::to_string(hx::kMaxInfoPlistBytes)});
        return result;
    }
    CFHolder<CFURLRef> url(CFURLCreateFromFileSystemRepresentation(
        kCFAllocatorDefault, reinterpret_cast<const UInt8 *>(bundlePath.c_str()),
        static_cast<CFIndex>(bundlePath.size()), true));
    if (!url) {
        result.problem = HostSays("its path cannot be made into a URL");
        return result;
    }
    // Plug-ins stay created for the life of the process: their code may be running.
    CFPlugInRef plugIn = CFPlugInCreate(kCFAllocatorDefault, url.get());
    if (!plugIn) {
        result.problem = HostSays("a malformed bundle: its Contents/Info.plist does not read as a bundle's");
        return result;
    }
    // May be null as well as empty when nothing is registered for the type, hence the guarded
    // count.
    CFHolder<CFArrayRef> factories(CFPlugInFindFactoriesForPlugInTypeInPlugIn(kContextualMenuTypeID, plugIn));
    CFIndex count = factories ? CFArrayGetCount(factories.get()) : 0;
    if (count == 0) {
        result.problem = HostSays("registers no factory for the contextual-menu plug-in type");
        return result;
    }
    // Follows the Get rule: plugIn owns the bundle, so it must not be released here.
    CFBundleRef bundle = CFPlugInGetBundle(plugIn);
    HostMessage problems;
    for (CFIndex i = 0; i < count; ++i) {
        CFUUIDRef factory = static_cast<CFUUIDRef>(CFArrayGetValueAtIndex(factories.get(), i));
        CFHolder<CFStringRef> idText(CFUUIDCreateString(kCFAllocatorDefault, factory));
        LoadedPlugin p;
        p.bundle = bundlePath;
        p.factory = Utf8(idText.get());
        p.function = bundle ? factoryFunctionName(bundle, factory) : std::string();
        HostMessage label = p.function.empty() ? HostSays("factory %1", {p.factory})
                                               : HostSays("factory %1 (%2)", {p.factory, p.function});
        HostMessage problem;
        // Loading the executable and looking up the function first gives a precise message;
        // CFPlugInInstanceCreate alone would just return null. Without a name from Info.plist that
        // call is made directly.
        if (bundle && !p.function.empty()) {
            if (!CFBundleLoadExecutable(bundle)) {
                problem = HostSays("its executable cannot be loaded");
            } else {
                CFHolder<CFStringRef> fn(CreateCFString(p.function));
                if (!fn || !CFBundleGetFunctionPointerForName(bundle, fn.get()))
                    problem = HostSays("%1: the executable has no function %2", {label, p.function});
            }
        }
        // Stays null when an earlier check failed; the blocks below touch it only while problem is
        // empty.
        IUnknownVTbl **unknown = nullptr;
        if (problem.empty()) {
            unknown = static_cast<IUnknownVTbl **>(
                CFPlugInInstanceCreate(kCFAllocatorDefault, factory, kContextualMenuTypeID));
            if (!unknown)
                problem = HostSays("%1 made no instance", {label});
            else if (!*unknown || !(*unknown)->QueryInterface || !(*unknown)->Release)
                problem = HostSays("%1 made an instance without an IUnknown interface table", {label});
        }
        if (problem.empty()) {
            ContextualMenuInterfaceStruct **iface = nullptr;
            // On success QueryInterface adds a reference of its own, separate from the one that
            // unknown holds.
            HRESULT hr = (*unknown)->QueryInterface(unknown, CFUUIDGetUUIDBytes(kContextualMenuInterfaceID),
                                                    reinterpret_cast<LPVOID *>(&iface));
            if (hr != S_OK || !iface) {
                problem = HostSays("%1 refuses the contextual-menu interface (HRESULT %2)", {label, hresultText(hr)});
            } else if (!*iface || !(*iface)->ExamineContext || !(*iface)->HandleSelection ||
                       !(*iface)->PostMenuCleanup || !(*iface)->Release) {
                problem = HostSays("%1 answers with an incomplete contextual-menu interface table", {label});
                // The refused interface still holds a reference, which is given back if the table
                // has a Release to do it with.
                if (*iface && (*iface)->Release)
                    (*iface)->Release(iface);
            } else {
                // Keeps QueryInterface's reference, so the instance outlives the Release of
                // unknown that follows.
                p.iface = iface;
            }
            (*unknown)->Release(unknown);
        }
        if (problem.empty())
            result.plugins.push_back(p);
        else
            problems = problems.empty() ? problem : HostSays("%1; %2", {problems, problem});
    }
    // With two failing factories this reads "first; second".
    if (result.plugins.empty())
        result.problem = problems;
    return result;
}

}  // namespace hxhost
