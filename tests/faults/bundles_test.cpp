// Broken plug-in bundles beside the good one: each is reported by name and the host goes on
// with the good one.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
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
    // An empty executable leaves Contents/Linux without Broken, so a test can put something else
    // there, such as a FIFO.
    if (!executable.empty())
        fs::copy_file(executable, bundle + "/Contents/Linux/Broken");
    // A null pointer means no Info.plist at all, which is a different case from one with bad
    // content.
    if (info)
        std::ofstream(bundle + "/Contents/Info.plist") << *info;
    return bundle;
}

}  // namespace

// A refused bundle is not a failure of the run: with the good bundle beside it the host still ends
// with 0. The tests below, where the plug-in's process dies or hangs, expect 7 instead.
TEST(BrokenBundles, EachIsReportedAndTheHostGoesOn)
{
    TempDir dir;
    std::string item = dir.makeFile("a", "a");
    // The broken bundles start from the good bundle's own Info.plist, so that each row differs
    // from a working plug-in in as little as possible.
    std::string info = ReadWhole(BuiltBundle() + "/Contents/Info.plist");
    // Replaces the first occurrence only, and from must be present: otherwise find gives npos and
    // replace throws std::out_of_range.
    auto edit = [&](const std::string &from, const std::string &to) {
        std::string s = info;
        s.replace(s.find(from), from.size(), to);
        return s;
    };
    // The key that follows is part of the search text so that the right "Horlix" is hit and not an
    // equal string elsewhere. Line break and tab must match the built Info.plist exactly. The new
    // value is the file name under which MakeBundle copies the executable.
    const std::string broken = edit("<string>Horlix</string>\n\t<key>CFBundleIdentifier</key>",
                                    "<string>Broken</string>\n\t<key>CFBundleIdentifier</key>");
    // Half of the text ends before the closing tags, so it can't be parsed as a property list.
    const std::string malformed = broken.substr(0, broken.size() / 2);
    // The order matters: below, rows[4] gets its Info.plist enlarged and rows[3] is loaded alone.
    // The bundles are made while this array is initialised, so they are all on disk before the
    // first run.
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
        {"Info.plist of 70 MB", MakeBundle(dir, "Huge", FAULTS_NullFactory_EXECUTABLE, &broken),
         "its Contents/Info.plist is too large (73400320 bytes; an Info.plist may have at most 4194304)"},
    };
    // Sparse: the size is what counts, and it must be refused before anything is read.
    ASSERT_EQ(truncate((rows[4].bundle + "/Contents/Info.plist").c_str(), 70 << 20), 0);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // The broken bundle comes first, so the good one is loaded only if the host carries on
        // after the refusal.
        HostRun run = RunHost({"--plugins", row.bundle, "--plugins", BuiltBundle(), "--menu-only", item});
        EXPECT_EQ(run.exitStatus, 0) << run.describe();
        auto refused = run.events("plugin-refused");
        // ASSERT, because the next lines index the first event and must not run on an empty list.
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
    // The same bundle gave 0 above with the good one beside it; 3 is the status when no plug-in is
    // left.
    EXPECT_EQ(alone.exitStatus, 3) << alone.describe();
}

