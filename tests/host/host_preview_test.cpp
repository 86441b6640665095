// The preview's saved list: one line per item, each path read back exactly, whatever its name
// holds; undo's result lines with their counts in the person's language and number.
#include "HostPreview.h"
#include "HostReport.h"
#include "HostUndo.h"

#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <Carbon/Carbon.h>

#include <fstream>
#include <set>
#include <sstream>

using namespace hxhost;

namespace {

// A saved field back to its bytes: \t, \n, \r, \\ and \xNN undone.
std::string unescaped(const std::string &field)
{
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        // A backslash with nothing after it is kept as it is; the test also keeps the ++i below
        // inside the string.
        if (field[i] != '\\' || i + 1 == field.size()) {
            out += field[i];
            continue;
        }
        // One pass from left to right takes each backslash together with the character after it.
        // An escaped backslash followed by n therefore gives a backslash and an n, where replacing
        // one escape at a time over the whole string could make a newline of it.
        char c = field[++i];
        if (c == 't')
            out += '\t';
        else if (c == 'n')
            out += '\n';
        else if (c == 'r')
            out += '\r';
        else if (c == 'x' && i + 2 < field.size()) {
            // Here i is at the x, so the digits are at i + 1 and i + 2, which the condition above
            // has checked. "E9" becomes the single byte 0xE9, and i moves on to the second digit.
            out += static_cast<char>(std::stoi(field.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else
            out += c;
    }
    return out;
}

}  // namespace

TEST(HostPreview, SavedListReadsBackToEveryPath)
{
    TheReport().discard();
    hxtest::TempDir dir;
    // Real control characters stand beside names that merely spell an escape: "\\x41 written" must
    // not come back with an A. The byte \xE9 on its own is not valid UTF-8, so the list has to
    // carry names as bytes, not as text.
    const char *names[] = {
        "plain.txt",         "tab\there",       "line\nfeed",     "carriage\rreturn", "back\\slash",
        "back\\nslash",      "back\\\\twice",   "caf\xE9-latin1", "\\x41 written",    "end\\",
        "t\\tab\tmixed\\n\n"};
    std::set<std::string> paths;
    PreviewRecorder preview;
    // Installed before the first date change, so that each FSSetCatalogInfo call below is
    // recorded.
    hx::SetCatalogWriteObserver(&preview);
    for (const char *name : names) {
        std::string path = dir.makeFile(name, "x");
        paths.insert(path);
        FSRef ref;
        ASSERT_EQ(noErr, FSPathMakeRef(reinterpret_cast<const UInt8 *>(path.c_str()), &ref, nullptr)) << name;
        FSCatalogInfo info {};
        // Counted in seconds from 1904. The value is too large for a signed 32-bit number but fits
        // the unsigned low word, and the zeroed info leaves the high word at 0.
        info.contentModDate.lowSeconds = 3000000000u;  // 1999
        ASSERT_EQ(noErr, FSSetCatalogInfo(&ref, kFSCatInfoContentMod, &info)) << name;
    }
    // The observer is a pointer to a local, so it must be cleared before preview goes out of
    // scope.
    hx::SetCatalogWriteObserver(nullptr);
    ASSERT_EQ(static_cast<long long>(std::size(names)), preview.count());

    std::string saved = dir / "list.tsv";
    int err = 0;
    ASSERT_TRUE(preview.save(saved, &err)) << strerror(err);
    std::ifstream in(saved, std::ios::binary);
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    // Four tabs mean five columns. A tab left raw in a name would raise the count on its line.
    EXPECT_EQ(4, std::count(line.begin(), line.end(), '\t')) << "the heading: " << line;
    std::set<std::string> read;
    while (std::getline(in, line)) {
        EXPECT_EQ(4, std::count(line.begin(), line.end(), '\t')) << line;
        EXPECT_EQ(std::string::npos, line.find('\r')) << line;
        // The path is the last column, so it starts after the last tab; this holds only because
        // tabs inside names are escaped.
        std::string path = unescaped(line.substr(line.rfind('\t') + 1));
        EXPECT_TRUE(paths.count(path)) << "read back as " << path << " from " << line;
        read.insert(path);
    }
    EXPECT_EQ(paths, read);
}

TEST(HostUndoLines, CountsReadInTheirLanguageAndNumber)
{
    struct Row {
        const char *lang;
        // The skipped count is separate from the list of skipped items: each row lists one path,
        // even where the count is 1200 and must be printed as "1,200".
        long long restored, skipped;
        std::vector<std::string> lines;
    } rows[] = {
        {"en_US.UTF-8", 1, 1, {"Undo: 1 item restored.", "Not restored: 1 item.", "  /a: changed since"}},
        {"en_US.UTF-8", 2, 1200, {"Undo: 2 items restored.", "Not restored: 1,200 items.", "  /a: changed since"}},
        {"de_DE.UTF-8", 1, 1, {"Widerrufen: 1 Objekt wiederhergestellt.", "Nicht wiederhergestellt: 1 Objekt.",
                               "  /a: seitdem geändert"}},
        {"fr_FR.UTF-8", 3, 1, {"Annulation : 3 éléments rétablis.", "Non rétabli : 1 élément.", "  /a: modifié depuis"}},
    };
    // These three take precedence over LANG, so one inherited from the person running the tests
    // would override the language of each row.
    for (const char *name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"})
        unsetenv(name);
    for (const Row &row : rows) {
        setenv("LANG", row.lang, 1);
        UndoResult r;
        r.found = true;
        r.restored = row.restored;
        r.skippedCount = row.skipped;
        // The reason is a code, not wording. It appears as "changed since" in English and "seitdem
        // geändert" in German.
        r.skipped.push_back({"/a", "changed-since", 0});
        EXPECT_EQ(row.lines, UndoResultLines(r, 20)) << row.lang << " " << row.restored << "/" << row.skipped;
    }
    unsetenv("LANG");
}
