// The platform's own surface for the host program and for tests: processes, the UI driver,
// the journal of what the user was shown, and the controls a toolbox test harness needs.
// C++ only; plug-in code never includes it.
#pragma once

#include <Carbon/Carbon.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace hx {

// ---- Processes -------------------------------------------------------------------------------

// Receives the Apple events sent to a registered process, during AESend.
using AppleEventHandler = std::function<OSErr(const AppleEvent &event)>;

// Adds a process to the Process Manager's list (listed in the order of registration).
HX_EXPORT ProcessSerialNumber RegisterProcess(OSType type, OSType signature, const std::string &name,
                                              AppleEventHandler handler);
HX_EXPORT void UnregisterProcess(const ProcessSerialNumber &psn);
HX_EXPORT void UnregisterAllProcesses();

// ---- The File Manager's watches --------------------------------------------------------------

// Closes the File Manager's inotify queue and forgets what it trusted on the strength of it, as a
// forked child does; a later call that wants a watch opens a queue again. For a process that makes
// no File Manager calls for a while (the host while a bundle's process works): the kernel's
// teardown of a queue with watches waits for a grace period, tens of milliseconds on a busy
// machine, which would otherwise fall into the process's exit. Not while a listing is in progress.
HX_EXPORT void ReleaseFileWatches();
// Whether the File Manager holds an inotify queue now: it opens one at its first listing, or once
// it has checked many paths without one.
HX_EXPORT bool FileWatchesHeld();

// ---- Aliases ---------------------------------------------------------------------------------

// For a file manager told of an item by an alias (an update event's direct object): the path of
// the object the alias record (size bytes at record) names, found at the record's path and checked
// once to be that object. fnfErr when the path names nothing or another object now, paramErr for
// bytes that are no alias record; path is left as it was on failure. FSResolveAlias and then
// FSRefMakePath give the same answer with a second lookup of the object.
HX_EXPORT OSErr ResolveAliasRecordToPath(const void *record, size_t size, std::string &path);

// ---- The UI driver ---------------------------------------------------------------------------

struct AlertRequest {
    AlertType type = kAlertStopAlert;
    std::string message;      // UTF-8
    std::string explanation;  // UTF-8, may be empty
    // Button texts in the order default, cancel, other; absent buttons are left out.
    std::vector<std::string> buttons;
    DialogItemIndex defaultButton = kAlertStdAlertOKButton;
    DialogItemIndex cancelButton = 0;  // 0: none
    bool movable = false;  // the parameters' movable flag
};

// Draws the toolbox model and turns user input into its events. The model owns every window,
// control, value and handler; a driver only shows them and feeds them input.
class HX_EXPORT UIDriver {
public:
    virtual ~UIDriver();
    virtual const char *name() const = 0;
    virtual void beep() {}
    // Shows the alert until the user dismisses it; returns the item hit (kAlertStdAlertOKButton ...).
    virtual DialogItemIndex runAlert(const AlertRequest &alert) = 0;
    // The keys held now, 16 bytes: key k is bit (k mod 8) of byte (k div 8).
    virtual void getKeys(UInt8 keys[16]);
    // Runs the app-modal loop for the window until QuitAppModalLoopForWindow is called for it.
    virtual OSStatus runModalLoop(WindowRef window) = 0;
};

// Never NULL: without a driver set, a scripted driver with an empty script answers
// (alerts with their default button, no keys held, modal loops end with an error).
HX_EXPORT UIDriver *CurrentUIDriver();
// The driver is not taken over; NULL restores the default.
HX_EXPORT void SetUIDriver(UIDriver *driver);

// ---- Languages -------------------------------------------------------------------------------

// The user's languages, best first, as ISO codes ("de_de", then "de"): LANGUAGE's list, then the
// first of LC_ALL, LC_MESSAGES and LANG that is set; empty for C or POSIX. Bundles choose their
// localization by it, and the host its own texts.
HX_EXPORT std::vector<std::string> UserLanguages();

// ---- Deep folder trees ----------------------------------------------------------------------

// The File Manager lists no folder this many levels below the root or deeper (FSOpenIterator
// answers bdNamErr): a walk that recurses once per folder it lists recurses at most this deep.
inline constexpr unsigned kMaxFolderDepth = 65536;
// Runs fn with a stack that holds such a walk, with room for a plug-in's frames at every level:
// on the calling thread, its stack limit raised meanwhile, when that is the main thread and the
// limit may be raised; else on a thread of that size, the caller waiting, so that calls into a
// plug-in still come one at a time. Where neither can be had, fn runs as it is.
HX_EXPORT void CallOnDeepStack(const std::function<void()> &fn);

// ---- The journal: beeps and alerts, in the order they happened ------------------------------

