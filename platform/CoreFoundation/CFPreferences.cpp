// CFPreferences application values of the current user: one property-list file per application
// ID in the user's configuration folder, cached per ID, merged with other processes' changes
// under a lock and replaced atomically at each synchronize.
#include "CFRuntime.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>

const CFStringRef kCFPreferencesCurrentApplication = CFSTR("kCFPreferencesCurrentApplication");

namespace hx::cf {

namespace {

// Larger files are not read: a preferences file that big is not one this platform wrote.
constexpr off_t kMaxFileSize = 64 * 1024 * 1024;

// A CF reference owned by its holder and released when dropped.
class Held {
public:
    Held() = default;
    explicit Held(CFTypeRef adopted) : ref_(adopted) {}
    Held(Held &&other) noexcept : ref_(std::exchange(other.ref_, nullptr)) {}
    Held &operator=(Held &&other) noexcept
    {
        if (this != &other) {
            reset();
            ref_ = std::exchange(other.ref_, nullptr);
        }
        return *this;
    }
    ~Held() { reset(); }
    void reset()
    {
        if (ref_)
            CFRelease(ref_);
        ref_ = nullptr;
    }
    CFTypeRef get() const { return ref_; }

private:
    CFTypeRef ref_ = nullptr;
};

struct PlistFree {
    void operator()(void *node) const { plist_free(static_cast<plist_t>(node)); }
};
using PlistTree = std::unique_ptr<void, PlistFree>;

// What a preferences file holds.
struct Contents {
    std::map<std::string, Held> values;
    // Entries of a type CF does not model (such as a UID): kept and written back unchanged.
    std::map<std::string, PlistTree> foreign;
    // Entries holding a date that is not one: ignored, as no value at all.
    std::vector<std::string> malformed;
};

struct AppPrefs {
    std::string name;    // the application ID as a file-name stem
    std::string folder;  // empty when the user has no configuration folder
    std::string file;
    Contents current;             // what this process sees
    std::set<std::string> dirty;  // keys set or removed since the last successful synchronize
};

std::map<std::string, AppPrefs> &applications()
{
    static std::map<std::string, AppPrefs> apps;
    return apps;
}

std::string errnoText(int error)
{
    return std::strerror(error);
}

// Text from outside shown on one console line: control characters become '?'.
std::string printable(const std::string &text)
{
    std::string out = text;
    for (char &c : out) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    }
    return out;
}

// The application ID as a file-name stem, or nullopt (after one console line) when it cannot
// be one: outside input must not decide which path is written.
std::optional<std::string> applicationName(CFStringRef applicationID)
{
    if (!checked(applicationID, kTypeString)) {
        diagnostic("preferences: the application ID is not a string");
        return std::nullopt;
    }
    std::string name = CFEqual(applicationID, kCFPreferencesCurrentApplication) ? program_invocation_short_name
                                                                               : toUTF8(applicationID);
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos) {
        diagnostic("preferences: refused the application ID \"" + printable(name) + "\": it cannot be a file name");
        return std::nullopt;
    }
    return name;
}

// $XDG_CONFIG_HOME, else $HOME/.config, else the password database's home/.config; only
// absolute paths count. Empty when there is none.
std::string configurationFolder()
{
    const char *xdg = getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/')
        return xdg;
    const char *home = getenv("HOME");
    if (home && home[0] == '/')
        return std::string(home) + "/.config";
    if (const passwd *entry = getpwuid(getuid()); entry && entry->pw_dir && entry->pw_dir[0] == '/')
        return std::string(entry->pw_dir) + "/.config";
    return {};
}

// Makes every missing folder of path, each private to the user (0700).
bool makeFolders(const std::string &path, std::string &error)
{
    for (size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
        std::string prefix = path.substr(0, end);
        if (mkdir(prefix.c_str(), 0700) == 0) {
            chmod(prefix.c_str(), 0700);  // the umask must not widen or narrow it
        } else if (errno != EEXIST) {
            error = "cannot make the folder " + prefix + ": " + errnoText(errno);
            return false;
        } else {
            struct stat info;
            if (stat(prefix.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
                error = prefix + " is not a folder";
                return false;
            }
        }
        if (end == std::string::npos)
            return true;
    }
}

// An exclusive lock on "<file>.lock", held while the object lives.
class FileLock {
public:
    FileLock() = default;
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;
    ~FileLock()
    {
        if (fd_ >= 0)
            close(fd_);  // closing lets the lock go
    }
    bool acquire(const std::string &path, std::string &error)
    {
        fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ < 0) {
            error = "cannot open the lock file " + path + ": " + errnoText(errno);
            return false;
        }
        int result;
        while ((result = flock(fd_, LOCK_EX)) != 0 && errno == EINTR) {
        }
        if (result != 0) {
            error = "cannot lock " + path + ": " + errnoText(errno);
            return false;
        }
        return true;
    }

private:
    int fd_ = -1;
};

