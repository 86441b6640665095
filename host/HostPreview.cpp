/*
 * Records the date writes that a preview run would make and renders them as a saved list, a
 * terminal table or a list window. willWrite drops repeats, reports the item, appends it to a
 * temporary file and keeps a limited number of rows in memory. The table and the window show those
 * rows and the full count, while save copies the temporary file and so has the whole list. Report
 * dates are in UTC; the saved list uses fixed local dates, and the two views use the locale's.
 */
#include "HostPreview.h"

#include "HostDesktop.h"
#include "HostProgress.h"
#include "HostReport.h"
#include "HostText.h"
#include "HostUndo.h"
#include "HostUpdates.h"

#include <HorlixPlatform/VisibleText.h>

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

namespace hxhost {

namespace {

// Independent of time zone and locale: 0 gives 1970-01-01T00:00:00Z. A time that cannot be broken
// down falls back to the bare number of seconds.
std::string utcText(int64_t seconds)
{
    time_t t = static_cast<time_t>(seconds);
    struct tm tm {};
    char buf[40];
    if (!gmtime_r(&t, &tm) || !strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm))
        return std::to_string(seconds);
    return buf;
}

// The access date goes to the report only; PreviewRow has no place for it.
Json datesJson(const hx::CatalogDates &d)
{
    Json j = Json::object();
    j["creation"] = utcText(d.creationSec);
    j["modification"] = utcText(d.modSec);
    j["access"] = utcText(d.accessSec);
    return j;
}

// "Created (now)": a column's title.
std::string columnTitle(const char *date, const char *which)
{
    return HostText(date) + " (" + HostText(which) + ")";
}

// A text's width in characters (the headings are translated, and dates may hold letters of
// several bytes, such as the narrow no-break space of some locales).
size_t width(const std::string &s)
{
    // Counts the bytes that do not continue a UTF-8 sequence. U+202F is E2 80 AF: only E2 counts,
    // so three bytes give 1.
    size_t chars = 0;
    for (unsigned char c : s)
        chars += (c & 0xC0) != 0x80;
    return chars;
}

}  // namespace

std::string LocalDateText(int64_t seconds)
{
    time_t t = static_cast<time_t>(seconds);
    struct tm tm {};
    char buf[40];
    if (!localtime_r(&t, &tm) || !strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm))
        return std::to_string(seconds);
    return buf;
}

std::string PreviewCountLine(long long items)
{
    if (items == 0)
        return HostText("Preview: no item would change.");
    return items == 1 ? HostText("Preview: 1 item would change.")
                      : HostText("Preview: %1 items would change.", {FormatCount(items)});
}

std::string ListField(const std::string &text)
{
    // Bytes that are not UTF-8 as \xNN with a backslash doubled, or the text itself when it is UTF-8.
    std::string exact = ExactBytesText(text);
    // An empty exact means the text was UTF-8 already (or empty), so the loop then walks the text
    // itself.
    bool escaped = !exact.empty();
    std::string out;
    for (char c : escaped ? exact : text) {
        switch (c) {
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        // Escaped text has its backslashes doubled already, so they are copied as they are. In
        // plain text a\b becomes a\\b here; doing both would double them twice and the path would
        // not read back.
        case '\\': out += escaped ? "\\" : "\\\\"; break;
        default: out += c;
        }
    }
    return out;
}

// If tmpfile fails, all_ is null: counting, reporting and the in-memory rows still work, but save
// fails with EIO.
PreviewRecorder::PreviewRecorder() : all_(tmpfile()) {}

PreviewRecorder::~PreviewRecorder()
{
    if (all_)
        fclose(all_);
}

OSErr PreviewRecorder::willWrite(const hx::CatalogWrite &w)
{
    // The key is device, inode and birth time rather than the path, so an object reached by two
    // paths counts once, and a new object that reuses an inode number is told apart by its birth
    // time.
    if (!seen_.emplace(w.identity.dev, w.identity.ino, w.identity.birthNs).second)
        return noErr;
    ++count_;
    Json f = Json::object();
    f["path"] = std::string(w.path);
    f["before"] = datesJson(w.before);
    f["after"] = datesJson(w.after);
    TheReport().emitFrequent(ReportLine("preview-item", f));
    PreviewRow row{std::string(w.path), w.before.creationSec, w.after.creationSec, w.before.modSec, w.after.modSec};
    // The column order must match the header that save writes: created now and new, modified now
    // and new, item.
    if (all_)
        fprintf(all_, "%s\t%s\t%s\t%s\t%s\n", LocalDateText(row.creationBefore).c_str(),
                LocalDateText(row.creationAfter).c_str(), LocalDateText(row.modificationBefore).c_str(),
                LocalDateText(row.modificationAfter).c_str(), ListField(row.path).c_str());
    // The row is moved from, so this has to come after the fprintf that reads it. Past the limit,
    // items live on only in the count, the file and seen_.
    if (rows_.size() < kMaxListed)
        rows_.push_back(std::move(row));
    return noErr;
}

