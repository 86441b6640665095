// Application preferences: the boolean reader, the file on disk (read back by another reader),
// corrupt files, concurrent savers, killed savers, unwritable folders and refused application IDs.
#include <CoreFoundation/CoreFoundation.h>

#include "common/TestSupport.h"

#include <plist/plist.h>

#include <errno.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include "common/CFOwned.h"

#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using hxtest::Owned;

// Reading stops at the first NUL of the text, which is why the ID with a NUL inside, in the test
// of bad IDs, is built from UniChars.
Owned<CFStringRef> Str(const std::string &utf8)
{
    return Owned<CFStringRef>(CFStringCreateWithCString(nullptr, utf8.c_str(), kCFStringEncodingUTF8));
}

// Accepts null, and gives "(null)" as well when the text does not fit in 4095 bytes and the NUL.
std::string Text(CFStringRef s)
{
    char buffer[4096];
    return s && CFStringGetCString(s, buffer, sizeof buffer, kCFStringEncodingUTF8) ? buffer : "(null)";
}

// Turns a UTC calendar date into seconds since the start of 2001, the CoreFoundation epoch.
// Midnight on 1 January 2001 gives 0, and earlier dates are negative.
CFAbsoluteTime UtcTime(int year, int month, int day, int hour, int minute, int second)
{
    struct tm t = {};
    // struct tm counts years from 1900 and months from 0, so May 2024 is stored as 124 and 4.
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    // timegm reads the fields as UTC, where mktime would apply the machine's time zone and make
    // the expected values depend on it.
    return static_cast<double>(timegm(&t)) - kCFAbsoluteTimeIntervalSince1970;
}

// Binary-exact, NULs included. A missing file gives the same empty string as an empty one, so
// tests that care check for existence separately.
std::string ReadAll(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Runs python3 with a script and one argument; its standard output.
std::string Python(const std::string &script, const std::string &argument)
{
    // The shell sees both parts in single quotes, so neither the script nor the argument may
    // contain one. Errors are joined to the output, so a traceback makes a comparison with "" fail
    // and shows its text.
    std::string command = "python3 -c '" + script + "' '" + argument + "' 2>&1";
    std::string out;
    if (FILE *pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            out.append(buffer, n);
        // The exit status is not used; a script that fails shows it through the traceback in the
        // returned text.
        pclose(pipe);
    }
    return out;
}

// Every entry of a property-list file as "key=type:value", one a line, sorted by key.
std::string DumpWithPlistlib(const std::string &path)
{
    // The type name is taken before a date is turned into text, so dates are still labelled
    // datetime. The label also tells a stored boolean from the integers 0 and 1.
    return Python("import plistlib, sys, datetime\n"
                  "d = plistlib.load(open(sys.argv[1], \"rb\"))\n"
                  "for k in sorted(d):\n"
                  "    v = d[k]\n"
                  "    t = type(v).__name__\n"
                  "    if isinstance(v, datetime.datetime): v = v.strftime(\"%Y-%m-%dT%H:%M:%S\")\n"
                  "    print(k + \"=\" + t + \":\" + str(v))\n",
                  path);
}

// Counts newline characters, so an unfinished last line is not counted. OneConsoleLine therefore
// checks the final character as well.
int CountLines(const std::string &text)
{
    int lines = 0;
    for (char c : text)
        lines += c == '\n';
    return lines;
}

// True when the output is exactly one console line of the platform that mentions every word.
::testing::AssertionResult OneConsoleLine(const std::string &out, const std::vector<std::string> &mentions = {})
{
    // The count comes first: one newline proves that the text is not empty, which back() needs.
    // Calling rfind with position 0 can match only at the very start, so it is a prefix test.
    if (CountLines(out) != 1 || out.rfind("HorlixPlatform: ", 0) != 0 || out.back() != '\n')
        return ::testing::AssertionFailure() << "not one console line: \"" << out << "\"";
    for (const std::string &word : mentions) {
        if (out.find(word) == std::string::npos)
            return ::testing::AssertionFailure() << "\"" << out << "\" does not mention " << word;
    }
    return ::testing::AssertionSuccess();
}

// Parses a file with libplist; true when its root is a dictionary.
bool ParsesAsDictionary(const std::string &path, plist_t *rootOut = nullptr)
{
    std::string bytes = ReadAll(path);
    // Starts as null so that an empty file, which is never given to the parser, counts as not
    // parsed.
    plist_t root = nullptr;
    if (!bytes.empty())
        plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
    bool ok = root && plist_get_node_type(root) == PLIST_DICT;
    // On success with rootOut set, the tree passes to the caller, who must call plist_free. In the
    // other cases it is freed here, and on failure rootOut is left untouched.
    if (rootOut && ok)
        *rootOut = root;
    else if (root)
        plist_free(root);
    return ok;
}

// Folds every outcome into one number: the exit code, or 128 plus the signal for a killed child,
// so SIGKILL gives 137. A failed wait gives -1.
int WaitExitCode(pid_t pid)
{
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

// Gives each test its own configuration folder and application ID. Both are needed, because the
// tests share one process and loaded preferences stay in memory: a common ID could carry values
// from one test into the next.
class PrefsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Must be set before the test's first preferences call, since it decides where the files
        // are looked for.
        setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
        // The test's name makes the ID, so renaming a test also renames its file.
        app_ = std::string("org.horlix.test.") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }
    // Points back to the folder under the process's home, so code that runs after the test does
    // not use this test's temporary folder.
    void TearDown() override { setenv("XDG_CONFIG_HOME", (hxtest::ProcessHome() + "/.config").c_str(), 1); }

    std::string folder() const { return config_ + "/horlix/preferences"; }
    std::string file(const std::string &app) const { return folder() + "/" + app + ".plist"; }
    std::string file() const { return file(app_); }
    Owned<CFStringRef> appID(const std::string &suffix = "") const { return Str(app_ + suffix); }

    // Must stay declared before config_: members are initialised in declaration order, and config_
    // is built from this one.
    hxtest::TempDir dir_;
    std::string config_ = dir_ / "config";
    std::string app_;
};

