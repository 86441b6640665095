// The selection the host builds from paths: one alias per path, in order, each finding its item.
#include "HostSelection.h"

#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace hxhost;

namespace {

// Turns a selection back into paths, in list order, so that a test can compare it with what went
// in. Apple event lists count from 1, hence the loop bounds.
std::vector<std::string> resolveAll(const AEDesc *list)
{
    std::vector<std::string> out;
    long count = 0;
    EXPECT_EQ(noErr, AECountItems(list, &count));
    for (long i = 1; i <= count; ++i) {
        // AEGetNthDesc hands back a new descriptor each time, so each pass needs its own owner for
        // it.
        OwnedDesc item;
        AEKeyword keyword;
        // typeWildCard returns the item as it is stored. Asking for typeAlias would allow a
        // conversion and hide an item of the wrong type from the next check.
        EXPECT_EQ(noErr, AEGetNthDesc(list, i, typeWildCard, &keyword, item.get())) << i;
        EXPECT_EQ(static_cast<DescType>(typeAlias), item.get()->descriptorType) << i;
        Size size = AEGetDescDataSize(item.get());
        std::vector<UInt8> data(static_cast<size_t>(size));
        EXPECT_EQ(noErr, AEGetDescData(item.get(), data.data(), size));
        std::string path;
        OSStatus status = noErr;
        EXPECT_TRUE(ResolveAliasData(data.data(), size, &path, &status)) << i << ": " << status;
        // The path is added even when resolving failed, so the items after it keep their positions
        // in the comparison.
        out.push_back(path);
    }
    return out;
}

}  // namespace

TEST(HostSelection, OneAliasPerPathInOrder)
{
    hxtest::TempDir dir;
    // The names are deliberately out of alphabetical order, so a selection that sorted its items
    // would fail. A folder, spaces and a two-byte UTF-8 letter go through the same route.
    std::vector<std::string> paths = {dir.makeFile("b.txt"), dir.makeDir("folder"), dir.makeFile("a.txt"),
                                      dir.makeFile("name with spaces and \xC3\xA9")};
    OwnedDesc selection;
    HostMessage error;
    ASSERT_TRUE(BuildSelection(paths, selection.get(), &error)) << error.english;
    EXPECT_EQ(static_cast<DescType>(typeAEList), selection.get()->descriptorType);
    EXPECT_EQ(paths, resolveAll(selection.get()));
}

TEST(HostSelection, SymbolicLinkStaysTheItemSelected)
{
    hxtest::TempDir dir;
    std::string target = dir.makeFile("target.txt");
    std::string link = dir / "link";
    ASSERT_EQ(0, symlink(target.c_str(), link.c_str()));
    OwnedDesc selection;
    HostMessage error;
    ASSERT_TRUE(BuildSelection({link}, selection.get(), &error)) << error.english;
    // The alias must lead back to the link. Following it would give target.txt, and the action
    // would then fall on a different item from the one chosen.
    EXPECT_EQ(std::vector<std::string>{link}, resolveAll(selection.get()));
    EXPECT_EQ(link, AbsolutePath(link));
}

// No paths give a null descriptor and not an empty list, so whoever receives the selection has to
// handle both types.
TEST(HostSelection, NoPathsIsNothingSelected)
{
    OwnedDesc selection;
    HostMessage error;
    ASSERT_TRUE(BuildSelection({}, selection.get(), &error)) << error.english;
    EXPECT_EQ(static_cast<DescType>(typeNull), selection.get()->descriptorType);
}

// A good path comes before the bad one in each row, so work on the list may already have begun
// when the error is met. The selection must still come back null: it is all the paths or none.
TEST(HostSelection, BadPathsAreRefusedByName)
{
    hxtest::TempDir dir;
    std::string good = dir.makeFile("good.txt");
    struct Row {
        const char *name;
        std::string bad;
        const char *messagePart;
    } rows[] = {
        {"missing", dir / "missing.txt", "No such file"},
        {"missing parent", dir / "no/such/child", "No such file"},
        {"empty", "", "empty path"},
        {"through a file", good + "/child", "Not a directory"},
    };
    for (const Row &row : rows) {
        OwnedDesc selection;
        HostMessage error;
        EXPECT_FALSE(BuildSelection({good, row.bad}, selection.get(), &error)) << row.name;
        EXPECT_NE(std::string::npos, error.english.find(row.messagePart)) << row.name << ": " << error.english;
        // An empty name is found in any message, so searching for it would prove nothing.
        if (!row.bad.empty()) {
            EXPECT_NE(std::string::npos, error.english.find(row.bad)) << row.name << ": " << error.english;
        }
        EXPECT_EQ(static_cast<DescType>(typeNull), selection.get()->descriptorType) << row.name;
    }
}

// A relative path gets the current directory put in front and nothing else is changed. Folding
// "/abs/../x" into "/x" could name another item if abs were a symbolic link.
TEST(HostSelection, AbsolutePathKeepsTheSpellingGiven)
{
    char cwd[4096];
    ASSERT_TRUE(getcwd(cwd, sizeof cwd));
    struct Row {
        std::string given, expected;
    } rows[] = {
        {"/abs/../x", "/abs/../x"},
        {"rel", std::string(cwd) + "/rel"},
        {"a/./b", std::string(cwd) + "/a/./b"},
    };
    for (const Row &row : rows)
        EXPECT_EQ(row.expected, AbsolutePath(row.given)) << row.given;
}
