// The touch parameters against the real preferences file, written and read back by python3's plistlib.
#include "touch/MyTouchParam.h"

#include "shell/MyVekHooks.h"
#include "support/MyCFAutoreleasePool.h"

#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <map>
#include <string>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace hxtest;

namespace {

// The keys handed to CFPreferencesSetAppValue while a test records them, in the order of the calls.
std::vector<std::string> *gKeysWritten = nullptr;

}  // namespace

// Every value the code under test stores passes through here on its way to the platform, so that
// a test sees the order of the writes, which the preferences file does not keep.
extern "C" void CFPreferencesSetAppValue(CFStringRef key, CFPropertyListRef value, CFStringRef applicationID)
{
    using SetAppValue = void (*)(CFStringRef, CFPropertyListRef, CFStringRef);
    // RTLD_NEXT looks past this definition to the next one in the library search order, so the
    // call below reaches the platform's function and not this one again. The local static keeps
    // the answer of the first lookup.
    static const SetAppValue platform = reinterpret_cast<SetAppValue>(dlsym(RTLD_NEXT, "CFPreferencesSetAppValue"));
    if (gKeysWritten != nullptr) {
        char name[256] = {0};
        // CFStringGetCString fails when the name and its final zero do not fit the buffer. Such a
        // key, like a null one, still takes a place in the list, so the number and order of the
        // writes stay true.
        if (key == nullptr || !CFStringGetCString(key, name, sizeof(name), kCFStringEncodingUTF8))
            snprintf(name, sizeof(name), "(unreadable key)");
        gKeysWritten->push_back(name);
    }
    // Forwarded whether or not a scope is recording, so the tests that look only at the file see
    // ordinary platform behaviour.
    platform(key, value, applicationID);
}

