// Error alerts: the texts of every status, with and without an item, as the user is shown them.
#include <HorlixPlatform/Platform.h>
#include <HorlixPlatform/ScriptedDriver.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/TestSupport.h"
#include "support/MyAlert.h"
#include "support/MyCFAutoreleasePool.h"
#include "support/MyLog.h"

namespace {

const char kBundlePath[] = HORLIX_BUILD_DIR "/Horlix.plugin";

// Returns a reference the caller owns, by the Create rule, or null when no bundle can be made at
// the path. The final true marks the path as a directory, which a bundle is. The call matters
// beyond its return value: MyAlertError takes no bundle argument, and AlertErrorWithoutBundle,
// which leaves this call out, gets the 'NilP' status and no alert.
CFBundleRef CreateBuiltBundle()
{
    CFURLRef url = CFURLCreateFromFileSystemRepresentation(
        kCFAllocatorDefault, reinterpret_cast<const UInt8 *>(kBundlePath), (CFIndex)strlen(kBundlePath), true);
    CFBundleRef bundle = CFBundleCreate(kCFAllocatorDefault, url);
    CFRelease(url);
    return bundle;
}

void UseLanguage(const char *lang)
{
    // LC_ALL outranks LC_MESSAGES, which outranks LANG, and LANGUAGE can outrank them for message
    // lookup. All three have to go, or a developer's own environment would decide the language
    // instead of the argument.
    unsetenv("LANGUAGE");
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    setenv("LANG", lang, 1);
}

std::string Utf8(CFStringRef s)
{
    // The converted bytes belong to the caller and are released with free, not CFRelease. A null
    // result becomes an empty string, and free accepts null, so both outcomes take the same path.
    char *bytes = CreateUTF8CString(s);
    std::string text = bytes ? bytes : "";
    free(bytes);
    return text;
}

// Returns copies in journal order, so index 0 is the first alert since the last ClearJournal, and
// a saved result outlives the next clear. Entries of other kinds are skipped; a test that wants no
// activity whatsoever checks the journal itself.
std::vector<hx::AlertRequest> Alerts()
{
    std::vector<hx::AlertRequest> alerts;
    for (const hx::JournalEntry &e : hx::Journal()) {
        if (e.kind == hx::JournalEntry::Kind::Alert)
            alerts.push_back(e.alert);
    }
    return alerts;
}

bool AnyBeep()
{
    for (const hx::JournalEntry &e : hx::Journal()) {
        if (e.kind == hx::JournalEntry::Kind::Beep)
            return true;
    }
    return false;
}

// Runs body in a fresh process of this test program and matches the report it returns.
void ExpectInFreshProcess(const std::function<std::string()> &body, const std::string &report)
{
    // The threadsafe style starts the test program again and runs only the current test up to the
    // exit statement. A plain fork would inherit bundles that earlier tests had already created,
    // which both users of this helper need to be without.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The parent sees only the exit code and the error output, so body has to put its whole
    // verdict into the returned string. The report argument is matched as a regular expression
    // anywhere in that output; its closing line feed pins the end of the line, so extra text after
    // the expected words fails the match.
    EXPECT_EXIT(
        {
            std::string r = body();
            fprintf(stderr, "report: %s\n", r.c_str());
            std::error_code ec;
            std::filesystem::remove_all(hxtest::ProcessHome(), ec);
            _exit(0);
        },
        ::testing::ExitedWithCode(0), report);
}

// Gives each test an English environment, a created bundle, an open release pool and an empty
// journal. Tests call MyAlertError and then read what the platform recorded through Alerts and
// AnyBeep, so no real dialog is needed. The journal is shared by the whole process, which is why
// it is cleared last in SetUp.
class AlertError : public ::testing::Test {
protected:
    void SetUp() override
    {
        UseLanguage("C");
        // A fatal failure here returns before the pool is made and skips the test body, but
        // TearDown still runs. It then passes the initial null of pool_, which
        // MyCFAutoreleasePoolDispose accepts without doing anything.
        ASSERT_NE(CreateBuiltBundle(), nullptr) << kBundlePath;
        pool_ = MyCFAutoreleasePoolCreate();
        hx::ClearJournal();
    }
    void TearDown() override { MyCFAutoreleasePoolDispose(pool_); }

