/*
 * Puts back the dates recorded in one undo journal and turns the outcome into text for a person.
 * UndoLastTouch picks, opens, locks and maps the journal, then restores each record from within
 * the decoder's callback, sending an update event or noting a skip as it goes. Its UndoResult is
 * the only thing handed on: UndoResultLines words it, and UndoWindow builds on those lines and
 * adds a table of skipped items. The journal is unlinked only after decoding, while its lock is
 * still held.
 */
#include "HostUndo.h"

#include "HostDesktop.h"
#include "HostJournal.h"
#include "HostProgress.h"
#include "HostReport.h"
#include "HostSelection.h"
#include "HostText.h"

#include <HorlixPlatform/Platform.h>
#include <HorlixPlatform/VisibleText.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace hxhost {

namespace {

// The same update event the plug-in sends after a write: 'fndr'/'fupd' with a one-alias list,
// to the file manager's process (this one).
void sendUpdate(const FSRef &ref, const ProcessSerialNumber &psn)
{
    AliasHandle alias = nullptr;
    // Without an alias there is nothing to send. The caller has already counted the item as
    // restored, so a failure here or below costs only the notification.
    if (FSNewAlias(nullptr, &ref, &alias) != noErr || !alias)
        return;
    OwnedDesc aliasDesc, list, target, event, reply;
    OSErr err = AECreateDesc(typeAlias, *alias, GetHandleSize(reinterpret_cast<Handle>(alias)), aliasDesc.get());
    // Each step runs only if the ones before it succeeded, and control still reaches DisposeHandle
    // at the end, so the alias is freed on errors too.
    if (!err)
        err = AECreateList(nullptr, 0, false, list.get());
    // Index 0 appends to the list.
    if (!err)
        err = AEPutDesc(list.get(), 0, aliasDesc.get());
    if (!err)
        err = AECreateDesc(typeProcessSerialNumber, &psn, sizeof psn, target.get());
    if (!err)
        err = AECreateAppleEvent(kAEFinderSuite, kAESync, target.get(), kAutoGenerateReturnID, kAnyTransactionID,
                                 event.get());
    if (!err)
        err = AEPutParamDesc(event.get(), keyDirectObject, list.get());
    if (!err)
        err = AESend(event.get(), reply.get(), kAENoReply, kAENormalPriority, kAEDefaultTimeout, nullptr, nullptr);
    DisposeHandle(reinterpret_cast<Handle>(alias));
}

// These words go into the report and into UndoSkip.reason, where reasonText matches them again to
// find the person's wording. A new word must be added in both functions, or it reads as "could not
// be written".
const char *reasonName(hx::RestoreOutcome outcome)
{
    switch (outcome) {
    case hx::RestoreOutcome::ChangedSince: return "changed-since";
    case hx::RestoreOutcome::Gone: return "gone";
    case hx::RestoreOutcome::Replaced: return "replaced";
    default: return "failed";
    }
}

std::string reasonText(const std::string &reason)
{
    if (reason == "changed-since")
        return HostText("changed since");
    if (reason == "gone")
        return HostText("gone");
    if (reason == "replaced")
        return HostText("replaced");
    return HostText("could not be written");
}

}  // namespace