// Bundles whose process dies, ends or hangs while loading: each gets exactly one plugin-failed
// event with what happened, a line on standard error, and the host goes on with the good bundle
// and then fails with status 7.
TEST(FailingBundles, EachGetsOnePluginFailedEventAndTheHostGoesOn)
{
    TempDir dir;
    std::string item = dir.makeFile("a", "a");
    std::string info = ReadWhole(BuiltBundle() + "/Contents/Info.plist");
    // The search text includes the following key to find the right place, but only the 23
    // characters of <string>Horlix</string> are replaced, so the key itself stays.
    info.replace(info.find("<string>Horlix</string>\n\t<key>CFBundleIdentifier</key>"),
                 std::string("<string>Horlix</string>").size(), "<string>Broken</string>");
    std::string fifo = MakeBundle(dir, "Fifo", "", &info);
    // Opening a FIFO for reading waits until someone opens it for writing, and nobody does here.
    // That is why its row expects the same message as the factory that never returns.
    ASSERT_EQ(mkfifo((fifo + "/Contents/Linux/Broken").c_str(), 0600), 0);
    // Where env is null, no variable is set and the bundle hangs by itself. The other rows share
    // ExitingFactory and choose its end by variable: "11" raises signal 11, a segmentation fault,
    // while "3" calls _exit(3).
    struct Row {
        const char *name;
        std::string bundle;
        const char *env, *value;
        const char *message;
    } rows[] = {
        {"factory crashes", MakeBundle(dir, "Crashing", FAULTS_ExitingFactory_EXECUTABLE, &info),
         "HORLIX_TEST_EXIT_SIGNAL", "11", "the plug-in crashed (Segmentation fault) while loading"},
        {"factory ends the process with 0", MakeBundle(dir, "ExitZero", FAULTS_ExitingFactory_EXECUTABLE, &info),
         "HORLIX_TEST_EXIT_STATUS", "0", "the plug-in ended the process while loading"},
        {"factory ends the process with 3", MakeBundle(dir, "ExitThree", FAULTS_ExitingFactory_EXECUTABLE, &info),
         "HORLIX_TEST_EXIT_STATUS", "3", "the plug-in ended the process with status 3 while loading"},
        {"factory never returns", MakeBundle(dir, "Hanging", FAULTS_HangingFactory_EXECUTABLE, &info), nullptr,
         nullptr, "the plug-in showed no sign of life for 0.5 s while loading and was ended"},
        {"executable is a FIFO", fifo, nullptr, nullptr,
         "the plug-in showed no sign of life for 0.5 s while loading and was ended"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Set for one run only. ExitingFactory looks at the signal variable first, so if it stayed
        // set after the crash row, the rows with an exit status would die by signal too.
        if (row.env)
            setenv(row.env, row.value, 1);
        // The timeout appears in the expected messages as "0.5 s", so change both together. It
        // also keeps the two hanging rows short.
        HostRun run = RunHost({"--phase-timeout", "0.5", "--plugins", row.bundle, "--plugins", BuiltBundle(),
                               "--menu-only", item});
        if (row.env)
            unsetenv(row.env);
        // 7 although the good plug-in loads and gives its menu: one failed plug-in is enough to
        // fail the run.
        EXPECT_EQ(run.exitStatus, 7) << run.describe();
        auto failed = run.events("plugin-failed");
        ASSERT_EQ(failed.size(), 1u) << run.describe();
        EXPECT_EQ(failed[0]["bundle"], row.bundle);
        EXPECT_EQ(failed[0]["phase"], "loading");
        EXPECT_EQ(failed[0]["message"], row.message);
        // The closing line break is part of the search, so nothing may follow the message on its
        // line.
        EXPECT_NE(run.err.find("horlix-host: " + row.bundle + ": " + row.message + "\n"), std::string::npos)
            << run.err;
        // Failed and refused exclude each other: a bundle whose process ended must not be reported
        // a second time as refused.
        EXPECT_TRUE(run.events("plugin-refused").empty()) << run.describe();
        ASSERT_EQ(run.events("plugin-loaded").size(), 1u) << run.describe();
        EXPECT_EQ(run.events("plugin-loaded")[0]["bundle"], BuiltBundle());
        EXPECT_EQ(run.events("menu").size(), 1u) << "the good plug-in still gives its menu\n" << run.describe();
        // The failure shows up once more as a single error event for the whole run, with the same
        // status the process ends with.
        auto errors = run.events("error");
        ASSERT_EQ(errors.size(), 1u) << run.describe();
        EXPECT_EQ(errors[0]["exitStatus"], 7);
    }
}

// Each run is checked on two channels: standard error must follow LANG, while the events must
// carry the same English text in every row. A program reading the events therefore never depends
// on the user's language.
TEST(FailingBundles, TheLinesAPersonReadsAreInTheirLanguageTheReportStaysEnglish)
{
    // Only the C locales are installed here: the language comes from the variables alone.
    TempDir dir;
    std::string item = dir.makeFile("a", "a");
    std::string info = ReadWhole(BuiltBundle() + "/Contents/Info.plist");
    info.replace(info.find("<string>Horlix</string>\n\t<key>CFBundleIdentifier</key>"),
                 std::string("<string>Horlix</string>").size(), "<string>Broken</string>");
    std::string failing = MakeBundle(dir, "ExitThree", FAULTS_ExitingFactory_EXECUTABLE, &info);
    // An existing folder without bundles is refused rather than failed, so one run produces both
    // kinds of line.
    std::string empty = dir.makeDir("no-bundles");
    // In refused, %s stands for the path of the empty folder and is filled in below. The other
    // texts are compared as they are, with the bundle's path put in front where the host names it.
    struct Row {
        const char *lang;
        const char *failed, *refused, *summary, *noCommand;
    } rows[] = {
        {"en_US.UTF-8", "the plug-in ended the process with status 3 while loading",
         "skipping plug-in %s: a folder with no *.plugin bundles in it", "error: a plug-in failed (see above)",
         "no menu command with ID 4242"},
        {"de_DE.UTF-8", "das Plug-in hat den Prozess beim Laden mit Status 3 beendet",
         "Plug-in %s wird übergangen: ein Ordner ohne *.plugin-Bundles",
         "Fehler: ein Plug-in ist fehlgeschlagen (siehe oben)", "kein Menübefehl mit der ID 4242"},
        {"fr_FR.UTF-8", "le module a terminé le processus avec le code 3 pendant le chargement",
         "module %s ignoré : un dossier sans bundle *.plugin", "erreur : un module a échoué (voir ci-dessus)",
         "aucune commande de menu d'ID 4242"},
    };
    // Set around the whole loop, as every row loads the failing bundle. Without it ExitingFactory
    // would end with 0, and the message would name no status.
    setenv("HORLIX_TEST_EXIT_STATUS", "3", 1);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.lang);
        setenv("LANG", row.lang, 1);
        HostRun run = RunHost({"--plugins", empty, "--plugins", failing, "--plugins", BuiltBundle(), "--menu-only", item});
        unsetenv("LANG");
        EXPECT_EQ(run.exitStatus, 7) << run.describe();
        std::string refused = row.refused;
        // Replaces the two characters of %s by the path, whose position in the sentence differs
        // between languages.
        refused.replace(refused.find("%s"), 2, empty);
        // The failure line starts with the bundle's path, the refusal has its path inside the
        // sentence, and the summary names no bundle. The summary is converted explicitly because
        // all elements of the list must have the same type.
        for (const std::string &line : {failing + ": " + row.failed, refused, std::string(row.summary)})
            EXPECT_NE(run.err.find("horlix-host: " + line + "\n"), std::string::npos) << line << "\n" << run.err;
        auto failed = run.events("plugin-failed");
        ASSERT_EQ(failed.size(), 1u) << run.describe();
        // Compared with the English text and not with row.failed, so the German and French rows
        // show that the event is not translated.
        EXPECT_EQ(failed[0]["message"], "the plug-in ended the process with status 3 while loading");
        auto refusedEvents = run.events("plugin-refused");
        ASSERT_EQ(refusedEvents.size(), 1u) << run.describe();
        EXPECT_EQ(refusedEvents[0]["reason"], "a folder with no *.plugin bundles in it");
        auto errors = run.events("error");
        ASSERT_EQ(errors.size(), 1u) << run.describe();
        EXPECT_EQ(errors[0]["message"], "a plug-in failed (see above)");

        // A command the menu does not have: the bundle is named, the reason in the language.
        setenv("LANG", row.lang, 1);
        // Only the good bundle is loaded here, so the run gets as far as looking up the command.
        HostRun none = RunHost({"--plugins", BuiltBundle(), "--command", "4242", item});
        unsetenv("LANG");
        EXPECT_NE(none.err.find("horlix-host: " + BuiltBundle() + ": " + row.noCommand + "\n"), std::string::npos)
            << none.err;
        auto choices = none.events("choice");
        ASSERT_EQ(choices.size(), 1u) << none.describe();
        // Again the English text in every row, next to the translated line on standard error.
        EXPECT_EQ(choices[0]["reason"], "no menu command with ID 4242");
    }
    // setenv changes the whole test process, so the variable is removed before other tests start
    // hosts of their own.
    unsetenv("HORLIX_TEST_EXIT_STATUS");
}
