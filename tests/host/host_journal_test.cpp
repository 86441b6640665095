// The undo journal's bytes: records read back as written, and damaged bytes never read as a
// record that was not written; the writer's memory.
#include "HostJournal.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using hxhost::DecodeJournal;
using hxhost::JournalEncoder;
using hxhost::JournalRecord;

namespace {

std::string text(const JournalRecord &r)
{
    auto dates = [](const hx::CatalogDates &d) {
        return std::to_string(d.creationSec) + "." + std::to_string(d.creationNsec) + (d.creationShownFromStat ? "s" : "") +
               " " + std::to_string(d.modSec) + "." + std::to_string(d.modNsec) + " " + std::to_string(d.accessSec) +
               "." + std::to_string(d.accessNsec);
    };
    return r.path + " dev=" + std::to_string(r.identity.dev) + " ino=" + std::to_string(r.identity.ino) +
           " birth=" + std::to_string(r.identity.birthNs) + (r.identity.hasBirth ? "" : "?") + (r.isFolder ? " dir" : "") +
           " before " + dates(r.before) + " after " + dates(r.after);
}

// A journal file's bytes as the writer lays them out: the header, then the records.
std::string journalBytes(const std::vector<JournalRecord> &records)
{
    std::string bytes("HXJOURN1", 8);
    uint32_t block = 1u << 20;
    bytes.append(reinterpret_cast<const char *>(&block), 4);
    bytes.resize(64, '\0');
    JournalEncoder encoder;
    for (const JournalRecord &r : records)
        encoder.encode(r, bytes);
    return bytes;
}

std::vector<std::string> decoded(const std::string &bytes, hxhost::JournalContents *contents = nullptr)
{
    std::vector<std::string> out;
    hxhost::JournalContents c = DecodeJournal(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(),
                                              [&](const JournalRecord &r) { out.push_back(text(r)); });
    if (contents)
        *contents = c;
    return out;
}

std::vector<JournalRecord> sampleRecords()
{
    std::vector<JournalRecord> records(4);
    records[0].path = "/home/a/photos";
    records[0].isFolder = true;
    records[0].identity = {2049, 131073, 1700000000123456789, true};
    records[0].before = {1600000000, 123456789, true, 1600000001, 5, 1600000002, 999999999};
    records[0].after = {1041739506, 0, false, 1041739506, 0, 1041739506, 0};
    records[1] = records[0];
    records[1].path = "/home/a/photos/IMG_0001.jpg";
    records[1].isFolder = false;
    records[1].identity.ino = 131072;  // a smaller inode: differences go both ways
    records[1].before.creationShownFromStat = false;
    records[2] = records[1];
    records[2].path = "/home/b";  // shares only a little of the path before
    records[2].identity = {UINT32_MAX, UINT64_MAX, INT64_MIN, false};
    records[2].before = {INT64_MIN, 0, false, INT64_MAX, 0, -1, 1};
    records[3] = records[0];
    records[3].path = "/";
    return records;
}

TEST(UndoJournal, RecordsReadBackAsWritten)
{
    std::vector<JournalRecord> records = sampleRecords();
    std::vector<std::string> want;
    for (const JournalRecord &r : records)
        want.push_back(text(r));
    hxhost::JournalContents c;
    EXPECT_EQ(want, decoded(journalBytes(records), &c));
    EXPECT_FALSE(c.damaged);
    // A journal ends at its first 0 byte: the zeroes of a block not yet used.
    EXPECT_EQ(want, decoded(journalBytes(records) + std::string(4096, '\0')));
    // A few dozen bytes per item in a folder's listing.
    EXPECT_LT(journalBytes({records[0], records[1]}).size() - journalBytes({records[0]}).size(), 48u);
}

TEST(UndoJournal, DamagedBytesGiveOnlyRecordsWrittenBeforeThem)
{
    std::vector<JournalRecord> records = sampleRecords();
    std::string good = journalBytes(records);
    std::vector<std::string> want;
    for (const JournalRecord &r : records)
        want.push_back(text(r));
    // Every byte of every record changed in turn, and the file cut at every length: what is read
    // is the records before the damage, in order, and never anything else.
    for (size_t at = 64; at < good.size(); ++at) {
        for (int kind = 0; kind < 2; ++kind) {
            std::string bad = good;
            if (kind == 0)
                bad[at] = static_cast<char>(bad[at] ^ 0x5A);
            else
                bad.resize(at);
            hxhost::JournalContents c;
            std::vector<std::string> got = decoded(bad, &c);
            ASSERT_LE(got.size(), want.size()) << (kind ? "cut at " : "byte changed at ") << at;
            for (size_t i = 0; i < got.size(); ++i)
                ASSERT_EQ(want[i], got[i]) << (kind ? "cut at " : "byte changed at ") << at << ", record " << i;
            if (kind == 0) {
                EXPECT_LT(got.size(), want.size()) << "a changed byte at " << at << " went unnoticed";
            }
        }
    }
    hxhost::JournalContents c;
    decoded("not a journal at all, but long enough to hold a header of sixty-four bytes........", &c);
    EXPECT_TRUE(c.badHeader);
}

// Resident kilobytes of this process's mappings of the file at path, from /proc/self/smaps.
long residentKiB(const std::string &path)
{
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    long kib = 0;
    while (std::getline(smaps, line)) {
        if (!line.empty() && isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < line.find(' ')) {
            inside = line.size() >= path.size() && line.compare(line.size() - path.size(), path.size(), path) == 0;
        } else if (inside && line.rfind("Rss:", 0) == 0) {
            kib += std::stol(line.substr(4));
        }
    }
    return kib;
}

// A long journal keeps only its last written pages in memory, and every record reads back.
TEST(UndoJournal, WrittenPagesLeaveTheWritersMemory)
{
    std::vector<JournalRecord> records;
    hxhost::JournalWriter writer(1);
    long most = 0;
    std::string path;
    for (int i = 0; i < 12000; ++i) {
        // Two folders in turn: each path shares little with the one before, about 100 bytes a record.
        JournalRecord r = sampleRecords()[1];
        r.path = std::string(i % 2 ? "/one/" : "/two/") + std::string(80, static_cast<char>('a' + i % 26)) + std::to_string(i);
        r.identity.ino += static_cast<uint64_t>(i) * 3;
        hx::CatalogWrite w;
        w.path = r.path;
        w.identity = r.identity;
        w.before = r.before;
        w.after = r.after;
        ASSERT_EQ(noErr, writer.willWrite(w)) << "record " << i;
        records.push_back(r);
        if (path.empty()) {
            hxhost::HostMessage error;
            int dirfd = hxhost::OpenJournalFolder(&path, &error);
            ASSERT_GE(dirfd, 0) << error.english;
            std::vector<std::string> names = hxhost::JournalNames(dirfd);
            close(dirfd);
            ASSERT_EQ(1u, names.size());
            path += "/" + names[0];
        }
        if (i % 500 == 499)
            most = std::max(most, residentKiB(path));
    }
    // More than a megabyte written, in two blocks; at most 64 KiB and the page being written held.
    EXPECT_LE(most, 64 + 8);
    EXPECT_GT(most, 0);
    EXPECT_EQ(path, writer.finish());
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    ASSERT_GT(bytes.str().size(), size_t(1) << 20);
    std::vector<std::string> want;
    for (const JournalRecord &r : records)
        want.push_back(text(r));
    hxhost::JournalContents c;
    EXPECT_EQ(want, decoded(bytes.str(), &c));
    EXPECT_FALSE(c.damaged);
    unlink(path.c_str());
}

TEST(UndoJournal, AJournalThatCannotGrowStopsTheCommandAndKeepsItsRecords)
{
    // Files may grow to 16 KiB only: the journal is reserved as it fills, and its growth fails there.
    struct rlimit old {};
    ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &old));
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = {16 << 10, old.rlim_max};
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
    hxhost::JournalWriter writer(1);
    std::vector<std::string> want;
    OSErr status = noErr;
    for (int i = 0; i < 2000 && status == noErr; ++i) {
        JournalRecord r = sampleRecords()[1];
        r.path = "/photos/" + std::string(60, static_cast<char>('a' + i % 26)) + std::to_string(i);
        hx::CatalogWrite w;
        w.path = r.path;
        w.identity = r.identity;
        w.before = r.before;
        w.after = r.after;
        status = writer.willWrite(w);
        if (status == noErr)
            want.push_back(text(r));
    }
    std::string path = writer.finish();
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_NE(noErr, status) << "the journal grew past the limit";
    EXPECT_GT(want.size(), 100u) << "stopped before its first pages were used";
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    hxhost::JournalContents c;
    EXPECT_EQ(want, decoded(bytes.str(), &c));
    EXPECT_FALSE(c.damaged);
    unlink(path.c_str());
}

}  // namespace
