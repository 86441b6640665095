// The undo journal: every date write of one command, with the dates it replaced, so that
// horlix-host --undo can put them back.
//
// One file per command, touch-<start time in ns, 16 hex digits>-<pid>.journal, in
// $XDG_STATE_HOME/horlix/ (default ~/.local/state/horlix/), private (0600), made with O_EXCL and
// never opened through a symbolic link. A record is written into a shared mapping of the file
// before its write is made, so that it is in the kernel's hands when the write happens: a
// crash or kill of the host loses only records whose writes had not been made. The file grows
// a block at a time; each full block, and the whole file at the end, is synced to the disk.
//
// Layout: a 64-byte header ("HXJOURN1", the block size), then records, none straddling a block
// (a 'P' byte sends the reader to the next block), ending at the first 0 byte. A record: 'R',
// flags, the length of the rest, then varints: the path as the length shared with the previous
// record's path and the bytes that follow; device, inode and birth time; the creation,
// modification and access dates before (seconds as a difference from the previous record's,
// nanoseconds) and after the write (the same); a 32-bit check over the record.
#pragma once

#include "HostText.h"

#include <HorlixPlatform/Platform.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace hxhost {

struct JournalRecord {
    std::string path;
    hx::CatalogIdentity identity;
    bool isFolder = false;
    hx::CatalogDates before;
    hx::CatalogDates after;
};

// Encodes records one after another (each relative to the one before).
class JournalEncoder {
public:
    // Appends the record's bytes to out.
    void encode(const JournalRecord &record, std::string &out);

private:
    std::string lastPath_;
    JournalRecord last_;
};

// What a journal's bytes hold: each record up to the end, or up to the first damaged one, is
// handed to visit in order.
struct JournalContents {
    size_t records = 0;
    bool damaged = false;   // bytes that are no record came before the end
    bool badHeader = false; // not a journal at all
};
JournalContents DecodeJournal(const uint8_t *data, size_t size, const std::function<void(const JournalRecord &)> &visit);

// The folder journals are kept in, made (0700) when missing; empty with a message when it
// cannot be used.
std::string JournalFolder(HostMessage *error);
// That folder opened (no symbolic link followed) and checked to be private to this user; -1
// with a message otherwise.
int OpenJournalFolder(std::string *path, HostMessage *error);
// Whether there is a journal to undo, asked without making anything: cheap enough for a
// right-click (one folder listed).
bool JournalToUndo();
// The journals in the open folder, newest first.
std::vector<std::string> JournalNames(int dirfd);

// Journals every write of FSSetCatalogInfo while it is set as the observer. The file is made
// on the first write; older journals beyond keep are removed then, oldest first.
class JournalWriter : public hx::CatalogWriteObserver {
public:
    explicit JournalWriter(int keep);
    ~JournalWriter() override;
    bool recordOnly() const override { return false; }
    OSErr willWrite(const hx::CatalogWrite &write) override;
    void writeFailed(const hx::CatalogWrite &write, OSErr status) override;
    // Syncs and closes the journal; returns its path (empty when nothing was written).
    std::string finish();
    size_t count() const { return count_; }

private:
    bool open(OSErr *status);
    bool room(size_t bytes, OSErr *status);
    bool reserve(uint64_t offset, size_t size, OSErr *status);
    void releaseWritten();

    int keep_;
    int fd_ = -1;
    std::string path_;
    uint8_t *map_ = nullptr;   // the current block
    uint64_t mapAt_ = 0;       // its offset in the file
    size_t used_ = 0;          // bytes of the block in use
    size_t released_ = 0;      // the block's bytes before this have left this process's memory
    size_t reserved_ = 0;      // the block's bytes reserved on the disk (and in the file)
    size_t lastSize_ = 0;      // the last record's size, for writeFailed
    JournalEncoder encoder_, previous_;
    std::string bytes_;
    size_t count_ = 0;
    bool failed_ = false;
};

}  // namespace hxhost
