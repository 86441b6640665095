// Bundles built in a temporary folder: Info.plist in XML and binary, localized strings tables,
// resources, the executable, and plug-in registration.
#include <CoreFoundation/CoreFoundation.h>
#include <CoreFoundation/CFRuntime.h>
#include <HorlixPlatform/Platform.h>

#include "common/TestSupport.h"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

using hxtest::CaptureStdout;
using hxtest::TempDir;

std::string text(CFStringRef s)
{
    char buf[2048];
    // Null and text that does not convert or fit both become "<NULL>". The resource table uses
    // that same text as its expected value for something not found.
    return s && CFStringGetCString(s, buf, sizeof buf, kCFStringEncodingUTF8) ? buf : "<NULL>";
}

// The caller has to release the result. Going through c_str() means that the text ends at the
// first zero byte.
CFStringRef str(const std::string &s) { return CFStringCreateWithCString(nullptr, s.c_str(), kCFStringEncodingUTF8); }

CFURLRef urlFor(const std::string &path)
{
    // The length is passed along, so the path needs no terminator. The final true marks the URL as
    // a folder, which is what a bundle is.
    return CFURLCreateFromFileSystemRepresentation(nullptr, reinterpret_cast<const UInt8 *>(path.data()),
                                                   CFIndex(path.size()), true);
}

std::string pathOf(CFURLRef url)
{
    // The null check before the release matters because text() accepts a URL without a path, but
    // the result of a Copy call still has to be given back when there is one.
    CFStringRef s = CFURLCopyFileSystemPath(url, kCFURLPOSIXPathStyle);
    std::string out = text(s);
    if (s)
        CFRelease(s);
    return out;
}

std::string serialize(plist_t root, bool binary)
{
    char *bytes = nullptr;
    uint32_t length = 0;
    if (binary)
        plist_to_bin(root, &bytes, &length);
    else
        plist_to_xml(root, &bytes, &length);
    // The length must be given, because a binary plist contains zero bytes that would cut the
    // string short. The bytes are copied before the library's buffer is freed.
    std::string out(bytes, length);
    // libplist allocated the buffer, so it has to be freed by libplist, with the function that
    // matches the format.
    binary ? plist_to_bin_free(bytes) : plist_to_xml_free(bytes);
    return out;
}

// The plug-in test repeats these two UUIDs as literals because CFSTR takes only a literal. Change
// them in both places or the factory will not be found.
const char *const kFactory = "6B4EB81A-9D35-4688-9D4D-0C44950E7216";
const char *const kType = "2F6522E9-3E66-11D5-80A7-003065B300BC";

// Writes <dir>/<name>/Contents/Info.plist; returns the bundle folder.
std::string makeBundle(const TempDir &dir, const std::string &name, bool binary, const std::string &id,
                       const char *region = "English", const char *executable = nullptr,
                       const char *factory = kFactory)
{
    // libplist nodes belong to the dictionary or array they are put into, so freeing the root at
    // the end frees the entire tree.
    plist_t root = plist_new_dict();
    plist_dict_set_item(root, "CFBundleIdentifier", plist_new_string(id.c_str()));
    // A null region or executable leaves the key out altogether, which is how a test gets an
    // Info.plist without CFBundleExecutable.
    if (region)
        plist_dict_set_item(root, "CFBundleDevelopmentRegion", plist_new_string(region));
    if (executable)
        plist_dict_set_item(root, "CFBundleExecutable", plist_new_string(executable));
    plist_t factories = plist_new_dict();
    // Registration takes two tables: this one maps the factory UUID to the name of a function in
    // the executable, and CFPlugInTypes maps a type UUID to a list of factory UUIDs. The same
    // factory must appear in both to be found by type and then called.
    plist_dict_set_item(factories, factory, plist_new_string("MyCMMFactory"));
    plist_dict_set_item(root, "CFPlugInFactories", factories);
    plist_t types = plist_new_dict();
    plist_t list = plist_new_array();
    plist_array_append_item(list, plist_new_string(factory));
    plist_dict_set_item(types, kType, list);
    plist_dict_set_item(root, "CFPlugInTypes", types);
    dir.makeFile(name + "/Contents/Info.plist", serialize(root, binary));
    plist_free(root);
    return dir / name;
}

