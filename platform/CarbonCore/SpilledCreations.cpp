/*
 * Keeps one short value per inode in per-folder files of fixed 27-byte records, so that a value
 * can be stored apart from the object it belongs to. put appends a record under an exclusive file
 * lock, and an empty value serves as a removal mark. find scans from the end, so the newest record
 * of an inode decides. The two share the contents of the last file read: find refills them when
 * the file's status differs, and put discards them before writing.
 */
#include "CarbonCore/SpilledCreations.h"

#include "CarbonCore/FilesSys.h"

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

namespace hx::carbon::spilled {

namespace {

using sys::retry;

constexpr size_t kValueBytes = 18;                  // the folder attribute's value for such an item
constexpr size_t kRecordBytes = 8 + 1 + kValueBytes;  // inode, length (0: removed), value
constexpr off_t kCompactFrom = 64 * 1024;           // a file this large is rewritten with its last records

std::string storeFolder()
{
    // A relative path is ignored here and in HOME, so the store never depends on the current
    // folder.
    const char *data = getenv("XDG_DATA_HOME");
    if (data && data[0] == '/')
        return std::string(data) + "/horlix/creation-dates";
    const char *home = getenv("HOME");
    std::string base = home && home[0] == '/' ? home : "";
    if (base.empty()) {
        // Without a usable HOME, the effective user's password entry gives the base, and "/"
        // stands in when there is none.
        struct passwd *pw = getpwuid(geteuid());
        base = pw && pw->pw_dir ? pw->pw_dir : "/";
    }
    return base + "/.local/share/horlix/creation-dates";
}

std::string storeFile(const Folder &folder)
{
    // The slash, two 16-digit numbers, the dash and the final NUL take 35 bytes, so 40 hold any
    // pair.
    char name[40];
    snprintf(name, sizeof name, "/%016llx-%016llx", static_cast<unsigned long long>(folder.fsid),
             static_cast<unsigned long long>(folder.ino));
    return storeFolder() + name;
}

// Makes the folders of path (mode 0700: the dates are the user's own).
int makeFolders(const std::string &path)
{
    // Starting at 1 skips the leading slash: for /a/b/c the loop makes /a and /a/b, and the last
    // line makes the whole path. Folders that exist already count as success.
    for (size_t at = 1; at != std::string::npos; at = path.find('/', at + 1)) {
        std::string part = path.substr(0, at);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return errno;
    }
    return mkdir(path.c_str(), 0700) != 0 && errno != EEXIST ? errno : 0;
}

int readWhole(int fd, std::string &out)
{
    out.clear();
    char buf[65536];
    for (;;) {
        ssize_t n = -1;
        int err = retry([&] { return n = ::read(fd, buf, sizeof buf); });
        if (err)
            return err;
        if (n == 0)
            return 0;
        out.append(buf, static_cast<size_t>(n));
    }
}

uint64_t inoAt(const std::string &records, size_t at)
{
    uint64_t v = 0;
    // Lowest byte first, whatever the machine's byte order. The cast to uint8_t keeps bytes from
    // 0x80 up from being sign-extended over the higher ones.
    for (int i = 0; i < 8; ++i)
        v |= uint64_t(static_cast<uint8_t>(records[at + i])) << (8 * i);
    return v;
}

std::string record(uint64_t ino, std::string_view value)
{
    // Zero-filled first, so a 5-byte value leaves 13 zero bytes behind it and each record keeps
    // its length. The value must fit in kValueBytes, which put checks before calling.
    std::string r(kRecordBytes, '\0');
    for (int i = 0; i < 8; ++i)
        r[i] = static_cast<char>((ino >> (8 * i)) & 0xFF);
    r[8] = static_cast<char>(value.size());
    memcpy(&r[9], value.data(), value.size());
    return r;
}

// The file last read, good while it shows the same inode, size and modification time.
struct Cached {
    std::string path;
    ino_t ino = 0;
    off_t size = -1;
    struct timespec mtime {};
    std::string records;
} cached;

bool stillCached(const std::string &path, const struct stat &st)
{
    return cached.path == path && cached.ino == st.st_ino && cached.size == st.st_size &&
           cached.mtime.tv_sec == st.st_mtim.tv_sec && cached.mtime.tv_nsec == st.st_mtim.tv_nsec;
}

// Rewrites the file under its lock with the last record of each inode, removals dropped.
int compact(int fd, const std::string &path)
{
    std::string records;
    if (lseek(fd, 0, SEEK_SET) < 0)
        return errno;
    int err = readWhole(fd, records);
    if (err)
        return err;
    // Later offsets overwrite earlier ones, so each inode ends up with its newest record.
    std::map<uint64_t, size_t> last;
    for (size_t at = 0; at + kRecordBytes <= records.size(); at += kRecordBytes)
        last[inoAt(records, at)] = at;
    std::string kept;
    for (const auto &[ino, at] : last) {
        if (records[at + 8] != 0)
            kept.append(records, at, kRecordBytes);
    }
    // A sibling name keeps both files in one folder, so rename replaces the old file in a single
    // step.
    std::string temporary = path + ".tmp";
    int out = -1;
    err = retry([&] { return out = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600); });
    if (err)
        return err;
    ssize_t n = -1;
    err = retry([&] { return n = ::write(out, kept.data(), kept.size()); });
    if (!err && static_cast<size_t>(n) != kept.size())
        err = ENOSPC;
    ::close(out);
    if (!err)
        err = retry([&] { return ::rename(temporary.c_str(), path.c_str()); });
    if (err)
        ::unlink(temporary.c_str());
    return err;
}

}  // namespace

