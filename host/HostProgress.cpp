#include "HostProgress.h"

#include "HostReport.h"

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

struct TextRow {
    const char *en;
    const char *de;
    const char *fr;
};

// The host's texts about progress and results; English is the key.
const TextRow kTexts[] = {
    {"%1 items changed", "%1 Objekte geändert", "%1 éléments modifiés"},
    {"1 item changed", "1 Objekt geändert", "1 élément modifié"},
    {"Time taken: %1", "Dauer: %1", "Durée : %1"},
    {"Stop", "Stopp", "Arrêter"},
    {"Stopping…", "Wird angehalten …", "Arrêt en cours…"},
    {"%1: changing dates", "%1: Datumsangaben werden geändert", "%1 : modification des dates"},
    {"Escape or Ctrl-C stops", "Escape oder Strg-C hält an", "Échap ou Ctrl-C arrête"},
    {"%1 changed the dates of %2 items", "%1 hat die Datumsangaben von %2 Objekten geändert",
     "%1 a modifié les dates de %2 éléments"},
    {"%1 changed the dates of 1 item", "%1 hat die Datumsangaben von 1 Objekt geändert",
     "%1 a modifié les dates de 1 élément"},
    {"%1 changed the dates of %2 items before it was stopped",
     "%1 hat die Datumsangaben von %2 Objekten geändert, bevor es angehalten wurde",
     "%1 a modifié les dates de %2 éléments avant d'être arrêté"},
    {"%1 changed the dates of 1 item before it was stopped",
     "%1 hat die Datumsangaben von 1 Objekt geändert, bevor es angehalten wurde",
     "%1 a modifié les dates de 1 élément avant d'être arrêté"},
    {"%1 changed no dates before it was stopped", "%1 hat keine Datumsangaben geändert, bevor es angehalten wurde",
     "%1 n'a modifié aucune date avant d'être arrêté"},
    {"%1 changed the dates of %2 items before an error stopped it",
     "%1 hat die Datumsangaben von %2 Objekten geändert, bevor ein Fehler es anhielt",
     "%1 a modifié les dates de %2 éléments avant qu'une erreur ne l'arrête"},
    {"%1 changed the dates of 1 item before an error stopped it",
     "%1 hat die Datumsangaben von 1 Objekt geändert, bevor ein Fehler es anhielt",
     "%1 a modifié les dates de 1 élément avant qu'une erreur ne l'arrête"},
    {"%1 remembered the dates of %2: created %3, modified %4",
     "%1 hat sich die Datumsangaben von %2 gemerkt: erstellt %3, geändert %4",
     "%1 a retenu les dates de %2 : création %3, modification %4"},
};

// 0 English, 1 German, 2 French: the first language of the user's settings that has texts.
int languageColumn()
{
    static const int column = [] {
        for (const char *name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
            const char *value = getenv(name);
            if (!value || !*value)
                continue;
            std::string list = value;
            // LANGUAGE is a colon-separated list; the others name one locale.
            size_t start = 0;
            while (start <= list.size()) {
                size_t end = list.find(':', start);
                std::string lang = list.substr(start, end == std::string::npos ? std::string::npos : end - start);
                std::string bare = lang.substr(0, lang.find_first_of("_.@"));
                if (bare == "de")
                    return 1;
                if (bare == "fr")
                    return 2;
                if (bare == "en" || bare == "C" || bare == "POSIX")
                    return 0;
                if (end == std::string::npos)
                    break;
                start = end + 1;
            }
            if (std::strcmp(name, "LANGUAGE") != 0)
                return 0;
        }
        return 0;
    }();
    return column;
}

