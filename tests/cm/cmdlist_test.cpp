// Menu command records, read back byte by byte from the descriptors the host receives.
#include "cm/MyCMCmdList.h"

#include "cm/SelectionSupport.h"
#include "common/TestSupport.h"

#include <HorlixPlatform/Platform.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace hxtest;

namespace {

// One parameter of a record, as the host reads it.
struct Param {
    AEKeyword keyword;
    DescType type;
    std::vector<UInt8> bytes;  // the data of a plain descriptor
    long nestedCount;          // the items of a nested list, else -1
};

// Walks the record by position, 1 to its count, so callers see the parameters in stored order and
// can check that order as well as the keywords. typeWildCard asks for each item as it is stored,
// with no coercion, so the type reported is the one written. A nested list is only counted; its
// bytes stay empty.
std::vector<Param> ParamsOf(const AERecord &record)
{
    std::vector<Param> params;
    // CountOf gives -1 when the count fails, in which case the loop below never runs and the
    // result is empty.
    long count = CountOf(record);
    for (long i = 1; i <= count; i++) {
        AEKeyword keyword = 0;
        AEDesc item = {typeNull, nullptr};
        EXPECT_EQ(noErr, AEGetNthDesc(&record, i, typeWildCard, &keyword, &item)) << "parameter " << i;
        Param p{keyword, item.descriptorType, {}, -1};
        if (item.descriptorType == typeAEList)
            p.nestedCount = CountOf(item);
        else
            p.bytes = BytesOf(item);
        params.push_back(p);
        // The Param holds its own copy of the bytes, so the descriptor can go at once.
        AEDisposeDesc(&item);
    }
    return params;
}

// The parameters of record n (1-based) of list, which must be a record.
std::vector<Param> RecordParamsAt(const AEDescList &list, long n)
{
    // AEGetNthDesc needs somewhere to put a keyword, but this one is not looked at: items of a
    // plain list are found by position.
    AEKeyword keyword = 0;
    ScopedDesc record;
    EXPECT_EQ(noErr, AEGetNthDesc(&list, n, typeWildCard, &keyword, &record.desc));
    EXPECT_EQ(typeAERecord, record.desc.descriptorType) << FourCC(record.desc.descriptorType);
    return ParamsOf(record.desc);
}

// Joins each parameter as "keyword:type " in stored order, so that a failed count check shows
// which parameters were really there.
std::string KeywordsOf(const std::vector<Param> &params)
{
    std::string text;
    for (const Param &p : params)
        text += FourCC(p.keyword) + ":" + FourCC(p.type) + " ";
    return text;
}

// The value's four bytes in the machine's own order, the same way a typeSInt32 descriptor holds
// them. On a little-endian machine 1000 (0x3E8) gives E8 03 00 00.
std::vector<UInt8> Int32Bytes(SInt32 value)
{
    std::vector<UInt8> bytes(sizeof(value));
    memcpy(bytes.data(), &value, sizeof(value));
    return bytes;
}

// A title's UTF-16 code units in host byte order, as the host reads 'utxt'.
std::vector<UInt8> UnicodeBytes(const std::u16string &text)
{
    std::vector<UInt8> bytes(text.size() * sizeof(char16_t));
    // An empty vector's data() may be null, and memcpy must not be given a null pointer even for
    // zero bytes.
    if (!text.empty())
        memcpy(bytes.data(), text.data(), bytes.size());
    return bytes;
}

// An IntlText: script and language in host byte order, then the text's bytes.
std::vector<UInt8> IntlTextBytes(SInt16 script, SInt16 language, const std::vector<UInt8> &text)
{
    // Two 2-byte codes come first, so the text starts at offset 4 and an empty text still gives 4
    // bytes.
    std::vector<UInt8> bytes(4);
    memcpy(bytes.data(), &script, 2);
    memcpy(bytes.data() + 2, &language, 2);
    bytes.insert(bytes.end(), text.begin(), text.end());
    return bytes;
}

// The length is passed explicitly, so no terminating zero is needed. The caller releases the
// string.
CFStringRef MakeString(const std::u16string &text)
{
    return CFStringCreateWithCharacters(nullptr, reinterpret_cast<const UniChar *>(text.data()),
                                        static_cast<CFIndex>(text.size()));
}

// A list of the plug-in's own, disposed of at the end of the test.
struct OwnList {
    MyCMCmdList *list = nullptr;
    // If creation fails the expectation is recorded and list stays null, which the destructor can
    // still pass to MyCMCmdListDispose.
    OwnList() { EXPECT_EQ(noErr, MyCMCmdListCreate(nullptr, &list)); }
    ~OwnList() { MyCMCmdListDispose(list); }
};

}  // namespace

