// horlix-host --undo: the newest journal's items get their dates back.
#pragma once

#include "HostText.h"

#include <Carbon/Carbon.h>

#include <string>
#include <vector>

namespace hxhost {

// An item undo did not restore, and why ("changed-since", "gone", "replaced", "failed").
struct UndoSkip {
    std::string path;
    std::string reason;
    int status = 0;  // the File Manager status, for "failed"
};

struct UndoResult {
    bool found = false;    // there was a journal to undo
    bool busy = false;     // the newest journal's command still runs
    bool unreadable = false;
    bool damaged = false;  // the journal ended in bytes that are no record
    std::string journal;
    long long restored = 0;
    long long skippedCount = 0;
    std::vector<UndoSkip> skipped;  // the first kMaxListed of them
    HostMessage error;  // why the journal cannot be read
};

inline constexpr size_t kMaxListed = 1000;

// Restores every item of the newest journal that is still the object journaled and still has
// the dates written, sends the file manager (fileManager, this process) an update event for each, reports
// every item skipped, and removes the journal.
// journal: the name of one journal in the folder to undo instead of the newest (a notification's
// Undo button undoes its own command); one that is no longer there leaves nothing to undo.
UndoResult UndoLastTouch(const ProcessSerialNumber &fileManager, const std::string &journal = std::string());
struct ListWindow;
// The result as a list window's contents (the items not restored, with why).
ListWindow UndoWindow(const UndoResult &result);
// The result as lines for a person, in the user's language.
std::vector<std::string> UndoResultLines(const UndoResult &result, size_t maxSkipped);

}  // namespace hxhost