enum class ReadResult { Ok, Missing, Failed };

// The whole file into bytes.
ReadResult readFile(const std::string &path, std::string &bytes, std::string &error)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return ReadResult::Missing;
        error = errnoText(errno);
        return ReadResult::Failed;
    }
    ReadResult result = ReadResult::Ok;
    struct stat info;
    if (fstat(fd, &info) != 0) {
        error = errnoText(errno);
        result = ReadResult::Failed;
    } else if (!S_ISREG(info.st_mode)) {
        error = "not a regular file";
        result = ReadResult::Failed;
    } else if (info.st_size > kMaxFileSize) {
        error = "larger than " + std::to_string(kMaxFileSize) + " bytes";
        result = ReadResult::Failed;
    } else {
        bytes.clear();
        char buffer[65536];
        for (;;) {
            ssize_t n = read(fd, buffer, sizeof buffer);
            if (n > 0) {
                bytes.append(buffer, static_cast<size_t>(n));
            } else if (n == 0) {
                break;
            } else if (errno != EINTR) {
                error = errnoText(errno);
                result = ReadResult::Failed;
                break;
            }
        }
    }
    close(fd);
    return result;
}

// The entries of XML or binary property-list bytes whose root is a dictionary; false otherwise,
// problem then saying why when there is more to say than that.
bool parseContents(const std::string &bytes, Contents &out, std::string &problem)
{
    problem.clear();
    if (bytes.empty())
        return false;
    PlistDates dates;
    plist_t root = readPlistBytes(bytes, dates, &problem);
    if (problem == kPlistUnreadable)
        problem.clear();
    if (!root)
        return false;
    PlistTree holder(root);
    if (plist_get_node_type(root) != PLIST_DICT)
        return false;
    plist_dict_iter iter = nullptr;
    plist_dict_new_iter(root, &iter);
    for (;;) {
        char *key = nullptr;
        plist_t node = nullptr;
        plist_dict_next_item(root, iter, &key, &node);
        if (!node) {
            free(key);
            break;
        }
        bool badDate = false;
        if (key) {
            if (CFPropertyListRef value = createFromPlist(node, dates, &badDate))
                out.values[key] = Held(value);
            else if (badDate)
                out.malformed.push_back(key);
            else
                out.foreign[key] = PlistTree(plist_copy(node));
        }
        free(key);
    }
    free(iter);
    return true;
}

// Renames file to "<file>.corrupt", or ".corrupt.1", ".corrupt.2"... when that exists.
bool moveAside(const std::string &file, std::string &movedTo, std::string &error)
{
    for (int suffix = 0; suffix < 1000; ++suffix) {
        std::string target = file + ".corrupt" + (suffix ? "." + std::to_string(suffix) : "");
        if (renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
            movedTo = target;
            return true;
        }
        if (errno == EINVAL) {
            // A file system without RENAME_NOREPLACE: the caller's lock keeps other savers out.
            struct stat info;
            if (lstat(target.c_str(), &info) == 0)
                continue;
            if (rename(file.c_str(), target.c_str()) == 0) {
                movedTo = target;
                return true;
            }
        }
        if (errno != EEXIST) {
            error = errnoText(errno);
            return false;
        }
    }
    error = "too many files moved aside already";
    return false;
}

// What the application's file holds now. A file that is not a property list with a dictionary
// at its root is moved aside (never overwritten) and counts as empty. False, after one console
// line, when the file cannot be read or a bad file cannot be moved aside: nothing may then be written.
bool readContents(const AppPrefs &prefs, Contents &out)
{
    std::string bytes, error;
    switch (readFile(prefs.file, bytes, error)) {
    case ReadResult::Missing:
        return true;
    case ReadResult::Failed:
        diagnostic("preferences: cannot read " + prefs.file + ": " + error);
        return false;
    case ReadResult::Ok:
        break;
    }
    std::string problem;
    if (parseContents(bytes, out, problem))
        return true;
    out = Contents();
    const std::string what = prefs.file + " is not a property list" + (problem.empty() ? "" : " (" + problem + ")");
    std::string movedTo;
    if (!moveAside(prefs.file, movedTo, error)) {
        diagnostic("preferences: " + what + " and cannot be moved aside (" + error +
                   "); it is left as it is and the defaults apply");
        return false;
    }
    diagnostic("preferences: " + what + "; moved it to " + movedTo + " and the defaults apply");
    return true;
}