// ---- Title descriptors, by system version (each case is a process of its own) ----------------

struct TitleCase {
    const char *name;
    SInt32 version;   // Gestalt's answer; 0: Gestalt fails
    bool unicode;     // 'utxt' expected, else 'itxt'
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of a dump
// of the struct's bytes.
void PrintTo(const TitleCase &c, std::ostream *os) { *os << c.name; }

class TitleForm : public ::testing::TestWithParam<TitleCase> {
protected:
    // The answer has to be set before anything asks for the version: GetOSVersion keeps the first
    // answer in a static for the life of the process. That is also why two cases cannot share one
    // process.
    void SetUp() override
    {
        if (GetParam().version == 0)
            hx::test::SetGestaltFailure(-5551);
        else
            hx::test::SetSystemVersion(GetParam().version);
    }
};

TEST_P(TitleForm, TitlesHaveTheVersionsForm)
{
    // MacRoman: 'é' is 0x8E and '…' 0xC9; it has no Cyrillic, so 'Ж' becomes '?'.
    struct Row {
        const char *name;
        std::u16string title;
        // Expected text bytes of the 'itxt' form only; the Unicode cases compare against title
        // itself.
        std::vector<UInt8> macRoman;
    } rows[] = {
        {"ASCII", u"Touch...", {'T', 'o', 'u', 'c', 'h', '.', '.', '.'}},
        {"empty", u"", {}},
        {"accented and ellipsis", u"Caf\u00E9\u2026", {'C', 'a', 'f', 0x8E, 0xC9}},
        {"characters MacRoman lacks", u"A\u0416B\u65E5", {'A', '?', 'B', '?'}},
    };
    // Starting values that are no real codes, so a call that leaves script unfilled shows up in
    // the smRoman check.
    ScriptCode script = -99;
    LangCode language = -99;
    if (!GetParam().unicode) {
        // The macRoman column holds only if the system encoding is MacRoman, so that is asserted
        // before any row is compared. The script and language codes are then taken from the
        // platform instead of being written into the test.
        ASSERT_EQ(static_cast<CFStringEncoding>(kCFStringEncodingMacRoman), CFStringGetSystemEncoding());
        ASSERT_EQ(noErr, RevertTextEncodingToScriptInfo(kCFStringEncodingMacRoman, &script, &language, nullptr));
        EXPECT_EQ(smRoman, script);
    }
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        CFStringRef title = MakeString(row.title);
        AEDesc desc = {typeNull, nullptr};
        ASSERT_EQ(noErr, CreateNameDesc(title, &desc));
        if (GetParam().unicode) {
            // Types are compared as text so that a failure prints four letters and not a number.
            EXPECT_EQ(FourCC(typeUnicodeText), FourCC(desc.descriptorType));
            EXPECT_EQ(UnicodeBytes(row.title), BytesOf(desc));
        } else {
            EXPECT_EQ(FourCC(typeIntlText), FourCC(desc.descriptorType));
            EXPECT_EQ(IntlTextBytes(script, language, row.macRoman), BytesOf(desc));
        }
        AEDisposeDesc(&desc);
        CFRelease(title);
    }

