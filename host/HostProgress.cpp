/*
 * Follows one plug-in command from start to end and tells the report and, if there is one, the
 * view about it. commandBegins resets the state and starts the clock, polled watches the keys and
 * triggers a tick when one is due, and commandEnded turns the status and the state gathered into a
 * CommandResult. pause and resume may come in between. The date and count formatters here also
 * serve other parts of the host, such as the preview.
 */
#include "HostProgress.h"

#include "HostCF.h"
#include "HostReport.h"
#include "HostText.h"

#include <Carbon/Carbon.h>
#include <HorlixPlatform/Toolbox.h>

#include <unicode/numfmt.h>
#include <unicode/unistr.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace hxhost {

namespace {

constexpr long long kTickMs = 100;      // at most ten progress reports a second
constexpr long long kShowAfterMs = 500;  // a command this short needs no progress shown

constexpr SInt32 kSetToCommand = 1001;  // Horlix's "Set to" command: remembers the item's dates

// Seconds since 1904; 2,082,844,800 of them lie before 1970.
long long unixSeconds(const UTCDateTime &d)
{
    // The cast comes before the shift because highSeconds is narrower than the shift needs. High 0
    // with low 2,082,844,800 gives 0; high 1 with low 0 gives 2,212,122,496, a date in 2040.
    // Earlier dates than 1970 come out negative.
    return (static_cast<long long>(d.highSeconds) << 32) + d.lowSeconds - 2082844800LL;
}

std::string localTime(const UTCDateTime &d)
{
    time_t t = static_cast<time_t>(unixSeconds(d));
    // localtime_r need not read the time zone setting itself, so it is loaded first.
    tzset();
    struct tm local {};
    char buf[64] = "";
    if (localtime_r(&t, &local))
        strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
    return buf;
}


std::string baseName(const std::string &path)
{
    size_t slash = path.find_last_of('/');
    // A path ending in a slash is returned whole, as its last part would be empty: "/a/b" gives
    // "b", "/a/" stays "/a/".
    return slash == std::string::npos || slash + 1 == path.size() ? path : path.substr(slash + 1);
}

const char *outcomeName(Outcome o)
{
    switch (o) {
    case Outcome::Done: return "done";
    case Outcome::Stopped: return "stopped";
    case Outcome::Failed: return "failed";
    }
    return "done";
}

}  // namespace

ShownDates::ShownDates(bool withSeconds)
{
    CFHolder<CFLocaleRef> locale(CFLocaleCopyCurrent());
    // The date is in short style either way; only the medium time style includes seconds.
    formatter_ = CFDateFormatterCreate(kCFAllocatorDefault, locale.get(), kCFDateFormatterShortStyle,
                                       withSeconds ? kCFDateFormatterMediumStyle : kCFDateFormatterShortStyle);
}

ShownDates::~ShownDates()
{
    // CFRelease must not be given null, which formatter_ is if its creation failed.
    if (formatter_)
        CFRelease(formatter_);
}

std::string ShownDates::operator()(int64_t seconds) const
{
    // Core Foundation counts from 1 January 2001, so 978,307,200 seconds since 1970 become 0.
    CFAbsoluteTime at = static_cast<double>(seconds) - kCFAbsoluteTimeIntervalSince1970;
    CFHolder<CFStringRef> text(formatter_ ? CFDateFormatterCreateStringWithAbsoluteTime(
                                                kCFAllocatorDefault, static_cast<CFDateFormatterRef>(formatter_), at)
                                          : nullptr);
    if (text)
        return Utf8(text.get());
    return std::to_string(seconds);
}