CFBundleRef create(const std::string &folder)
{
    // The bundle does not need the test's URL once it is created, so it is released here whether
    // or not creation worked. The result is null for an unusable folder; otherwise the caller
    // releases it.
    CFURLRef url = urlFor(folder);
    CFBundleRef b = CFBundleCreate(nullptr, url);
    CFRelease(url);
    return b;
}

TEST(CFBundle, ReadsXMLAndBinaryInfoPlist)
{
    for (bool binary : {false, true}) {
        TempDir dir;
        // Each format gets its own identifier because a bundle stays registered after its release.
        // With a shared one, the lookup in the second round could find the first bundle.
        std::string id = binary ? "org.horlix.binary" : "org.horlix.xml";
        std::string folder = makeBundle(dir, "Test.plugin", binary, id);
        CFBundleRef b = create(folder);
        ASSERT_NE(b, nullptr) << id;
        EXPECT_EQ(text(CFBundleGetIdentifier(b)), id);
        EXPECT_EQ(text(static_cast<CFStringRef>(CFBundleGetValueForInfoDictionaryKey(b, CFSTR("CFBundleDevelopmentRegion")))),
                  "English");
        CFStringRef idString = str(id);
        // The lookup must return the very object, not an equal one. It is a Get call, so its
        // result is not released.
        EXPECT_EQ(CFBundleGetBundleWithIdentifier(idString), b) << id;
        CFRelease(idString);
        CFURLRef url = CFBundleCopyBundleURL(b);
        // The bundle reports its resolved path. The temporary folder may itself be reached through
        // a link, so the expected path is resolved as well.
        char real[PATH_MAX];
        ASSERT_NE(realpath(folder.c_str(), real), nullptr);
        EXPECT_EQ(pathOf(url), real);
        CFRelease(url);
        CFRelease(b);
    }
}

TEST(CFBundle, SameFolderGivesSameObjectAndStaysRegistered)
{
    TempDir dir;
    std::string folder = makeBundle(dir, "Same.plugin", false, "org.horlix.same");
    // A second path to the same folder: the bundle must be recognised by where the path leads and
    // not by its spelling.
    ASSERT_EQ(symlink(folder.c_str(), (dir / "link.plugin").c_str()), 0);
    CFBundleRef a = create(folder);
    // Taken as a starting point and not assumed to be 1, since the registry holds a reference of
    // its own.
    CFIndex count = CFGetRetainCount(a);
    CFBundleRef b = create(dir / "link.plugin");
    EXPECT_EQ(a, b);
    // The second create made no new object but added a reference, so each create still needs its
    // own release.
    EXPECT_EQ(CFGetRetainCount(a), count + 1);
    CFRelease(a);
    CFRelease(b);
    // Both references of the test are gone, so a is still a live bundle only through the registry.
    EXPECT_EQ(CFBundleGetBundleWithIdentifier(CFSTR("org.horlix.same")), a) << "the registry keeps its reference";
    EXPECT_EQ(CFBundleGetBundleWithIdentifier(CFSTR("org.horlix.nobody")), nullptr);
}