namespace {

// Records the keys written for the length of a scope.
class KeysWritten {
public:
    // There is one global pointer, so only one recorder may be alive at a time: a nested one would
    // take over the recording, and its destructor would end it for both.
    KeysWritten() { gKeysWritten = &keys_; }
    ~KeysWritten() { gKeysWritten = nullptr; }
    // The keys written since the last call, in order.
    std::vector<std::string> take()
    {
        std::vector<std::string> keys;
        // The swap leaves keys_ empty, so a second take() returns only what was written after the
        // first.
        keys.swap(keys_);
        return keys;
    }

private:
    std::vector<std::string> keys_;
};

const char *const kFlagKeys[] = {"CrApplyDate", "CrCurrDate", "MdApplyDate", "MdCurrDate", "Recursive"};

std::string PrefsFolder() { return ProcessHome() + "/.config/horlix/preferences"; }
// Kept apart from the folder because inotify reports bare file names, and FileWrites compares them
// with this one.
std::string PrefsName() { return std::string(HORLIX_BUNDLE_ID) + ".plist"; }
std::string PrefsFile() { return PrefsFolder() + "/" + PrefsName(); }

// Runs a python3 program; its standard output. Fails the test when it does not exit with 0.
std::string RunPython(const std::string &program)
{
    // The program goes through a file, so its quotes and line breaks never meet the shell. Each
    // call overwrites the script of the one before.
    std::string path = ProcessHome() + "/script.py";
    FILE *file = fopen(path.c_str(), "w");
    EXPECT_NE(nullptr, file);
    if (file == nullptr)
        return "";
    fputs(program.c_str(), file);
    fclose(file);
    std::string output;
    FILE *pipe = popen(("python3 " + path).c_str(), "r");
    EXPECT_NE(nullptr, pipe);
    if (pipe == nullptr)
        return "";
    char buffer[512];
    // Reads until the pipe gives nothing more, and only then closes it: python could otherwise be
    // cut off while still printing. pclose waits for the program and returns 0 only for a normal
    // exit with status 0.
    while (size_t n = fread(buffer, 1, sizeof(buffer), pipe))
        output.append(buffer, n);
    EXPECT_EQ(0, pclose(pipe)) << program << "\n" << output;
    return output;
}

// Writes the preferences file from a python dict expression, as another program would.
void StorePrefs(const std::string &dictExpression)
{
    // mkdir makes one level at a time, so the parents come first. The results are not looked at,
    // because a folder left by an earlier call is just as good.
    mkdir((ProcessHome() + "/.config").c_str(), 0700);
    mkdir((ProcessHome() + "/.config/horlix").c_str(), 0700);
    mkdir(PrefsFolder().c_str(), 0700);
    // The dict expression is pasted in as python source, which is why datetime is imported for it.
    // Mode 'wb' empties the file first, so the new dict replaces everything stored before and is
    // not merged with it.
    RunPython("import plistlib, datetime\n"
              "with open('" + PrefsFile() + "', 'wb') as f:\n"
              "    plistlib.dump(" + dictExpression + ", f, fmt=plistlib.FMT_XML)\n");
}

// What the file holds, read by plistlib: key -> "bool:True", "date:<seconds from 2001>", "str:...".
// Empty when there is no file.
std::map<std::string, std::string> ReadPrefs()
{
    std::map<std::string, std::string> values;
    // A tab parts key and value because two of the keys contain a blank. plistlib gives dates
    // without a time zone, so they can be subtracted from a plain 2001-01-01: one minute before it
    // prints as date:-60.
    std::string out = RunPython(
        "import plistlib, datetime, os\n"
        "p = '" + PrefsFile() + "'\n"
        "if os.path.exists(p):\n"
        "    with open(p, 'rb') as f:\n"
        "        d = plistlib.load(f)\n"
        "    for k, v in d.items():\n"
        "        if isinstance(v, bool): print(k + '\\tbool:' + str(v))\n"
        "        elif isinstance(v, datetime.datetime):\n"
        "            print(k + '\\tdate:%d' % round((v - datetime.datetime(2001, 1, 1)).total_seconds()))\n"
        "        else: print(k + '\\t' + type(v).__name__ + ':' + str(v))\n");
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        // For a last line without a line break, end is npos and the length becomes huge; substr
        // then stops at the end of the text, and the step below sets start to the size, which ends
        // the loop.
        std::string line = out.substr(start, end - start);
        size_t tab = line.find('\t');
        if (tab != std::string::npos)
            values[line.substr(0, tab)] = line.substr(tab + 1);
        start = end == std::string::npos ? out.size() : end + 1;
    }
    return values;
}

// Gives the same text as ReadPrefs, in whole seconds: 123456789.0 becomes "date:123456789". A
// fraction of a second is rounded here, not cut off.
std::string Date(CFAbsoluteTime t) { return "date:" + std::to_string(static_cast<long long>(std::llround(t))); }

// Counts the times the preferences file is put in place (each save renames a new file over it).
class FileWrites {
public:
    FileWrites()
    {
        // The folder must exist before it can be watched, and a test may start counting before
        // anything has been stored.
        mkdir((ProcessHome() + "/.config").c_str(), 0700);
        mkdir((ProcessHome() + "/.config/horlix").c_str(), 0700);
        mkdir(PrefsFolder().c_str(), 0700);
        // Without IN_NONBLOCK the read in take() would wait for ever once the queue is empty,
        // which is the normal case in tests that expect no write.
        fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        EXPECT_GE(fd_, 0);
        // A rename into the folder arrives as IN_MOVED_TO, a file written in place as
        // IN_CLOSE_WRITE. StorePrefs writes in place and would be counted as well, so a test calls
        // it before it makes its FileWrites.
        EXPECT_GE(inotify_add_watch(fd_, PrefsFolder().c_str(), IN_MOVED_TO | IN_CLOSE_WRITE), 0);
    }
    ~FileWrites() { close(fd_); }
    // The writes of the file since the last call.
    int take()
    {
        int count = 0;
        // The bytes are read as inotify_event records, so the buffer needs their alignment.
        alignas(inotify_event) char buffer[4096];
        ssize_t n;
        while ((n = read(fd_, buffer, sizeof(buffer))) > 0) {
            for (char *p = buffer; p < buffer + n;) {
                auto *event = reinterpret_cast<inotify_event *>(p);
                // A temporary file that is written and then renamed raises events under its own
                // name too; comparing the name leaves only those of the preferences file.
                if (event->len > 0 && PrefsName() == event->name)
                    count++;
                // Records vary in size: the name after the fixed part takes event->len bytes,
                // padding included. Stepping by the fixed size alone would land inside a name.
                p += sizeof(inotify_event) + event->len;
            }
        }
        return count;
    }

private:
    int fd_ = -1;
};

