// The host's command line.
#pragma once

#include "HostText.h"

#include <string>
#include <vector>

namespace hxhost {

enum class DriverKind { Automatic, Scripted, Terminal, Desktop };

struct Options {
    std::vector<std::string> plugins;  // bundles or folders of bundles
    std::vector<std::string> choose;   // one title per menu level
    long command = -1;                 // --command: a command ID to choose; -1 none
    bool menuOnly = false;
    std::string script;                // empty: none
    bool hasScript = false;
    DriverKind driver = DriverKind::Automatic;
    std::string report;                // empty: not given; "-": standard error
    bool help = false;
    bool version = false;
    // A bundle's load, menu or command phase that shows no sign of life this long, while no
    // person is being asked anything, is ended as hung.
    int phaseTimeoutMs = 60000;
    bool undo = false;                 // restore the last command's dates
    bool dryRun = false;               // preview: writes recorded, not made
    int keepJournals = 10;             // undo journals kept; 0: none written
    std::vector<std::string> paths;
};

// Exit statuses of the host.
enum ExitStatus {
    kExitOK = 0,
    kExitUsage = 2,       // bad options
    kExitNoPlugin = 3,    // no plug-in could be loaded
    kExitBadPath = 4,     // a path names nothing, or the selection could not be made
    kExitBadScript = 5,   // the script cannot be read or does not parse
    kExitHostFailure = 6,  // the report cannot be written; no terminal for the terminal driver, no
                           // display for the desktop driver, or its module cannot be loaded; an
                           // undo whose journal is still being written or cannot be read
    kExitPluginFailed = 7  // a plug-in's process crashed, ended unexpectedly or hung
};

// false with a message for bad options. The first environmentArgs arguments after argv[0] came
// from $HORLIX_HOST_OPTIONS.
bool ParseOptions(int argc, char **argv, Options *options, HostMessage *error, int environmentArgs = 0);
std::string UsageText();
// "horlix-host VERSION" and a line end.
std::string VersionText();

}  // namespace hxhost