    // A null title is the empty one.
    AEDesc empty = {typeNull, nullptr};
    ASSERT_EQ(noErr, CreateNameDesc(nullptr, &empty));
    // The Unicode form of an empty title has no data at all, while the IntlText form still carries
    // its 2-byte script and 2-byte language.
    EXPECT_EQ(GetParam().unicode ? 0 : 4, AEGetDescDataSize(&empty));
    AEDisposeDesc(&empty);
}

// Checks that a title added through MyCMCmdListAddItem gets the same version-dependent form that
// CreateNameDesc gives when called directly.
TEST_P(TitleForm, CommandRecordCarriesTheTitleForm)
{
    OwnList own;
    ASSERT_EQ(noErr, MyCMCmdListAddItem(own.list, CFSTR("Touch..."), 1000, 0));
    std::vector<Param> params = RecordParamsAt(*own.list->targetList, 1);
    ASSERT_EQ(2u, params.size()) << KeywordsOf(params);
    EXPECT_EQ(FourCC(keyAEName), FourCC(params[0].keyword));
    EXPECT_EQ(FourCC(GetParam().unicode ? typeUnicodeText : typeIntlText), FourCC(params[0].type));
    // "Touch..." has 8 characters: 8 * 2 = 16 bytes as UTF-16, or 4 + 8 = 12 bytes as IntlText
    // with one MacRoman byte each.
    EXPECT_EQ(GetParam().unicode ? 16u : 12u, params[0].bytes.size());
}

// The versions are binary-coded, one hex digit for each of the last two parts, so 0x101F is
// 10.1.15. It and 0x1020 are neighbours and pin the switch to Unicode titles exactly there. A
// failing Gestalt must give the old form, in line with GetOSVersion's fallback of 0x1000. The case
// names use underscores because GoogleTest allows no dots in them.
INSTANTIATE_TEST_SUITE_P(Versions, TitleForm,
                         ::testing::Values(TitleCase{"v10_4_9", 0x1049, true}, TitleCase{"v10_2_0", 0x1020, true},
                                           TitleCase{"v10_1_15", 0x101F, false},
                                           TitleCase{"v10_0_0", 0x1000, false},
                                           TitleCase{"GestaltFails", 0, false}),
                         [](const ::testing::TestParamInfo<TitleCase> &info) { return info.param.name; });

// ---- Record shapes (Unicode titles) --------------------------------------------------------

class CmdList : public ::testing::Test {
protected:
    // Fixes a version with Unicode titles, so the record tests can expect one title form
    // throughout.
    void SetUp() override { hx::test::SetSystemVersion(0x1049); }
};

TEST_F(CmdList, CommandItemShapes)
{
    struct Row {
        const char *name;
        SInt32 command;
        UInt32 attributes;
    } rows[] = {{"no attributes", 1000, 0}, {"attributes 4", 1000, 4}, {"negative ID", -7, 0},
                {"all attribute bits", 1001, 0xFFFFFFFFu}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        OwnList own;
        ASSERT_EQ(noErr, MyCMCmdListAddItem(own.list, CFSTR("Touch..."), row.command, row.attributes));
        ASSERT_EQ(1, CountOf(*own.list->targetList));
        std::vector<Param> params = RecordParamsAt(*own.list->targetList, 1);
        // Attributes of 0 are expected to be left out of the record altogether, not stored as a
        // zero.
        ASSERT_EQ(row.attributes != 0 ? 3u : 2u, params.size()) << KeywordsOf(params);
        EXPECT_EQ(FourCC(keyAEName), FourCC(params[0].keyword));
        EXPECT_EQ(FourCC(typeUnicodeText), FourCC(params[0].type));
        EXPECT_EQ(UnicodeBytes(u"Touch..."), params[0].bytes);
        EXPECT_EQ(FourCC(keyContextualMenuCommandID), FourCC(params[1].keyword));
        EXPECT_EQ(FourCC(typeSInt32), FourCC(params[1].type));
        EXPECT_EQ(Int32Bytes(row.command), params[1].bytes);
        if (row.attributes != 0) {
            EXPECT_EQ(FourCC(keyContextualMenuAttributes), FourCC(params[2].keyword));
            EXPECT_EQ(FourCC(typeSInt32), FourCC(params[2].type));
            // The attributes are unsigned but stored as typeSInt32; the cast keeps the bits, so
            // 0xFFFFFFFF is compared as -1, four FF bytes.
            EXPECT_EQ(Int32Bytes(static_cast<SInt32>(row.attributes)), params[2].bytes);
        }
    }
}