// A release pool open for the length of a test, as the shell keeps one around each hook.
class TouchParam : public ::testing::Test {
protected:
    void SetUp() override { pool_ = MyCFAutoreleasePoolCreate(); ASSERT_NE(nullptr, pool_); }
    void TearDown() override { MyCFAutoreleasePoolDispose(pool_); }

    MyTouchParam Load()
    {
        MyTouchParam param;
        // Fills the record with a pattern that is neither 0 nor 1 in any byte, so a field that
        // MyTouchParamInit leaves unset does not pass for a default.
        memset(&param, 0xA5, sizeof(param));
        // The two clock readings enclose the call. A date that defaults to the present must lie
        // between them, which can be checked without knowing the exact moment.
        before_ = CFAbsoluteTimeGetCurrent();
        console_ = CaptureStdout([&] { MyTouchParamInit(&param); });
        after_ = CFAbsoluteTimeGetCurrent();
        return param;
    }

    CFAbsoluteTime before_ = 0, after_ = 0;
    std::string console_;

private:
    MyCFAutoreleasePool *pool_ = nullptr;
};

struct Flags {
    Boolean crApply, crCurr, mdApply, mdCurr, recursive;
};

// The flags are compared as bytes, not as truth values: a 2 where 1 is expected fails.
void ExpectFlags(const Flags &expected, const MyTouchParam &p)
{
    EXPECT_EQ(expected.crApply, p.crApplyDate);
    EXPECT_EQ(expected.crCurr, p.crCurrDate);
    EXPECT_EQ(expected.mdApply, p.mdApplyDate);
    EXPECT_EQ(expected.mdCurr, p.mdCurrDate);
    EXPECT_EQ(expected.recursive, p.recursive);
}

const Flags kDefaults = {0, 1, 1, 1, 0};

// All seven fields equal (dates compared bit for bit, so that NaN equals NaN).
void ExpectSameParams(const MyTouchParam &expected, const MyTouchParam &p)
{
    ExpectFlags({expected.crApplyDate, expected.crCurrDate, expected.mdApplyDate, expected.mdCurrDate,
                 expected.recursive},
                p);
    // Stricter than == in the other direction as well: +0.0 and -0.0 count as different here,
    // though saving treats them as equal.
    EXPECT_EQ(0, memcmp(&expected.crSpecDate, &p.crSpecDate, sizeof(CFAbsoluteTime)));
    EXPECT_EQ(0, memcmp(&expected.mdSpecDate, &p.mdSpecDate, sizeof(CFAbsoluteTime)));
}

}  // namespace

// ---- Loading -----------------------------------------------------------------------------

TEST_F(TouchParam, NothingStoredGivesTheDefaultsAndNow)
{
    MyTouchParam p = Load();
    ExpectFlags(kDefaults, p);
    // Exact equality holds only if both dates come from a single reading of the clock.
    EXPECT_EQ(p.crSpecDate, p.mdSpecDate);
    EXPECT_GE(p.crSpecDate, before_);
    EXPECT_LE(p.crSpecDate, after_);
    EXPECT_EQ("", console_);
    EXPECT_TRUE(ReadPrefs().empty());  // loading writes nothing
}