struct JournalEntry {
    enum class Kind { Beep, Alert };
    Kind kind;
    AlertRequest alert;              // Kind::Alert
    DialogItemIndex buttonHit = 0;   // Kind::Alert
};

HX_EXPORT const std::vector<JournalEntry> &Journal();
HX_EXPORT void ClearJournal();
// Called for every journal entry as it is made (the host reports them); empty to stop.
HX_EXPORT void SetJournalObserver(std::function<void(const JournalEntry &)> observer);

// ---- Bundles ---------------------------------------------------------------------------------

// An Info.plist is a few kilobytes; CFBundleCreate refuses one larger than this without reading
// it, so that a hostile bundle cannot make every loader read and parse megabytes.
inline constexpr size_t kMaxInfoPlistBytes = 4 << 20;

// ---- Test controls ---------------------------------------------------------------------------
namespace test {

// Gestalt's answer for gestaltSystemVersion (default 0x1049); a failure status makes it fail.
HX_EXPORT void SetSystemVersion(SInt32 version);
HX_EXPORT void SetGestaltFailure(OSErr status);  // noErr: answer again
HX_EXPORT int GestaltCallCount();

// FSGetCatalogInfoBulk's calls since the last reset, and the most objects one of them asked for.
struct BulkCalls {
    int calls = 0;
    ItemCount largestAsked = 0;
};
HX_EXPORT BulkCalls BulkCallsSinceReset();
HX_EXPORT void ResetBulkCalls();

// How the last AESend was asked to send: a delivery here is immediate, so priority and time-out
// change nothing, but they are what a caller chose.
struct SendParameters {
    AESendMode mode = 0;
    AESendPriority priority = 0;
    SInt32 timeOutInTicks = 0;
};
HX_EXPORT SendParameters LastSendParameters();
// Frees the blocks the Apple Event Manager keeps for reuse, so that the next descriptors made
// allocate afresh (and an allocation that fails shows).
HX_EXPORT void EmptyAEBlockPool();
// With true, the system has no time zone: CFTimeZoneCopySystem answers NULL until false again.
HX_EXPORT void SetNoSystemTimeZone(bool none);

}  // namespace test
}  // namespace hx

// ---- Catalog writes: seen before they are made, and put back ---------------------------------
namespace hx {

// What makes an object itself (as an FSRef records it): device, inode and birth time.
struct CatalogIdentity {
    uint32_t dev = 0;
    uint64_t ino = 0;
    int64_t birthNs = 0;
    bool hasBirth = false;
};

// An item's dates exactly as on disk. creationShownFromStat: nothing of ours is stored, and the
// creation date shown is the file system's own (its birth time, else the modification time).
struct CatalogDates {
    int64_t creationSec = 0;
    uint32_t creationNsec = 0;
    bool creationShownFromStat = false;
    int64_t modSec = 0;
    uint32_t modNsec = 0;
    int64_t accessSec = 0;
    uint32_t accessNsec = 0;
};

// One FSSetCatalogInfo about to write dates: the item, its dates now, and the dates asked for
// (whole seconds; a date not asked for keeps its value in after).
struct CatalogWrite {
    std::string_view path;
    CatalogIdentity identity;
    bool isFolder = false;
    FSCatalogInfoBitmap whichInfo = 0;
    CatalogDates before;
    CatalogDates after;
};

// Sees every date write of FSSetCatalogInfo while it is set.
class HX_EXPORT CatalogWriteObserver {
public:
    virtual ~CatalogWriteObserver();
    // true: writes are checked as they would be, shown to willWrite and then answered noErr,
    // with nothing changed on disk (a preview).
    virtual bool recordOnly() const = 0;
    // Called before each write that is about to be made (or recorded); noErr lets it go on,
    // another status ends FSSetCatalogInfo with it and nothing changed.
    virtual OSErr willWrite(const CatalogWrite &write) = 0;
    // The write willWrite let go on failed: nothing of it was kept.
    virtual void writeFailed(const CatalogWrite &write, OSErr status);
};
// The observer is not taken over; NULL stops observing.
HX_EXPORT void SetCatalogWriteObserver(CatalogWriteObserver *observer);

// Why an item's dates were not put back.
enum class RestoreOutcome { Restored, ChangedSince, Gone, Replaced, Failed };

// Puts back the dates before on the object at path (no symbolic link on the way followed), when it
// is still the object identity names and its creation and modification dates are each still
// the one written or the one before (access dates move with every read and are not compared). ref receives the object
// on Restored; status the File Manager status on Failed.
HX_EXPORT RestoreOutcome RestoreCatalogDates(const std::string &path, const CatalogIdentity &identity,
                                             const CatalogDates &written, const CatalogDates &before, FSRef *ref,
                                             OSErr *status);

}  // namespace hx