std::string localTime(const UTCDateTime &d)
{
    // Seconds since 1904; 2,082,844,800 of them lie before 1970.
    long long seconds = (static_cast<long long>(d.highSeconds) << 32) + d.lowSeconds - 2082844800LL;
    time_t t = static_cast<time_t>(seconds);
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

std::string ProgressText(const char *english, std::initializer_list<std::string> args)
{
    const char *text = english;
    if (int column = languageColumn(); column != 0) {
        for (const TextRow &row : kTexts) {
            if (std::strcmp(row.en, english) == 0) {
                text = column == 1 ? row.de : row.fr;
                break;
            }
        }
    }
    std::vector<std::string> values(args);
    std::string out;
    for (const char *p = text; *p; ++p) {
        if (p[0] == '%' && p[1] >= '1' && p[1] <= '9' && static_cast<size_t>(p[1] - '1') < values.size()) {
            out += values[static_cast<size_t>(p[1] - '1')];
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

std::string FormatCount(long long n)
{
    static const char *locales[] = {"en", "de", "fr"};
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::NumberFormat> format(
        icu::NumberFormat::createInstance(icu::Locale(locales[languageColumn()]), status));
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
    return slash == 0 ? "/" : path.substr(0, slash);
}

Progress &TheProgress()
{
    static Progress progress;
    return progress;
}

void Progress::commandBegins(SInt32 commandID, const std::vector<std::string> &paths)
{
    commandID_ = commandID;
    paths_ = paths;
    items_ = 0;
    folder_.clear();
    cancelSeen_ = false;
    inCommand_ = true;
    resume(true);
}

void Progress::pause()
{
    if (view_ && (running_ || shown_))
        view_->hideProgress();
    running_ = false;
    shown_ = false;
}

void Progress::resume(bool restartClock)
{
    if (!inCommand_)
        return;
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
    s.title = ProgressText("%1: changing dates", {plugin_});
    s.itemsText = items_ == 1 ? ProgressText("1 item changed") : ProgressText("%1 items changed", {FormatCount(items_)});
    long long whole = static_cast<long long>(s.seconds);
    char clock[32];
    snprintf(clock, sizeof clock, "%lld:%02lld", whole / 60, whole % 60);
    s.timeText = ProgressText("Time taken: %1", {clock});
    s.stopText = ProgressText("Stop");
    s.stoppingText = ProgressText("Stopping…");
    s.hintText = ProgressText("Escape or Ctrl-C stops");
    return s;
}

void Progress::tick(const std::string *path)
{
    long long now = nowMs();
    nextTickMs_ = now + kTickMs;
    if (path)
        folder_ = FolderOf(*path);
    ProgressState s = state();
    Json f = Json::object();
    f["items"] = s.items;
    f["folder"] = s.folder;
    f["seconds"] = s.seconds;
    TheReport().emit("progress", f);
    if (view_ && now - startMs_ >= kShowAfterMs) {
        shown_ = true;
        view_->showProgress(s);
    }
}

void Progress::polled(const UInt8 keys[16])
{
    auto held = [&](int k) { return (keys[k / 8] >> (k % 8)) & 1; };
    if (held(hx::kVirtualKeyEscape) || (held(hx::kVirtualKeyCommand) && held(hx::kVirtualKeyPeriod)))
        cancelSeen_ = true;
    if (running_ && nowMs() >= nextTickMs_)
        tick(nullptr);
}

CommandResult Progress::commandEnded(OSStatus status)
{
    pause();
    inCommand_ = false;
    CommandResult r;
    r.plugin = plugin_;
    r.items = items_;
    r.seconds = static_cast<double>(nowMs() - startMs_) / 1000.0;
    r.outcome = status == noErr ? Outcome::Done : cancelSeen_ ? Outcome::Stopped : Outcome::Failed;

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
            r.creation = localTime(info.createDate);
            r.modification = localTime(info.contentModDate);
            break;
        }
    }

    std::string count = FormatCount(r.items);
    if (r.remembered) {
        r.text = ProgressText("%1 remembered the dates of %2: created %3, modified %4",
                              {plugin_, baseName(r.item), r.creation, r.modification});
    } else if (r.outcome == Outcome::Stopped) {
        r.text = r.items == 0   ? ProgressText("%1 changed no dates before it was stopped", {plugin_})
                 : r.items == 1 ? ProgressText("%1 changed the dates of 1 item before it was stopped", {plugin_})
                                : ProgressText("%1 changed the dates of %2 items before it was stopped", {plugin_, count});
    } else if (r.items > 0 && r.outcome == Outcome::Failed) {
        r.text = r.items == 1 ? ProgressText("%1 changed the dates of 1 item before an error stopped it", {plugin_})
                              : ProgressText("%1 changed the dates of %2 items before an error stopped it",
                                             {plugin_, count});
    } else if (r.items > 0) {
        r.text = r.items == 1 ? ProgressText("%1 changed the dates of 1 item", {plugin_})
                              : ProgressText("%1 changed the dates of %2 items", {plugin_, count});
    }

    Json f = Json::object();
    f["commandID"] = commandID_;
    f["outcome"] = outcomeName(r.outcome);
    f["items"] = r.items;
    f["seconds"] = r.seconds;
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