TEST_F(TouchParam, StoredValuesReplaceTheDefaults)
{
    // CrApplyDate, MdCurrDate and 'CrSpecDate v2' are left out and must keep 0, 1 and the present.
    // The stored date is 6998 days after 2001-01-01, 604627200 seconds, plus 47655 seconds for
    // 13:14:15, which makes 604674855.
    StorePrefs("{'Recursive': True, 'CrCurrDate': False, 'MdApplyDate': False,"
               " 'MdSpecDate v2': datetime.datetime(2020, 2, 29, 13, 14, 15)}");
    MyTouchParam p = Load();
    ExpectFlags({0, 0, 0, 1, 1}, p);
    // 2020-02-29 13:14:15 UTC, in seconds from 2001-01-01.
    EXPECT_EQ(604674855.0, p.mdSpecDate);
    EXPECT_GE(p.crSpecDate, before_);
    EXPECT_LE(p.crSpecDate, after_);
    EXPECT_EQ("", console_);
}

TEST_F(TouchParam, OnlyRecursiveStored)
{
    StorePrefs("{'Recursive': True}");
    MyTouchParam p = Load();
    ExpectFlags({0, 1, 1, 1, 1}, p);
}

TEST_F(TouchParam, EveryKeyStored)
{
    // Every flag is the opposite of its default, so none can pass by being ignored. The dates lie
    // on both sides of the reference date: one second after it is 1.0, one minute before it is
    // -60.0.
    StorePrefs("{'CrApplyDate': True, 'CrCurrDate': False, 'MdApplyDate': False, 'MdCurrDate': False,"
               " 'Recursive': True, 'CrSpecDate v2': datetime.datetime(2001, 1, 1, 0, 0, 1),"
               " 'MdSpecDate v2': datetime.datetime(2000, 12, 31, 23, 59, 0)}");
    MyTouchParam p = Load();
    ExpectFlags({1, 0, 0, 0, 1}, p);
    EXPECT_EQ(1.0, p.crSpecDate);
    EXPECT_EQ(-60.0, p.mdSpecDate);
}

TEST_F(TouchParam, ValuesOfTheWrongTypeKeepTheDefaults)
{
    // Strings the boolean reader does not take, a float, a date and a list for the flags; a
    // string, numbers and a list for the dates.
    StorePrefs("{'Recursive': '1', 'CrApplyDate': 'banana', 'CrCurrDate': 0.0, 'MdApplyDate': [True],"
               " 'MdCurrDate': datetime.datetime(2020, 1, 1),"
               " 'CrSpecDate v2': '2020-01-01T00:00:00Z', 'MdSpecDate v2': 604674855}");
    // Several of these would show if they were converted: '1' would turn Recursive on, 0.0 would
    // turn CrCurrDate off, and 604674855 taken as seconds would give a day in 2020, outside the
    // range checked below.
    MyTouchParam p = Load();
    ExpectFlags(kDefaults, p);
    EXPECT_GE(p.crSpecDate, before_);
    EXPECT_LE(p.crSpecDate, after_);
    EXPECT_EQ(p.crSpecDate, p.mdSpecDate);
}

TEST_F(TouchParam, DatesOfOtherTypesAreNotReadAsDates)
{
    // A plain number has the same form as a CFAbsoluteTime in memory, yet only a stored date
    // object counts. A date inside a dictionary is not searched for.
    StorePrefs("{'CrSpecDate v2': 604674855.5, 'MdSpecDate v2': {'date': datetime.datetime(2020, 1, 1)}}");
    MyTouchParam p = Load();
    EXPECT_GE(p.crSpecDate, before_);
    EXPECT_LE(p.crSpecDate, after_);
    EXPECT_EQ(p.crSpecDate, p.mdSpecDate);
}

