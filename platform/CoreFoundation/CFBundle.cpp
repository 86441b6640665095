// Bundles: folders with Contents/Info.plist, Contents/Resources (with <language>.lproj folders)
// and a shared-library executable in Contents/Linux.
#include "CFObjects.h"

#include <HorlixPlatform/Platform.h>

#include <dirent.h>
#include <dlfcn.h>
#include <limits.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

using namespace hx::cf;

const CFStringRef kCFBundleIdentifierKey = CFSTR("CFBundleIdentifier");
const CFStringRef kCFBundleExecutableKey = CFSTR("CFBundleExecutable");
const CFStringRef kCFBundleNameKey = CFSTR("CFBundleName");
const CFStringRef kCFBundleDevelopmentRegionKey = CFSTR("CFBundleDevelopmentRegion");

__CFBundle::~__CFBundle()
{
    if (info)
        CFRelease(info);
}

std::u16string __CFBundle::description() const { return u"CFBundle " + fromUTF8(path); }

namespace {

// Every bundle created in the process, each with the one reference the registry holds.
std::vector<__CFBundle *> &registry()
{
    static std::vector<__CFBundle *> bundles;
    return bundles;
}

__CFBundle *bundleOf(CFBundleRef b) { return as<__CFBundle>(b, kTypeBundle); }

// false when the file cannot be read or holds more than maxBytes.
bool readFile(const std::string &path, std::string &out, size_t maxBytes = SIZE_MAX)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    out.clear();
    char chunk[65536];
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        out.append(chunk, static_cast<size_t>(in.gcount()));
        if (out.size() > maxBytes)
            return false;
    }
    return !in.bad();
}

bool exists(const std::string &path, bool *isDir = nullptr)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return false;
    if (isDir)
        *isDir = S_ISDIR(st.st_mode);
    return true;
}