TEST_F(CmdList, ItemsAreAppendedInOrder)
{
    OwnList own;
    ASSERT_EQ(noErr, MyCMCmdListAddItem(own.list, CFSTR("first"), 1, 0));
    ASSERT_EQ(noErr, MyCMCmdListAddItem(own.list, CFSTR("second"), 2, 0));
    ASSERT_EQ(2, CountOf(*own.list->targetList));
    // Index 0 of a record is its title and index 1 its command ID, so the two checks look at
    // different parameters of the two items.
    EXPECT_EQ(UnicodeBytes(u"first"), RecordParamsAt(*own.list->targetList, 1)[0].bytes);
    EXPECT_EQ(Int32Bytes(2), RecordParamsAt(*own.list->targetList, 2)[1].bytes);
}

TEST_F(CmdList, SubmenuItemHoldsACopyOfTheSubmenu)
{
    OwnList sub;
    ASSERT_EQ(noErr, MyCMCmdListAddItem(sub.list, CFSTR("Touch..."), 1000, 0));
    ASSERT_EQ(noErr, MyCMCmdListAddItem(sub.list, CFSTR("Set to"), 1001, 0));
    // One round without attributes and one with, each into a fresh top list, while the same
    // submenu is reused unchanged.
    for (UInt32 attributes : {0u, 8u}) {
        SCOPED_TRACE("attributes " + std::to_string(attributes));
        OwnList top;
        ASSERT_EQ(noErr, MyCMCmdListAddSubmenuItem(top.list, CFSTR("Touch"), sub.list, attributes));
        std::vector<Param> params = RecordParamsAt(*top.list->targetList, 1);
        ASSERT_EQ(attributes != 0 ? 3u : 2u, params.size()) << KeywordsOf(params);
        EXPECT_EQ(FourCC(keyAEName), FourCC(params[0].keyword));
        EXPECT_EQ(UnicodeBytes(u"Touch"), params[0].bytes);
        EXPECT_EQ(FourCC(keyContextualMenuSubmenu), FourCC(params[1].keyword));
        EXPECT_EQ(FourCC(typeAEList), FourCC(params[1].type));
        EXPECT_EQ(2, params[1].nestedCount);
        if (attributes != 0) {
            EXPECT_EQ(FourCC(keyContextualMenuAttributes), FourCC(params[2].keyword));
            EXPECT_EQ(Int32Bytes(8), params[2].bytes);
        }

        // The nested commands are those of the submenu, and a copy: later additions stay out.
        AEKeyword keyword = 0;
        ScopedDesc record, nested;
        // Here the record is fetched directly, since ParamsOf only counts a nested list and its
        // items are needed.
        ASSERT_EQ(noErr, AEGetNthDesc(top.list->targetList, 1, typeAERecord, &keyword, &record.desc));
        ASSERT_EQ(noErr, AEGetParamDesc(&record.desc, keyContextualMenuSubmenu, typeAEList, &nested.desc));
        std::vector<Param> second = RecordParamsAt(nested.desc, 2);
        ASSERT_EQ(2u, second.size());
        EXPECT_EQ(Int32Bytes(1001), second[1].bytes);
        EXPECT_EQ(UnicodeBytes(u"Set to"), second[0].bytes);
    }
    // The submenu grows after it was added: its own list then has 3 items, while the one stored in
    // the top record must still have 2.
    OwnList top;
    ASSERT_EQ(noErr, MyCMCmdListAddSubmenuItem(top.list, CFSTR("Touch"), sub.list, 0));
    ASSERT_EQ(noErr, MyCMCmdListAddItem(sub.list, CFSTR("later"), 1002, 0));
    EXPECT_EQ(3, CountOf(*sub.list->targetList));
    EXPECT_EQ(2, RecordParamsAt(*top.list->targetList, 1)[1].nestedCount);
}