TEST_F(TouchParam, KeysAreCaseSensitiveAndTheDateKeysHaveABlank)
{
    StorePrefs("{'recursive': True, 'CRAPPLYDATE': True, 'CrSpecDate_v2': datetime.datetime(2020, 1, 1),"
               " 'MdSpecDatev2': datetime.datetime(2020, 1, 1)}");
    // If one of the near misses were matched it would show: the two flags default to 0 and are
    // stored as True, and a date in 2020 lies before before_.
    MyTouchParam p = Load();
    ExpectFlags(kDefaults, p);
    EXPECT_GE(p.mdSpecDate, before_);
}

TEST_F(TouchParam, TruthValuesTheReaderAccepts)
{
    // Each of the four values is the opposite of that flag's default, so each result proves that
    // the string or integer was really read. MdCurrDate is not stored and stays 1.
    StorePrefs("{'CrApplyDate': 'YES', 'MdApplyDate': 'no', 'Recursive': 1, 'CrCurrDate': 0}");
    MyTouchParam p = Load();
    ExpectFlags({1, 0, 0, 1, 1}, p);
}

// ---- Saving ------------------------------------------------------------------------------

TEST_F(TouchParam, EqualValuesWriteNothing)
{
    FileWrites writes;
    MyTouchParam saved = Load();
    MyTouchParam same = saved;
    MyTouchParamSavePrefs(&saved, &same);
    EXPECT_EQ(0, writes.take());
    EXPECT_TRUE(ReadPrefs().empty());

    // +0.0 and -0.0 are equal.
    saved.crSpecDate = 0.0;
    // The two zeros differ in their sign bit, so comparing the records as bytes would find a
    // change and write the key.
    same.crSpecDate = -0.0;
    MyTouchParamSavePrefs(&saved, &same);
    EXPECT_EQ(0, writes.take());
    EXPECT_TRUE(ReadPrefs().empty());
}

struct OneChange {
    const char *name;  // the row, for the test's name
    const char *key;
    void (*change)(MyTouchParam &);
    const char *expected;
};

// googletest calls this to print the parameter; without it, a failure would show the raw bytes of
// the struct.
void PrintTo(const OneChange &c, std::ostream *os) { *os << c.name; }

class OneChangedField : public TouchParam, public ::testing::WithParamInterface<OneChange> {};

TEST_P(OneChangedField, WritesOnlyItsKeyAndSynchronizesOnce)
{
    FileWrites writes;
    MyTouchParam saved = Load();
    MyTouchParam changed = saved;
    // Changes a copy of what was loaded, so the two records differ in exactly one field.
    GetParam().change(changed);
    MyTouchParamSavePrefs(&saved, &changed);
    EXPECT_EQ(1, writes.take());
    // Whole maps are compared, so an extra key in the file fails the test as surely as a missing
    // one.
    std::map<std::string, std::string> expected = {{GetParam().key, GetParam().expected}};
    EXPECT_EQ(expected, ReadPrefs());
    ExpectSameParams(changed, saved);
}

// Each row moves its field away from the loaded default, since an equal value would not be
// written. Name and key are separate because test names may not contain the blank of the date
// keys. The date -1000 checks a time before 2001.
INSTANTIATE_TEST_SUITE_P(
    Fields, OneChangedField,
    ::testing::Values(OneChange{"CrApplyDate", "CrApplyDate", [](MyTouchParam &p) { p.crApplyDate = 1; }, "bool:True"},
                      OneChange{"CrCurrDate", "CrCurrDate", [](MyTouchParam &p) { p.crCurrDate = 0; }, "bool:False"},
                      OneChange{"MdApplyDate", "MdApplyDate", [](MyTouchParam &p) { p.mdApplyDate = 0; }, "bool:False"},
                      OneChange{"MdCurrDate", "MdCurrDate", [](MyTouchParam &p) { p.mdCurrDate = 0; }, "bool:False"},
                      OneChange{"Recursive", "Recursive", [](MyTouchParam &p) { p.recursive = 1; }, "bool:True"},
                      OneChange{"CrSpecDate", "CrSpecDate v2", [](MyTouchParam &p) { p.crSpecDate = 1000.0; }, "date:1000"},
                      OneChange{"MdSpecDate", "MdSpecDate v2", [](MyTouchParam &p) { p.mdSpecDate = -1000.0; }, "date:-1000"}),
    [](const ::testing::TestParamInfo<OneChange> &info) { return info.param.name; });

