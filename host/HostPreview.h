// A preview (--dry-run): the command runs through the plug-in as usual, while the platform
// checks each date write as it would be made and hands it here instead of making it.
#pragma once

#include <HorlixPlatform/Platform.h>

#include <cstdio>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace hxhost {

// One item that would change: its dates in seconds since 1970.
struct PreviewRow {
    std::string path;
    int64_t creationBefore, creationAfter, modificationBefore, modificationAfter;
};

class PreviewRecorder : public hx::CatalogWriteObserver {
public:
    PreviewRecorder();
    ~PreviewRecorder() override;
    bool recordOnly() const override { return true; }
    // Reports the item ("preview-item") and keeps it; an object seen already is not counted
    // again (a real run writes it once: the second visit finds its dates already set).
    OSErr willWrite(const hx::CatalogWrite &write) override;

    long long count() const { return count_; }
    // The first kMaxListed rows.
    const std::vector<PreviewRow> &rows() const { return rows_; }
    // The whole list as tab-separated lines (a header line first) into path; false with errno.
    // Dates are local "YYYY-MM-DD HH:MM:SS"; in every field a tab, line feed and carriage return
    // read \t, \n, \r, a backslash \\ and a byte that is not UTF-8 \xNN, so that every line is
    // one item and its path reads back exactly.
    bool save(const std::string &path, int *err) const;

private:
    long long count_ = 0;
    std::vector<PreviewRow> rows_;
    std::set<std::tuple<uint32_t, uint64_t, int64_t>> seen_;
    FILE *all_ = nullptr;  // every row, in an unnamed temporary file
};

struct ListWindow;
// The preview as a list window's contents.
ListWindow PreviewWindow(const PreviewRecorder &preview);
// A date as "YYYY-MM-DD HH:MM:SS" in local time.
std::string LocalDateText(int64_t seconds);
// A field of the saved list, escaped as save() says.
std::string ListField(const std::string &text);
// "Preview: 1,204 items would change.", or the singular's or none's line.
std::string PreviewCountLine(long long items);
// The rows as a table for a terminal: a heading, one line per row, the count.
std::vector<std::string> PreviewTable(const PreviewRecorder &preview);

}  // namespace hxhost
