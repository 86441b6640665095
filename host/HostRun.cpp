#include "HostRun.h"

#include "HostDesktop.h"
#include "HostInstallPaths.h"
#include "HostJournal.h"
#include "HostMenu.h"
#include "HostOptions.h"
#include "HostPlugins.h"
#include "HostProgress.h"
#include "HostPreview.h"
#include "HostReport.h"
#include "HostReportingDriver.h"
#include "HostScript.h"
#include "HostSelection.h"
#include "HostTerminal.h"
#include "HostText.h"
#include "HostUndo.h"
#include "HostUpdates.h"
#include "HostWatch.h"

#include <HorlixPlatform/Platform.h>
#include <HorlixPlatform/ScriptedDriver.h>
#include <HorlixPlatform/VisibleText.h>

#ifdef HORLIX_SANITIZE
#include <sanitizer/lsan_interface.h>
#endif
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <set>
#include <thread>

namespace hxhost {

namespace {

void say(const std::string &message)
{
    fflush(stdout);
    // The messages name files and bundles: a control character in a name stays visible text.
    std::string line = "horlix-host: " + hx::VisibleText(message) + "\n";
    ssize_t ignored = write(2, line.data(), line.size());
    (void)ignored;
}

// A fatal error: a clear line on stderr, an "error" report event, the exit status.
int fail(int exitStatus, const HostMessage &message, bool reportOpen = true)
{
    say(HostText("error: %1", {message.shown}));
    if (reportOpen) {
        Json f = Json::object();
        f["message"] = message.english;
        f["exitStatus"] = exitStatus;
        TheReport().emit("error", f);
    }
    return exitStatus;
}

const char *alertTypeName(AlertType type)
{
    switch (type) {
    case kAlertStopAlert: return "stop";
    case kAlertNoteAlert: return "note";
    case kAlertCautionAlert: return "caution";
    case kAlertPlainAlert: return "plain";
    default: return "unknown";
    }
}

void reportJournalEntry(const hx::JournalEntry &entry)
{
    if (entry.kind == hx::JournalEntry::Kind::Beep) {
        TheReport().emit("beep");
        return;
    }
    Json f = Json::object();
    f["alertType"] = alertTypeName(entry.alert.type);
    f["message"] = entry.alert.message;
    // A name that is not UTF-8 reads with U+FFFD in "message"; "messageBytes" keeps what it is.
    if (std::string exact = ExactBytesText(entry.alert.message); !exact.empty())
        f["messageBytes"] = exact;
    f["explanation"] = entry.alert.explanation;
    f["buttons"] = entry.alert.buttons;
    f["defaultButton"] = entry.alert.defaultButton;
    f["cancelButton"] = entry.alert.cancelButton;
    f["buttonHit"] = entry.buttonHit;
    TheReport().emit("alert", f);
}

struct Context {
    const Options &options;
    const AEDesc *selection;
    const std::vector<std::string> &paths;
    TerminalDriver *terminal;  // NULL unless the terminal driver runs
    DesktopDriver *desktop;    // NULL unless the desktop driver runs
    bool preview;              // --dry-run, or the script's "preview"
    ProcessSerialNumber fileManager;  // this host, as the update events' receiver
};

// The desktop menu's own item beside the plug-ins' (a file manager's "Undo"): its command ID.
constexpr SInt32 kUndoChoice = 0x756E646F;  // 'undo'

// Undo's result, in the report and to the person.
UndoResult undoAndShow(const ProcessSerialNumber &fileManager, const std::string &journal, DesktopDriver *windows,
                       TerminalDriver *terminal)
{
    UndoResult result = UndoLastTouch(fileManager, journal);
    Json u = Json::object();
    u["journal"] = result.journal;
    u["restored"] = result.restored;
    u["skipped"] = result.skippedCount;
    u["damaged"] = result.damaged;
    if (result.busy)
        u["busy"] = true;
    if (!result.error.empty())
        u["message"] = result.error.english;
    TheReport().emit("undo", u);
    if (windows) {
        windows->showList(UndoWindow(result));
    } else {
        std::vector<std::string> lines = UndoResultLines(result, 20);
        if (terminal)
            terminal->showLines(lines);
        else
            for (const std::string &line : lines)
                say(line);
    }
    return result;
}

// The preview's items: in the report, and to the person as a table or a list window.
void showPreview(const Context &ctx, const PreviewRecorder &preview, const Json &who)
{
    TheReport().flush();
    Json p = who;
    p["items"] = preview.count();
    TheReport().emit("preview", p);
    if (ctx.terminal)
        ctx.terminal->showLines(PreviewTable(preview));
    else if (ctx.desktop)
        ctx.desktop->showList(PreviewWindow(preview));
    else
        say(PreviewCountLine(preview.count()));
}

// One menu cycle with one plug-in instance: ExamineContext, the choice, HandleSelection,
// PostMenuCleanup, Release.
void runCycle(const Context &ctx, const LoadedPlugin &plugin)
{
    ContextualMenuInterfaceStruct **iface = plugin.iface;
    Json who = Json::object();
    who["bundle"] = plugin.bundle;
    std::string name = plugin.bundle.substr(plugin.bundle.find_last_of('/') + 1);
    TheProgress().setPluginName(name.substr(0, name.rfind(".plugin")));
    who["factory"] = plugin.factory;

    SetBundlePhase(BundlePhase::Menu);
    OwnedDesc commands;
    OSErr listStatus = AECreateList(nullptr, 0, false, commands.get());
    OSStatus examine = listStatus;
    if (listStatus == noErr)
        examine = (*iface)->ExamineContext(iface, ctx.selection, commands.get());
    Json e = who;
    e.update(StatusFields(examine));
    TheReport().emit("examine-context", e);

    std::vector<MenuItem> menu = DecodeMenu(commands.get());
    Json m = who;
    m["items"] = MenuToJson(menu);
    TheReport().emit("menu", m);

    bool chosen = false;
    bool undoChosen = false;
    bool preview = ctx.preview;  // the terminal's menu may choose a preview too
    SInt32 commandID = 0;
    std::vector<std::string> titles;
    std::string reason;
    if (examine != noErr) {
        reason = "ExamineContext failed";
    } else if (menu.empty()) {
        reason = "the plug-in added nothing to the menu";
    } else if (ctx.options.menuOnly) {
        reason = "--menu-only";
    } else if (ctx.options.command != -1) {
        for (const MenuEntry &entry : FlattenCommands(menu)) {
            if (entry.commandID == ctx.options.command) {
                chosen = true;
                commandID = entry.commandID;
                titles = entry.titles;
                break;
            }
        }
        if (!chosen) {
            HostMessage problem = HostSays("no menu command with ID %1", {std::to_string(ctx.options.command)});
            reason = problem.english;
            say(plugin.bundle + ": " + problem.shown);
        }
    } else if (!ctx.options.choose.empty()) {
        MenuChoice c = FindChoice(menu, ctx.options.choose);
        if (c.found) {
            chosen = true;
            commandID = c.commandID;
            titles = ctx.options.choose;
        } else {
            reason = c.problem.english;
            say(plugin.bundle + ": " + c.problem.shown);
        }
    } else if (ctx.terminal) {
        std::vector<MenuEntry> entries = FlattenCommands(menu);
        // Each command a second time, as a preview (unless the whole run is one).
        size_t commands = entries.size();
        for (size_t i = 0; i < commands && !preview; ++i) {
            MenuEntry twin = entries[i];
            twin.titles.insert(twin.titles.begin(), HostText("Preview"));
            entries.push_back(twin);
        }
        AskingPerson asking;
        int pick = ctx.terminal->chooseFromMenu(plugin.bundle, entries);
        if (pick >= 0) {
            chosen = true;
            preview = preview || static_cast<size_t>(pick) >= commands;
            commandID = entries[static_cast<size_t>(pick)].commandID;
            titles = entries[static_cast<size_t>(pick)].titles;
        } else {
            reason = "the user chose nothing";
        }
    } else if (ctx.desktop) {
        MenuEntry entry;
        AskingPerson asking;
        // Beside the plug-ins' commands, as a file manager has its own: undo, while there is one.
        std::vector<MenuItem> shown = menu;
        MenuItem undo;
        if (JournalToUndo()) {
            undo.title = HostText("Undo Last Touch");
            undo.titleType = 'utxt';
            undo.commandID = kUndoChoice;
            shown.push_back(undo);
        }
        if (!ctx.desktop->chooseFromMenu(shown, &entry)) {
            reason = "the user chose nothing";
        } else if (undo.commandID && entry.commandID == kUndoChoice && entry.titles == std::vector<std::string>{undo.title}) {
            reason = "the user chose to undo the last touch";
            undoChosen = true;
        } else {
            chosen = true;
            commandID = entry.commandID;
            titles = entry.titles;
        }
    } else {
        reason = "no --choose given";
    }
    Json c = who;
    c["chosen"] = chosen;
    if (chosen) {
        c["titles"] = titles;
        c["commandID"] = commandID;
    } else {
        c["reason"] = reason;
    }
    TheReport().emit("choice", c);
    if (undoChosen)
        undoAndShow(ctx.fileManager, std::string(), ctx.desktop, nullptr);

    if (chosen) {
        TheProgress().commandBegins(commandID, ctx.paths, preview);
        SetBundlePhase(BundlePhase::Command);
        // Every date the command writes is journaled first, or, in a preview, recorded instead.
        std::unique_ptr<JournalWriter> journal;
        std::unique_ptr<PreviewRecorder> recorder;
        if (preview)
            recorder = std::make_unique<PreviewRecorder>();
        else if (ctx.options.keepJournals > 0)
            journal = std::make_unique<JournalWriter>(ctx.options.keepJournals);
        hx::SetCatalogWriteObserver(recorder ? static_cast<hx::CatalogWriteObserver *>(recorder.get()) : journal.get());
        // A command may walk a folder tree as deep as the File Manager lists, a frame per level.
        OSStatus handled = noErr;
        hx::CallOnDeepStack(
            [&] { handled = (*iface)->HandleSelection(iface, const_cast<AEDesc *>(ctx.selection), commandID); });
        hx::SetCatalogWriteObserver(nullptr);
        Json h = who;
        h["commandID"] = commandID;
        h.update(StatusFields(handled));
        TheReport().emit("handle-selection", h);
        std::string journalPath;
        if (journal) {
            journalPath = journal->finish();
            if (!journalPath.empty()) {
                Json j = who;
                j["path"] = journalPath;
                j["items"] = journal->count();
                TheReport().emit("journal", j);
            }
        }
        TheProgress().commandEnded(handled, journalPath);
        if (recorder)
            showPreview(ctx, *recorder, who);
    }
    SetBundlePhase(BundlePhase::Menu);
    (*iface)->PostMenuCleanup(iface);
    TheReport().emit("post-menu-cleanup", who);
    ULONG count = (*iface)->Release(iface);
    Json r = who;
    r["count"] = count;
    TheReport().emit("release", r);
}

// Ctrl-C ended a plug-in's process: the host ends the same way once the terminal is restored.
bool interruptedByUser = false;

// What became of one bundle's process.
struct BundleOutcome {
    int loaded = 0;          // plug-in instances it loaded
    bool failed = false;     // it crashed, ended unexpectedly or hung: one plugin-failed event said so
    HostMessage scriptError; // a script action that did nothing, from its dialog
};

// The failure of a bundle's process, as the report and the person see it.
void reportFailure(const std::string &bundle, BundlePhase phase, const Json &fields, const HostMessage &message)
{
    Json f = Json::object();
    f["bundle"] = bundle;
    f["phase"] = BundlePhaseName(phase);
    f.update(fields);
    f["message"] = message.english;
    TheReport().emit("plugin-failed", f);
    say(bundle + ": " + message.shown);
}

HostMessage whilePhase(BundlePhase phase)
{
    switch (phase) {
    case BundlePhase::Loading: return HostSays("while loading");
    case BundlePhase::Menu: return HostSays("while making its menu");
    case BundlePhase::Command: return HostSays("while running its command");
    case BundlePhase::Finished: return HostSays("after its menu cycle");
    }
    return {};
}

std::string secondsText(int ms)
{
    char buf[32];
    snprintf(buf, sizeof buf, "%g", ms / 1000.0);
    return buf;
}

long long monotonicMs()
{
    struct timespec t {};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// In the bundle's process: loads the bundle, runs its cycles, and says how far it got.
[[noreturn]] void runBundleChild(const Context &ctx, const std::string &bundle, BundleWatch *watch, pid_t host,
                                 const struct termios *tty)
{
    BecomeWatchedChild(watch, host, tty);
    LoadResult loaded = LoadBundle(bundle);
    if (loaded.plugins.empty()) {
        Json r = Json::object();
        r["bundle"] = bundle;
        r["reason"] = loaded.problem.english;
        TheReport().emit("plugin-refused", r);
        say(HostText("skipping plug-in %1: %2", {bundle, loaded.problem.shown}));
    }
    for (const LoadedPlugin &p : loaded.plugins) {
        Json l = Json::object();
        l["bundle"] = p.bundle;
        l["factory"] = p.factory;
        l["function"] = p.function;
        TheReport().emit("plugin-loaded", l);
        watch->loaded.fetch_add(1, std::memory_order_relaxed);
    }
    for (const LoadedPlugin &p : loaded.plugins)
        if (!HostGone())
            runCycle(ctx, p);
    fflush(stdout);
    SetBundlePhase(BundlePhase::Finished);
#ifdef HORLIX_SANITIZE
    // _exit skips LeakSanitizer's check at exit: the plug-in's menu cycles are checked here,
    // and a leak fails the run with LeakSanitizer's own exit status.
    if (__lsan_do_recoverable_leak_check())
        _exit(23);
#endif
    _exit(0);
}

// Loads one bundle and runs its cycles in a process of its own, so that a faulty plug-in cannot
// take the host down, and ends that process when a phase shows no sign of life for the timeout
// while no person is being asked anything.
BundleOutcome runBundleIsolated(const Context &ctx, const std::string &bundle)
{
    BundleOutcome outcome;
    BundleWatch *watch = NewSharedWatch();
    if (!watch) {
        say(HostText("cannot run %1: %2", {bundle, SystemError(errno).shown}));
        return outcome;
    }
    struct termios tty {};
    bool haveTty = isatty(0) && tcgetattr(0, &tty) == 0;
    pid_t host = getpid();
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid < 0) {
        say(HostText("cannot run %1: %2", {bundle, SystemError(errno).shown}));
        DisposeSharedWatch(watch);
        return outcome;
    }
    if (pid == 0)
        runBundleChild(ctx, bundle, watch, host, haveTty ? &tty : nullptr);
    // The bundle's process does the File Manager's work now, and this one waits. The host's
    // watches, if it holds any (a large selection), are given up meanwhile, on a thread of their
    // own, so that the kernel's teardown of them (tens of milliseconds on a busy machine) overlaps
    // that work instead of falling into the host's exit. Only once the process runs: before, the
    // copy it inherited and closes at its start would be the last one, and it would wait for the
    // teardown itself.
    std::atomic<bool> waited{false};
    std::thread releaseWatches;
    if (hx::FileWatchesHeld()) {
        releaseWatches = std::thread([watch, &waited] {
            while (!watch->started.load(std::memory_order_acquire) && !waited.load(std::memory_order_acquire))
                usleep(200);
            if (watch->started.load(std::memory_order_acquire))
                hx::ReleaseFileWatches();
        });
    }

    // Ctrl-C at the terminal reaches the plug-in's process too, which decides what it means
    // (Stop while a command runs); the host follows if it ended that process.
    struct sigaction savedInterrupt {};
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    if (ctx.terminal)
        sigaction(SIGINT, &ignore, &savedInterrupt);
    // The process's end is seen at once through its pidfd; the watch is looked at between.
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    const int sliceMs = std::clamp(ctx.options.phaseTimeoutMs / 4, 1, 100);
    int phase = watch->phase.load(std::memory_order_relaxed);
    unsigned signs = watch->signsOfLife.load(std::memory_order_relaxed);
    long long lastLife = monotonicMs();
    bool timedOut = false;
    int status = 0;
    for (;;) {
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid || (done < 0 && errno != EINTR))
            break;
        if (pidfd >= 0) {
            struct pollfd p = {pidfd, POLLIN, 0};
            poll(&p, 1, sliceMs);
        } else {
            poll(nullptr, 0, sliceMs);
        }
        int nowPhase = watch->phase.load(std::memory_order_relaxed);
        unsigned nowSigns = watch->signsOfLife.load(std::memory_order_relaxed);
        long long now = monotonicMs();
        if (nowPhase != phase || nowSigns != signs || watch->askingPerson.load(std::memory_order_relaxed) > 0) {
            phase = nowPhase;
            signs = nowSigns;
            lastLife = now;
        } else if (now - lastLife >= ctx.options.phaseTimeoutMs && !timedOut) {
            timedOut = true;
            kill(pid, SIGKILL);
        }
    }
    if (pidfd >= 0)
        close(pidfd);
    waited.store(true, std::memory_order_release);
    if (releaseWatches.joinable())
        releaseWatches.join();
    if (haveTty)
        tcsetattr(0, TCSANOW, &tty);
    if (ctx.terminal)
        sigaction(SIGINT, &savedInterrupt, nullptr);
    BundlePhase reached = static_cast<BundlePhase>(watch->phase.load(std::memory_order_relaxed));
    outcome.loaded = watch->loaded.load(std::memory_order_relaxed);
    if (watch->scriptError.load(std::memory_order_acquire)) {
        outcome.scriptError.english = watch->scriptMessage;
        outcome.scriptError.shown = watch->scriptMessageShown;
    }
    DisposeSharedWatch(watch);
    if (ctx.terminal && !timedOut && WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) {
        interruptedByUser = true;  // the person's choice, not a failure of the plug-in
        return outcome;
    }