TEST(CFBundle, UnusableFoldersGiveNullAndOneConsoleLine)
{
    TempDir dir;
    dir.makeFile("file.plugin", "not a folder");
    dir.makeDir("Empty.plugin/Contents");
    // The text stops inside the dictionary, so this is an Info.plist that exists but cannot be
    // parsed.
    dir.makeFile("Broken.plugin/Contents/Info.plist", "<?xml version=\"1.0\"?><plist><dict><key>a</key>");
    plist_t array = plist_new_array();
    dir.makeFile("Array.plugin/Contents/Info.plist", serialize(array, false));
    plist_free(array);
    // 100000 nested arrays in well-formed XML, far beyond the 512 levels named in the message. A
    // reader that recursed without a limit could run out of stack before it reported anything.
    std::string deep = "<plist version=\"1.0\"><dict><key>Deep</key>";
    for (int k = 0; k < 100000; ++k)
        deep += "<array>";
    for (int k = 0; k < 100000; ++k)
        deep += "</array>";
    dir.makeFile("Deep.plugin/Contents/Info.plist", deep + "</dict></plist>");
    // Correct as XML but with month 13, day 45 and hour 99, so the refusal has to come from
    // looking at the date itself.
    dir.makeFile("Dated.plugin/Contents/Info.plist",
                 "<plist version=\"1.0\"><dict><key>When</key><date>2003-13-45T99:99:99Z</date></dict></plist>");
    // A well-formed dictionary, only larger than any Info.plist needs to be.
    plist_t large = plist_new_dict();
    plist_dict_set_item(large, "CFBundleIdentifier", plist_new_string("org.horlix.large"));
    // The padding alone is as long as the limit, so the tags and the other key around it are
    // certain to push the file over.
    plist_dict_set_item(large, "Padding", plist_new_string(std::string(hx::kMaxInfoPlistBytes, 'x').c_str()));
    // Kept in a variable because the expected message names the exact size of the file in bytes.
    std::string largeText = serialize(large, false);
    plist_free(large);
    dir.makeFile("Large.plugin/Contents/Info.plist", largeText);
    struct Row {
        std::string folder;
        std::string line;  // the whole line, or its start followed by the Info.plist path
    } rows[] = {
        {dir / "file.plugin", "HorlixPlatform: not a bundle folder: " + (dir / "file.plugin") + "\n"},
        {dir / "missing.plugin", "HorlixPlatform: not a bundle folder: " + (dir / "missing.plugin") + "\n"},
        {dir / "Empty.plugin", "HorlixPlatform: no Info.plist: "},
        {dir / "Broken.plugin", "HorlixPlatform: cannot read Info.plist: "},
        {dir / "Array.plugin", "HorlixPlatform: Info.plist is not a dictionary: "},
        {dir / "Deep.plugin", "HorlixPlatform: cannot read Info.plist (it nests deeper than 512 levels): "},
        {dir / "Dated.plugin", "HorlixPlatform: cannot read Info.plist (it holds a date that is not one): "},
        {dir / "Large.plugin", "HorlixPlatform: Info.plist too large (" + std::to_string(largeText.size()) +
                                   " bytes, at most " + std::to_string(hx::kMaxInfoPlistBytes) + "): "},
    };
    char real[PATH_MAX];
    // The two "not a bundle folder" lines repeat the path as it was given. The others name the
    // Info.plist below the resolved folder, so its real path is needed to build them.
    ASSERT_NE(realpath(dir.path().c_str(), real), nullptr);
    for (const Row &r : rows) {
        // Starts as a non-null marker that is never followed, so the null below must come from
        // create.
        CFBundleRef b = reinterpret_cast<CFBundleRef>(0x1);
        std::string out = CaptureStdout([&] { b = create(r.folder); });
        EXPECT_EQ(b, nullptr) << r.folder;
        // rfind with position 0 can match only at the very start, which makes this a "starts with"
        // test.
        EXPECT_EQ(out.rfind(r.line, 0), 0u) << r.folder << ": " << out;
        // One line for one failure: a second message for the same folder would be as wrong as
        // none.
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << r.folder << ": " << out;
        if (r.line.back() != '\n') {
            // Takes the folder name with its slash, such as "/Empty.plugin", and hangs it on the
            // resolved path to check the full line.
            std::string name = r.folder.substr(r.folder.rfind('/'));
            EXPECT_EQ(out, r.line + real + name + "/Contents/Info.plist\n") << r.folder;
        }
    }
}

std::string utf16le(const std::u16string &s)
{
    // The byte order mark comes first and then each unit with its low byte first: U+00FC becomes
    // FC 00. Characters outside the basic plane are already two units in a u16string and need no
    // extra care.
    std::string out = "\xFF\xFE";
    for (char16_t c : s) {
        out += char(c & 0xFF);
        out += char(c >> 8);
    }
    return out;
}

std::string utf16be(const std::u16string &s)
{
    // The same with the high byte first, so U+20AC becomes 20 AC. The two helpers let the tests
    // cover both byte orders of UTF-16.
    std::string out = "\xFE\xFF";
    for (char16_t c : s) {
        out += char(c >> 8);
        out += char(c & 0xFF);
    }
    return out;
}

