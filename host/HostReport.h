// The host's own report: JSON lines, one object per line with an "event" field, on standard
// error or in a file. Standard output stays the plug-in's console.
#pragma once

#include <nlohmann/json.hpp>

#include <MacTypes.h>

#include "HostText.h"

#include <string>

namespace hxhost {

using Json = nlohmann::ordered_json;

class Report {
public:
    Report() = default;
    ~Report();
    Report(const Report &) = delete;
    Report &operator=(const Report &) = delete;

    // path empty: standard error. Returns false with a message when the file cannot be made.
    bool open(const std::string &path, HostMessage *error);
    // No report at all: events are dropped (a person at a terminal reads the windows instead).
    void discard();
    bool toStderr() const { return fd_ == 2; }
    // Writes {"event": name, ...fields} as one line. Flushes standard output first, so that
    // console lines and report lines keep their order; one write(2) per line, safe across fork.
    void emit(const std::string &name, const Json &fields = Json::object());
    // The same for events that come by the thousand (one per touched item): into a file they are
    // gathered and written a block at a time, in the same order relative to the console and
    // to the other events. Written out at the latest after kMaxHoldMs, before a fork, at exit,
    // and when the process dies of a fatal signal.
    void emitFrequent(const std::string &line);
    // Writes out what emitFrequent holds; safe to call at any time.
    void flush();

private:
    void writeAll(const char *p, size_t left);

    int fd_ = 2;
    bool gather_ = false;  // the report is a regular file
    std::string held_;
    long long heldSinceMs_ = 0;
};

// One report line: {"event": name, ...fields}, newline included.
std::string ReportLine(const std::string &name, const Json &fields);

// The process-wide report (the platform's callbacks have no context pointer).
Report &TheReport();

// Text of a four-character code, e.g. "fndr"; non-printable bytes as \xNN.
std::string FourCCText(UInt32 code);
// {"status": n} plus "code": "NBep" when the value reads as a four-character code.
Json StatusFields(SInt32 status);

}  // namespace hxhost