    Json f = Json::object();
    HostMessage message;
    if (timedOut) {
        f["timeoutSeconds"] = ctx.options.phaseTimeoutMs / 1000.0;
        message = HostSays("the plug-in showed no sign of life for %1 s %2 and was ended",
                           {secondsText(ctx.options.phaseTimeoutMs), whilePhase(reached)});
    } else if (WIFSIGNALED(status)) {
        f["signal"] = WTERMSIG(status);
        message = HostSays("the plug-in crashed (%1) %2", {strsignal(WTERMSIG(status)), whilePhase(reached)});
    } else if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
        f["exitStatus"] = WEXITSTATUS(status);
        message = HostSays("the plug-in ended the process with status %1 %2",
                           {std::to_string(WEXITSTATUS(status)), whilePhase(reached)});
    } else if (reached != BundlePhase::Finished) {
        f["exitStatus"] = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
        message = HostSays("the plug-in ended the process %1", {whilePhase(reached)});
    } else {
        return outcome;
    }
    reportFailure(bundle, reached, f, message);
    outcome.failed = true;
    return outcome;
}

}  // namespace

// horlix-host --undo: the last command's dates put back, the result shown as any command's.
static int runUndo(const Options &options, const std::string &journal = std::string())
{
    bool desktop = options.driver == DriverKind::Desktop ||
                   (options.driver == DriverKind::Automatic && DesktopDisplayAvailable());
    if (options.driver == DriverKind::Desktop && !DesktopDisplayAvailable())
        return fail(kExitHostFailure, HostSays("the desktop driver needs a display: $DISPLAY is not set or does not open"));
    Json start = Json::object();
    start["undo"] = true;
    TheReport().emit("start", start);
    std::string error;
    std::unique_ptr<DesktopDriver> windows = desktop ? NewDesktopDriver(&error) : nullptr;
    std::unique_ptr<TerminalDriver> terminal;
    if (!windows && (options.driver == DriverKind::Terminal || (options.driver == DriverKind::Automatic && isatty(0))))
        terminal = TerminalDriver::Open(&error);
    ProcessSerialNumber psn = RegisterAsFileManager();
    UndoResult result = undoAndShow(psn, journal, windows.get(), terminal.get());
    hx::UnregisterProcess(psn);
    int status = result.busy || result.unreadable ? kExitHostFailure : kExitOK;
    Json done = Json::object();
    done["exitStatus"] = status;
    TheReport().emit("done", done);
    return status;
}