UndoResult UndoLastTouch(const ProcessSerialNumber &fileManager, const std::string &journal)
{
    UndoResult result;
    std::string folder;
    int dirfd = OpenJournalFolder(&folder, &result.error);
    if (dirfd < 0) {
        // This is the one unreadable case in which found stays false.
        result.unreadable = true;
        return result;
    }
    std::vector<std::string> names = JournalNames(dirfd);
    if (!journal.empty()) {
        bool there = std::find(names.begin(), names.end(), journal) != names.end();
        // Leaves the named journal alone in the list, or an empty list if the folder does not have
        // it, so the code below need not know which way it was chosen.
        names.assign(there ? 1 : 0, journal);
    }
    if (names.empty()) {
        close(dirfd);
        return result;
    }
    result.found = true;
    result.journal = folder + "/" + names.front();
    // The name is opened relative to the folder already held open, and O_NOFOLLOW makes a symbolic
    // link in its place fail.
    int fd = openat(dirfd, names.front().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    // The checks look at the opened descriptor, not at the name, so they hold for the very file
    // that is mapped later.
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        result.unreadable = true;
        result.error = HostSays("%1: %2", {result.journal, fd < 0 ? SystemError(errno) : HostSays("not a journal of this user")});
        if (fd >= 0)
            close(fd);
        close(dirfd);
        return result;
    }
    // The command that writes it holds the lock until it ends.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        result.busy = true;
        close(fd);
        close(dirfd);
        return result;
    }
    // This must come before mmap, which refuses a length of zero.
    if (st.st_size == 0) {
        // Its command was ended (a kill, a crash) before it had made room for a record: it wrote
        // nothing, and it must not stand in front of the commands before it.
        unlinkat(dirfd, names.front().c_str(), 0);
        close(fd);
        close(dirfd);
        return result;
    }
    void *map = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (map == MAP_FAILED) {
        result.unreadable = true;
        result.error = HostSays("%1: %2", {result.journal, SystemError(errno)});
        close(fd);
        close(dirfd);
        return result;
    }
    JournalContents contents = DecodeJournal(
        static_cast<const uint8_t *>(map), static_cast<size_t>(st.st_size), [&](const JournalRecord &rec) {
            FSRef ref;
            OSErr status = noErr;
            // rec.after is what the item should still carry and rec.before is what it gets back.
            // ref is used only when the outcome is Restored.
            hx::RestoreOutcome outcome = hx::RestoreCatalogDates(rec.path, rec.identity, rec.after, rec.before, &ref, &status);
            if (outcome == hx::RestoreOutcome::Restored) {
                ++result.restored;
                sendUpdate(ref, fileManager);
                return;
            }
            UndoSkip skip{rec.path, reasonName(outcome), status};
            Json f = Json::object();
            f["path"] = skip.path;
            f["reason"] = skip.reason;
            if (outcome == hx::RestoreOutcome::Failed)
                f.update(StatusFields(status));
            TheReport().emit("undo-skipped", f);
            // The count goes on past the list's limit: with 1200 skips, skippedCount is 1200 and
            // skipped holds 1000, while the report has received all of them.
            ++result.skippedCount;
            if (result.skipped.size() < kMaxListed)
                result.skipped.push_back(std::move(skip));
        });
    munmap(map, static_cast<size_t>(st.st_size));
    result.damaged = contents.damaged;
    if (contents.badHeader) {
        result.unreadable = true;
        result.error = HostSays("%1: %2", {result.journal, HostSays("not an undo journal")});
    }
    // Undone, or not a journal at all: either way the command before is the next to undo.
    unlinkat(dirfd, names.front().c_str(), 0);
    close(fd);
    close(dirfd);
    return result;
}

std::vector<std::string> UndoResultLines(const UndoResult &r, size_t maxSkipped)
{
    std::vector<std::string> lines;
    if (r.busy) {
        lines.push_back(HostText("The last touch is still running: undo it once it has ended."));
        return lines;
    }
    // Tested before found, because a journal folder that cannot be opened sets unreadable without
    // found and would otherwise read as "Nothing to undo."
    if (r.unreadable) {
        lines.push_back(HostText("The undo journal cannot be read (%1).", {r.error.shown}));
        return lines;
    }
    if (!r.found) {
        lines.push_back(HostText("Nothing to undo."));
        return lines;
    }
    lines.push_back(r.restored == 1 ? HostText("Undo: 1 item restored.")
                                    : HostText("Undo: %1 items restored.", {FormatCount(r.restored)}));
    // Skipped records were decoded too, so 3 restored and 2 skipped place the damage after 5
    // items.
    if (r.damaged)
        lines.push_back(HostText("The undo journal is damaged after %1 items: those were undone.",
                                 {FormatCount(r.restored + r.skippedCount)}));
    if (r.skippedCount > 0) {
        lines.push_back(r.skippedCount == 1 ? HostText("Not restored: 1 item.")
                                            : HostText("Not restored: %1 items.", {FormatCount(r.skippedCount)}));
        for (size_t i = 0; i < r.skipped.size() && i < maxSkipped; ++i)
            lines.push_back("  " + r.skipped[i].path + ": " + reasonText(r.skipped[i].reason));
    }
    return lines;
}

ListWindow UndoWindow(const UndoResult &r)
{
    ListWindow w;
    w.title = HostText("Undo Last Touch");
    // A limit of 0 keeps the summary lines only; the skipped items become table rows instead of
    // notes.
    std::vector<std::string> lines = UndoResultLines(r, 0);
    w.notes = lines;
    if (!r.skipped.empty()) {
        w.columns = {HostText("Item"), ""};
        for (const UndoSkip &s : r.skipped)
            w.rows.push_back({hx::VisibleText(s.path), reasonText(s.reason)});
        // True only when the list was cut at kMaxListed; the note then says how many rows are
        // shown.
        if (static_cast<size_t>(r.skippedCount) > r.skipped.size())
            w.notes.push_back(
                HostText("The first %1 items are shown.", {FormatCount(static_cast<long long>(r.skipped.size()))}));
    }
    w.closeLabel = HostText("Close");
    return w;
}

}  // namespace hxhost