// The file is written by Python, not through the preferences calls, so the reader meets types and
// spellings that the setter was never asked to store.
TEST_F(PrefsTest, BooleanReaderAcceptsBooleansIntegersAndTheFourWords)
{
    const std::string path = file();
    // Python's open() does not make missing folders.
    fs::create_directories(folder());
    ASSERT_EQ(Python("import plistlib, sys, datetime\n"
                     "d = {\"bTrue\": True, \"bFalse\": False, \"i0\": 0, \"i1\": 1, \"iNeg\": -7, \"f1\": 1.0,\n"
                     "     \"f0\": 0.0, \"sTrue\": \"true\", \"sTRUE\": \"TRUE\", \"sYES\": \"YES\", \"syes\": \"yes\",\n"
                     "     \"sFalse\": \"False\", \"sNO\": \"NO\", \"sno\": \"no\", \"s1\": \"1\", \"s0\": \"0\",\n"
                     "     \"sMaybe\": \"maybe\", \"sEmpty\": \"\", \"sTrueBlank\": \"true \",\n"
                     "     \"date\": datetime.datetime(2024, 1, 1), \"data\": b\"\\x01\", \"array\": [True],\n"
                     "     \"dict\": {\"a\": True}}\n"
                     "plistlib.dump(d, open(sys.argv[1], \"wb\"))\n",
                     path),
              "");
    // Integers count as valid and any nonzero one is true, -7 included. Reals are refused, even
    // 1.0. Strings must be true, yes, false or no in any case, with nothing added: "1" and "true "
    // are refused. Whatever is not valid reads as false.
    const struct {
        const char *key;
        bool value, valid;
    } rows[] = {
        {"bTrue", true, true},   {"bFalse", false, true},  {"i0", false, true},      {"i1", true, true},
        {"iNeg", true, true},    {"f1", false, false},     {"f0", false, false},     {"sTrue", true, true},
        {"sTRUE", true, true},   {"sYES", true, true},     {"syes", true, true},     {"sFalse", false, true},
        {"sNO", false, true},    {"sno", false, true},     {"s1", false, false},     {"s0", false, false},
        {"sMaybe", false, false}, {"sEmpty", false, false}, {"sTrueBlank", false, false}, {"date", false, false},
        {"data", false, false},  {"array", false, false},  {"dict", false, false},   {"missing", false, false},
    };
    Owned<CFStringRef> app = appID();
    for (const auto &row : rows) {
        Boolean valid = 0xAA;  // poison: must be overwritten either way
        Boolean value = CFPreferencesGetAppBooleanValue(Str(row.key).get(), app.get(), &valid);
        EXPECT_EQ(bool(value), row.value) << "key " << row.key;
        // Compared as integers so that only 0 or 1 passes. As a bool, the leftover 0xAA would look
        // like true.
        EXPECT_EQ(int(valid), int(row.valid)) << "key " << row.key;
        // The flag is optional, and leaving it out must not change the value.
        EXPECT_EQ(bool(CFPreferencesGetAppBooleanValue(Str(row.key).get(), app.get(), nullptr)), row.value)
            << "key " << row.key << " without the valid flag";
    }
}

// Setting a value changes memory only, and the synchronize call writes the file. The result is
// then checked by plistlib, a reader independent of the code under test.
TEST_F(PrefsTest, SynchronizedValuesReachAPrivateFileAnyReaderCanRead)
{
    Owned<CFStringRef> app = appID();
    const CFAbsoluteTime when = UtcTime(2024, 5, 6, 7, 8, 9);
    Owned<CFDateRef> date(CFDateCreate(nullptr, when));
    SInt32 fortyTwo = 42;
    Owned<CFNumberRef> number(CFNumberCreate(nullptr, kCFNumberSInt32Type, &fortyTwo));
    CFPreferencesSetAppValue(CFSTR("CrApplyDate"), kCFBooleanTrue, app.get());
    CFPreferencesSetAppValue(CFSTR("Recursive"), kCFBooleanFalse, app.get());
    CFPreferencesSetAppValue(CFSTR("CrSpecDate v2"), date.get(), app.get());
    CFPreferencesSetAppValue(CFSTR("Count"), number.get(), app.get());
    CFPreferencesSetAppValue(CFSTR("Name"), Str("Zo\xC3\xAB").get(), app.get());
    EXPECT_FALSE(fs::exists(file())) << "nothing reaches the file before synchronize";

    // A save that succeeds must print nothing.
    std::string out = hxtest::CaptureStdout([&] { EXPECT_TRUE(CFPreferencesAppSynchronize(app.get())); });
    EXPECT_EQ(out, "");
    EXPECT_EQ(DumpWithPlistlib(file()), "Count=int:42\n"
                                        "CrApplyDate=bool:True\n"
                                        "CrSpecDate v2=datetime:2024-05-06T07:08:09\n"
                                        "Name=str:Zo\xC3\xAB\n"
                                        "Recursive=bool:False\n");
    EXPECT_EQ(ReadAll(file()).rfind("<?xml", 0), 0u) << "written as XML";

    struct stat info;
    ASSERT_EQ(stat(file().c_str(), &info), 0);
    // The mask also covers the setuid, setgid and sticky bits, so the mode must be exactly read
    // and write for the owner.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    // Every folder on the way to the file is checked, since a private file in an open folder could
    // still be replaced by others.
    for (const std::string &made : {config_, config_ + "/horlix", folder()}) {
        ASSERT_EQ(stat(made.c_str(), &info), 0) << made;
        EXPECT_EQ(info.st_mode & 07777, 0700u) << made;
    }
    // No temporary file may remain beside the finished one.
    EXPECT_FALSE(fs::exists(file() + ".tmp"));
}