TEST_F(TouchParam, EveryFieldChangedWritesAllSevenKeysOnce)
{
    FileWrites writes;
    KeysWritten keys;
    // Both recorders are already running when the preferences are loaded, so a key set by the
    // loading would show up in the list below and fail it.
    MyTouchParam saved = Load();
    MyTouchParam changed = {123456789.0, -987654321.0, 1, 0, 0, 0, 1};
    MyTouchParamSavePrefs(&saved, &changed);
    EXPECT_EQ(1, writes.take());
    // The flags in their record order, then the two dates, each key once.
    EXPECT_EQ((std::vector<std::string>{"CrApplyDate", "CrCurrDate", "MdApplyDate", "MdCurrDate", "Recursive",
                                        "CrSpecDate v2", "MdSpecDate v2"}),
              keys.take());
    std::map<std::string, std::string> expected = {
        {"CrApplyDate", "bool:True"}, {"CrCurrDate", "bool:False"}, {"MdApplyDate", "bool:False"},
        {"MdCurrDate", "bool:False"}, {"Recursive", "bool:True"},   {"CrSpecDate v2", Date(123456789.0)},
        {"MdSpecDate v2", Date(-987654321.0)},
    };
    EXPECT_EQ(expected, ReadPrefs());
    // The mirror now equals the new values in all seven fields.
    ExpectSameParams(changed, saved);

    // Saved again with the same values: nothing more is written.
    MyTouchParam again = changed;
    // The earlier take() calls emptied both recorders, so the zero and the empty list below speak
    // for this second save alone.
    MyTouchParamSavePrefs(&saved, &again);
    EXPECT_EQ(0, writes.take());
    EXPECT_TRUE(keys.take().empty());
    EXPECT_EQ(expected, ReadPrefs());
}

TEST_F(TouchParam, SavingLeavesUnchangedStoredKeysAlone)
{
    StorePrefs("{'Recursive': True, 'MdSpecDate v2': datetime.datetime(2010, 5, 6, 7, 8, 9)}");
    FileWrites writes;
    // The watch starts after StorePrefs, so python's own write of the file is not counted.
    MyTouchParam saved = Load();
    MyTouchParam changed = saved;
    changed.crApplyDate = 1;
    MyTouchParamSavePrefs(&saved, &changed);
    EXPECT_EQ(1, writes.take());
    // The expected date is formatted from the loaded record, so the stored one must have come
    // through both the load and the save without a shift.
    std::map<std::string, std::string> expected = {
        {"Recursive", "bool:True"}, {"CrApplyDate", "bool:True"}, {"MdSpecDate v2", Date(saved.mdSpecDate)}};
    EXPECT_EQ(expected, ReadPrefs());
}

TEST_F(TouchParam, FlagBytesOtherThanOneAreWrittenAsTrue)
{
    FileWrites writes;
    MyTouchParam saved = Load();
    MyTouchParam changed = saved;
    changed.recursive = 2;
    MyTouchParamSavePrefs(&saved, &changed);
    EXPECT_EQ(1, writes.take());
    EXPECT_EQ("bool:True", ReadPrefs()["Recursive"]);
    // The mirror keeps the caller's byte 2, although the file holds a plain true. Were it reduced
    // to 1, it would no longer equal the record that was just saved.
    EXPECT_EQ(2, saved.recursive);
}