int find(const Folder &folder, uint64_t ino, std::string &value)
{
    std::string path = storeFile(folder);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return errno == ENOENT ? ENODATA : errno;
    if (!stillCached(path, st)) {
        int fd = -1;
        int err = retry([&] { return fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC); });
        if (err)
            return err == ENOENT ? ENODATA : err;
        struct stat opened {};
        // The status is taken before the bytes are read: an append arriving in between makes the
        // remembered size stale, and the next find reads again.
        err = fstat(fd, &opened) != 0 ? errno : readWhole(fd, cached.records);
        ::close(fd);
        if (err) {
            // The records may be half filled by now; an empty path matches no file, so they are
            // not used.
            cached.path.clear();
            return err;
        }
        cached.path = path;
        cached.ino = opened.st_ino;
        cached.size = opened.st_size;
        cached.mtime = opened.st_mtim;
    }
    const std::string &records = cached.records;
    // Rounding down ignores an incomplete tail: 60 bytes give 54, and the records at 27 and 0 are
    // examined in that order.
    for (size_t at = records.size() / kRecordBytes * kRecordBytes; at >= kRecordBytes; at -= kRecordBytes) {
        size_t r = at - kRecordBytes;
        if (inoAt(records, r) != ino)
            continue;
        size_t len = static_cast<uint8_t>(records[r + 8]);
        // A removal ends the search, so older values of the inode stay hidden. A length beyond the
        // value field is treated the same way.
        if (len == 0 || len > kValueBytes)
            return ENODATA;
        value.assign(records, r + 9, len);
        return 0;
    }
    return ENODATA;
}

int put(const Folder &folder, uint64_t ino, std::string_view value)
{
    if (value.size() > kValueBytes)
        return EINVAL;
    std::string path = storeFile(folder);
    int err = makeFolders(storeFolder());
    if (err)
        return err;
    cached.path.clear();
    std::string r = record(ino, value);
    // A file compacted meanwhile by another process has been replaced: append to the new one.
    for (int attempt = 0; attempt < 4; ++attempt) {
        int fd = -1;
        err = retry([&] { return fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600); });
        if (err)
            return err;
        err = retry([&] { return ::flock(fd, LOCK_EX); });
        struct stat opened {}, named {};
        // The lock belongs to the opened file, not to its name. If the name now leads to another
        // inode, a record added here would be lost to readers, so the file is closed, which drops
        // the lock, and opened again.
        if (!err && (fstat(fd, &opened) != 0 || ::stat(path.c_str(), &named) != 0 || opened.st_ino != named.st_ino)) {
            ::close(fd);
            continue;
        }
        ssize_t n = -1;
        if (!err)
            err = retry([&] { return n = ::write(fd, r.data(), r.size()); });
        if (!err && static_cast<size_t>(n) != r.size()) {
            err = ENOSPC;
            // The size was measured under the lock, so cutting back to it removes just this
            // partial record and keeps later ones aligned to 27 bytes.
            if (ftruncate(fd, opened.st_size) != 0)  // no torn record stays behind
                err = ENOSPC;
        }
        // The quotients differ only when this append crosses a multiple of 65536, as from 65529 to
        // 65556, so a large file does not trigger the call on every put.
        if (!err && (opened.st_size + static_cast<off_t>(r.size())) / kCompactFrom > opened.st_size / kCompactFrom)
            (void)compact(fd, path);  // best effort: the record is written
        ::close(fd);
        return err;
    }
    return EAGAIN;
}

}  // namespace hx::carbon::spilled
