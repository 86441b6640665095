// Interface Builder services over the nib format, and the parser's refusal of malformed nibs.
#include "ToolboxFixture.h"

#include "HIToolbox/NibParser.h"

using namespace tbtest;

namespace {

TEST(Nib, MissingOrMalformedNibFilesAreNotFound)
{
    // Three different causes must give the same status: Absent has no file at all, Broken is XML
    // cut off before its closing tags, and Text is not markup.
    TestBundle bundle({{"Broken.nib", "<plist><dict><key>windows</key>"}, {"Text.nib", "not a property list"}});
    ASSERT_NE(bundle.bundle(), nullptr);
    for (const char *name : {"Absent", "Broken", "Text"}) {
        // The bogus non-null start value makes the later null check meaningful: it passes only if
        // the failing call itself cleared the reference.
        IBNibRef nib = reinterpret_cast<IBNibRef>(0x1);
        EXPECT_EQ(CreateNibReferenceWithCFBundle(bundle.bundle(), Str(name), &nib), kIBCarbonRuntimeCantFindNibFile)
            << name;
        EXPECT_EQ(nib, nullptr) << name;
    }
    IBNibRef nib = nullptr;
    // A null bundle is a bad argument rather than a missing file, so it has its own status.
    EXPECT_EQ(CreateNibReferenceWithCFBundle(nullptr, Str("Test"), &nib), paramErr);
}

// A nib is read whole however many reads it takes, up to the size limit and not a byte beyond.
TEST(Nib, NibFilesAreReadWholeUpToTheLimit)
{
    const std::string &text = TestNibText();
    // The padding has to go inside the root element, so the last closing tag is located. A read
    // that stopped early would then lose that tag and fail to parse.
    size_t close = text.rfind("</plist>");
    ASSERT_NE(close, std::string::npos);
    struct Row {
        const char *name;
        size_t size;
        OSStatus expected;
    } rows[] = {
        {"several read blocks", 100000, noErr},
        {"at the limit", hx::tb::kNibMaxBytes, noErr},
        {"a byte past it", hx::tb::kNibMaxBytes + 1, kIBCarbonRuntimeCantFindNibFile},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Sizes are unsigned, so a row smaller than the sample nib would wrap the subtraction
        // below to a huge padding length.
        ASSERT_GT(row.size, text.size());
        // Padded with white space before the closing tag, which the parser skips.
        std::string padded = text.substr(0, close) + std::string(row.size - text.size(), ' ') + text.substr(close);
        ASSERT_EQ(padded.size(), row.size);
        TestBundle bundle({{"Big.nib", padded}});
        IBNibRef nib = nullptr;
        EXPECT_EQ(CreateNibReferenceWithCFBundle(bundle.bundle(), Str("Big"), &nib), row.expected);
        // The row past the limit leaves the reference null and ends here. For the others, making a
        // window shows that the content was parsed as well as accepted.
        if (nib != nullptr) {
            WindowRef window = nullptr;
            EXPECT_EQ(CreateWindowFromNib(nib, Str("Empty"), &window), noErr);
            if (window != nullptr)
                DisposeWindow(window);
            DisposeNibReference(nib);
        }
    }
}

TEST(Nib, WindowsAreFoundByNameAndMadeHidden)
{
    TestBundle bundle({{"Test.nib", TestNibText()}});
    IBNibRef nib = nullptr;
    ASSERT_EQ(CreateNibReferenceWithCFBundle(bundle.bundle(), Str("Test"), &nib), noErr);
    // Starts non-null so that the null check shows the failed lookup clearing the caller's
    // variable.
    WindowRef window = reinterpret_cast<WindowRef>(0x1);
    EXPECT_EQ(CreateWindowFromNib(nib, Str("Missing"), &window), kIBCarbonRuntimeCantFindObject);
    EXPECT_EQ(window, nullptr);
    EXPECT_TRUE(hx::ListWindows().empty());

    ASSERT_EQ(CreateWindowFromNib(nib, Str("Empty"), &window), noErr);
    EXPECT_FALSE(IsWindowVisible(window));
    EXPECT_TRUE(hx::ListControls(window).empty());
    // Compares the whole window list, so a window left behind by an earlier test in the same
    // process would fail this too.
    EXPECT_EQ(hx::ListWindows(), std::vector<WindowRef>{window});
    // The window outlives its nib reference.
    DisposeNibReference(nib);
    // The variable still holds the old reference value, which must now be rejected. A failed call
    // can clear the window variable, as the lookup of Missing did, so the lines below take the
    // window from the list instead.
    EXPECT_EQ(CreateWindowFromNib(nib, Str("Empty"), &window), paramErr);
    hx::WindowInfo info;
    ASSERT_TRUE(hx::GetWindowInfo(hx::ListWindows().front(), &info));
    EXPECT_EQ(info.title, "Empty");
    DisposeWindow(hx::ListWindows().front());
    EXPECT_TRUE(hx::ListWindows().empty());
}

// The argument is the complete value stored under the window name W, which lets a row put the
// wrong type there, such as an array where a dictionary belongs.
std::string Wrap(const std::string &windowBody)
{
    return "<plist version=\"1.0\"><dict><key>windows</key><dict><key>W</key>" + windowBody + "</dict></dict></plist>";
}

// The argument is a run of key and value pairs without an enclosing dict. They become the one
// control of window W, reached after parsing as controls[0].
std::string WithControl(const std::string &controlBody)
{
    return Wrap("<dict><key>controls</key><array><dict>" + controlBody + "</dict></array></dict>");
}

TEST(NibParser, RefusesMalformedNibs)
{
    std::string deep = "<dict><key>kind</key><string>checkGroup</string></dict>";
    // Each pass wraps the previous text in another group, from the inside out. With the innermost
    // group that makes kNibMaxDepth + 3 nested levels, past the limit however the parser counts
    // the outermost one.
    for (int i = 0; i < hx::tb::kNibMaxDepth + 2; ++i)
        deep = "<dict><key>kind</key><string>checkGroup</string><key>controls</key><array>" + deep + "</array></dict>";
    // Rows are well formed apart from the fault they name, so a refusal points at one rule.
    // Signatures and commands need exactly four characters, hence "ab" and "abcde", and 4294967296
    // is 2^32, one more than 32 bits can hold.
    struct Row {
        const char *name;
        // A std::string can carry an embedded NUL. The last two rows pass their byte counts, 49
        // and 93, because construction from a plain literal would stop at the NUL; those counts
        // must change with the text.
        std::string text;
    } rows[] = {
        {"empty", ""},
        {"truncated", TestNibText().substr(0, TestNibText().size() / 2)},
        {"root is an array", "<plist version=\"1.0\"><array/></plist>"},
        {"no windows", "<plist version=\"1.0\"><dict/></plist>"},
        {"windows is a string", "<plist version=\"1.0\"><dict><key>windows</key><string>x</string></dict></plist>"},
        {"window is an array", Wrap("<array/>")},
        {"title is a number", Wrap("<dict><key>title</key><integer>3</integer></dict>")},
        {"controls is a dict", Wrap("<dict><key>controls</key><dict/></dict>")},
        {"control without kind", WithControl("<key>id</key><integer>1</integer>")},
        {"unknown kind", WithControl("<key>kind</key><string>slider</string>")},
        {"signature too short", WithControl("<key>kind</key><string>push</string><key>signature</key><string>ab</string>")},
        {"command too long", WithControl("<key>kind</key><string>push</string><key>command</key><string>abcde</string>")},
        {"id out of range", WithControl("<key>kind</key><string>push</string><key>id</key><integer>4294967296</integer>")},
        {"frame of three", WithControl("<key>kind</key><string>push</string><key>frame</key><array><integer>1</integer>"
                                       "<integer>2</integer><integer>3</integer></array>")},
        {"min above max", WithControl("<key>kind</key><string>checkbox</string><key>min</key><integer>5</integer>"
                                      "<key>max</key><integer>1</integer>")},
        {"radio outside a group", WithControl("<key>kind</key><string>radio</string>")},
        {"enabled is a string", WithControl("<key>kind</key><string>push</string><key>enabled</key><string>y</string>")},
        {"nested too deep", Wrap("<dict><key>controls</key><array>" + deep + "</array></dict>")},
        // Found by fuzzing: libplist aborted the process reading a string or key holding a NUL.
        {"NUL in a title", Wrap(std::string("<dict><key>title</key><string>a\0b</string></dict>", 49))},
        {"NUL in a window name", std::string("<plist version=\"1.0\"><dict><key>windows</key><dict><key>a\0</key>"
                                             "<dict/></dict></dict></plist>", 93)},
    };
    for (const Row &row : rows) {
        hx::tb::NibDocument doc;
        // A marker entry put in beforehand shows whether a refused parse leaves the caller's
        // document alone. It would vanish if the parser cleared or replaced the map before finding
        // the fault.
        doc.windows["untouched"] = {};
        EXPECT_FALSE(hx::tb::ParseNib(row.text.data(), row.text.size(), &doc)) << row.name;
        EXPECT_EQ(doc.windows.count("untouched"), 1u) << row.name;
    }
}

TEST(NibParser, ReadsEveryField)
{
    // The values are chosen to expose conversion mistakes: a negative id, a title outside ASCII, a
    // command whose two trailing spaces belong to its four-character code, and four different
    // frame numbers.
    std::string text = WithControl(
        "<key>kind</key><string>checkbox</string><key>signature</key><string>Abcd</string><key>id</key>"
        "<integer>-7</integer><key>command</key><string>ok  </string><key>title</key><string>Ünïcode</string>"
        "<key>value</key><integer>1</integer><key>enabled</key><false/><key>visible</key><false/>"
        "<key>frame</key><array><integer>1</integer><integer>2</integer><integer>3</integer><integer>4</integer></array>");
    hx::tb::NibDocument doc;
    ASSERT_TRUE(hx::tb::ParseNib(text.data(), text.size(), &doc));
    // Checked before indexing, because operator[] on the map would quietly insert an empty window
    // for a missing name.
    ASSERT_EQ(doc.windows.count("W"), 1u);
    ASSERT_EQ(doc.windows["W"].controls.size(), 1u);
    const hx::tb::NibControl &c = doc.windows["W"].controls[0];
    EXPECT_EQ(c.kind, hx::ControlKind::CheckBox);
    EXPECT_EQ(c.id.signature, UInt32(HX_FOURCC('A', 'b', 'c', 'd')));
    EXPECT_EQ(c.id.id, -7);
    EXPECT_EQ(c.command, UInt32(kHICommandOK));
    EXPECT_EQ(c.title, "Ünïcode");
    EXPECT_EQ(c.value, 1);
    EXPECT_FALSE(c.enabled);
    EXPECT_FALSE(c.visible);
    // The frame array is 1, 2, 3, 4, so a height of 4 shows that the last element went to the
    // height.
    EXPECT_EQ(c.frame.height, 4);
}

}  // namespace