// How long a result's notification offers Undo, unless it closes before.
constexpr int kUndoOfferSeconds = 60;

// horlix-host --undo-notification JOURNAL SUMMARY BODY, started by a desktop host for a result
// it notifies: the notification with its Undo button, kept by this process, which the host
// waits for only until it is shown (the answer goes to descriptor 3: a line, empty when shown).
// Choosing Undo undoes that command's journal, with its result shown as --undo shows it.
static int runUndoNotification(const std::string &journal, const std::string &summary, const std::string &body)
{
    TheReport().discard();
    bool answered = false;
    auto answer = [&answered](const std::string &problem) {
        if (answered)
            return;
        answered = true;
        std::string line = problem + "\n";
        ssize_t ignored = write(3, line.data(), line.size());
        (void)ignored;
        close(3);
    };
    std::string error;
    std::unique_ptr<DesktopDriver> desktop = NewDesktopDriver(&error);
    if (!desktop) {
        answer(HostText("the desktop driver could not be loaded: %1", {error}));
        return kExitHostFailure;
    }
    bool chosen = desktop->offerUndo(summary, body, HostText("Undo"), kUndoOfferSeconds, answer);
    answer("");
    desktop.reset();
    if (!chosen)
        return kExitOK;
    Options options;
    return runUndo(options, journal);
}