// The parent has not touched this application ID before the child exits, so what it reads must
// come from the file and not from its own memory.
TEST_F(PrefsTest, ValuesComeBackFromTheFileInAnotherProcess)
{
    const CFAbsoluteTime when = UtcTime(1999, 12, 31, 23, 59, 58);
    pid_t child = fork();
    if (child == 0) {
        Owned<CFDateRef> date(CFDateCreate(nullptr, when));
        CFPreferencesSetAppValue(CFSTR("MdSpecDate v2"), date.get(), appID().get());
        CFPreferencesSetAppValue(CFSTR("MdApplyDate"), kCFBooleanFalse, appID().get());
        // _exit ends the child at once. A normal return would run the rest of the test and the
        // fixture's cleanup a second time, in the child.
        _exit(CFPreferencesAppSynchronize(appID().get()) ? 0 : 1);
    }
    ASSERT_EQ(WaitExitCode(child), 0);

    Owned<CFTypeRef> date(CFPreferencesCopyAppValue(CFSTR("MdSpecDate v2"), appID().get()));
    ASSERT_TRUE(date);
    // The type is checked before the cast, because reading a date from another kind of object
    // would be undefined.
    ASSERT_EQ(CFGetTypeID(date.get()), CFDateGetTypeID());
    // Exact equality is meant: whole seconds of this size are represented exactly in a double.
    EXPECT_EQ(CFDateGetAbsoluteTime(static_cast<CFDateRef>(date.get())), when);
    Boolean valid = false;
    EXPECT_FALSE(CFPreferencesGetAppBooleanValue(CFSTR("MdApplyDate"), appID().get(), &valid));
    // The flag is what tells a stored false from a missing key, since both read as false.
    EXPECT_TRUE(valid);
    EXPECT_EQ(CFPreferencesCopyAppValue(CFSTR("Other"), appID().get()), nullptr);
}

TEST_F(PrefsTest, BinaryFilesAreRead)
{
    fs::create_directories(folder());
    ASSERT_EQ(Python("import plistlib, sys, datetime\n"
                     "d = {\"Recursive\": True, \"Level\": 3, \"When\": datetime.datetime(2010, 2, 3, 4, 5, 6),\n"
                     "     \"Title\": \"binary\"}\n"
                     "plistlib.dump(d, open(sys.argv[1], \"wb\"), fmt=plistlib.FMT_BINARY)\n",
                     file()),
              "");
    // Confirms that the input really is binary; otherwise the test would quietly repeat the XML
    // case.
    ASSERT_EQ(ReadAll(file()).rfind("bplist00", 0), 0u);
    Owned<CFStringRef> app = appID();
    Boolean valid = false;
    EXPECT_TRUE(CFPreferencesGetAppBooleanValue(CFSTR("Recursive"), app.get(), &valid));
    EXPECT_TRUE(valid);
    // Level is the integer 3, which reads as true like any nonzero integer.
    EXPECT_TRUE(CFPreferencesGetAppBooleanValue(CFSTR("Level"), app.get(), &valid));
    EXPECT_TRUE(valid);
    Owned<CFTypeRef> when(CFPreferencesCopyAppValue(CFSTR("When"), app.get()));
    ASSERT_TRUE(when);
    ASSERT_EQ(CFGetTypeID(when.get()), CFDateGetTypeID());
    EXPECT_EQ(CFDateGetAbsoluteTime(static_cast<CFDateRef>(when.get())), UtcTime(2010, 2, 3, 4, 5, 6));
    Owned<CFTypeRef> title(CFPreferencesCopyAppValue(CFSTR("Title"), app.get()));
    ASSERT_TRUE(title);
    ASSERT_EQ(CFGetTypeID(title.get()), CFStringGetTypeID());
    EXPECT_EQ(Text(static_cast<CFStringRef>(title.get())), "binary");

    // Saving keeps the other keys and writes XML.
    CFPreferencesSetAppValue(CFSTR("Title"), CFSTR("xml now"), app.get());
    ASSERT_TRUE(CFPreferencesAppSynchronize(app.get()));
    EXPECT_EQ(DumpWithPlistlib(file()), "Level=int:3\nRecursive=bool:True\nTitle=str:xml now\n"
                                        "When=datetime:2010-02-03T04:05:06\n");
}