std::string lower(std::string s)
{
    for (char &c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The ISO code a language folder stands for: "German" (the legacy English name) or "de" alike,
// lower case with '_' between language and region.
std::string languageCode(std::string name)
{
    static const std::pair<const char *, const char *> legacy[] = {
        {"english", "en"}, {"german", "de"},   {"french", "fr"},     {"japanese", "ja"}, {"spanish", "es"},
        {"italian", "it"}, {"dutch", "nl"},    {"swedish", "sv"},    {"danish", "da"},   {"norwegian", "nb"},
        {"finnish", "fi"}, {"portuguese", "pt"}, {"korean", "ko"},   {"russian", "ru"},  {"polish", "pl"},
    };
    name = lower(name);
    std::replace(name.begin(), name.end(), '-', '_');
    for (auto &[english, code] : legacy)
        if (name == english)
            return code;
    return name;
}

// The user's languages in order of preference: LANGUAGE's list, then the first of LC_ALL,
// LC_MESSAGES and LANG that is set. "de_DE.UTF-8" gives "de_de" and then "de"; C and POSIX give none.
std::vector<std::string> userLanguages()
{
    std::vector<std::string> out;
    auto add = [&](std::string entry) {
        entry = entry.substr(0, entry.find_first_of(".@"));
        if (entry.empty() || entry == "C" || entry == "POSIX")
            return;
        std::string code = languageCode(entry);
        std::string bare = code.substr(0, code.find('_'));
        for (const std::string &c : {code, bare})
            if (std::find(out.begin(), out.end(), c) == out.end())
                out.push_back(c);
    };
    if (const char *list = std::getenv("LANGUAGE"); list && *list) {
        std::string all(list);
        for (size_t start = 0;;) {
            size_t colon = all.find(':', start);
            add(all.substr(start, colon == std::string::npos ? colon : colon - start));
            if (colon == std::string::npos)
                break;
            start = colon + 1;
        }
    }
    for (const char *name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (const char *v = std::getenv(name); v && *v) {
            add(v);
            break;
        }
    }
    return out;
}

// The *.lproj folders in Resources, sorted by name so that the choice does not depend on the
// order in which the file system lists them.
std::vector<std::string> languageFolders(const std::string &resources)
{
    std::vector<std::string> out;
    DIR *dir = opendir(resources.c_str());
    if (!dir)
        return out;
    while (struct dirent *e = readdir(dir)) {
        std::string name = e->d_name;
        if (name.size() > 6 && name.compare(name.size() - 6, 6, ".lproj") == 0 &&
            exists(resources + "/" + name))
            out.push_back(name);
    }
    closedir(dir);
    std::sort(out.begin(), out.end());
    return out;
}

// The folder for a language code: an exact match first, then one of the same language.
std::string folderFor(const std::vector<std::string> &folders, const std::string &code)
{
    for (int pass = 0; pass < 2; ++pass) {
        for (const std::string &f : folders) {
            std::string c = languageCode(f.substr(0, f.size() - 6));
            if (pass == 0 ? c == code : c.substr(0, c.find('_')) == code)
                return f;
        }
    }
    return {};
}

void chooseLocalization(__CFBundle *b)
{
    if (b->localizationChosen)
        return;
    b->localizationChosen = true;
    std::vector<std::string> folders = languageFolders(b->path + "/Contents/Resources");
    auto region = static_cast<CFStringRef>(CFDictionaryGetValue(b->info, kCFBundleDevelopmentRegionKey));
    if (checked(region, kTypeString))
        b->developmentFolder = folderFor(folders, languageCode(toUTF8(region)));
    for (const std::string &language : userLanguages()) {
        b->chosenFolder = folderFor(folders, language);
        if (!b->chosenFolder.empty())
            return;
    }
    b->chosenFolder = b->developmentFolder;
}

// The folders a resource is looked up in, best first.
std::vector<std::string> searchFolders(__CFBundle *b, const std::string &subDir)
{
    chooseLocalization(b);
    std::string resources = b->path + "/Contents/Resources";
    std::string tail = subDir.empty() ? "" : "/" + subDir;
    std::vector<std::string> out;
    for (const std::string &f : {b->chosenFolder, b->developmentFolder})
        if (!f.empty() && std::find(out.begin(), out.end(), resources + "/" + f + tail) == out.end())
            out.push_back(resources + "/" + f + tail);
    out.push_back(resources + tail);
    return out;
}

const hx::cf::StringsTable *tableFor(__CFBundle *b, const std::string &name)
{
    auto found = b->tables.find(name);
    if (found == b->tables.end()) {
        std::optional<StringsTable> table;
        // A table that does not parse is ignored whole, as if it were absent.
        for (const std::string &folder : searchFolders(b, "")) {
            std::string path = folder + "/" + name + ".strings";
            std::string bytes;
            if (!exists(path) || !readFile(path, bytes))
                continue;
            int line = 0;
            table = parseStringsTable(bytes, &line);
            if (table)
                break;
            diagnostic("cannot read strings table " + path + ": line " + std::to_string(line));
        }
        found = b->tables.emplace(name, std::move(table)).first;
    }
    return found->second ? &*found->second : nullptr;
}

}  // namespace

CFTypeID CFBundleGetTypeID(void) { return kTypeBundle; }

// The bundle for the folder, retained for the caller; the same object for the same folder.
// NULL, with one console line, when the folder is no bundle or its Info.plist is unusable.
CFBundleRef CFBundleCreate(CFAllocatorRef, CFURLRef bundleURL)
{
    if (!checked(bundleURL, kTypeURL))
        return nullptr;
    const std::string &given = urlPathBytes(bundleURL);
    char resolved[PATH_MAX];
    bool isDir = false;
    if (!realpath(given.c_str(), resolved) || !exists(resolved, &isDir) || !isDir) {
        diagnostic("not a bundle folder: " + given);
        return nullptr;
    }
    std::string path = resolved;
    for (__CFBundle *b : registry())
        if (b->path == path)
            return static_cast<CFBundleRef>(const_cast<void *>(CFRetain(b)));

    std::string infoPath = path + "/Contents/Info.plist";
    std::string bytes;
    struct stat st {};
    if (stat(infoPath.c_str(), &st) == 0 && S_ISREG(st.st_mode) && static_cast<size_t>(st.st_size) > hx::kMaxInfoPlistBytes) {
        diagnostic("Info.plist too large (" + std::to_string(st.st_size) + " bytes, at most " +
                   std::to_string(hx::kMaxInfoPlistBytes) + "): " + infoPath);
        return nullptr;
    }
    if (!exists(infoPath) || !readFile(infoPath, bytes, hx::kMaxInfoPlistBytes)) {
        diagnostic("no Info.plist: " + infoPath);
        return nullptr;
    }
    std::string problem;
    CFPropertyListRef info = createFromPlistBytes(bytes, &problem);
    if (!info) {
        diagnostic("cannot read Info.plist" + (problem == kPlistUnreadable ? "" : " (" + problem + ")") + ": " +
                   infoPath);
        return nullptr;
    }
    if (CFGetTypeID(info) != kTypeDictionary) {
        CFRelease(info);
        diagnostic("Info.plist is not a dictionary: " + infoPath);
        return nullptr;
    }
    auto b = new __CFBundle;
    b->path = path;
    b->info = static_cast<CFDictionaryRef>(info);
    registry().push_back(b);
    return static_cast<CFBundleRef>(const_cast<void *>(CFRetain(b)));
}

// The first bundle created with that identifier; not retained for the caller.
CFBundleRef CFBundleGetBundleWithIdentifier(CFStringRef bundleID)
{
    if (!checked(bundleID, kTypeString))
        return nullptr;
    for (__CFBundle *b : registry())
        if (CFEqual(CFDictionaryGetValue(b->info, kCFBundleIdentifierKey), bundleID))
            return b;
    return nullptr;
}

// The identifier from Info.plist, owned by the bundle; NULL when it has none.
CFStringRef CFBundleGetIdentifier(CFBundleRef bundle)
{
    __CFBundle *b = bundleOf(bundle);
    if (!b)
        return nullptr;
    auto id = static_cast<CFStringRef>(CFDictionaryGetValue(b->info, kCFBundleIdentifierKey));
    return checked(id, kTypeString) ? id : nullptr;
}

// Info.plist's dictionary, owned by the bundle.
CFDictionaryRef CFBundleGetInfoDictionary(CFBundleRef bundle)
{
    __CFBundle *b = bundleOf(bundle);
    return b ? b->info : nullptr;
}

// The Info.plist value for key, owned by the bundle; NULL when absent.
CFTypeRef CFBundleGetValueForInfoDictionaryKey(CFBundleRef bundle, CFStringRef key)
{
    __CFBundle *b = bundleOf(bundle);
    return b ? CFDictionaryGetValue(b->info, key) : nullptr;
}

// A new URL of the bundle's folder; the caller releases it.
CFURLRef CFBundleCopyBundleURL(CFBundleRef bundle)
{
    __CFBundle *b = bundleOf(bundle);
    return b ? createURLFromPathBytes(b->path, true) : nullptr;
}

// A new URL of Contents/Resources; the caller releases it.
CFURLRef CFBundleCopyResourcesDirectoryURL(CFBundleRef bundle)
{
    __CFBundle *b = bundleOf(bundle);
    return b ? createURLFromPathBytes(b->path + "/Contents/Resources", true) : nullptr;
}

// A new URL of <name>.<type> in the chosen language folder, the development region's or
// Resources itself, optionally below subDirName; NULL when it is in none. The caller releases it.
CFURLRef CFBundleCopyResourceURL(CFBundleRef bundle, CFStringRef resourceName, CFStringRef resourceType,
                                 CFStringRef subDirName)
{
    __CFBundle *b = bundleOf(bundle);
    if (!b || !checked(resourceName, kTypeString))
        return nullptr;
    std::string file = toUTF8(resourceName);
    std::string type = toUTF8(resourceType);
    if (!type.empty() && type[0] == '.')
        type.erase(0, 1);
    if (!type.empty())
        file += "." + type;
    if (file.empty() || file.find('/') == 0)
        return nullptr;
    for (const std::string &folder : searchFolders(b, toUTF8(subDirName))) {
        bool isDir = false;
        if (exists(folder + "/" + file, &isDir))
            return createURLFromPathBytes(folder + "/" + file, isDir);
    }
    return nullptr;
}

// dlopen of Contents/Linux/<CFBundleExecutable>; false with a console line when it fails.
Boolean CFBundleLoadExecutable(CFBundleRef bundle)
{
    __CFBundle *b = bundleOf(bundle);
    if (!b)
        return false;
    if (b->handle)
        return true;
    auto name = static_cast<CFStringRef>(CFDictionaryGetValue(b->info, kCFBundleExecutableKey));
    if (!checked(name, kTypeString) || CFStringGetLength(name) == 0) {
        diagnostic("no CFBundleExecutable in Info.plist: " + b->path);
        return false;
    }
    std::string file = b->path + "/Contents/Linux/" + toUTF8(name);
    dlerror();
    b->handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!b->handle) {
        const char *why = dlerror();
        diagnostic(std::string("cannot load executable: ") + (why ? why : "unknown error") + ": " + file);
        return false;
    }
    return true;
}