TEST_F(CmdList, MissingArgumentsAppendNothing)
{
    // Each call lacks exactly one needed argument, except the MyCMCmdListCreate call, whose null
    // first argument is allowed and whose fault is the null result pointer. The count of 0
    // afterwards shows that a refused call leaves no partial record behind.
    OwnList own, sub;
    EXPECT_EQ(paramErr, MyCMCmdListAddItem(own.list, nullptr, 1000, 0));
    EXPECT_EQ(paramErr, MyCMCmdListAddItem(nullptr, CFSTR("Touch..."), 1000, 0));
    EXPECT_EQ(paramErr, MyCMCmdListAddSubmenuItem(own.list, nullptr, sub.list, 0));
    EXPECT_EQ(paramErr, MyCMCmdListAddSubmenuItem(own.list, CFSTR("Touch"), nullptr, 0));
    EXPECT_EQ(paramErr, MyCMCmdListAddSubmenuItem(nullptr, CFSTR("Touch"), sub.list, 0));
    EXPECT_EQ(0, CountOf(*own.list->targetList));
    EXPECT_EQ(paramErr, MyCMCmdListCreate(nullptr, nullptr));
    EXPECT_EQ(paramErr, CreateNameDesc(CFSTR("x"), nullptr));
    // Disposing of null is no error; OwnList's destructor depends on this when its list is null.
    EXPECT_EQ(noErr, MyCMCmdListDispose(nullptr));
}

TEST_F(CmdList, OwnListIsAnEmptyPlainList)
{
    OwnList own;
    ASSERT_NE(nullptr, own.list);
    // With no host list given, targetList points into the object itself. A bytewise copy of the
    // struct would therefore still refer to the original's list.
    EXPECT_EQ(&own.list->ownList, own.list->targetList);
    EXPECT_EQ(FourCC(typeAEList), FourCC(own.list->ownList.descriptorType));
    EXPECT_EQ(0, CountOf(own.list->ownList));
}

// Follows a host call from start to end: wrap the host's list, append through the wrapper, drop
// the wrapper and the submenu, and only then read the host's list.
TEST_F(CmdList, DisposingAWrapperLeavesTheHostListIntact)
{
    AEDescList host = {typeNull, nullptr};
    ASSERT_EQ(noErr, AECreateList(nullptr, 0, false, &host));
    OwnList sub;
    ASSERT_EQ(noErr, MyCMCmdListAddItem(sub.list, CFSTR("Touch..."), 1000, 0));

    MyCMCmdList *wrapper = nullptr;
    ASSERT_EQ(noErr, MyCMCmdListCreate(&host, &wrapper));
    // The wrapper keeps the host's own pointer, so what is appended lands directly in host and
    // nothing has to be copied back. host must outlive the wrapper's use.
    EXPECT_EQ(&host, wrapper->targetList);
    ASSERT_EQ(noErr, MyCMCmdListAddSubmenuItem(wrapper, CFSTR("Touch"), sub.list, 0));
    EXPECT_EQ(noErr, MyCMCmdListDispose(wrapper));
    // The submenu list may go too: the host keeps its copy.
    MyCMCmdListDispose(sub.list);
    // Already disposed of above; without the null, OwnList's destructor would dispose of it a
    // second time.
    sub.list = nullptr;

    ASSERT_EQ(FourCC(typeAEList), FourCC(host.descriptorType));
    ASSERT_EQ(1, CountOf(host));
    std::vector<Param> params = RecordParamsAt(host, 1);
    ASSERT_EQ(2u, params.size()) << KeywordsOf(params);
    EXPECT_EQ(UnicodeBytes(u"Touch"), params[0].bytes);
    EXPECT_EQ(1, params[1].nestedCount);
    // The test made this list and owns it; disposing of the wrapper did not release it.
    AEDisposeDesc(&host);
}
