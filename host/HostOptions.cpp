/*
 * Builds the usage and version texts and turns the argument list into an Options value.
 * ParseOptions runs parseArguments over the whole list, in which the environment's options come
 * before the command line's own. That pass judges options one by one; ParseOptions then judges how
 * they combine. For --undo it may run parseArguments a second time, over the command line's own
 * arguments, to drop what the environment asked for other commands. The caller's Options is
 * written once everything has passed, so a failure leaves it as it was.
 */
#include "HostOptions.h"

#include <algorithm>
#include <utility>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace hxhost {

namespace {

// text wrapped to lines of at most 100 characters, each after indent spaces (the first after
// first instead, which is as wide).
std::string wrapped(const std::string &first, const std::string &text, size_t indent)
{
    // Counts characters and not bytes: UTF-8 continuation bytes have the top bits 10 and are left
    // out, so a two-byte letter counts as one.
    auto width = [](const std::string &s) {
        size_t chars = 0;
        for (unsigned char c : s)
            chars += (c & 0xC0) != 0x80;
        return chars;
    };
    std::string out = first, line;
    size_t start = 0;
    while (start < text.size()) {
        // The last word has no space after it and ends at the end of the text; start then lies
        // beyond the size, which ends the loop.
        size_t end = text.find(' ', start);
        if (end == std::string::npos)
            end = text.size();
        std::string word = text.substr(start, end - start);
        start = end + 1;
        // The 1 is the space before the word. With indent 22 and 70 characters on the line, a word
        // of 7 makes exactly 100 and stays, while one of 8 moves down. A word too long for any
        // line is not split; testing for an empty line keeps it from leaving a blank line before
        // it.
        if (!line.empty() && indent + width(line) + 1 + width(word) > 100) {
            out += line + "\n" + std::string(indent, ' ');
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    return out + line + "\n";
}

}  // namespace

std::string UsageText()
{
    struct Entry {
        const char *option, *what;
    };
    static const Entry options[] = {
        {"--plugins PATH", "a plug-in bundle (*.plugin) or a folder of bundles; repeatable (default: "
                           "$HORLIX_PLUGIN_PATH, colon-separated, else the installed folder)"},
        {"--choose TITLE", "the menu item to choose, one title per menu level, repeatable: --choose \"Touch\" "
                           "--choose \"Touch...\" (titles are matched exactly)"},
        {"--command ID", "the menu command to choose by its command ID, whatever its title (titles follow the "
                         "user's language and carry dates)"},
        {"--menu-only", "show the menu and choose nothing"},
        {"--script FILE", "the user's actions for the dialog, as JSON (\"-\": standard input)"},
        {"--driver NAME", "desktop, terminal or scripted (default: scripted with --script, else desktop when "
                          "$DISPLAY opens, else terminal when standard input is one, else scripted)"},
        {"--report FILE", "write the JSON-lines report to FILE (\"-\": standard error; default: standard error, "
                          "except when it is a terminal and no script runs)"},
        {"--phase-timeout SECONDS", "end a plug-in that shows no sign of life this long while loading, making its "
                                    "menu or running its command, unless a person is being asked something "
                                    "(default 60)"},
        {"--dry-run", "preview: run the command with the dates recorded, not written, and list every item that "
                      "would change (nothing on disk changes)"},
        {"--undo", "put back the dates the last command wrote (again: the one before)"},
        {"--keep-journals N", "undo journals kept, one per command (default 10; 0: no journal, no undo)"},
        {"-h, --help", "show this text"},
        {"--version", "show the version"},
    };
    // A status given twice: its second cause on a line of its own.
    static const std::pair<int, const char *> statuses[] = {
        {0, "the menu cycle ran (a cancelled or failed command included)"},
        {2, "bad options"},
        {3, "no plug-in could be loaded"},
        {4, "a path names nothing, or the selection could not be made"},
        {5, "the script cannot be read or does not parse, or an action does nothing in the dialog"},
        {6, "the report cannot be written; no terminal for --driver terminal; no display for --driver desktop; the "
            "desktop driver's module cannot be loaded;"},
        {6, "--undo: the last touch still runs, or its journal cannot be read"},
        {7, "a plug-in's process crashed, ended unexpectedly or did not finish in time (the other plug-ins still "
            "ran)"},
    };
    std::string out = HostText("usage: %1", {"horlix-host [options] [--] [PATH...]"}) + "\n\n";
    out += wrapped("", HostText("Plays the file manager for contextual-menu plug-ins: loads the bundles, hands "
                                "them PATH... as the selection, shows their menu, runs the chosen command and "
                                "reports what happened."),
                   0);
    out += "\n";
    for (const Entry &e : options) {
        std::string first = std::string("  ") + e.option;
        // Descriptions start at column 22. "  --menu-only" is 13 wide and gets 9 spaces; "
        // --phase-timeout SECONDS" is 25 wide, so its description starts on the next line. Testing
        // for less than 22 leaves at least one space between the two. Counting bytes is enough
        // because the option names are ASCII.
        first = first.size() < 22 ? first + std::string(22 - first.size(), ' ') : first + "\n" + std::string(22, ' ');
        out += wrapped(first, HostText(e.what), 22);
    }
    out += "\n" + wrapped("", HostText("$HORLIX_HOST_OPTIONS, one option or value a line, is read before the "
                                        "command line's options."),
                           0);
    out += "\n" + wrapped("", HostText("Standard output carries the plug-in's console lines only."), 0);
    out += HostText("Exit status:") + "\n";
    // No status is -1, so the first entry prints its number.
    int last = -1;
    for (const auto &[status, cause] : statuses) {
        // Both prefixes are 5 wide, the same as the indent, as long as a status has one digit.
        // Only the previous status is compared, so causes that share a status must stand next to
        // each other in the table.
        out += wrapped(status == last ? "     " : "  " + std::to_string(status) + "  ", HostText(cause), 5);
        last = status;
    }
    return out;
}

std::string VersionText()
{
    return std::string("horlix-host ") + HORLIX_VERSION + "\n";
}

namespace {

// The arguments' options into o, on top of what o holds; false with a message for a bad one.
bool parseArguments(const std::vector<std::string> &args, Options &o, HostMessage *error)
{
    // Stops at the first bad argument, and o may by then hold the options before it, so callers
    // must not use o after a failure. Options and paths may be mixed in any order.
    const size_t argc = args.size();
    bool endOfOptions = false;
    for (size_t i = 0; i < argc; ++i) {
        std::string arg = args[i];
        // An empty argument and a lone "-" count as paths, as does everything after "--", even if
        // it begins with a dash.
        if (endOfOptions || arg.empty() || arg[0] != '-' || arg == "-") {
            o.paths.push_back(arg);
            continue;
        }
        if (arg == "--") {
            endOfOptions = true;
            continue;
        }
        std::string name = arg, value;
        bool hasValue = false;
        size_t eq = arg.find('=');
        // Splits long options at the first '=', so --choose=a=b has the value "a=b". A short
        // option is not split: -h=1 ends up as an unknown option.
        if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            hasValue = true;
        }
        // Gives the value after '=' if there was one, even an empty one, or else takes the next
        // argument and moves i past it so that the loop does not read it again. That argument is
        // taken whatever it looks like: --choose --undo asks for a menu item titled "--undo".
        auto takeValue = [&]() -> bool {
            if (hasValue)
                return true;
            if (i + 1 >= argc) {
                *error = HostSays("option %1 needs a value", {name});
                return false;
            }
            value = args[++i];
            return true;
        };
        if (name == "-h" || name == "--help") {
            o.help = true;
        } else if (name == "--version") {
            if (hasValue) {
                *error = HostSays("option %1 takes no value", {name});
                return false;
            }
            o.version = true;
        } else if (name == "--undo" || name == "--dry-run") {
            if (hasValue) {
                *error = HostSays("option %1 takes no value", {name});
                return false;
            }
            (name == "--undo" ? o.undo : o.dryRun) = true;
        } else if (name == "--keep-journals") {
            if (!takeValue())
                return false;
            char *end = nullptr;
            // strtol sets errno on overflow but does not clear it on success, so an old error
            // would otherwise be taken for a bad number. A stop before the end, as in "10x", is
            // refused too. The empty value needs its own test because strtol reads it as 0 without
            // complaint. The upper limit makes the cast to int exact.
            errno = 0;
            long n = strtol(value.c_str(), &end, 10);
            if (value.empty() || *end || errno || n < 0 || n > 100000) {
                *error = HostSays("option --keep-journals needs a number from 0 to 100000, not \"%1\"", {value});
                return false;
            }
            o.keepJournals = static_cast<int>(n);
        } else if (name == "--menu-only") {
            if (hasValue) {
                *error = HostSays("option %1 takes no value", {name});
                return false;
            }
            o.menuOnly = true;
        } else if (name == "--plugins") {
            if (!takeValue())
                return false;
            if (value.empty()) {
                *error = HostSays("option %1 needs a path, not an empty value", {name});
                return false;
            }
            o.plugins.push_back(value);
        } else if (name == "--choose") {
            if (!takeValue())
                return false;
            // The order of the options is the order of the menu levels, which FindChoice follows
            // from the top.
            o.choose.push_back(value);
        } else if (name == "--command") {
            if (!takeValue())
                return false;
            char *end = nullptr;
            errno = 0;
            long id = strtol(value.c_str(), &end, 10);
            // A long may be wider than the 32 bits of a command ID, so the range is tested here
            // and not left to ERANGE.
            if (value.empty() || *end != '\0' || errno == ERANGE || id < INT32_MIN || id > INT32_MAX) {
                *error = HostSays("option --command needs a command ID (a whole number), not \"%1\"", {value});
                return false;
            }
            // -1 stands for no command, here and in the checks of ParseOptions.
            if (o.command != -1) {
                *error = HostSays("option %1 given twice", {name});
                return false;
            }
            o.command = id;
        } else if (name == "--script") {
            if (!takeValue())
                return false;
            // A flag of its own records the script, so the later checks need not look at the file
            // name. The environment's options are in the same list, so a script there and another
            // on the command line also count as two.
            if (o.hasScript) {
                *error = HostSays("option %1 given twice", {name});
                return false;
            }
            if (value.empty()) {
                *error = HostSays("option %1 needs a file, not an empty value", {name});
                return false;
            }
            o.script = value;
            o.hasScript = true;
        } else if (name == "--driver") {
            if (!takeValue())
                return false;
            // May be given again, and the last one counts, so the command line can replace a
            // driver that the environment set.
            if (value == "scripted")
                o.driver = DriverKind::Scripted;
            else if (value == "terminal")
                o.driver = DriverKind::Terminal;
            else if (value == "desktop")
                o.driver = DriverKind::Desktop;
            else {
                *error = HostSays("unknown driver \"%1\" (expected desktop, terminal or scripted)", {value});
                return false;
            }
        } else if (name == "--phase-timeout") {
            if (!takeValue())
                return false;
            char *end = nullptr;
            errno = 0;
            double seconds = std::strtod(value.c_str(), &end);
            // Written as !(seconds > 0) so that a NaN, which strtod accepts and which fails every
            // comparison, is refused. Infinity is refused by the upper limit.
            if (value.empty() || *end != 0 || errno != 0 || !(seconds > 0) || seconds > 86400) {
                *error = HostSays("option --phase-timeout needs a number of seconds above 0 and at most 86400, not \"%1\"",
                                  {value});
                return false;
            }
            // Rounds to the nearest millisecond, 1.5 giving 1500. A tiny value such as 0.0001
            // would round to 0, so the least is 1. The limit of 86400 seconds gives 86400000,
            // which fits an int.
            o.phaseTimeoutMs = std::max(1, static_cast<int>(seconds * 1000 + 0.5));
        } else if (name == "--report") {
            if (!takeValue())
                return false;
            if (value.empty()) {
                *error = HostSays("option %1 needs a file, not an empty value", {name});
                return false;
            }
            o.report = value;
        } else {
            *error = HostSays("unknown option \"%1\"", {arg});
            return false;
        }
    }
    return true;
}

}  // namespace

// environmentArgs is how many of the arguments after argv[0] came from the environment; they must
// come first, since the undo case below cuts the list there.
bool ParseOptions(int argc, char **argv, Options *options, HostMessage *error, int environmentArgs)
{
    // Leaves out the program's name, so argc must be at least 1.
    std::vector<std::string> args(argv + 1, argv + argc);
    Options o;
    if (!parseArguments(args, o, error))
        return false;
    if (o.undo && environmentArgs > 0) {
        // "Undo Last Touch" as the file managers' entries run it: the environment's options that
        // choose or script a command are for their other entries, not for undo.
        std::vector<std::string> own(args.begin() + std::min<size_t>(environmentArgs, args.size()), args.end());
        // The min above keeps the cut inside the list if the count is larger than the number of
        // arguments.
        Options line;
        // Goes on only if the command line itself asks for undo. An --undo that stands in the
        // environment drops nothing, and the check below sees the merged options.
        if (parseArguments(own, line, error) && line.undo) {
            // These are replaced by the command line's own values, not just cleared, so that
            // --undo typed together with --dry-run or a path is still refused below. Options not
            // named here, such as --report or --keep-journals, keep their merged values.
            o.choose = line.choose;
            o.command = line.command;
            o.menuOnly = line.menuOnly;
            o.dryRun = line.dryRun;
            o.paths = line.paths;
            // A script means nobody is there: undo's result is told as a scripted run tells it.
            if (o.hasScript && !line.hasScript && o.driver == DriverKind::Automatic)
                o.driver = DriverKind::Scripted;
            // Must come after the driver is settled, because that test needs to know whether the
            // environment had a script.
            o.script = line.script;
            o.hasScript = line.hasScript;
        }
    }
    // With --choose Touch from the environment and --undo on the command line, choose is empty by
    // now and this passes. A path on the command line is still in o.paths and is refused.
    if (o.undo && (o.dryRun || o.menuOnly || !o.choose.empty() || o.hasScript || !o.paths.empty())) {
        *error = HostSays("--undo takes no paths and no other command options");
        return false;
    }
    if (o.menuOnly && !o.choose.empty()) {
        *error = HostSays("%1 and %2 exclude each other", {"--menu-only", "--choose"});
        return false;
    }
    // The check before this one has ruled out --menu-only together with --choose, so naming one of
    // them in the message is enough.
    if (o.command != -1 && (o.menuOnly || !o.choose.empty())) {
        *error = HostSays("%1 and %2 exclude each other", {"--command", o.menuOnly ? "--menu-only" : "--choose"});
        return false;
    }
    // A script with no driver named passes, and the driver stays Automatic for the caller to
    // settle.
    if (o.hasScript && (o.driver == DriverKind::Terminal || o.driver == DriverKind::Desktop)) {
        *error = HostSays("--script is for the scripted driver, not --driver %1",
                          {o.driver == DriverKind::Terminal ? "terminal" : "desktop"});
        return false;
    }
    *options = std::move(o);
    return true;
}

}  // namespace hxhost
