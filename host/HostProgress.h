// What a person is told while a command runs and once it ended: the items changed so far (the
// update events the plug-in sends name them), the folder being worked on, the time taken; and
// a Stop (each driver's own: a button, Ctrl-C), which the driver's next keyboard poll answers
// as Escape held, so that the walk stops the way the plug-in stops it for a held Escape.
#pragma once

#include <MacTypes.h>

#include <time.h>

#include <string>
#include <vector>

namespace hxhost {

struct ProgressState {
    long long items = 0;  // changed so far
    std::string folder;   // the folder of the item changed last
    double seconds = 0;   // since the command began or its dialog closed
    // Ready to show, in the user's language.
    std::string title;         // "Horlix: changing dates"
    std::string itemsText;     // "71,073 items changed"
    std::string timeText;      // "Time taken: 0:03"
    std::string stopText;      // "Stop"
    std::string stoppingText;  // "Stopping…"
    std::string hintText;      // "Escape or Ctrl-C stops"
};

enum class Outcome { Done, Stopped, Failed };

struct CommandResult {
    std::string plugin;  // "Horlix"
    long long items = 0;
    double seconds = 0;
    Outcome outcome = Outcome::Done;
    // "Set to": the dates the plug-in remembered, those of the item it read them from.
    bool remembered = false;
    std::string item;
    std::string creation, modification;  // local time, "YYYY-MM-DD HH:MM:SS"
    std::string creationText, modificationText;  // as the menu shows dates, in the user's locale
    // The command's undo journal (its file's name in the journal folder); empty when none.
    std::string journal;
    // For a person, in the user's language; empty when there is nothing to tell.
    std::string text;
};

// How a driver shows it. Every call comes on the thread that runs the command.
class ProgressView {
public:
    virtual ~ProgressView() = default;
    // The command's walk begins or goes on after an alert (a terminal catches Ctrl-C from here on).
    virtual void progressBegins() {}
    // From the command's first half second on, at most ten times a second.
    virtual void showProgress(const ProgressState &state) = 0;
    // The command ended, or an alert or dialog comes up in front of it.
    virtual void hideProgress() = 0;
    // Once after the command, when result.text is not empty.
    virtual void showResult(const CommandResult &result) = 0;
};

// Seconds after which a successful command's result earns a desktop notification; a person who
// waited less saw it end.
constexpr double kNotifyAfterSeconds = 3.0;

class Progress {
public:
    void setView(ProgressView *view) { view_ = view; }
    void setPluginName(const std::string &name) { plugin_ = name; }

    // HandleSelection is called with commandID for the selection's paths.
    // In a preview nothing is written, so the result tells no count of changed items.
    void commandBegins(SInt32 commandID, const std::vector<std::string> &paths, bool preview = false);
    // Emits the "result" event and tells the person; returns what was told. journal: the path
    // of the command's undo journal, empty when it wrote none.
    CommandResult commandEnded(OSStatus status, const std::string &journal = std::string());

    // A dialog or an alert is in front of the command; the clock restarts when a dialog closes.
    void pause();
    void resume(bool restartClock);

    // Per update event: count items named by it, the last of them at path. Kept to a counter
    // and a clock read: one event comes per changed item.
    void itemsChanged(long count, const std::string &path)
    {
        items_ += count;
        if (running_ && nowMs() >= nextTickMs_)
            tick(&path);
    }
    // After the driver answered a keyboard poll with keys.
    void polled(const UInt8 keys[16]);

    static long long nowMs()
    {
        struct timespec t {};
        clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
        return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
    }

private:
    void tick(const std::string *path);
    ProgressState state() const;

    ProgressView *view_ = nullptr;
    std::string plugin_ = "Horlix";
    bool inCommand_ = false;
    bool running_ = false;  // in a command, with no dialog or alert in front of it
    SInt32 commandID_ = 0;
    std::vector<std::string> paths_;
    long long items_ = 0;
    long long startMs_ = 0;   // the command's clock
    long long nextTickMs_ = 0;
    std::string folder_;
    bool preview_ = false;
    bool cancelSeen_ = false;  // a poll answered with the cancel keys held
    bool shown_ = false;       // the view shows progress now
};

// The process-wide progress (update events come through a callback without a context pointer).
Progress &TheProgress();

// The folder part of a path: "/a/b" for "/a/b/c", "/" for "/c".
std::string FolderOf(const std::string &path);
// n with the digit grouping of the user's language: "71,073", "71.073", "71 073".
std::string FormatCount(long long n);

// Dates as a person reads them, through the formatter the plug-in's menu writes its "Set to"
// dates with: the locale of LC_ALL, LC_TIME or LANG through ICU, whether or not the C library
// has that locale, in the time zone of TZ or /etc/localtime. Made once for many dates.
class ShownDates {
public:
    // withSeconds: the locale's medium time (a list of changes may differ by seconds only);
    // else its short time, as the menu shows it.
    explicit ShownDates(bool withSeconds);
    ~ShownDates();
    ShownDates(const ShownDates &) = delete;
    ShownDates &operator=(const ShownDates &) = delete;
    // seconds since 1970.
    std::string operator()(int64_t seconds) const;

private:
    void *formatter_;  // a CFDateFormatterRef
};

}  // namespace hxhost
