#include "HostJournal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <dirent.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace hxhost {

namespace {

constexpr char kMagic[8] = {'H', 'X', 'J', 'O', 'U', 'R', 'N', '1'};
constexpr size_t kHeaderSize = 64;
constexpr size_t kBlockSize = size_t(1) << 20;
// The first block is reserved a page at first, then doubled as it fills: most commands touch a
// few items, and giving back a whole reserved megabyte at the end costs each a quarter of a
// millisecond. Later blocks are reserved whole.
constexpr size_t kFirstReserve = size_t(4) << 10;
// Written pages are let go of every so many bytes: they stay in the page cache, on their way to
// the disk, but not in this process's memory.
constexpr size_t kResidentBytes = size_t(64) << 10;
constexpr uint8_t kRecord = 'R';
constexpr uint8_t kPad = 'P';
constexpr uint8_t kHasBirth = 1, kBeforeFromStat = 2, kAfterFromStat = 4, kFolder = 8;

void putVarint(std::string &out, uint64_t v)
{
    while (v >= 0x80) {
        out += static_cast<char>(static_cast<uint8_t>(v) | 0x80);
        v >>= 7;
    }
    out += static_cast<char>(v);
}

// The difference a - b, folded so that small differences of either sign are short; wraps
// instead of overflowing.
void putDelta(std::string &out, int64_t a, int64_t b)
{
    uint64_t d = static_cast<uint64_t>(a) - static_cast<uint64_t>(b);
    putVarint(out, (d << 1) ^ (0 - (d >> 63)));
}

uint32_t checkOf(const uint8_t *p, size_t n)
{
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < n; ++i)
        h = (h ^ p[i]) * 16777619u;
    return h;
}

class Reader {
public:
    Reader(const uint8_t *p, size_t n) : p_(p), n_(n) {}
    bool varint(uint64_t &v)
    {
        v = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (at_ >= n_)
                return false;
            uint8_t b = p_[at_++];
            v |= uint64_t(b & 0x7F) << shift;
            if (!(b & 0x80))
                return true;
        }
        return false;
    }
    bool delta(int64_t &a, int64_t b)
    {
        uint64_t z;
        if (!varint(z))
            return false;
        uint64_t d = (z >> 1) ^ (0 - (z & 1));
        a = static_cast<int64_t>(static_cast<uint64_t>(b) + d);
        return true;
    }
    bool nsec(uint32_t &v)
    {
        uint64_t x;
        if (!varint(x) || x >= 1000000000u)
            return false;
        v = static_cast<uint32_t>(x);
        return true;
    }
    bool bytes(size_t count, std::string &out)
    {
        if (count > n_ - at_)
            return false;
        out.append(reinterpret_cast<const char *>(p_ + at_), count);
        at_ += count;
        return true;
    }
    size_t at() const { return at_; }

private:
    const uint8_t *p_;
    size_t n_;
    size_t at_ = 0;
};

void putDates(std::string &out, const hx::CatalogDates &d, const hx::CatalogDates &last)
{
    putDelta(out, d.creationSec, last.creationSec);
    putVarint(out, d.creationNsec);
    putDelta(out, d.modSec, last.modSec);
    putVarint(out, d.modNsec);
    putDelta(out, d.accessSec, last.accessSec);
    putVarint(out, d.accessNsec);
}

bool getDates(Reader &r, hx::CatalogDates &d, const hx::CatalogDates &last)
{
    return r.delta(d.creationSec, last.creationSec) && r.nsec(d.creationNsec) && r.delta(d.modSec, last.modSec) &&
           r.nsec(d.modNsec) && r.delta(d.accessSec, last.accessSec) && r.nsec(d.accessNsec);
}

OSErr statusOfErrno(int err)
{
    switch (err) {
    case ENOSPC:
    case EDQUOT: return dskFulErr;
    case EACCES:
    case EPERM: return afpAccessDenied;
    case EROFS: return wrPermErr;
    case ENOMEM: return memFullErr;
    default: return ioErr;
    }
}

void say(const HostMessage &message)
{
    fflush(stdout);
    std::string line = "horlix-host: " + message.shown + "\n";
    ssize_t ignored = write(2, line.data(), line.size());
    (void)ignored;
}

// Makes path's last folder (0700) when missing; every folder above it too.
int makeFolders(const std::string &path)
{
    for (size_t at = 1; at <= path.size(); ++at) {
        if (at < path.size() && path[at] != '/')
            continue;
        std::string part = path.substr(0, at);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return errno;
    }
    return 0;
}

bool isJournalName(const char *name)
{
    size_t n = strlen(name);
    return n > 14 && strncmp(name, "touch-", 6) == 0 && strcmp(name + n - 8, ".journal") == 0;
}

}  // namespace