// A bundle with an English table in UTF-8 and a German one in UTF-16.
std::string makeLocalizedBundle(const TempDir &dir, const std::string &germanFolder = "de.lproj")
{
    std::string folder = makeBundle(dir, "Loc.plugin", false, "org.horlix.loc." + germanFolder);
    // This table starts with a UTF-8 byte order mark and has a comment after an entry, both of
    // which the reader has to skip. "English only" is missing from the German table, to test
    // whether single keys fall back.
    dir.makeFile("Loc.plugin/Contents/Resources/English.lproj/Localizable.strings",
                 "\xEF\xBB\xBF/* The English table */\n"
                 "\"Touch\" = \"Touch\";\n"
                 "\"Touch...\" = \"Touch\xE2\x80\xA6\"; // with an ellipsis\n"
                 "\"English only\" = \"only in English\";\n");
    // The German text swaps its two arguments with %2$@ and %1$@. The lookup must hand this back
    // as it stands, since filling in the arguments is the caller's business.
    dir.makeFile("Loc.plugin/Contents/Resources/" + germanFolder + "/Localizable.strings",
                 utf16le(u"/* Deutsch */\n"
                         u"\"Touch\" = \"Ber\u00FChren\";\n"
                         u"\"Set to %@ -- %@\" = \"Setzen auf %2$@ \u2013 %1$@\";\n"));
    return folder;
}

std::string localized(CFBundleRef b, const char *key, const char *value = nullptr, const char *table = nullptr)
{
    // Null stays null and is not turned into an empty string, so the tests can pass an absent key,
    // value or table through to the call.
    CFStringRef k = key ? str(key) : nullptr;
    CFStringRef v = value ? str(value) : nullptr;
    CFStringRef t = table ? str(table) : nullptr;
    CFStringRef s = CFBundleCopyLocalizedString(b, k, v, t);
    std::string out = text(s);
    // The localized string is released with the arguments because a Copy call returned it.
    // Arguments left out are null and are skipped.
    for (CFStringRef r : {k, v, t, s})
        if (r)
            CFRelease(r);
    return out;
}

void setLanguageEnvironment(const char *language, const char *lcAll, const char *lcMessages, const char *lang)
{
    // Null removes the variable. All four are set on each call, so the settings of the machine or
    // of an earlier test cannot leak into the choice of language.
    auto set = [](const char *name, const char *value) { value ? setenv(name, value, 1) : unsetenv(name); };
    set("LANGUAGE", language);
    set("LC_ALL", lcAll);
    set("LC_MESSAGES", lcMessages);
    set("LANG", lang);
}

TEST(CFBundleLocalization, LanguageChoiceFromTheEnvironment)
{
    // The columns stand in the order in which the variables are consulted: LANGUAGE, then LC_ALL,
    // LC_MESSAGES and LANG. The first one set decides, so LC_ALL "C" hides a German LANG. In
    // "fr:de" there is no French table, so the choice moves on to German; when nothing matches,
    // the English development region is used.
    struct Row {
        const char *name;
        const char *language, *lcAll, *lcMessages, *lang;
        const char *germanFolder;
        const char *expectTouch;
    } rows[] = {
        {"LANG German", nullptr, nullptr, nullptr, "de_DE.UTF-8", "de.lproj", "Ber\xC3\xBChren"},
        {"legacy folder name", nullptr, nullptr, nullptr, "de_AT.UTF-8", "German.lproj", "Ber\xC3\xBChren"},
        {"LC_ALL wins over LANG", nullptr, "de_DE.UTF-8", nullptr, "fr_FR.UTF-8", "de.lproj", "Ber\xC3\xBChren"},
        {"LC_ALL English wins", nullptr, "en_US.UTF-8", "de_DE", "de_DE", "de.lproj", "Touch"},
        {"LC_MESSAGES before LANG", nullptr, nullptr, "de_DE", "en_GB", "de.lproj", "Ber\xC3\xBChren"},
        {"LANGUAGE list first", "fr:de", nullptr, nullptr, "en_US.UTF-8", "de.lproj", "Ber\xC3\xBChren"},
        {"no such language: development region", nullptr, nullptr, nullptr, "fr_FR.UTF-8", "de.lproj", "Touch"},
        {"C locale: development region", nullptr, "C", nullptr, "de_DE.UTF-8", "de.lproj", "Touch"},
    };
    for (const Row &r : rows) {
        TempDir dir;
        // The bundle is created before the environment is set, so the language has to be worked
        // out after creation, at the latest when a string is asked for.
        CFBundleRef b = create(makeLocalizedBundle(dir, r.germanFolder));
        ASSERT_NE(b, nullptr) << r.name;
        setLanguageEnvironment(r.language, r.lcAll, r.lcMessages, r.lang);
        EXPECT_EQ(localized(b, "Touch", "Touch"), r.expectTouch) << r.name;
        CFRelease(b);
    }
    // The environment belongs to the process and outlives the test, so the variables are cleared
    // again.
    setLanguageEnvironment(nullptr, nullptr, nullptr, nullptr);
}

