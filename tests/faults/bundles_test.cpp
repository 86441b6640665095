// Broken plug-in bundles beside the good one: each is reported by name and the host goes on
// with the good one.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "e2e/HostRunner.h"
#include "faults/FaultSupport.h"

using namespace hxtest;
namespace fs = std::filesystem;

namespace {

// A bundle folder holding executable (copied) under the name Broken, and info as its Info.plist.
std::string MakeBundle(const TempDir &dir, const std::string &name, const std::string &executable,
                       const std::string *info)
{
    std::string bundle = dir / (name + ".plugin");
    fs::create_directories(bundle + "/Contents/Linux");
    if (!executable.empty())
        fs::copy_file(executable, bundle + "/Contents/Linux/Broken");
    if (info)
        std::ofstream(bundle + "/Contents/Info.plist") << *info;
    return bundle;
}

}  // namespace

TEST(BrokenBundles, EachIsReportedAndTheHostGoesOn)
{
    TempDir dir;
    std::string item = dir.makeFile("a", "a");
    std::string info = ReadWhole(BuiltBundle() + "/Contents/Info.plist");
    auto edit = [&](const std::string &from, const std::string &to) {
        std::string s = info;
        s.replace(s.find(from), from.size(), to);
        return s;
    };
    const std::string broken = edit("<string>Horlix</string>\n\t<key>CFBundleIdentifier</key>",
                                    "<string>Broken</string>\n\t<key>CFBundleIdentifier</key>");
    const std::string malformed = broken.substr(0, broken.size() / 2);
    struct Row {
        const char *name;
        std::string bundle;
        const char *reasonPart;
    } rows[] = {
        {"no Info.plist", MakeBundle(dir, "NoInfo", FAULTS_NullFactory_EXECUTABLE, nullptr), "no Contents/Info.plist"},
        {"malformed Info.plist", MakeBundle(dir, "Malformed", FAULTS_NullFactory_EXECUTABLE, &malformed), "malformed"},
        {"factory exported under another name", MakeBundle(dir, "OtherName", FAULTS_OtherFactory_EXECUTABLE, &broken),
         "the executable has no function MyCMMFactory"},
        {"factory returns NULL", MakeBundle(dir, "NullFactory", FAULTS_NullFactory_EXECUTABLE, &broken),
         "made no instance"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        HostRun run = RunHost({"--plugins", row.bundle, "--plugins", BuiltBundle(), "--menu-only", item});
        EXPECT_EQ(run.exitStatus, 0) << run.describe();
        auto refused = run.events("plugin-refused");
        ASSERT_EQ(refused.size(), 1u) << run.describe();
        EXPECT_EQ(refused[0]["bundle"], row.bundle);
        EXPECT_NE(refused[0]["reason"].get<std::string>().find(row.reasonPart), std::string::npos)
            << refused[0]["reason"];
        ASSERT_EQ(run.events("plugin-loaded").size(), 1u) << run.describe();
        EXPECT_EQ(run.events("plugin-loaded")[0]["bundle"], BuiltBundle());
        EXPECT_EQ(run.events("menu").size(), 1u) << "the good plug-in still gives its menu\n" << run.describe();
    }
    // Alone, a broken bundle leaves no plug-in: the host says so and fails cleanly.
    HostRun alone = RunHost({"--plugins", rows[3].bundle, "--menu-only", item});
    EXPECT_EQ(alone.exitStatus, 3) << alone.describe();
}