    // The path must name an existing item, so a test about a deleted item calls this before
    // deleting it. The check is an EXPECT because ASSERT macros work only in functions returning
    // void; on failure the test carries on with a zeroed reference.
    FSRef RefOf(const std::string &path)
    {
        FSRef ref;
        memset(&ref, 0, sizeof ref);
        EXPECT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8 *>(path.c_str()), &ref, nullptr), noErr) << path;
        return ref;
    }

    MyCFAutoreleasePool *pool_ = nullptr;
    hxtest::TempDir dir_;
};

// One expected alert. The format is also the key under which the translation is looked up, so
// changing its wording affects both the English and the German test. An empty explanation means
// that the alert shows none.
struct StatusRow {
    const char *name;
    OSStatus status;
    std::string format;  // with "%@" for the path
    std::string explanation;
};

std::string Fill(const std::string &format, const std::string &path)
{
    std::string text = format;
    // Only the first placeholder is replaced, and its length of 2 is that of "%@". For "file is
    // locked: %@", the path "/a" gives "file is locked: /a", while an empty path leaves "file is
    // locked: " with its trailing space. A text without a placeholder comes back unchanged.
    size_t at = text.find("%@");
    if (at != std::string::npos)
        text.replace(at, 2, path);
    return text;
}

const std::vector<StatusRow> &StatusTable()
{
    // The last four rows cover the fallback, where the text is general and the explanation carries
    // the status in decimal. The sign and value do not matter: -36, 7 and 0x4E696C50, which is
    // 1315531856, all end up there. The other rows have wording of their own.
    static const std::vector<StatusRow> rows = {
        {"afpAccessDenied", -5000, "Insufficient access privileges for operation: %@",
         "Change access privileges using Finder Get Info."},
        {"userCanceledErr", -128, "canceled by user: %@", ""},
        {"wrPermErr", -61, "write permissions error: %@", "The file may be on the read-only media."},
        {"permErr", -54, "permissions error: %@", "Check the file/folder permission and lock status."},
        {"dupFNErr", -48, "duplicate file name: %@", "Rename file name."},
        {"fLckdErr", -45, "file is locked: %@", "Change lock status using Finder Get Info."},
        {"wPrErr", -44, "diskette is write protected: %@", "Check write protect of disk."},
        {"ioErr, not listed", -36, "unexpected error: %@", "error code = -36"},
        {"fnfErr, not listed", -43, "unexpected error: %@", "error code = -43"},
        {"a positive status", 7, "unexpected error: %@", "error code = 7"},
        {"'NilP' itself", 0x4E696C50, "unexpected error: %@", "error code = 1315531856"},
    };
    return rows;
}

TEST_F(AlertError, ShowsTheTextsOfEachStatusWithAndWithoutAnItem)
{
    // The folder name holds the UTF-8 bytes of an accented word, so the comparison with the path
    // also covers its conversion into the alert text and back.
    std::string path = dir_.makeFile("Dossier \xC3\xA9t\xC3\xA9/item.txt");
    FSRef item = RefOf(path);
    for (const StatusRow &row : StatusTable()) {
        for (bool withItem : {true, false}) {
            std::string label = std::string(row.name) + (withItem ? ", with an item" : ", without an item");
            // Clearing in every pass makes the count of 1 below refer to this call alone;
            // otherwise alerts from earlier rows would add up.
            hx::ClearJournal();
            // The result is not the status passed in but the marker for a failure the user has
            // already seen. Handing that marker to MyAlertError again shows nothing, so an error
            // travelling up through several callers is shown once.
            EXPECT_EQ(MyAlertError(row.status, withItem ? &item : nullptr, nullptr), kMyNoBeepErr) << label;
            std::vector<hx::AlertRequest> alerts = Alerts();
            ASSERT_EQ(alerts.size(), 1u) << label;
            EXPECT_EQ(alerts[0].type, kAlertStopAlert) << label;
            EXPECT_EQ(alerts[0].message, Fill(row.format, withItem ? path : "")) << label;
            EXPECT_EQ(alerts[0].explanation, row.explanation) << label;
            EXPECT_EQ(alerts[0].buttons.size(), 1u) << label << ": the default button alone";
            EXPECT_EQ(alerts[0].cancelButton, 0) << label;
            EXPECT_TRUE(alerts[0].movable) << label;
            EXPECT_FALSE(AnyBeep()) << label << ": the callers beep, not the alert";
        }
    }
}