// The command line with $HORLIX_HOST_OPTIONS (one argument a line) in front of its own
// arguments: file-manager entries can then be run unattended without being rewritten.
static std::vector<char *> withEnvironmentOptions(int argc, char **argv, std::vector<std::string> *storage)
{
    if (const char *env = getenv("HORLIX_HOST_OPTIONS")) {
        std::string s = env;
        size_t start = 0;
        while (start < s.size()) {
            size_t end = s.find('\n', start);
            if (end == std::string::npos)
                end = s.size();
            if (end > start)
                storage->push_back(s.substr(start, end - start));
            start = end + 1;
        }
    }
    std::vector<char *> args{argv[0]};
    for (std::string &a : *storage)
        args.push_back(a.data());
    for (int i = 1; i < argc; ++i)
        args.push_back(argv[i]);
    args.push_back(nullptr);
    return args;
}

int Main(int argc, char **argv)
{
    signal(SIGPIPE, SIG_IGN);
    if (argc == 5 && strcmp(argv[1], "--undo-notification") == 0)
        return runUndoNotification(argv[2], argv[3], argv[4]);
    std::vector<std::string> envStorage;
    std::vector<char *> allArgs = withEnvironmentOptions(argc, argv, &envStorage);
    argc = static_cast<int>(allArgs.size() - 1);
    argv = allArgs.data();
    Options options;
    HostMessage problem;
    if (!ParseOptions(argc, argv, &options, &problem, static_cast<int>(envStorage.size()))) {
        say(HostText("error: %1", {problem.shown}));
        say(HostText("try horlix-host --help"));
        return kExitUsage;
    }
    std::string error;
    if (options.help) {
        fputs(UsageText().c_str(), stdout);
        return kExitOK;
    }
    if (options.version) {
        fputs(VersionText().c_str(), stdout);
        return kExitOK;
    }
    // On a terminal the report is shown only when asked for or when a script runs: a person
    // reads the menu, the dialog and the progress instead.
    bool reportAsked = !options.report.empty() || !isatty(2) || options.hasScript ||
                       options.driver == DriverKind::Scripted;
    if (!reportAsked)
        TheReport().discard();
    else if (!TheReport().open(options.report == "-" ? std::string() : options.report, &problem))
        return fail(kExitHostFailure, problem, false);
    if (options.undo)
        return runUndo(options);

    Script script;
    HostMessage scriptProblem;
    if (options.hasScript && !LoadScript(options.script, &script, &scriptProblem))
        return fail(kExitBadScript, scriptProblem);

    std::vector<std::string> paths;
    for (const std::string &p : options.paths)
        paths.push_back(AbsolutePath(p));
    OwnedDesc selection;
    if (!BuildSelection(paths, selection.get(), &problem))
        return fail(kExitBadPath, problem);

    DriverKind kind = options.driver;
    if (kind == DriverKind::Automatic) {
        if (options.hasScript)
            kind = DriverKind::Scripted;
        else if (DesktopDisplayAvailable())
            kind = DriverKind::Desktop;
        else if (isatty(0))
            kind = DriverKind::Terminal;
        else
            kind = DriverKind::Scripted;
    }
    if (!reportAsked && kind == DriverKind::Scripted)
        TheReport().open(std::string(), nullptr);
    if (options.driver == DriverKind::Desktop && !DesktopDisplayAvailable())
        return fail(kExitHostFailure, HostSays("the desktop driver needs a display: $DISPLAY is not set or does not open"));
    std::unique_ptr<TerminalDriver> terminal;
    std::unique_ptr<DesktopDriver> desktop;
    std::unique_ptr<hx::ScriptedDriver> scripted;
    hx::UIDriver *inner = nullptr;
    if (kind == DriverKind::Desktop) {
        desktop = NewDesktopDriver(&error);
        if (!desktop)
            return fail(kExitHostFailure, HostSays("the desktop driver could not be loaded: %1", {error}));
        inner = desktop.get();
    } else if (kind == DriverKind::Terminal) {
        terminal = TerminalDriver::Open(&error);
        if (!terminal)
            return fail(kExitHostFailure, HostSays("the terminal driver needs a terminal: %1", {error}));
        inner = terminal.get();
    } else {
        scripted = std::make_unique<hx::ScriptedDriver>(script.actions);
        scripted->setStrict(true);
        inner = scripted.get();
    }
    ReportingDriver driver(inner);

    Json start = Json::object();
    start["driver"] = inner->name();
    start["paths"] = paths;
    TheReport().emit("start", start);
    // The file manager's menu offers undo beside the plug-ins' commands when there is one to undo.
    if (options.menuOnly && JournalToUndo()) {
        Json u = Json::object();
        u["title"] = HostText("Undo Last Touch");
        u["tooltip"] = HostText("Put back the dates the last touch changed");
        TheReport().emit("undo-offered", u);
    }

    ProcessSerialNumber psn = RegisterAsFileManager();
    hx::SetJournalObserver(reportJournalEntry);
    hx::SetUIDriver(&driver);
    if (terminal)
        TheProgress().setView(terminal.get());
    else if (desktop)
        TheProgress().setView(desktop.get());

    std::vector<std::string> pluginPaths = options.plugins.empty() ? PluginSearchPaths() : options.plugins;
    Context ctx{options, selection.get(), paths, terminal.get(), desktop.get(), options.dryRun || script.preview, psn};
    int loaded = 0, failed = 0;
    HostMessage scriptError;
    std::set<std::string> seen;
    for (const BundleRef &b : FindBundles(pluginPaths)) {
        if (!b.problem.empty()) {
            Json r = Json::object();
            r["bundle"] = b.path;
            r["reason"] = b.problem.english;
            TheReport().emit("plugin-refused", r);
            say(HostText("skipping plug-in %1: %2", {b.path, b.problem.shown}));
            continue;
        }
        char *real = realpath(b.path.c_str(), nullptr);
        std::string key = real ? real : b.path;
        free(real);
        if (!seen.insert(key).second)
            continue;
        BundleOutcome outcome = runBundleIsolated(ctx, b.path);
        loaded += outcome.loaded;
        failed += outcome.failed ? 1 : 0;
        if (scriptError.empty())
            scriptError = outcome.scriptError;
        if (interruptedByUser)
            break;
    }

    TheProgress().setView(nullptr);
    hx::SetUIDriver(nullptr);
    hx::SetJournalObserver(nullptr);
    hx::UnregisterProcess(psn);
    terminal.reset();
    if (interruptedByUser) {
        TheReport().flush();
        signal(SIGINT, SIG_DFL);
        raise(SIGINT);
    }
    if (!scriptError.empty())
        return fail(kExitBadScript,
                    HostSays("the script \"%1\" does not fit the dialog: %2", {options.script, scriptError}));
    if (failed > 0)
        return fail(kExitPluginFailed, failed == 1 ? HostSays("a plug-in failed (see above)")
                                                   : HostSays("%1 plug-ins failed (see above)", {std::to_string(failed)}));
    if (loaded == 0)
        return fail(kExitNoPlugin, HostSays("no plug-in could be loaded"));
    Json done = Json::object();
    done["plugins"] = loaded;
    done["exitStatus"] = kExitOK;
    TheReport().emit("done", done);
    return kExitOK;
}

}  // namespace hxhost