TEST(CFBundleLocalization, MissingKeysFallBackToValueThenKey)
{
    setLanguageEnvironment(nullptr, nullptr, nullptr, "de_DE.UTF-8");
    TempDir dir;
    CFBundleRef b = create(makeLocalizedBundle(dir));
    // Once the German table is found it is the only one consulted: a key missing there gives the
    // value passed in, and without a value the key itself. With no key the value is returned.
    struct Row {
        const char *key, *value, *table;
        const char *expected;
    } rows[] = {
        {"Set to %@ -- %@", "Set to %@ -- %@", nullptr, "Setzen auf %2$@ \xE2\x80\x93 %1$@"},
        {"Touch", nullptr, "Localizable", "Ber\xC3\xBChren"},
        {"Touch", nullptr, "", "Ber\xC3\xBChren"},
        {"English only", "fallback", nullptr, "fallback"},  // no key-by-key fallback to the development region
        {"missing", "the value", nullptr, "the value"},
        {"missing", "", nullptr, "missing"},
        {"missing", nullptr, nullptr, "missing"},
        {"Touch", "v", "NoSuchTable", "v"},
        {nullptr, "value only", nullptr, "value only"},
        {nullptr, nullptr, nullptr, ""},
    };
    for (const Row &r : rows)
        EXPECT_EQ(localized(b, r.key, r.value, r.table), r.expected)
            << (r.key ? r.key : "NULL") << " / " << (r.value ? r.value : "NULL");
    CFRelease(b);
}

TEST(CFBundleLocalization, TableSyntax)
{
    setLanguageEnvironment(nullptr, nullptr, nullptr, "en_US.UTF-8");
    TempDir dir;
    CFBundleRef b = create(makeBundle(dir, "Syn.plugin", false, "org.horlix.syntax"));
    // The table is written after the bundle was created and is still found, so tables are read
    // when they are asked for. The doubled backslashes reach the file as single ones: the escapes
    // are for the table reader, not for C++.
    dir.makeFile("Syn.plugin/Contents/Resources/en.lproj/Syntax.strings",
                 utf16be(u"// line comment\n"
                         u"/* block\n   comment */ \"esc\" = \"a\\\"b\\\\c\\nd\\te\\rf\\u00E9\\U20AC\";\n"
                         u"bare_word.key = value-1:/x;\n"
                         u"\"selfish\";\n"
                         u"\"multi\nline\" = \"ok\" ;\n"
                         u"\"pair\" = \"\\uD83D\\uDE00\";\n"));
    EXPECT_EQ(localized(b, "esc", nullptr, "Syntax"), "a\"b\\c\nd\te\rf\xC3\xA9\xE2\x82\xAC");
    // Words without quotes may hold dots, dashes, colons and slashes, on both sides of the equals
    // sign.
    EXPECT_EQ(localized(b, "bare_word.key", nullptr, "Syntax"), "value-1:/x");
    // An entry without a value stands for itself. The passed value "v" would come back if the key
    // had not been found.
    EXPECT_EQ(localized(b, "selfish", "v", "Syntax"), "selfish");
    // A real line break inside the quotes belongs to the key, and a space before the semicolon
    // does no harm.
    EXPECT_EQ(localized(b, "multi\nline", nullptr, "Syntax"), "ok");
    // Two escapes form one surrogate pair, D83D and DE00, which must be joined into U+1F600 and
    // its four UTF-8 bytes. Converting each half by itself would give invalid text.
    EXPECT_EQ(localized(b, "pair", nullptr, "Syntax"), "\xF0\x9F\x98\x80");
    CFRelease(b);
}

TEST(CFBundleLocalization, BrokenTableIsIgnoredWithOneLine)
{
    setLanguageEnvironment(nullptr, nullptr, nullptr, "de_DE.UTF-8");
    TempDir dir;
    CFBundleRef b = create(makeLocalizedBundle(dir));
    std::string broken = dir.makeFile("Loc.plugin/Contents/Resources/de.lproj/Broken.strings",
                                      "\"a\" = \"b\";\n\"c\" = \"d\"\n\"e\" = \"f\";\n");
    dir.makeFile("Loc.plugin/Contents/Resources/English.lproj/Broken.strings", "\"a\" = \"english b\";");
    char real[PATH_MAX];
    ASSERT_NE(realpath(broken.c_str(), real), nullptr);
    std::string first, second;
    // Both lookups run in one capture. A single line of output shows that the failure is
    // remembered and not reported again at the second lookup.
    std::string out = CaptureStdout([&] {
        first = localized(b, "a", nullptr, "Broken");
        second = localized(b, "a", nullptr, "Broken");
    });
    EXPECT_EQ(out, "HorlixPlatform: cannot read strings table " + std::string(real) + ": line 3\n");
    EXPECT_EQ(first, "english b") << "the next table in line is used";
    EXPECT_EQ(second, "english b");
    CFRelease(b);
}