TEST_F(AlertError, ShowsNothingForSuccessOrAnAlreadyShownFailure)
{
    FSRef item = RefOf(dir_.makeFile("quiet.txt"));
    // The casts give both list elements one type, which a braced list in a range-for needs. Both
    // statuses return noErr, so the already-shown marker is turned into success here and not
    // passed on.
    for (OSStatus status : {(OSStatus)noErr, (OSStatus)kMyNoBeepErr}) {
        EXPECT_EQ(MyAlertError(status, &item, nullptr), noErr) << status;
        EXPECT_EQ(MyAlertError(status, nullptr, nullptr), noErr) << status;
    }
    EXPECT_TRUE(hx::Journal().empty());
}

TEST_F(AlertError, ItemWhosePathIsGoneGivesAnEmptyPath)
{
    std::string path = dir_.makeFile("gone.txt");
    FSRef item = RefOf(path);
    // The reference is taken while the file exists and the file is deleted afterwards; the other
    // order would fail in RefOf. The alert must still appear, with nothing in place of the path.
    ASSERT_EQ(unlink(path.c_str()), 0);
    EXPECT_EQ(MyAlertError(fLckdErr, &item, nullptr), kMyNoBeepErr);
    ASSERT_EQ(Alerts().size(), 1u);
    EXPECT_EQ(Alerts()[0].message, "file is locked: ");
}

int FormatterCalls = 0;

// Answers 0, meaning its two strings are to be used. It creates both and releases neither, so the
// references pass to the caller. The placeholder is left in the message on purpose: the test
// expects MyAlertError to fill in the path, while the explanation is already complete, "own hint
// -45" for fLckdErr.
int SupplyingFormatter(OSStatus status, const FSRef *, CFStringRef *outFormat, CFStringRef *outExplanation)
{
    ++FormatterCalls;
    *outFormat = CFStringCreateWithCString(kCFAllocatorDefault, "own text for %@", kCFStringEncodingUTF8);
    *outExplanation = CFStringCreateWithFormat(kCFAllocatorDefault, nullptr, CFSTR("own hint %d"), (int)status);
    return 0;
}

// Any use of the output strings after this call would be wrong, since it leaves both untouched.
// The counter still rises, which proves that it was asked before the built-in texts were used.
int DecliningFormatter(OSStatus, const FSRef *, CFStringRef *, CFStringRef *)
{
    ++FormatterCalls;
    return 1;
}

TEST_F(AlertError, FormatterTextsWinWhenItAnswersZero)
{
    std::string path = dir_.makeFile("formatted.txt");
    FSRef item = RefOf(path);
    // The counter is global and keeps its value between tests in one process, so it has to start
    // from 0 here for the total of 2 to hold under repeated runs.
    FormatterCalls = 0;
    EXPECT_EQ(MyAlertError(fLckdErr, &item, SupplyingFormatter), kMyNoBeepErr);
    EXPECT_EQ(MyAlertError(fLckdErr, &item, DecliningFormatter), kMyNoBeepErr);
    EXPECT_EQ(FormatterCalls, 2);
    std::vector<hx::AlertRequest> alerts = Alerts();
    ASSERT_EQ(alerts.size(), 2u);
    EXPECT_EQ(alerts[0].message, "own text for " + path);
    EXPECT_EQ(alerts[0].explanation, "own hint -45");
    EXPECT_EQ(alerts[1].message, "file is locked: " + path) << "a declining formatter leaves the table";
    EXPECT_EQ(alerts[1].explanation, "Change lock status using Finder Get Info.");
}