// Their names begin with the start time.
std::vector<std::string> JournalNames(int dirfd)
{
    std::vector<std::string> names;
    int fd = openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *dir = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!dir) {
        if (fd >= 0)
            close(fd);
        return names;
    }
    while (struct dirent *e = readdir(dir)) {
        if (isJournalName(e->d_name))
            names.emplace_back(e->d_name);
    }
    closedir(dir);
    std::sort(names.rbegin(), names.rend());
    return names;
}

int OpenJournalFolder(std::string *path, HostMessage *error)
{
    *path = JournalFolder(error);
    if (path->empty())
        return -1;
    int fd = open(path->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) {
        *error = HostSays("%1: %2", {*path, SystemError(errno)});
        if (fd >= 0)
            close(fd);
        return -1;
    }
    if (st.st_uid != geteuid() || (st.st_mode & 022)) {
        *error = HostSays("%1: not a folder private to this user", {*path});
        close(fd);
        return -1;
    }
    return fd;
}

void JournalEncoder::encode(const JournalRecord &rec, std::string &out)
{
    uint8_t flags = (rec.identity.hasBirth ? kHasBirth : 0) | (rec.before.creationShownFromStat ? kBeforeFromStat : 0) |
                    (rec.after.creationShownFromStat ? kAfterFromStat : 0) | (rec.isFolder ? kFolder : 0);
    std::string body;
    body += static_cast<char>(flags);
    size_t shared = 0;
    size_t most = std::min(rec.path.size(), lastPath_.size());
    // Long stretches first (deep paths share thousands of bytes), then byte by byte.
    constexpr size_t kStretch = 64;
    while (shared + kStretch <= most && memcmp(rec.path.data() + shared, lastPath_.data() + shared, kStretch) == 0)
        shared += kStretch;
    while (shared < most && rec.path[shared] == lastPath_[shared])
        ++shared;
    putVarint(body, shared);
    putVarint(body, rec.path.size() - shared);
    body.append(rec.path, shared, std::string::npos);
    putDelta(body, rec.identity.dev, last_.identity.dev);
    putDelta(body, static_cast<int64_t>(rec.identity.ino), static_cast<int64_t>(last_.identity.ino));
    putDelta(body, rec.identity.birthNs, last_.identity.birthNs);
    putDates(body, rec.before, last_.before);
    putDates(body, rec.after, last_.after);
    uint32_t check = checkOf(reinterpret_cast<const uint8_t *>(body.data()), body.size());
    for (int i = 0; i < 4; ++i)
        body += static_cast<char>(check >> (8 * i));
    out += static_cast<char>(kRecord);
    putVarint(out, body.size());
    out += body;
    lastPath_ = rec.path;
    last_ = rec;
}

JournalContents DecodeJournal(const uint8_t *data, size_t size, const std::function<void(const JournalRecord &)> &visit)
{
    JournalContents c;
    if (size < kHeaderSize || memcmp(data, kMagic, sizeof kMagic) != 0) {
        c.badHeader = true;
        return c;
    }
    uint32_t block = 0;
    memcpy(&block, data + 8, 4);
    if (block < 4096 || block > (1u << 30)) {
        c.badHeader = true;
        return c;
    }
    JournalRecord last;
    std::string lastPath;
    size_t at = kHeaderSize;
    while (at < size) {
        uint8_t kind = data[at];
        if (kind == 0)
            return c;
        if (kind == kPad) {
            at = (at / block + 1) * block;
            continue;
        }
        Reader head(data + at + 1, size - at - 1);
        uint64_t length = 0;
        if (kind != kRecord || !head.varint(length) || length < 5 || length > size - at - 1 - head.at()) {
            c.damaged = true;
            return c;
        }
        const uint8_t *body = data + at + 1 + head.at();
        size_t bodySize = static_cast<size_t>(length) - 4;
        uint32_t check = 0;
        for (int i = 0; i < 4; ++i)
            check |= uint32_t(body[bodySize + i]) << (8 * i);
        JournalRecord rec;
        Reader r(body + 1, bodySize - 1);
        uint8_t flags = body[0];
        uint64_t shared = 0, added = 0;
        int64_t dev = 0, ino = 0;
        bool ok = check == checkOf(body, bodySize) && r.varint(shared) && r.varint(added) && shared <= lastPath.size();
        if (ok) {
            rec.path.assign(lastPath, 0, static_cast<size_t>(shared));
            ok = r.bytes(static_cast<size_t>(added), rec.path) && rec.path.find('\0') == std::string::npos &&
                 r.delta(dev, last.identity.dev) && r.delta(ino, static_cast<int64_t>(last.identity.ino)) &&
                 r.delta(rec.identity.birthNs, last.identity.birthNs) && getDates(r, rec.before, last.before) &&
                 getDates(r, rec.after, last.after) && r.at() == bodySize - 1 && dev >= 0 && dev <= UINT32_MAX;
        }
        if (!ok) {
            c.damaged = true;
            return c;
        }
        rec.identity.dev = static_cast<uint32_t>(dev);
        rec.identity.ino = static_cast<uint64_t>(ino);
        rec.identity.hasBirth = flags & kHasBirth;
        rec.before.creationShownFromStat = flags & kBeforeFromStat;
        rec.after.creationShownFromStat = flags & kAfterFromStat;
        rec.isFolder = flags & kFolder;
        lastPath = rec.path;
        last = rec;
        ++c.records;
        visit(rec);
        at = static_cast<size_t>(body + length - data);
    }
    return c;
}