std::string FormatCount(long long n)
{
    UErrorCode status = U_ZERO_ERROR;
    // Follows the host's language, not the locale ShownDates uses: 1204 reads 1,204 in English. If
    // ICU has no formatter to give, the plain digits are returned.
    std::unique_ptr<icu::NumberFormat> format(
        icu::NumberFormat::createInstance(icu::Locale(HostLanguage().c_str()), status));
    if (U_FAILURE(status) || !format)
        return std::to_string(n);
    icu::UnicodeString text;
    format->format(static_cast<int64_t>(n), text);
    std::string out;
    text.toUTF8String(out);
    return out;
}

std::string FolderOf(const std::string &path)
{
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return path;
    // Keeps the root's slash: "/b" gives "/", "/a/b" gives "/a".
    return slash == 0 ? "/" : path.substr(0, slash);
}

Progress &TheProgress()
{
    static Progress progress;
    return progress;
}

void Progress::commandBegins(SInt32 commandID, const std::vector<std::string> &paths, bool preview)
{
    commandID_ = commandID;
    preview_ = preview;
    paths_ = paths;
    items_ = 0;
    folder_.clear();
    // Must be cleared for each command, or an Escape from the last one would make a later failure
    // count as stopped.
    cancelSeen_ = false;
    // Set before resume, which does nothing outside a command.
    inCommand_ = true;
    resume(true);
}

void Progress::pause()
{
    // The test keeps a second pause, such as commandEnded's after an explicit one, from hiding the
    // view again.
    if (view_ && (running_ || shown_))
        view_->hideProgress();
    running_ = false;
    shown_ = false;
}

void Progress::resume(bool restartClock)
{
    if (!inCommand_)
        return;
    // Without a restart the start time stays, so the time spent paused counts towards the seconds
    // shown.
    if (restartClock) {
        startMs_ = nowMs();
        nextTickMs_ = startMs_ + kTickMs;
    }
    running_ = true;
    if (view_)
        view_->progressBegins();
}

ProgressState Progress::state() const
{
    ProgressState s;
    s.items = items_;
    s.folder = folder_;
    s.seconds = static_cast<double>(nowMs() - startMs_) / 1000.0;
    s.title = HostText("%1: changing dates", {plugin_});
    s.itemsText = items_ == 1 ? HostText("1 item changed") : HostText("%1 items changed", {FormatCount(items_)});
    // Fractions are cut off and minutes do not roll over into hours: 125.9 seconds read 2:05, 3725
    // read 62:05.
    long long whole = static_cast<long long>(s.seconds);
    char clock[32];
    snprintf(clock, sizeof clock, "%lld:%02lld", whole / 60, whole % 60);
    s.timeText = HostText("Time taken: %1", {clock});
    s.stopText = HostText("Stop");
    s.stoppingText = HostText("Stopping…");
    s.hintText = HostText("Escape or Ctrl-C stops");
    return s;
}

void Progress::tick(const std::string *path)
{
    long long now = nowMs();
    // Counted from now, not from the missed due time, so a long stall is followed by one report
    // and not by a burst.
    nextTickMs_ = now + kTickMs;
    // A tick without a path keeps the last folder known.
    if (path)
        folder_ = FolderOf(*path);
    ProgressState s = state();
    Json f = Json::object();
    f["items"] = s.items;
    if (!s.folder.empty())
        f["folder"] = s.folder;
    f["seconds"] = s.seconds;
    TheReport().emit("progress", f);
    // The report gets each tick, the view only those from half a second on; a command of 300 ms
    // may be reported but never shown.
    if (view_ && now - startMs_ >= kShowAfterMs) {
        shown_ = true;
        view_->showProgress(s);
    }
}

void Progress::polled(const UInt8 keys[16])
{
    // The map holds one bit per key code, lowest bit first: code 53 is bit 5 of byte 6.
    auto held = [&](int k) { return (keys[k / 8] >> (k % 8)) & 1; };
    // Remembered until the next command begins, as the key may be up again by the time the command
    // ends. It is noted while paused too.
    if (held(hx::kVirtualKeyEscape) || (held(hx::kVirtualKeyCommand) && held(hx::kVirtualKeyPeriod)))
        cancelSeen_ = true;
    if (running_ && nowMs() >= nextTickMs_)
        tick(nullptr);
}