Boolean CFBundleIsExecutableLoaded(CFBundleRef bundle)
{
    __CFBundle *b = bundleOf(bundle);
    return b && b->handle;
}

// The exported function of that name, loading the executable first when needed; NULL when absent.
void *CFBundleGetFunctionPointerForName(CFBundleRef bundle, CFStringRef functionName)
{
    __CFBundle *b = bundleOf(bundle);
    if (!b || !checked(functionName, kTypeString) || !CFBundleLoadExecutable(bundle))
        return nullptr;
    return dlsym(b->handle, toUTF8(functionName).c_str());
}

// A new string: the text for key in the table of the chosen localization, else value, else key.
// The caller releases it.
CFStringRef CFBundleCopyLocalizedString(CFBundleRef bundle, CFStringRef key, CFStringRef value, CFStringRef tableName)
{
    bool hasValue = checked(value, kTypeString) && CFStringGetLength(value) > 0;
    if (!checked(key, kTypeString))
        return hasValue ? CFStringCreateCopy(nullptr, value) : createString(u"");
    __CFBundle *b = bundleOf(bundle);
    if (b) {
        std::string table = toUTF8(tableName);
        if (const StringsTable *t = tableFor(b, table.empty() ? "Localizable" : table)) {
            auto found = t->find(units(key));
            if (found != t->end())
                return createString(found->second);
        }
    }
    return CFStringCreateCopy(nullptr, hasValue ? value : key);
}

// The same order the bundles choose their localization by, for the host's own texts.
std::vector<std::string> hx::UserLanguages()
{
    return userLanguages();
}