namespace {

// The folder's path, made or not; empty when no base folder is known.
std::string journalFolderPath(HostMessage *error)
{
    std::string base;
    const char *state = getenv("XDG_STATE_HOME");
    if (state && state[0] == '/') {
        base = state;
    } else {
        const char *home = getenv("HOME");
        if (!home || home[0] != '/') {
            *error = HostSays("neither $XDG_STATE_HOME nor $HOME names a folder");
            return "";
        }
        base = std::string(home) + "/.local/state";
    }
    return base + "/horlix";
}

}  // namespace

bool JournalToUndo()
{
    HostMessage error;
    std::string folder = journalFolderPath(&error);
    int fd = folder.empty() ? -1 : open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    bool any = fd >= 0 && fstat(fd, &st) == 0 && st.st_uid == geteuid() && !(st.st_mode & 022) &&
               !JournalNames(fd).empty();
    if (fd >= 0)
        close(fd);
    return any;
}

std::string JournalFolder(HostMessage *error)
{
    std::string folder = journalFolderPath(error);
    if (folder.empty())
        return "";
    if (int err = makeFolders(folder)) {
        *error = HostSays("%1: %2", {folder, SystemError(err)});
        return "";
    }
    return folder;
}

JournalWriter::JournalWriter(int keep) : keep_(keep) {}

JournalWriter::~JournalWriter()
{
    finish();
}

