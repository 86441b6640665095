// Runs the built horlix-host as a user or a script would, and reads what it left behind.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace hxtest {

struct HostRun {
    int exitStatus = -1;  // -1: did not exit normally
    std::string out;      // standard output: the plug-in's console
    std::string err;      // standard error
    std::vector<nlohmann::json> report;  // the --report file's lines, each parsed

    // The report events named event, in order.
    std::vector<nlohmann::json> events(const std::string &event) const;
    // The whole run, for failure messages.
    std::string describe() const;
};

std::string HostBinary();
std::string BuiltBundle();

// Runs horlix-host with args and standard input from stdinText (a pipe, so never a terminal).
// With withReport, --report <temp file> is added in front and its lines are parsed.
HostRun RunHost(const std::vector<std::string> &args, bool withReport = true, const std::string &stdinText = "");

// Parses JSON lines; lines that do not parse become {"unparsed": line}.
std::vector<nlohmann::json> ParseJsonLines(const std::string &text);

}  // namespace hxtest