// For each kind of damage the first read must move the file aside, print one line and act as if
// nothing were stored. The same ID must then be able to save again.
TEST_F(PrefsTest, AFileThatIsNotAPropertyListIsMovedAsideWithOneLine)
{
    std::string opened, closed;
    // Each level adds 7 bytes of opening tag and 8 of closing tag, so the nested file is about 1.5
    // MB.
    for (int k = 0; k < 100000; ++k) {
        opened += "<array>";
        closed += "</array>";
    }
    const std::string nested = opened + "<true/>" + closed;
    // Rows that contain NUL bytes give their length explicitly, because a std::string built from
    // the literal alone would stop at the first NUL. Changing such a literal means changing its
    // count too.
    const struct {
        const char *name;
        std::string bytes;
    } rows[] = {
        {"garbage", "this is not a property list\n"},
        {"empty", ""},
        {"arrayRoot", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><array><true/></array></plist>\n"},
        {"truncatedXML", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>Recursive</key>"},
        {"badBinary", std::string("bplist00\x01\x02\x03garbage", 18)},
        {"nul", std::string("\0\0\0\0", 4)},
        // Found by fuzzing: libplist aborted the process reading a key that holds a NUL.
        {"nulInXMLKey", std::string("<plist version=\"1.0\"><dict><key>a\0</key><true/></dict></plist>", 62)},
        // 100,000 nested arrays crashed libplist's reader, at every start.
        {"nested", "<plist version=\"1.0\"><dict><key>Deep</key>" + nested + "</dict></plist>"},
        {"nulInUTF16Key", std::string("bplist00\xD1\x01\x02\x62\x00\xE9\x00\x00\x51\x78\x08\x0B\x10\x00\x00\x00\x00"
                                      "\x00\x00\x01\x01\x00\x00\x00\x00\x00\x00\x00\x03\x00\x00\x00\x00\x00\x00\x00"
                                      "\x00\x00\x00\x00\x00\x00\x00\x00\x12", 53)},
        // Found by fuzzing: a date object laid over a UTF-16 string's characters; the date's
        // replacement gave the string NULs that libplist then aborted on.
        {"dateOverAString", std::string("bplist00\xD1\x01\x02\x51\x61\x64\x33\x41\x41\x41\x41\x41\x41\x41\x41"
                                        "\x08\x0B\x0D\x0E\x00\x00\x00\x00\x00\x00\x01\x01\x00\x00\x00\x00\x00"
                                        "\x00\x00\x04\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
                                        "\x00\x17", 59)},
        // Found by fuzzing: a date object inside the offset table; replacing it changed offsets
        // already checked, and the walk read past the file.
        {"dateInTheOffsetTable", std::string("\x62\x70\x6C\x69\x73\x74\x30\x30\xD2\x01\x03\x04\x02\x61\x51\x51\x62\x33\x41\xE7\x46\xD8\x00\x00"
                                        "\x00\xA1\x07\x08\xA1\x70\x08\x01\x10\x41\x6C\x69\x73\x74\xE7\x46\xD8\xFE\x40\x00\x00\xA2\x05\x06"
                                        "\x33\xC1\xE6\xCE\xAF\x20\x00\x3A\x00\x00\xA1\x07\xA1\x08\x10\x01\x08\x0D\x0E\x00\x00\x00\x0F\x33"
                                        "\x45\x36\x36\x2D\x31\x31\x44\x35\x2D\x38\x30\x41\x3F\x2D\x30\x30\x33\x30\x36\x35\x42\x33\x30\x30"
                                        "\x42\x43\x1D\x26\x28\x2A\x00\x00\x00\x00\x00\x00\x01\x01\x00\x00\x00\x00\x00\x00\x00\x3C\x00\x00"
                                        "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x3C\x00\x00\x00\x0D\x0E\x00\x00\x00\x0F\x33\x45\x36\x36\x2D"
                                        "\x31\x31\x44\x35\x2D\x38\x30\x41\x3F\x2D\x30\x30\x33\x30\x36\x35\x42\x33\x30\x30\x42\x43\x3C\x2F"
                                        "\x6B\x65\x79\x3E\x79\x2E\x0A\x09\x09\x3C\x69\x6E\x74\x65\x67\x65\x09\x3C\x6B\x65\x79\x3E\x6E\x3C"
                                        "\x2F\x69\x65\x79\x3E\x0A\x1A\x1D\x26\x28\x2A\x00\x00\x00\x00\x00\x00\x01\x01\x00\x00\x00\x00\x00"
                                        "\x00\x00\x3C\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x2C", 235)},
    };
    for (const auto &row : rows) {
        // Each row has its own ID, so neither values in memory nor a .corrupt file from an earlier
        // row can affect it.
        const std::string id = app_ + "." + row.name, path = file(id);
        fs::create_directories(folder());
        std::ofstream(path, std::ios::binary) << row.bytes;
        Owned<CFStringRef> app = Str(id);
        // Both start as true, so the false results below must have been written by the call.
        Boolean valid = true;
        Boolean value = true;
        // The first read loads the file, so the damage is found and reported here, before any
        // save.
        std::string out = hxtest::CaptureStdout(
            [&] { value = CFPreferencesGetAppBooleanValue(CFSTR("Recursive"), app.get(), &valid); });
        EXPECT_TRUE(OneConsoleLine(out, {path, path + ".corrupt"})) << row.name;
        EXPECT_FALSE(value) << row.name;
        EXPECT_FALSE(valid) << row.name << ": the defaults apply";
        EXPECT_FALSE(fs::exists(path)) << row.name;
        EXPECT_EQ(ReadAll(path + ".corrupt"), row.bytes) << row.name << ": moved aside unchanged";

        CFPreferencesSetAppValue(CFSTR("Recursive"), kCFBooleanTrue, app.get());
        // The damage was already reported at the read, so this save starts a new file and must
        // stay silent.
        out = hxtest::CaptureStdout([&] { EXPECT_TRUE(CFPreferencesAppSynchronize(app.get())) << row.name; });
        EXPECT_EQ(out, "") << row.name;
        EXPECT_EQ(DumpWithPlistlib(path), "Recursive=bool:True\n") << row.name;
        // The new save must leave the set-aside copy alone, as it may be the user's only remaining
        // data.
        EXPECT_EQ(ReadAll(path + ".corrupt"), row.bytes) << row.name;
    }
}

// Every date the File Manager accepts, and more, round-trips through the file exactly in whole
// seconds; the file stays one Python's plistlib reads and writes (its dates end at 9999).
TEST_F(PrefsTest, DatesOfTheWholeRangeRoundTripThroughTheFile)
{
    // Rows sit on the limits of common date types. -2147483649 is one below the lowest signed
    // 32-bit value. The last row is 2^48 - 1 seconds counted from 1904, whose distance to 2001 is
    // the 3061152000 subtracted there. Keep the rows in alphabetical order of key, because the
    // expected dump below is built in row order and compared with a sorted one.
    const struct {
        const char *key;
        CFAbsoluteTime time;
        const char *plistlib;  // nullptr: past what plistlib can hold
    } rows[] = {
        {"first", -3061152000.0, "1904-01-01T00:00:00"},
        {"y1920", UtcTime(1920, 6, 1, 12, 0, 0), "1920-06-01T12:00:00"},
        {"y1932", -2147483649.0, "1932-12-13T20:45:51"},
        {"y2100", UtcTime(2100, 1, 1, 4, 5, 6), "2100-01-01T04:05:06"},
        {"y9999", 252423993599.0, "9999-12-31T23:59:59"},
        {"last", 281474976710655.0 - 3061152000.0, nullptr},
    };
    // The child does the saving so that the parent starts without these values in memory and has
    // to read them from the file.
    pid_t child = fork();
    if (child == 0) {
        for (const auto &row : rows) {
            Owned<CFDateRef> date(CFDateCreate(nullptr, row.time));
            CFPreferencesSetAppValue(Str(row.key).get(), date.get(), appID().get());
        }
        _exit(CFPreferencesAppSynchronize(appID().get()) ? 0 : 1);
    }
    ASSERT_EQ(WaitExitCode(child), 0);
    for (const auto &row : rows) {
        Owned<CFTypeRef> date(CFPreferencesCopyAppValue(Str(row.key).get(), appID().get()));
        // One combined condition, so that the type is never asked of a null reference.
        ASSERT_TRUE(date && CFGetTypeID(date.get()) == CFDateGetTypeID()) << row.key;
        EXPECT_EQ(CFDateGetAbsoluteTime(static_cast<CFDateRef>(date.get())), row.time) << row.key;
    }

    // plistlib reads the dates it can hold and writes them back; they read the same.
    CFPreferencesSetAppValue(CFSTR("last"), nullptr, appID().get());
    ASSERT_TRUE(CFPreferencesAppSynchronize(appID().get()));
    std::string expected;
    for (const auto &row : rows) {
        if (row.plistlib)
            expected += std::string(row.key) + "=datetime:" + row.plistlib + "\n";
    }
    EXPECT_EQ(DumpWithPlistlib(file()), expected);
    ASSERT_EQ(Python("import plistlib, sys\n"
                     "d = plistlib.load(open(sys.argv[1], \"rb\"))\n"
                     "plistlib.dump(d, open(sys.argv[1], \"wb\"))\n",
                     file()),
              "");
    child = fork();
    if (child == 0) {
        for (const auto &row : rows) {
            Owned<CFTypeRef> date(CFPreferencesCopyAppValue(Str(row.key).get(), appID().get()));
            // The row without plistlib text was removed above, so for that one the right answer is
            // no value at all.
            const bool ok = row.plistlib ? date && CFDateGetAbsoluteTime(static_cast<CFDateRef>(date.get())) == row.time
                                         : !date;
            if (!ok)
                _exit(1);
        }
        _exit(0);
    }
    // A failure prints the file, because the child can report only an exit code.
    EXPECT_EQ(WaitExitCode(child), 0) << ReadAll(file());
}

// A date element that holds no date is a bad value: its key is ignored with one console line,
// the other keys stay, and the file is not moved aside.
TEST_F(PrefsTest, MalformedDatesAreIgnoredWithALineEach)
{
    fs::create_directories(folder());
    // One bad date is not shaped like a date at all; the other has the right shape but an
    // impossible month, day and time. The valid entries around them must survive.
    std::ofstream(file()) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                             "<key>CrSpecDate v2</key><date>not-a-date</date>"
                             "<key>MdSpecDate v2</key><date>2003-13-45T99:99:99Z</date>"
                             "<key>Recursive</key><true/>"
                             "<key>When</key><date>2100-01-01T04:05:06Z</date></dict></plist>\n";
    // Plain references carry the results out of the lambda; they are given to owners right after
    // the capture ends.
    CFTypeRef rawCreation = nullptr, rawModification = nullptr, rawWhen = nullptr;
    std::string out = hxtest::CaptureStdout([&] {
        rawCreation = CFPreferencesCopyAppValue(CFSTR("CrSpecDate v2"), appID().get());
        rawModification = CFPreferencesCopyAppValue(CFSTR("MdSpecDate v2"), appID().get());
        rawWhen = CFPreferencesCopyAppValue(CFSTR("When"), appID().get());
    });
    Owned<CFTypeRef> creation(rawCreation), modification(rawModification), when(rawWhen);
    EXPECT_FALSE(creation);
    EXPECT_FALSE(modification);
    ASSERT_TRUE(when);
    EXPECT_EQ(CFDateGetAbsoluteTime(static_cast<CFDateRef>(when.get())), UtcTime(2100, 1, 1, 4, 5, 6));
    // Three dates are read and two are bad, so exactly two lines are due, one for each bad key.
    EXPECT_EQ(CountLines(out), 2) << out;
    for (const char *key : {"\"CrSpecDate v2\"", "\"MdSpecDate v2\""})
        EXPECT_NE(out.find(key), std::string::npos) << out;
    EXPECT_NE(out.find("holds a date that is not one; it is ignored"), std::string::npos) << out;
    Boolean valid = false;
    EXPECT_TRUE(CFPreferencesGetAppBooleanValue(CFSTR("Recursive"), appID().get(), &valid));
    EXPECT_TRUE(valid);
    EXPECT_FALSE(fs::exists(file() + ".corrupt"));
}

// A set-aside file takes the first free name. With .corrupt and .corrupt.1 already there, the new
// one becomes .corrupt.2 and the earlier two keep their contents.
TEST_F(PrefsTest, MovingAsideNeverReplacesAnEarlierCorruptFile)
{
    fs::create_directories(folder());
    std::ofstream(file() + ".corrupt") << "first";
    std::ofstream(file() + ".corrupt.1") << "second";
    std::ofstream(file()) << "third";
    std::string out = hxtest::CaptureStdout([&] { CFPreferencesCopyAppValue(CFSTR("Any"), appID().get()); });
    EXPECT_TRUE(OneConsoleLine(out, {file(), file() + ".corrupt.2"}));
    EXPECT_EQ(ReadAll(file() + ".corrupt"), "first");
    EXPECT_EQ(ReadAll(file() + ".corrupt.1"), "second");
    EXPECT_EQ(ReadAll(file() + ".corrupt.2"), "third");
}

// Synchronize reads the file again even though this process has already loaded it, so damage done
// in between is noticed before the write.
TEST_F(PrefsTest, AFileSpoiledAfterLoadingIsMovedAsideAtSynchronize)
{
    Owned<CFStringRef> app = appID();
    CFPreferencesSetAppValue(CFSTR("A"), kCFBooleanTrue, app.get());
    ASSERT_TRUE(CFPreferencesAppSynchronize(app.get()));
    // Stands for another program overwriting the file behind the process's back.
    std::ofstream(file(), std::ios::trunc) << "spoiled by someone";
    CFPreferencesSetAppValue(CFSTR("B"), kCFBooleanTrue, app.get());
    std::string out = hxtest::CaptureStdout([&] { EXPECT_TRUE(CFPreferencesAppSynchronize(app.get())); });
    EXPECT_TRUE(OneConsoleLine(out, {file(), file() + ".corrupt"}));
    EXPECT_EQ(ReadAll(file() + ".corrupt"), "spoiled by someone");
    // Only B is written. A had already been saved and was no longer a pending change, so it was
    // lost with the damaged file and is not restored from memory.
    EXPECT_EQ(DumpWithPlistlib(file()), "B=bool:True\n");
}

// Synchronize combines both sides: it applies this process's pending changes, removals included,
// to what the file holds now, and then takes the result into memory.
TEST_F(PrefsTest, SynchronizeTakesInOtherProcessesChangesAndWritesRemovals)
{
    Owned<CFStringRef> app = appID();
    CFPreferencesSetAppValue(CFSTR("Mine"), kCFBooleanTrue, app.get());
    CFPreferencesSetAppValue(CFSTR("Gone"), kCFBooleanTrue, app.get());
    ASSERT_TRUE(CFPreferencesAppSynchronize(app.get()));

    pid_t child = fork();
    if (child == 0) {
        CFPreferencesSetAppValue(CFSTR("Theirs"), CFSTR("hello"), app.get());
        _exit(CFPreferencesAppSynchronize(app.get()) ? 0 : 1);
    }
    ASSERT_EQ(WaitExitCode(child), 0);

    EXPECT_EQ(CFPreferencesCopyAppValue(CFSTR("Theirs"), app.get()), nullptr) << "cached until synchronize";
    // A removal is a change like any other: it shows in memory at once and reaches the file with
    // the next synchronize.
    CFPreferencesSetAppValue(CFSTR("Gone"), nullptr, app.get());
    EXPECT_EQ(CFPreferencesCopyAppValue(CFSTR("Gone"), app.get()), nullptr);
    ASSERT_TRUE(CFPreferencesAppSynchronize(app.get()));
    Owned<CFTypeRef> theirs(CFPreferencesCopyAppValue(CFSTR("Theirs"), app.get()));
    ASSERT_TRUE(theirs);
    EXPECT_TRUE(CFEqual(theirs.get(), CFSTR("hello")));
    // Mine was already in the file, Theirs came from the child, and Gone was removed here.
    EXPECT_EQ(DumpWithPlistlib(file()), "Mine=bool:True\nTheirs=str:hello\n");
}

// Two children read, merge and rewrite the same file without coordinating in the test. If one save
// could slip between another's read and write, some of the keys would vanish.
TEST_F(PrefsTest, TwoProcessesSavingDifferentKeysAtOnceLoseNothing)
{
    constexpr int kRounds = 150;
    // The returned number becomes the child's exit code, so 1 reports a failed save.
    auto saver = [&](const char *prefix) {
        Owned<CFStringRef> app = appID();
        for (int i = 0; i < kRounds; ++i) {
            SInt32 value = i;
            Owned<CFNumberRef> number(CFNumberCreate(nullptr, kCFNumberSInt32Type, &value));
            CFPreferencesSetAppValue(Str(prefix + std::to_string(i)).get(), number.get(), app.get());
            // The same key is rewritten in every round, so replacing a value is tested beside
            // adding new ones.
            CFPreferencesSetAppValue(Str(std::string(prefix) + "Last").get(), number.get(), app.get());
            if (!CFPreferencesAppSynchronize(app.get()))
                return 1;
        }
        return 0;
    };
    pid_t first = fork();
    if (first == 0)
        _exit(saver("a"));
    // The second child starts before the first is waited for; waiting in between would make the
    // savers run one after the other.
    pid_t second = fork();
    if (second == 0)
        _exit(saver("b"));
    ASSERT_EQ(WaitExitCode(first), 0);
    ASSERT_EQ(WaitExitCode(second), 0);

    // The parent has not used this ID yet, so these reads show what ended up in the file.
    Owned<CFStringRef> app = appID();
    for (const char *prefix : {"a", "b"}) {
        for (int i = 0; i < kRounds; ++i) {
            Owned<CFTypeRef> value(CFPreferencesCopyAppValue(Str(prefix + std::to_string(i)).get(), app.get()));
            SInt32 got = -1;
            ASSERT_TRUE(value) << prefix << i << " was lost";
            CFNumberGetValue(static_cast<CFNumberRef>(value.get()), kCFNumberSInt32Type, &got);
            EXPECT_EQ(got, i) << prefix << i;
        }
        Owned<CFTypeRef> last(CFPreferencesCopyAppValue(Str(std::string(prefix) + "Last").get(), app.get()));
        SInt32 got = -1;
        ASSERT_TRUE(last) << prefix;
        CFNumberGetValue(static_cast<CFNumberRef>(last.get()), kCFNumberSInt32Type, &got);
        // The last round is number 149, and an older value here would mean that a stale copy had
        // overwritten a newer one.
        EXPECT_EQ(got, kRounds - 1) << prefix;
    }
}

TEST_F(PrefsTest, ASaverKilledAtAnyMomentLeavesAWholeOldOrNewFile)
{
    // Large values make each save take long enough for kills to land inside it.
    auto saveLoop = [&](int start, bool forever) {
        Owned<CFStringRef> app = appID();
        for (int n = start;; ++n) {
            // The letter is derived from the number stored beside it, which ties the two values to
            // one save. For n = 1000, 1000 % 26 is 12, so the blob is all 'm'.
            std::string blob(400000, char('a' + n % 26));
            SInt32 value = n;
            Owned<CFNumberRef> number(CFNumberCreate(nullptr, kCFNumberSInt32Type, &value));
            CFPreferencesSetAppValue(CFSTR("Blob"), Str(blob).get(), app.get());
            CFPreferencesSetAppValue(CFSTR("N"), number.get(), app.get());
            if (!CFPreferencesAppSynchronize(app.get()))
                return 1;
            if (!forever)
                return 0;
        }
    };
    // One complete save comes first, so that even a child killed before its first save leaves a
    // whole file to check.
    pid_t firstSaver = fork();
    if (firstSaver == 0)
        _exit(saveLoop(0, false));
    ASSERT_EQ(WaitExitCode(firstSaver), 0);

    // The seed changes from run to run and is printed on failure, so the same series of delays can
    // be tried again.
    const unsigned seed = unsigned(time(nullptr));
    srand(seed);
    for (int round = 1; round <= 60; ++round) {
        pid_t child = fork();
        // Starting each round at its own thousand lets the number found in the file point to the
        // round that wrote it.
        if (child == 0)
            _exit(saveLoop(round * 1000, true));
        // Waits between 10 and 110 milliseconds, so the kills fall at different points of a save.
        usleep(useconds_t(10000 + rand() % 100000));
        kill(child, SIGKILL);
        // Death by the signal proves that the child was still saving. Exit code 1 would mean that
        // a save had failed earlier.
        EXPECT_EQ(WaitExitCode(child), 128 + SIGKILL) << "round " << round;

        plist_t root = nullptr;
        ASSERT_TRUE(ParsesAsDictionary(file(), &root)) << "round " << round << " (seed " << seed << "): the file does not parse";
        plist_t n = plist_dict_get_item(root, "N");
        plist_t blob = plist_dict_get_item(root, "Blob");
        ASSERT_TRUE(n && blob) << "round " << round;
        uint64_t number = 0;
        // The number may belong to the killed save or to an earlier one, as both are acceptable.
        // It then decides which letter the blob must consist of.
        plist_get_uint_val(n, &number);
        char *text = nullptr;
        plist_get_string_val(blob, &text);
        ASSERT_TRUE(text);
        EXPECT_EQ(std::string(text), std::string(400000, char('a' + number % 26)))
            << "round " << round << " (seed " << seed << "): the file mixes two saves";
        // plist_get_string_val returns a copy that the caller must free, separately from the tree.
        free(text);
        plist_free(root);
    }
    // A later save replaces what a killed one left behind.
    CFPreferencesSetAppValue(CFSTR("N"), kCFBooleanTrue, appID().get());
    ASSERT_TRUE(CFPreferencesAppSynchronize(appID().get()));
    EXPECT_TRUE(ParsesAsDictionary(file()));
    // A killed saver may leave its temporary file behind, and the next good save must not leave
    // one.
    EXPECT_FALSE(fs::exists(file() + ".tmp"));
}

TEST_F(PrefsTest, AFolderThatCannotBeWrittenFailsWithOneLineAndKeepsTheValues)
{
    // Root ignores permission bits, so the failing saves have to run as another user, and only
    // root can switch to one.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to drop to the unprivileged user, as CI runs";
    // Row 1: the configuration folder cannot be made. Row 2: the preferences folder exists
    // with a good file in it but belongs to someone else.
    fs::create_directories(dir_ / "taken/horlix/preferences");
    const std::string takenFile = dir_ / "taken/horlix/preferences/" + app_ + ".plist";
    {
        Owned<CFStringRef> app = appID();
        // The same ID is now saved under another folder, which gives row 2 a good file that
        // belongs to root.
        setenv("XDG_CONFIG_HOME", (dir_ / "taken").c_str(), 1);
        CFPreferencesSetAppValue(CFSTR("Old"), kCFBooleanTrue, app.get());
        ASSERT_TRUE(CFPreferencesAppSynchronize(app.get()));
    }
    // Others may now enter the folder and read the file but not write there, so row 2 loads
    // properly and fails only when it saves.
    chmod((dir_ / "taken/horlix/preferences").c_str(), 0755);
    chmod(takenFile.c_str(), 0644);
    const std::string before = ReadAll(takenFile);

    const struct {
        std::string config, mention;
    } rows[] = {
        {dir_ / "missing-config", dir_ / "missing-config"},
        {dir_ / "taken", takenFile},
    };
    for (const auto &row : rows) {
        int result = hxtest::RunAsUnprivileged([&] {
            setenv("XDG_CONFIG_HOME", row.config.c_str(), 1);
            // The taken row needs app_ itself, because that is the name of the existing file. The
            // other row uses a new ID that this process has not loaded.
            Owned<CFStringRef> app = Str(row.config == dir_ / "taken" ? app_ : app_ + ".unprivileged");
            CFPreferencesSetAppValue(CFSTR("New"), kCFBooleanTrue, app.get());
            // Starts as true, so the call has to report the failure itself.
            Boolean saved = true;
            std::string out = hxtest::CaptureStdout([&] { saved = CFPreferencesAppSynchronize(app.get()); });
            if (saved)
                return 1;
            if (!OneConsoleLine(out, {row.mention}))
                return 2;
            Boolean valid = false;
            // The unsaved value must still be readable after the failure, so that the running
            // program keeps its settings.
            if (!CFPreferencesGetAppBooleanValue(CFSTR("New"), app.get(), &valid) || !valid)
                return 3;
            return 0;
        });
        EXPECT_EQ(result, 0) << "config " << row.config
                             << " (1: reported success, 2: not one console line, 3: value lost in memory)";
    }
    // Compares the whole contents: the failed save may not have changed or truncated the existing
    // file.
    EXPECT_EQ(ReadAll(takenFile), before);
    EXPECT_FALSE(fs::exists(dir_ / "missing-config"));
}

// An ID becomes part of a file name, so one that is empty, holds a slash or NUL, or names a folder
// is refused. Each of the four calls must refuse by itself, with one line and an empty result.
TEST_F(PrefsTest, BadApplicationIDsAreRefusedAndWriteNothing)
{
    const UniChar withNul[] = {'a', 0, 'b'};
    SInt32 one = 1;
    Owned<CFNumberRef> number(CFNumberCreate(nullptr, kCFNumberSInt32Type, &one));
    std::vector<std::pair<std::string, CFStringRef>> rows;
    // These owners must outlive rows, which holds bare pointers to their strings.
    Owned<CFStringRef> empty = Str(""), dot = Str("."), dotdot = Str(".."), slash = Str("a/b"),
                       up = Str("../evil"), absolute = Str("/tmp/evil"),
                       nul(CFStringCreateWithCharacters(nullptr, withNul, 3));
    // The last entry is a number object cast to a string reference, so the object's real type has
    // to be checked before it is used as text.
    rows = {{"empty", empty.get()},   {"dot", dot.get()},           {"dotdot", dotdot.get()},
            {"slash", slash.get()},   {"up", up.get()},             {"absolute", absolute.get()},
            {"nul", nul.get()},       {"NULL", nullptr},            {"number", reinterpret_cast<CFStringRef>(number.get())}};
    for (const auto &[name, app] : rows) {
        std::string out = hxtest::CaptureStdout([&] { CFPreferencesSetAppValue(CFSTR("K"), kCFBooleanTrue, app); });
        EXPECT_TRUE(OneConsoleLine(out)) << name << " set";
        Boolean saved = true;
        out = hxtest::CaptureStdout([&] { saved = CFPreferencesAppSynchronize(app); });
        EXPECT_FALSE(saved) << name;
        EXPECT_TRUE(OneConsoleLine(out)) << name << " synchronize";
        // A pointer value that is neither null nor a real object, so the null below must come from
        // the call. It is never dereferenced.
        CFPropertyListRef value = reinterpret_cast<CFPropertyListRef>(1);
        out = hxtest::CaptureStdout([&] { value = CFPreferencesCopyAppValue(CFSTR("K"), app); });
        EXPECT_EQ(value, nullptr) << name;
        EXPECT_TRUE(OneConsoleLine(out)) << name << " copy";
        Boolean valid = true, result = true;
        out = hxtest::CaptureStdout([&] { result = CFPreferencesGetAppBooleanValue(CFSTR("K"), app, &valid); });
        EXPECT_FALSE(result) << name;
        EXPECT_FALSE(valid) << name;
        EXPECT_TRUE(OneConsoleLine(out)) << name << " boolean";
    }
    std::error_code ec;
    int files = 0;
    // With the error code the starting call does not throw if the folder cannot be opened. Only
    // regular files are counted, so a folder alone does not fail the test.
    for (auto it = fs::recursive_directory_iterator(dir_.path(), ec); !ec && it != fs::recursive_directory_iterator();
         ++it)
        files += it->is_regular_file();
    EXPECT_EQ(files, 0) << "a refused ID wrote a file";
    // This place is outside the temporary folder and so is not covered by the walk above.
    EXPECT_FALSE(fs::exists("/tmp/evil.plist"));
}

TEST_F(PrefsTest, TheCurrentApplicationIsTheProcessName)
{
    CFPreferencesSetAppValue(CFSTR("Recursive"), kCFBooleanTrue, kCFPreferencesCurrentApplication);
    ASSERT_TRUE(CFPreferencesAppSynchronize(kCFPreferencesCurrentApplication));
    // The file is named after the running program, taken from glibc's
    // program_invocation_short_name, and not after the fixture's app_.
    EXPECT_EQ(DumpWithPlistlib(file(program_invocation_short_name)), "Recursive=bool:True\n");
}

// The null object and a URL are valid CoreFoundation objects, but a property list has no type for
// them. They must be refused when set, with the key named, and nothing may be stored.
TEST_F(PrefsTest, ValuesThatAreNotPropertyListsAreRefused)
{
    Owned<CFStringRef> app = appID();
    Owned<CFURLRef> url(CFURLCreateWithFileSystemPath(nullptr, CFSTR("/tmp"), kCFURLPOSIXPathStyle, true));
    for (CFTypeRef value : {static_cast<CFTypeRef>(kCFNull), static_cast<CFTypeRef>(url.get())}) {
        std::string out = hxtest::CaptureStdout([&] { CFPreferencesSetAppValue(CFSTR("K"), value, app.get()); });
        EXPECT_TRUE(OneConsoleLine(out, {"\"K\""}));
        EXPECT_EQ(CFPreferencesCopyAppValue(CFSTR("K"), app.get()), nullptr);
    }
    // A null key is refused in the same way, though there is no key for the line to mention.
    std::string out = hxtest::CaptureStdout([&] { CFPreferencesSetAppValue(nullptr, kCFBooleanTrue, app.get()); });
    EXPECT_TRUE(OneConsoleLine(out));
}

TEST_F(PrefsTest, ALooserFileModeIsMadePrivateAndOtherKeysKept)
{
    fs::create_directories(folder());
    ASSERT_EQ(Python("import plistlib, sys\nplistlib.dump({\"Kept\": 1}, open(sys.argv[1], \"wb\"))\n", file()), "");
    // Makes the file readable by everyone, as another tool might have left it.
    chmod(file().c_str(), 0644);
    CFPreferencesSetAppValue(CFSTR("Added"), kCFBooleanTrue, appID().get());
    ASSERT_TRUE(CFPreferencesAppSynchronize(appID().get()));
    struct stat info;
    ASSERT_EQ(stat(file().c_str(), &info), 0);
    // Saving must tighten the mode to the owner alone and not carry over that of the old file.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    // Kept was never set through this process, so it can only have come from the existing file
    // during the save.
    EXPECT_EQ(DumpWithPlistlib(file()), "Added=bool:True\nKept=int:1\n");
}

}  // namespace