TEST_F(TouchParam, NaNDateIsOfferedAgainAtEverySaveButNeverStoredAsADate)
{
    // A NaN never equals the mirror, so every save offers it again; the preferences refuse it each
    // time (a file must never hold a made-up date), keeping what was stored before.
    MyTouchParam saved = Load();
    MyTouchParam dated = saved;
    dated.crSpecDate = 123456789.0;
    MyTouchParamSavePrefs(&saved, &dated);
    // Checked with count() because the operator[] below would quietly give an empty string for a
    // missing key, and the later comparisons would then prove nothing.
    ASSERT_EQ(1u, ReadPrefs().count("CrSpecDate v2"));
    const std::string before = ReadPrefs()["CrSpecDate v2"];

    FileWrites writes;
    MyTouchParam changed = saved;
    changed.crSpecDate = NAN;
    for (int save = 1; save <= 3; save++) {
        SCOPED_TRACE("save " + std::to_string(save));
        // A refusal shows only on the console, so the output of each save is captured and must
        // name the key.
        std::string console = CaptureStdout([&] { MyTouchParamSavePrefs(&saved, &changed); });
        EXPECT_NE(std::string::npos, console.find("refused the value of \"CrSpecDate v2\"")) << console;
        EXPECT_TRUE(std::isnan(saved.crSpecDate));
        EXPECT_EQ(0, writes.take());
        EXPECT_EQ(before, ReadPrefs()["CrSpecDate v2"]);
    }
}

TEST_F(TouchParam, NullRecordsDoNothing)
{
    FileWrites writes;
    MyTouchParam p = Load();
    // Gives the record a value that differs from what is stored, so there would be something to
    // write if a null partner were let through.
    p.recursive = 1;
    MyTouchParamSavePrefs(nullptr, &p);
    MyTouchParamSavePrefs(&p, nullptr);
    EXPECT_EQ(0, writes.take());
    EXPECT_TRUE(ReadPrefs().empty());
}

TEST_F(TouchParam, SetBoolValueAndSynchronize)
{
    FileWrites writes;
    // Any nonzero byte, here 7, is stored as true. The two values stay in memory until the
    // synchronize, which puts both into the file with one write.
    MyPreferencesSetBoolValue(CFSTR("CrApplyDate"), 7, CFSTR(HORLIX_BUNDLE_ID));
    MyPreferencesSetBoolValue(CFSTR("Recursive"), 0, CFSTR(HORLIX_BUNDLE_ID));
    EXPECT_EQ(0, writes.take());
    EXPECT_TRUE(MyPreferencesSynchronize(CFSTR(HORLIX_BUNDLE_ID)));
    EXPECT_EQ(1, writes.take());
    std::map<std::string, std::string> expected = {{"CrApplyDate", "bool:True"}, {"Recursive", "bool:False"}};
    EXPECT_EQ(expected, ReadPrefs());
}

// ---- The instance-data hooks -------------------------------------------------------------

TEST_F(TouchParam, HooksMakeLoadAndFreeTheRecord)
{
    StorePrefs("{'Recursive': True}");
    void *data = MyVekCreateYourData();
    ASSERT_NE(nullptr, data);
    // The new record is all zero bytes, padding included. The defaults and the stored values
    // arrive only with MyVekQueryInterfaceSelf, so creating must come before querying.
    MyTouchParam zero;
    memset(&zero, 0, sizeof(zero));
    EXPECT_EQ(0, memcmp(&zero, data, sizeof(zero)));

    EXPECT_EQ(paramErr, MyVekQueryInterfaceSelf(nullptr));
    EXPECT_EQ(noErr, MyVekQueryInterfaceSelf(data));
    ExpectFlags({0, 1, 1, 1, 1}, *static_cast<MyTouchParam *>(data));
    // No creation date is stored, so the present time has replaced the zero from the creation
    // step.
    EXPECT_NE(0.0, static_cast<MyTouchParam *>(data)->crSpecDate);

    // The record from MyVekCreateYourData is given back here and must not be used afterwards. A
    // null pointer is accepted too.
    MyVekDisposeYourData(data);
    MyVekDisposeYourData(nullptr);
}
