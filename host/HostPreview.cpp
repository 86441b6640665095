#include "HostPreview.h"

#include "HostDesktop.h"
#include "HostProgress.h"
#include "HostReport.h"
#include "HostText.h"
#include "HostUndo.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace hxhost {

namespace {

std::string utcText(int64_t seconds)
{
    time_t t = static_cast<time_t>(seconds);
    struct tm tm {};
    char buf[40];
    if (!gmtime_r(&t, &tm) || !strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm))
        return std::to_string(seconds);
    return buf;
}

Json datesJson(const hx::CatalogDates &d)
{
    Json j = Json::object();
    j["creation"] = utcText(d.creationSec);
    j["modification"] = utcText(d.modSec);
    j["access"] = utcText(d.accessSec);
    return j;
}

std::string countLine(long long items)
{
    if (items == 0)
        return HostText("Preview: no item would change.");
    return items == 1 ? HostText("Preview: 1 item would change.")
                      : HostText("Preview: %1 items would change.", {FormatCount(items)});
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

PreviewRecorder::PreviewRecorder() : all_(tmpfile()) {}

PreviewRecorder::~PreviewRecorder()
{
    if (all_)
        fclose(all_);
}

OSErr PreviewRecorder::willWrite(const hx::CatalogWrite &w)
{
    if (!seen_.emplace(w.identity.dev, w.identity.ino, w.identity.birthNs).second)
        return noErr;
    ++count_;
    Json f = Json::object();
    f["path"] = std::string(w.path);
    f["before"] = datesJson(w.before);
    f["after"] = datesJson(w.after);
    TheReport().emitFrequent(ReportLine("preview-item", f));
    PreviewRow row{std::string(w.path), LocalDateText(w.before.creationSec), LocalDateText(w.after.creationSec),
                   LocalDateText(w.before.modSec), LocalDateText(w.after.modSec)};
    if (all_)
        fprintf(all_, "%s\t%s\t%s\t%s\t%s\n", row.creationBefore.c_str(), row.creationAfter.c_str(),
                row.modificationBefore.c_str(), row.modificationAfter.c_str(), row.path.c_str());
    if (rows_.size() < kMaxListed)
        rows_.push_back(std::move(row));
    return noErr;
}

bool PreviewRecorder::save(const std::string &path, int *err) const
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 || !all_) {
        *err = fd < 0 ? errno : EIO;
        if (fd >= 0)
            close(fd);
        return false;
    }
    std::string head = std::string(HostText("Created")) + " (" + HostText("now") + ")\t" + HostText("Created") + " (" +
                       HostText("new") + ")\t" + HostText("Modified") + " (" + HostText("now") + ")\t" +
                       HostText("Modified") + " (" + HostText("new") + ")\t" + HostText("Item") + "\n";
    bool ok = write(fd, head.data(), head.size()) == static_cast<ssize_t>(head.size());
    fflush(all_);
    char buf[65536];
    for (off_t at = 0; ok;) {
        ssize_t n = pread(fileno(all_), buf, sizeof buf, at);
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        ok = write(fd, buf, static_cast<size_t>(n)) == n;
        at += n;
    }
    if (!ok)
        *err = errno ? errno : EIO;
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
        lines.push_back(countLine(0));
        return lines;
    }
    auto pad = [](std::string s, size_t width) {
        // Widths in characters: the headings are translated and may hold letters of two bytes.
        size_t chars = 0;
        for (unsigned char c : s)
            chars += (c & 0xC0) != 0x80;
        if (chars < width)
            s.append(width - chars, ' ');
        return s;
    };
    const size_t w = 19 * 2 + 3;
    lines.push_back(pad(HostText("Created"), w) + "  " + pad(HostText("Modified"), w) + "  " + HostText("Item"));
    for (const PreviewRow &r : p.rows())
        lines.push_back(r.creationBefore + " → " + r.creationAfter + "  " + r.modificationBefore + " → " +
                        r.modificationAfter + "  " + r.path);
    if (static_cast<size_t>(p.count()) > p.rows().size())
        lines.push_back(
            HostText("The first %1 items are shown.", {FormatCount(static_cast<long long>(p.rows().size()))}));
    lines.push_back(countLine(p.count()));
    return lines;
}

ListWindow PreviewWindow(const PreviewRecorder &p)
{
    ListWindow w;
    w.title = HostText("Preview");
    w.notes.push_back(countLine(p.count()));
    if (static_cast<size_t>(p.count()) > p.rows().size())
        w.notes.push_back(
            HostText("The first %1 items are shown.", {FormatCount(static_cast<long long>(p.rows().size()))}));
    w.columns = {HostText("Item"), std::string(HostText("Created")) + " (" + HostText("now") + ")",
                 std::string(HostText("Created")) + " (" + HostText("new") + ")",
                 std::string(HostText("Modified")) + " (" + HostText("now") + ")",
                 std::string(HostText("Modified")) + " (" + HostText("new") + ")"};
    for (const PreviewRow &r : p.rows())
        w.rows.push_back({r.path, r.creationBefore, r.creationAfter, r.modificationBefore, r.modificationAfter});
    w.closeLabel = HostText("Close");
    if (p.count() > 0) {
        w.saveLabel = HostText("Save List…");
        w.cancelLabel = HostText("Cancel");
        w.saveFailed = HostText("The list could not be saved.");
        w.save = [&p](const std::string &path, int *err) { return p.save(path, err); };
    }
    return w;
}

}  // namespace hxhost