TEST(CFBundle, ResourceLookupOrder)
{
    setLanguageEnvironment(nullptr, nullptr, nullptr, "de_DE.UTF-8");
    TempDir dir;
    std::string folder = makeLocalizedBundle(dir);
    // The same name in both language folders: German must win here, while EnglishOnly.txt has to
    // be found through the development region.
    dir.makeFile("Loc.plugin/Contents/Resources/de.lproj/Both.txt", "de");
    dir.makeFile("Loc.plugin/Contents/Resources/English.lproj/Both.txt", "en");
    dir.makeFile("Loc.plugin/Contents/Resources/English.lproj/EnglishOnly.txt", "en");
    dir.makeFile("Loc.plugin/Contents/Resources/Plain.txt", "plain");
    // A nib is a folder, so the search has to accept folders as well as files.
    dir.makeDir("Loc.plugin/Contents/Resources/Dialog.nib");
    // Found only when the subfolder is named. The search does not descend by itself, as the row
    // that leaves it out shows.
    dir.makeFile("Loc.plugin/Contents/Resources/sub/Deep.txt", "deep");
    CFBundleRef b = create(folder);
    char real[PATH_MAX];
    ASSERT_NE(realpath(folder.c_str(), real), nullptr);
    // Resolved like the paths the bundle gives, and ending in a slash so that the rows can append
    // to it.
    std::string res = std::string(real) + "/Contents/Resources/";
    // The type may be written with or without its dot, or be left null when the name already holds
    // the extension.
    struct Row {
        const char *name, *type, *sub;
        std::string expected;
    } rows[] = {
        {"Both", "txt", nullptr, res + "de.lproj/Both.txt"},
        {"EnglishOnly", ".txt", nullptr, res + "English.lproj/EnglishOnly.txt"},
        {"Plain", "txt", nullptr, res + "Plain.txt"},
        {"Plain.txt", nullptr, nullptr, res + "Plain.txt"},
        {"Dialog", "nib", nullptr, res + "Dialog.nib"},
        {"Deep", "txt", "sub", res + "sub/Deep.txt"},
        {"Deep", "txt", nullptr, "<NULL>"},
        {"Absent", "txt", nullptr, "<NULL>"},
    };
    for (const Row &r : rows) {
        CFStringRef n = str(r.name), t = r.type ? str(r.type) : nullptr, s = r.sub ? str(r.sub) : nullptr;
        CFURLRef url = CFBundleCopyResourceURL(b, n, t, s);
        EXPECT_EQ(url ? pathOf(url) : "<NULL>", r.expected) << r.name;
        // An initializer list needs one common type, hence the casts. Absent arguments and a
        // failed lookup are null and are skipped.
        for (CFTypeRef x : {(CFTypeRef)n, (CFTypeRef)t, (CFTypeRef)s, (CFTypeRef)url})
            if (x)
                CFRelease(x);
    }
    CFURLRef resources = CFBundleCopyResourcesDirectoryURL(b);
    EXPECT_EQ(pathOf(resources) + "/", res);
    CFRelease(resources);
    CFRelease(b);
}