bool PreviewRecorder::save(const std::string &path, int *err) const
{
    // O_NOFOLLOW makes open fail if the last path component is a symbolic link; a file created
    // here is readable by its owner only.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 || !all_) {
        *err = fd < 0 ? errno : EIO;
        if (fd >= 0)
            close(fd);
        return false;
    }
    std::string head;
    for (const std::string &column : {columnTitle("Created", "now"), columnTitle("Created", "new"),
                                      columnTitle("Modified", "now"), columnTitle("Modified", "new")})
        head += ListField(column) + "\t";
    head += ListField(HostText("Item")) + "\n";
    bool ok = write(fd, head.data(), head.size()) == static_cast<ssize_t>(head.size());
    // pread goes straight to the descriptor and would miss rows still in the stdio buffer.
    fflush(all_);
    char buf[65536];
    // Reading at an explicit offset leaves the stream's own position alone, so rows can still be
    // appended afterwards and save can be called again.
    for (off_t at = 0; ok;) {
        ssize_t n = pread(fileno(all_), buf, sizeof buf, at);
        if (n <= 0) {
            // 0 is the end of the file, a negative result a read error.
            ok = n == 0;
            break;
        }
        ok = write(fd, buf, static_cast<size_t>(n)) == n;
        at += n;
    }
    if (!ok)
        *err = errno ? errno : EIO;
    // close can report a delayed write error, which counts as a failure too but does not replace
    // an earlier one.
    if (close(fd) != 0 && ok) {
        *err = errno;
        ok = false;
    }
    return ok;
}

std::vector<std::string> PreviewTable(const PreviewRecorder &p)
{
    std::vector<std::string> lines;
    if (p.count() == 0) {
        lines.push_back(PreviewCountLine(0));
        return lines;
    }
    // Pads by characters; padding by bytes would misalign rows holding "→" or other multibyte
    // text.
    auto pad = [](std::string s, size_t to) {
        size_t chars = width(s);
        if (chars < to)
            s.append(to - chars, ' ');
        return s;
    };
    // Dates as the locale writes them, which differ in length: the columns are as wide as their widest.
    ShownDates shown(true);
    std::vector<std::array<std::string, 2>> cells;
    size_t w = 0;
    for (const PreviewRow &r : p.rows()) {
        cells.push_back({shown(r.creationBefore) + " → " + shown(r.creationAfter),
                         shown(r.modificationBefore) + " → " + shown(r.modificationAfter)});
        // One width serves both date columns, and it must be known before any line is built.
        w = std::max({w, width(cells.back()[0]), width(cells.back()[1])});
    }
    lines.push_back(pad(HostText("Created"), w) + "  " + pad(HostText("Modified"), w) + "  " + HostText("Item"));
    for (size_t i = 0; i < cells.size(); ++i)
        lines.push_back(pad(cells[i][0], w) + "  " + pad(cells[i][1], w) + "  " + p.rows()[i].path);
    if (static_cast<size_t>(p.count()) > p.rows().size())
        lines.push_back(
            HostText("The first %1 items are shown.", {FormatCount(static_cast<long long>(p.rows().size()))}));
    lines.push_back(PreviewCountLine(p.count()));
    return lines;
}

ListWindow PreviewWindow(const PreviewRecorder &p)
{
    ListWindow w;
    w.title = HostText("Preview");
    w.notes.push_back(PreviewCountLine(p.count()));
    if (static_cast<size_t>(p.count()) > p.rows().size())
        w.notes.push_back(
            HostText("The first %1 items are shown.", {FormatCount(static_cast<long long>(p.rows().size()))}));
    w.columns = {HostText("Item"), columnTitle("Created", "now"), columnTitle("Created", "new"),
                 columnTitle("Modified", "now"), columnTitle("Modified", "new")};
    ShownDates shown(true);
    // A name's control characters and bytes that are not UTF-8 read escaped, as on the terminal.
    for (const PreviewRow &r : p.rows())
        w.rows.push_back({hx::VisibleText(r.path), shown(r.creationBefore), shown(r.creationAfter), shown(r.modificationBefore),
                          shown(r.modificationAfter)});
    w.closeLabel = HostText("Close");
    // An empty preview gets the Close label alone, since there is no list to save.
    if (p.count() > 0) {
        w.saveLabel = HostText("Save List…");
        w.cancelLabel = HostText("Cancel");
        w.saveFailed = HostText("The list could not be saved.");
        // Captures p by reference, so the recorder must outlive the window and its save callback.
        w.save = [&p](const std::string &path, int *err) { return p.save(path, err); };
    }
    return w;
}

}  // namespace hxhost