CommandResult Progress::commandEnded(OSStatus status, const std::string &journal)
{
    // Takes the progress display down before any result is shown.
    pause();
    inCommand_ = false;
    CommandResult r;
    r.plugin = plugin_;
    r.items = items_;
    r.seconds = static_cast<double>(nowMs() - startMs_) / 1000.0;
    // A successful status wins over a cancel key: a command that finished although Escape was
    // pressed is Done. The key only decides whether an error counts as Stopped or Failed.
    r.outcome = status == noErr ? Outcome::Done : cancelSeen_ ? Outcome::Stopped : Outcome::Failed;

    // The dates are read again from the file here; paths that do not resolve or cannot be read are
    // passed over until one works.
    if (commandID_ == kSetToCommand && status == noErr) {
        // The plug-in read the dates of the selection's first item that resolves.
        for (const std::string &p : paths_) {
            FSRef ref;
            FSCatalogInfo info;
            if (FSPathMakeRef(reinterpret_cast<const UInt8 *>(p.c_str()), &ref, nullptr) != noErr ||
                FSGetCatalogInfo(&ref, kFSCatInfoCreateDate | kFSCatInfoContentMod, &info, nullptr, nullptr,
                                 nullptr) != noErr)
                continue;
            r.remembered = true;
            r.item = p;
            // The fixed format goes to the report; the locale's text below goes into the sentence
            // for people.
            r.creation = localTime(info.createDate);
            r.modification = localTime(info.contentModDate);
            // As the menu's "Set to" title shows them.
            ShownDates shown(false);
            r.creationText = shown(unixSeconds(info.createDate));
            r.modificationText = shown(unixSeconds(info.contentModDate));
            break;
        }
    }

    std::string count = FormatCount(r.items);
    // Remembering comes first, so it is announced in a preview as well. When no branch sets a
    // text, as for a finished command with 0 items, the view is not called, but the result is
    // still reported.
    if (r.remembered) {
        r.text = HostText("%1 remembered the dates of %2: created %3, modified %4",
                              {plugin_, baseName(r.item), r.creationText, r.modificationText});
    } else if (preview_) {
        // The preview's own line says what would change.
    } else if (r.outcome == Outcome::Stopped) {
        r.text = r.items == 0   ? HostText("%1 changed no dates before it was stopped", {plugin_})
                 : r.items == 1 ? HostText("%1 changed the dates of 1 item before it was stopped", {plugin_})
                                : HostText("%1 changed the dates of %2 items before it was stopped", {plugin_, count});
    } else if (r.items > 0 && r.outcome == Outcome::Failed) {
        r.text = r.items == 1 ? HostText("%1 changed the dates of 1 item before an error stopped it", {plugin_})
                              : HostText("%1 changed the dates of %2 items before an error stopped it",
                                             {plugin_, count});
    } else if (r.items > 0) {
        r.text = r.items == 1 ? HostText("%1 changed the dates of 1 item", {plugin_})
                              : HostText("%1 changed the dates of %2 items", {plugin_, count});
    }

    // Only the journal's file name is passed on, and none for a preview, even if one is given.
    if (!journal.empty() && !preview_)
        r.journal = baseName(journal);
    Json f = Json::object();
    f["commandID"] = commandID_;
    f["outcome"] = outcomeName(r.outcome);
    f["items"] = r.items;
    f["seconds"] = r.seconds;
    if (preview_)
        f["preview"] = true;
    if (r.remembered) {
        f["item"] = r.item;
        f["creation"] = r.creation;
        f["modification"] = r.modification;
    }
    if (!r.text.empty())
        f["text"] = r.text;
    TheReport().emit("result", f);
    if (view_ && !r.text.empty())
        view_->showResult(r);
    return r;
}

}  // namespace hxhost