TEST(CFBundle, ExecutableLoadsAndFindsFunctions)
{
    TempDir dir;
    std::string folder = makeBundle(dir, "Exe.plugin", false, "org.horlix.exe", "English", "Exe");
    dir.makeDir("Exe.plugin/Contents/Linux");
    // The platform library itself stands in for a plug-in executable: a real shared library.
    ASSERT_EQ(symlink(HORLIX_BUILD_DIR "/libHorlixPlatform.so", (dir / "Exe.plugin/Contents/Linux/Exe").c_str()), 0);
    CFBundleRef b = create(folder);
    // Creating a bundle only reads its description; the code is loaded when it is first needed.
    EXPECT_FALSE(CFBundleIsExecutableLoaded(b));
    // Asking for a function loads the executable, with no separate call to do so. The cast must
    // match the function's real signature, as the compiler cannot check it.
    auto now = reinterpret_cast<CFAbsoluteTime (*)(void)>(
        CFBundleGetFunctionPointerForName(b, CFSTR("CFAbsoluteTimeGetCurrent")));
    // ASSERT and not EXPECT, because the pointer is called just below.
    ASSERT_NE(now, nullptr);
    EXPECT_TRUE(CFBundleIsExecutableLoaded(b));
    // The generous minute only has to show that the pointer leads to a working function; the
    // precision of the clock is tested elsewhere.
    EXPECT_NEAR(now(), CFAbsoluteTimeGetCurrent(), 60.0);
    EXPECT_EQ(CFBundleGetFunctionPointerForName(b, CFSTR("NoSuchFunction")), nullptr);
    CFRelease(b);
}

TEST(CFBundle, ExecutableThatDoesNotLoad)
{
    // Three stages of failure: no name in Info.plist, a name without a file, and a file that is no
    // shared library. The last two share a message because both fail when the library is opened.
    struct Row {
        const char *name;
        const char *executable;
        const char *contents;  // NULL: no file
        const char *expect;
    } rows[] = {
        {"no key", nullptr, nullptr, "HorlixPlatform: no CFBundleExecutable in Info.plist: "},
        {"missing file", "Gone", nullptr, "HorlixPlatform: cannot load executable: "},
        {"not a library", "Text", "just text", "HorlixPlatform: cannot load executable: "},
    };
    for (const Row &r : rows) {
        TempDir dir;
        // The row's name goes into the identifier so that the bundles, which stay registered, do
        // not answer for each other.
        std::string folder = makeBundle(dir, "Bad.plugin", false, std::string("org.horlix.bad.") + r.name, "English",
                                        r.executable);
        if (r.contents)
            dir.makeFile(std::string("Bad.plugin/Contents/Linux/") + r.executable, r.contents);
        CFBundleRef b = create(folder);
        // Starts as true so that the false below must be the call's own answer.
        Boolean loaded = true;
        std::string out = CaptureStdout([&] { loaded = CFBundleLoadExecutable(b); });
        EXPECT_FALSE(loaded) << r.name;
        EXPECT_EQ(out.rfind(r.expect, 0), 0u) << r.name << ": " << out;
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << r.name << ": " << out;
        CFRelease(b);
    }
}