// Uses no fixture, because SetUp of AlertError would create the very bundle that has to be absent.
// The expected 1315531856 is 0x4E696C50, the characters 'NilP'. The status reaches the caller
// unshown, unlike the already-shown marker of a displayed alert.
TEST(AlertErrorWithoutBundle, ShowsNothingAndAnswersNilP)
{
    ExpectInFreshProcess(
        [] {
            MyCFAutoreleasePool *pool = MyCFAutoreleasePoolCreate();
            hx::ClearJournal();
            OSStatus status = MyAlertError(fLckdErr, nullptr, nullptr);
            MyCFAutoreleasePoolDispose(pool);
            char text[96];
            snprintf(text, sizeof text, "status=%d journal=%zu", (int)status, hx::Journal().size());
            return std::string(text);
        },
        "report: status=1315531856 journal=0\n");
}

TEST(AlertErrorTranslated, ShowsTheTranslationsAndStillFillsTheDefaultExplanation)
{
    ExpectInFreshProcess(
        [] {
            // The language is chosen before the bundle is created and the first text is looked up.
            // The fresh process matters too, as it holds no bundle that earlier tests opened under
            // "C".
            UseLanguage("de_DE.UTF-8");
            CFBundleRef bundle = CreateBuiltBundle();
            if (bundle == nullptr)
                return std::string("no bundle");
            MyCFAutoreleasePool *pool = MyCFAutoreleasePoolCreate();
            // Failed expectations in the child would not reach the parent's results, so each
            // problem is added to this text, and the row name tells which status it concerns.
            std::string problems;
            for (const StatusRow &row : StatusTable()) {
                hx::ClearJournal();
                if (MyAlertError(row.status, nullptr, nullptr) != kMyNoBeepErr || Alerts().size() != 1) {
                    problems += std::string(" [") + row.name + ": no alert]";
                    continue;
                }
                const hx::AlertRequest alert = Alerts()[0];
                CFStringRef key = CFStringCreateWithCString(kCFAllocatorDefault, row.format.c_str(),
                                                            kCFStringEncodingUTF8);
                // The key is passed as the default value as well, so a lookup that finds nothing
                // returns the English format. The comparison below relies on that to detect an
                // untranslated entry, which would otherwise pass as a correct message.
                CFStringRef translated = CFBundleCopyLocalizedString(bundle, key, key, nullptr);
                std::string format = Utf8(translated);
                CFRelease(translated);
                CFRelease(key);
                if (format == row.format)
                    problems += std::string(" [") + row.name + ": the table has no translation]";
                if (alert.message != Fill(format, ""))
                    problems += std::string(" [") + row.name + ": message '" + alert.message + "']";
                // The explanation of fallback rows is expected to be the same in German, number
                // included, for example "error code = -36". Other rows must differ from the
                // English, except where the explanation is empty and there is nothing to
                // translate.
                bool defaultRow = row.format == "unexpected error: %@";
                if (defaultRow && alert.explanation != row.explanation)
                    problems += std::string(" [") + row.name + ": explanation '" + alert.explanation + "']";
                if (!defaultRow && !row.explanation.empty() && alert.explanation == row.explanation)
                    problems += std::string(" [") + row.name + ": explanation not translated]";
            }
            MyCFAutoreleasePoolDispose(pool);
            return problems.empty() ? std::string("all translated") : problems;
        },
        "report: all translated\n");
}