// Writes contents as XML to a temporary file beside the file, flushed to disk, then renamed over
// it: a crash leaves either the old file or the new one. The caller holds the lock.
bool writeContents(const AppPrefs &prefs, const Contents &contents, std::string &error)
{
    PlistTree root(plist_new_dict());
    PlistDates dates;
    for (const auto &[key, value] : contents.values) {
        plist_t node = toPlist(value.get(), dates);
        if (!node) {
            error = "the value of \"" + printable(key) + "\" is not a property-list value";
            return false;
        }
        plist_dict_set_item(root.get(), key.c_str(), node);
    }
    for (const auto &[key, node] : contents.foreign) {
        if (!contents.values.count(key))
            plist_dict_set_item(root.get(), key.c_str(), plist_copy(node.get()));
    }
    const std::string text = plistToXML(root.get(), dates);
    if (text.empty()) {
        error = "cannot encode the property list";
        return false;
    }
    const char *xml = text.data();
    const size_t length = text.size();

    // One fixed name: under the lock nobody else writes it, and a crash's leftover is replaced.
    const std::string temporary = prefs.file + ".tmp";
    unlink(temporary.c_str());
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        error = "cannot create " + temporary + ": " + errnoText(errno);
        return false;
    }
    bool ok = fchmod(fd, 0600) == 0;
    for (size_t done = 0; ok && done < length;) {
        ssize_t n = write(fd, xml + done, length - done);
        if (n > 0)
            done += static_cast<size_t>(n);
        else if (n < 0 && errno != EINTR)
            ok = false;
    }
    ok = ok && fsync(fd) == 0;
    int saved = errno;
    ok = (close(fd) == 0) && ok;
    if (ok && rename(temporary.c_str(), prefs.file.c_str()) != 0) {
        saved = errno;
        ok = false;
    }
    if (!ok) {
        error = "cannot write " + temporary + ": " + errnoText(saved ? saved : errno);
        unlink(temporary.c_str());
        return false;
    }
    // The folder is not synced: the rename reaches the disk with the system's write-back, and
    // until then a power failure leaves the old file, whole.
    return true;
}

// The cached preferences of an application, read from its file at first use; nullptr (after
// one console line) for an application ID that is refused.
AppPrefs *prefsFor(CFStringRef applicationID)
{
    std::optional<std::string> name = applicationName(applicationID);
    if (!name)
        return nullptr;
    auto &apps = applications();
    if (auto found = apps.find(*name); found != apps.end())
        return &found->second;

    AppPrefs &prefs = apps[*name];
    prefs.name = *name;
    std::string configuration = configurationFolder();
    if (configuration.empty()) {
        diagnostic("preferences: no configuration folder (neither XDG_CONFIG_HOME nor HOME is set); values of " +
                   printable(*name) + " stay in memory");
        return &prefs;
    }
    prefs.folder = configuration + "/horlix/preferences";
    prefs.file = prefs.folder + "/" + *name + ".plist";

    // The lock only guards moving a bad file aside; a folder where no lock can be made is
    // read without one, since files are only ever replaced whole.
    FileLock lock;
    std::string error;
    struct stat info;
    if (stat(prefs.folder.c_str(), &info) == 0)
        lock.acquire(prefs.file + ".lock", error);
    Contents contents;
    if (readContents(prefs, contents)) {
        for (const std::string &key : contents.malformed)
            diagnostic("preferences: the value of \"" + printable(key) + "\" in " + prefs.file +
                       " holds a date that is not one; it is ignored");
        prefs.current = std::move(contents);
    }
    return &prefs;
}

// Writes this process's changes over the file's present contents and takes in everyone else's.
bool synchronize(AppPrefs &prefs)
{
    if (prefs.file.empty()) {
        diagnostic("preferences: cannot save " + printable(prefs.name) + ": no configuration folder");
        return false;
    }
    const bool mustWrite = !prefs.dirty.empty();
    std::string error;
    if (mustWrite && !makeFolders(prefs.folder, error)) {
        diagnostic("preferences: cannot save " + prefs.file + ": " + error);
        return false;
    }
    FileLock lock;
    if (!lock.acquire(prefs.file + ".lock", error) && mustWrite) {
        diagnostic("preferences: cannot save " + prefs.file + ": " + error);
        return false;
    }
    Contents merged;
    if (!readContents(prefs, merged))
        return false;
    for (const std::string &key : prefs.dirty) {
        merged.foreign.erase(key);
        auto mine = prefs.current.values.find(key);
        if (mine != prefs.current.values.end())
            merged.values[key] = Held(CFRetain(mine->second.get()));
        else
            merged.values.erase(key);
    }
    if (mustWrite && !writeContents(prefs, merged, error)) {
        diagnostic("preferences: cannot save " + prefs.file + ": " + error);
        return false;
    }
    prefs.current = std::move(merged);
    prefs.dirty.clear();
    return true;
}