bool JournalWriter::open(OSErr *status)
{
    std::string folder;
    HostMessage error;
    int dirfd = OpenJournalFolder(&folder, &error);
    if (dirfd < 0) {
        say(HostSays("the undo journal cannot be kept (%1): no date is changed", {error}));
        *status = ioErr;
        return false;
    }
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    char name[64];
    snprintf(name, sizeof name, "touch-%016llx-%d.journal",
             static_cast<unsigned long long>(now.tv_sec) * 1000000000ull + static_cast<unsigned long long>(now.tv_nsec),
             static_cast<int>(getpid()));
    // Room for this one: the oldest beyond the kept number go first.
    std::vector<std::string> older = JournalNames(dirfd);
    for (size_t i = static_cast<size_t>(std::max(keep_ - 1, 0)); i < older.size(); ++i)
        unlinkat(dirfd, older[i].c_str(), 0);
    // Made under a name undo does not list, and given its own once it is locked and has its
    // header: a host ended at any moment leaves no journal undo could take for an unreadable one,
    // and undo never takes one whose command has only just begun.
    std::string hidden = std::string(".") + name;
    fd_ = openat(dirfd, hidden.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    int err = fd_ < 0 ? errno : 0;
    if (!err && (fchmod(fd_, 0600) != 0 || flock(fd_, LOCK_EX) != 0))
        err = errno;
    if (!err) {
        char header[kHeaderSize] = {};
        memcpy(header, kMagic, sizeof kMagic);
        uint32_t block = kBlockSize;
        memcpy(header + 8, &block, 4);
        if (pwrite(fd_, header, kHeaderSize, 0) != static_cast<ssize_t>(kHeaderSize))
            err = errno ? errno : EIO;
    }
    if (!err && renameat(dirfd, hidden.c_str(), dirfd, name) != 0)
        err = errno;
    if (err && fd_ >= 0)
        unlinkat(dirfd, hidden.c_str(), 0);
    close(dirfd);
    path_ = folder + "/" + name;
    if (!err && !room(kHeaderSize, status))
        return false;
    if (err) {
        say(HostSays("the undo journal %1 cannot be made (%2): no date is changed", {path_, SystemError(err)}));
        *status = statusOfErrno(err);
        return false;
    }
    used_ = kHeaderSize;  // the header written before the journal was named
    return true;
}

// The reservation that holds more than needed bytes: from doubled until it does, at most a block.
static size_t grownReservation(size_t from, size_t needed)
{
    while (from <= needed)
        from *= 2;
    return std::min(from, kBlockSize);
}

// Makes sure the current block has bytes free (and a 0 after them): else grows the block's
// reservation, or ends the block, syncs it and maps the next one, reserved on the disk first so
// that a full disk is a status, not a signal.
bool JournalWriter::room(size_t bytes, OSErr *status)
{
    if (map_ && used_ + bytes < reserved_)
        return true;
    if (bytes >= kBlockSize - kHeaderSize) {
        *status = bdNamErr;  // a path of about a megabyte
        return false;
    }
    if (map_ && used_ + bytes < kBlockSize) {
        size_t want = grownReservation(reserved_, used_ + bytes);
        if (!reserve(mapAt_ + reserved_, want - reserved_, status))
            return false;
        reserved_ = want;
        return true;
    }
    uint64_t next = 0;
    if (map_) {
        map_[used_] = kPad;
        next = mapAt_ + kBlockSize;
        munmap(map_, kBlockSize);
        map_ = nullptr;
        if (fdatasync(fd_) != 0) {
            *status = statusOfErrno(errno);
            return false;
        }
    }
    size_t reservation = grownReservation(next == 0 ? kFirstReserve : kBlockSize, bytes);
    if (!reserve(next, reservation, status))
        return false;
    // The whole block is mapped; only its reserved part is ever touched (beyond the file's end a
    // touch would be a signal).
    void *p = mmap(nullptr, kBlockSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, static_cast<off_t>(next));
    if (p == MAP_FAILED) {
        int err = errno;
        say(HostSays("the undo journal %1 cannot grow (%2): no further date is changed", {path_, SystemError(err)}));
        *status = statusOfErrno(err);
        return false;
    }
    map_ = static_cast<uint8_t *>(p);
    mapAt_ = next;
    used_ = 0;
    released_ = 0;
    reserved_ = reservation;
    return true;
}

// Reserves size bytes of the file from offset on the disk, the file growing to hold them, so that
// a full disk is a status, not a signal.
bool JournalWriter::reserve(uint64_t offset, size_t size, OSErr *status)
{
    int err = posix_fallocate(fd_, static_cast<off_t>(offset), static_cast<off_t>(size));
    if (err == EOPNOTSUPP || err == EINVAL)
        err = ftruncate(fd_, static_cast<off_t>(offset + size)) == 0 ? 0 : errno;
    if (err) {
        say(HostSays("the undo journal %1 cannot grow (%2): no further date is changed", {path_, SystemError(err)}));
        *status = statusOfErrno(err);
        return false;
    }
    return true;
}

// The block's pages written in full leave this process's memory (a shared mapping's pages stay
// in the page cache, dirty until written back; touched again, they are read from there).
void JournalWriter::releaseWritten()
{
    size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    size_t end = used_ / page * page;
    if (end < released_ + kResidentBytes)
        return;
    madvise(map_ + released_, end - released_, MADV_DONTNEED);
    released_ = end;
}

OSErr JournalWriter::willWrite(const hx::CatalogWrite &w)
{
    OSErr status = noErr;
    if (failed_)
        return ioErr;
    if (fd_ < 0 && !open(&status)) {
        failed_ = true;
        return status;
    }
    JournalRecord rec;
    rec.path.assign(w.path);
    rec.identity = w.identity;
    rec.isFolder = w.isFolder;
    rec.before = w.before;
    rec.after = w.after;
    previous_ = encoder_;
    bytes_.clear();
    encoder_.encode(rec, bytes_);
    if (!room(bytes_.size(), &status)) {
        failed_ = true;
        return status;
    }
    // The record's bytes first, its mark last: a record cut short by a kill has none, and its
    // write was not made.
    memcpy(map_ + used_ + 1, bytes_.data() + 1, bytes_.size() - 1);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    map_[used_] = kRecord;
    lastSize_ = bytes_.size();
    used_ += bytes_.size();
    ++count_;
    releaseWritten();
    return noErr;
}

void JournalWriter::writeFailed(const hx::CatalogWrite &, OSErr)
{
    if (!map_ || lastSize_ == 0 || lastSize_ > used_)
        return;
    used_ -= lastSize_;
    map_[used_] = 0;
    memset(map_ + used_, 0, lastSize_);
    lastSize_ = 0;
    encoder_ = previous_;
    --count_;
}

std::string JournalWriter::finish()
{
    if (fd_ < 0)
        return "";
    uint64_t size = mapAt_ + used_;
    if (map_)
        munmap(map_, kBlockSize);
    map_ = nullptr;
    // The last block is left to the system's write-back, as the dates just written are: waiting
    // for the disk here would hold up every command's end (milliseconds, tens on a busy disk).
    int ignored = ftruncate(fd_, static_cast<off_t>(size));
    (void)ignored;
    close(fd_);
    fd_ = -1;
    if (count_ == 0) {
        // Every write failed: nothing to undo, and the command before stays the last one.
        unlink(path_.c_str());
        return "";
    }
    return path_;
}

}  // namespace hxhost