// These tests pass every text themselves, so they need neither the bundle nor a pool. TearDown
// removes the driver because ReportsTheButtonHit installs the address of a local object, which
// must not be left for a later alert to use.
class StandardAlert : public ::testing::Test {
protected:
    void SetUp() override { hx::ClearJournal(); }
    void TearDown() override { hx::SetUIDriver(nullptr); }
};

TEST_F(StandardAlert, NullMessageIsRefused)
{
    // The value 99 is no button number used here, so finding it unchanged shows that a refused
    // call does not write its output.
    DialogItemIndex hit = 99;
    EXPECT_EQ(MyStandardAlert(kAlertStopAlert, nullptr, CFSTR("x"), nullptr, nullptr, nullptr, &hit), paramErr);
    EXPECT_EQ(hit, 99);
    EXPECT_TRUE(hx::Journal().empty());
}

TEST_F(StandardAlert, ButtonsFollowTheTextsGiven)
{
    // Each text given adds one button, in the order default, cancel, other. A null default still
    // leaves one button, while a null cancel or other text leaves its button out. cancelButton is
    // 0 when no cancel text is given.
    struct Row {
        const char *name;
        CFStringRef defaultText, cancelText, otherText;
        std::vector<std::string> buttons;  // empty: only the count 1 is checked (the platform's OK text)
        size_t buttonCount;
        DialogItemIndex cancelButton;
    } rows[] = {
        {"no texts", nullptr, nullptr, nullptr, {}, 1, 0},
        {"own default", CFSTR("Go"), nullptr, nullptr, {"Go"}, 1, 0},
        {"default and cancel", CFSTR("Go"), CFSTR("Stop"), nullptr, {"Go", "Stop"}, 2, kAlertStdAlertCancelButton},
        {"all three", CFSTR("Go"), CFSTR("Stop"), CFSTR("Maybe"), {"Go", "Stop", "Maybe"}, 3,
         kAlertStdAlertCancelButton},
    };
    for (const Row &row : rows) {
        hx::ClearJournal();
        EXPECT_EQ(MyStandardAlert(kAlertNoteAlert, CFSTR("message"), CFSTR("explanation"), row.defaultText,
                                  row.cancelText, row.otherText, nullptr),
                  noErr)
            << row.name;
        std::vector<hx::AlertRequest> alerts = Alerts();
        ASSERT_EQ(alerts.size(), 1u) << row.name;
        EXPECT_EQ(alerts[0].type, kAlertNoteAlert) << row.name;
        EXPECT_EQ(alerts[0].message, "message") << row.name;
        EXPECT_EQ(alerts[0].explanation, "explanation") << row.name;
        EXPECT_EQ(alerts[0].buttons.size(), row.buttonCount) << row.name;
        if (!row.buttons.empty()) {
            EXPECT_EQ(alerts[0].buttons, row.buttons) << row.name;
        }
        EXPECT_EQ(alerts[0].cancelButton, row.cancelButton) << row.name;
        EXPECT_TRUE(alerts[0].movable) << row.name;
    }
}

TEST_F(StandardAlert, ReportsTheButtonHit)
{
    // The script answers the one alert with its cancel button, and the test expects that same
    // number in hit, which starts at 0 so that the write is visible. The null explanation must
    // arrive as an empty text.
    hx::ScriptedDriver driver({hx::ScriptAction::AnswerAlert(kAlertStdAlertCancelButton)});
    hx::SetUIDriver(&driver);
    DialogItemIndex hit = 0;
    EXPECT_EQ(MyStandardAlert(kAlertStopAlert, CFSTR("m"), nullptr, nullptr, CFSTR("Cancel"), nullptr, &hit), noErr);
    EXPECT_EQ(hit, kAlertStdAlertCancelButton);
    ASSERT_EQ(Alerts().size(), 1u);
    EXPECT_EQ(Alerts()[0].explanation, "");
}

}  // namespace