TEST(CFPlugIn, RegistrationFromInfoPlistAndInstanceCounts)
{
    TempDir dir;
    // No executable of this name is put in place. Finding the factory must work from Info.plist
    // alone, without loading code.
    std::string folder = makeBundle(dir, "PlugIn.plugin", true, "org.horlix.plugin", "English", "Missing");
    CFUUIDRef type = CFUUIDCreateFromString(nullptr, CFSTR("2F6522E9-3E66-11D5-80A7-003065B300BC"));
    CFUUIDRef factory = CFUUIDCreateFromString(nullptr, CFSTR("6B4EB81A-9D35-4688-9D4D-0C44950E7216"));
    CFUUIDRef other = CFUUIDCreateFromString(nullptr, CFSTR("00000000-0000-0000-0000-000000000001"));

    // Earlier bundle tests write the same type into their Info.plist. If they ran in this process,
    // an empty result also shows that CFBundleCreate alone does not register factories;
    // CFPlugInCreate does.
    CFArrayRef before = CFPlugInFindFactoriesForPlugInType(type);
    EXPECT_EQ(CFArrayGetCount(before), 0) << "nothing registered before the plug-in is created";
    CFRelease(before);

    CFURLRef url = urlFor(folder);
    CFPlugInRef plugIn = CFPlugInCreate(nullptr, url);
    CFRelease(url);
    ASSERT_NE(plugIn, nullptr);
    // A plug-in and its bundle are one object here, so the Get result must not be released in
    // addition to plugIn.
    EXPECT_EQ(CFPlugInGetBundle(plugIn), plugIn);
    CFArrayRef found = CFPlugInFindFactoriesForPlugInType(type);
    // ASSERT, because the next line reads the first element.
    ASSERT_EQ(CFArrayGetCount(found), 1);
    // Compared by value: the array may hold another UUID object than the one made by this test.
    EXPECT_TRUE(CFEqual(CFArrayGetValueAtIndex(found, 0), factory));
    CFRelease(found);
    CFArrayRef inPlugIn = CFPlugInFindFactoriesForPlugInTypeInPlugIn(type, plugIn);
    EXPECT_EQ(CFArrayGetCount(inPlugIn), 1);
    CFRelease(inPlugIn);
    CFArrayRef none = CFPlugInFindFactoriesForPlugInType(other);
    EXPECT_EQ(CFArrayGetCount(none), 0);
    CFRelease(none);

    // The executable is missing: no instance, and a line naming the bundle.
    void *instance = reinterpret_cast<void *>(0x1);
    // The factory is registered, so this call gets as far as loading the executable and fails
    // there.
    std::string out = CaptureStdout([&] { instance = CFPlugInInstanceCreate(nullptr, factory, type); });
    EXPECT_EQ(instance, nullptr);
    EXPECT_NE(out.find("HorlixPlatform: factory 6B4EB81A-9D35-4688-9D4D-0C44950E7216: executable did not load: "),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("PlugIn.plugin\n"), std::string::npos) << out;
    // This UUID belongs to no plug-in, so the search ends before there is a bundle to name, and
    // the message holds only the factory.
    out = CaptureStdout([&] { instance = CFPlugInInstanceCreate(nullptr, other, type); });
    EXPECT_EQ(instance, nullptr);
    EXPECT_EQ(out, "HorlixPlatform: no plug-in registers factory 00000000-0000-0000-0000-000000000001\n");

    // Still zero after the failed attempt above: an instance that could not be made must not be
    // counted.
    EXPECT_EQ(HXPlugInGetInstanceCountForFactory(factory), 0);
    CFPlugInAddInstanceForFactory(factory);
    CFPlugInAddInstanceForFactory(factory);
    // The count is kept per factory: two additions for this one leave the other at 0.
    EXPECT_EQ(HXPlugInGetInstanceCountForFactory(factory), 2);
    EXPECT_EQ(HXPlugInGetInstanceCountForFactory(other), 0);
    CFPlugInRemoveInstanceForFactory(factory);
    CFPlugInRemoveInstanceForFactory(factory);
    EXPECT_EQ(HXPlugInGetInstanceCountForFactory(factory), 0);
    // A third removal after two additions. It must print one line and leave the count at 0, so
    // that a later addition starts from the right number.
    out = CaptureStdout([&] { CFPlugInRemoveInstanceForFactory(factory); });
    EXPECT_EQ(HXPlugInGetInstanceCountForFactory(factory), 0) << "never below zero";
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;

    CFRelease(plugIn);
    for (CFTypeRef r : {(CFTypeRef)type, (CFTypeRef)factory, (CFTypeRef)other})
        CFRelease(r);
}

TEST(CFPlugIn, FactoryFunctionMissingFromTheExecutable)
{
    TempDir dir;
    std::string folder = makeBundle(dir, "NoFn.plugin", false, "org.horlix.nofn", "English", "Exe",
                                    "11111111-2222-3333-4444-555555555555");
    dir.makeDir("NoFn.plugin/Contents/Linux");
    // A real library that loads but has no MyCMMFactory. The failure therefore comes one stage
    // later than in the test before, at the lookup of the function.
    ASSERT_EQ(symlink(HORLIX_BUILD_DIR "/libHorlixPlatform.so", (dir / "NoFn.plugin/Contents/Linux/Exe").c_str()), 0);
    CFURLRef url = urlFor(folder);
    CFPlugInRef plugIn = CFPlugInCreate(nullptr, url);
    CFRelease(url);
    CFUUIDRef factory = CFUUIDCreateFromString(nullptr, CFSTR("11111111-2222-3333-4444-555555555555"));
    void *instance = reinterpret_cast<void *>(0x1);
    // The factory's UUID is also passed as the type, although Info.plist lists it under another
    // one. The message is still about the missing function, so the type is not what stops the
    // call.
    std::string out = CaptureStdout([&] { instance = CFPlugInInstanceCreate(nullptr, factory, factory); });
    EXPECT_EQ(instance, nullptr);
    // Only the start of the line is compared, so what follows the colon is left open.
    EXPECT_EQ(out.rfind("HorlixPlatform: factory 11111111-2222-3333-4444-555555555555: no function MyCMMFactory: ", 0),
              0u)
        << out;
    CFRelease(factory);
    CFRelease(plugIn);
}

}  // namespace