// A key as the file spells it, or nullopt for anything that is not a string without NUL.
std::optional<std::string> keyName(CFStringRef key)
{
    if (!checked(key, kTypeString))
        return std::nullopt;
    std::string name = toUTF8(key);
    if (name.find('\0') != std::string::npos)
        return std::nullopt;
    return name;
}

bool equalsIgnoringCase(const std::string &text, const char *word)
{
    return strcasecmp(text.c_str(), word) == 0;
}

}  // namespace

}  // namespace hx::cf

using namespace hx::cf;

// The value stored under key for the application, or NULL when there is none. The caller
// releases the result.
CFPropertyListRef CFPreferencesCopyAppValue(CFStringRef key, CFStringRef applicationID)
{
    std::optional<std::string> name = keyName(key);
    AppPrefs *prefs = prefsFor(applicationID);
    if (!name || !prefs)
        return nullptr;
    auto found = prefs->current.values.find(*name);
    return found == prefs->current.values.end() ? nullptr : CFRetain(found->second.get());
}

// The stored value read as a truth value: a boolean's value, an integer's being non-zero, the
// strings "true"/"YES" and "false"/"NO" in any case. *keyExistsAndHasValidFormat (when given)
// says whether the key held one of those; anything else reads as false.
Boolean CFPreferencesGetAppBooleanValue(CFStringRef key, CFStringRef applicationID,
                                        Boolean *keyExistsAndHasValidFormat)
{
    Boolean result = false, valid = false;
    CFPropertyListRef value = CFPreferencesCopyAppValue(key, applicationID);
    if (value) {
        const CFTypeID type = CFGetTypeID(value);
        if (type == CFBooleanGetTypeID()) {
            result = CFBooleanGetValue(static_cast<CFBooleanRef>(value));
            valid = true;
        } else if (type == CFNumberGetTypeID() && !CFNumberIsFloatType(static_cast<CFNumberRef>(value))) {
            SInt64 number = 0;
            // An integer too large for 64 signed bits is not zero either.
            result = !CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberSInt64Type, &number) || number != 0;
            valid = true;
        } else if (type == CFStringGetTypeID()) {
            const std::string text = toUTF8(static_cast<CFStringRef>(value));
            if (equalsIgnoringCase(text, "true") || equalsIgnoringCase(text, "yes")) {
                result = true;
                valid = true;
            } else if (equalsIgnoringCase(text, "false") || equalsIgnoringCase(text, "no")) {
                valid = true;
            }
        }
        CFRelease(value);
    }
    if (keyExistsAndHasValidFormat)
        *keyExistsAndHasValidFormat = valid;
    return result;
}

// Stores value (retained) under key for the application, or removes the key when value is NULL.
// Reaches the file at the next CFPreferencesAppSynchronize. A value that is not a property-list
// value is refused with one console line.
void CFPreferencesSetAppValue(CFStringRef key, CFPropertyListRef value, CFStringRef applicationID)
{
    std::optional<std::string> name = keyName(key);
    if (!name) {
        diagnostic("preferences: refused a key that is not a string without NUL characters");
        return;
    }
    AppPrefs *prefs = prefsFor(applicationID);
    if (!prefs)
        return;
    if (value) {
        PlistDates dates;
        plist_t node = toPlist(value, dates);
        if (!node) {
            diagnostic("preferences: refused the value of \"" + printable(*name) + "\": not a property-list value");
            return;
        }
        plist_free(node);
        prefs->current.values[*name] = Held(CFRetain(value));
    } else {
        prefs->current.values.erase(*name);
    }
    prefs->current.foreign.erase(*name);
    prefs->dirty.insert(*name);
}

// Saves the application's changes to its file and takes in what other processes saved. True
// on success; false after one console line, the values in memory staying as they are.
Boolean CFPreferencesAppSynchronize(CFStringRef applicationID)
{
    AppPrefs *prefs = prefsFor(applicationID);
    return prefs && synchronize(*prefs);
}
