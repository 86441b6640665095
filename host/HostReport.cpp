/*
 * Builds the report's JSON lines and writes them to standard error, a file or nowhere. Ordinary
 * events go out at once; frequent ones gather in a buffer when the target is a regular file. An
 * ordinary event writes that buffer out first, so events keep their order, and once a file
 * gathers, hooks empty it before a fork, at exit and on fatal signals.
 */
#include "HostReport.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace hxhost {

namespace {

constexpr size_t kMaxHeldBytes = 64 * 1024;
constexpr long long kMaxHoldMs = 20;  // a person tailing the file sees at most this lag

long long nowMs()
{
    struct timespec t {};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
    return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// A plug-in that crashes must not take the events before the crash with it.
void flushOnFatalSignal(int sig)
{
    TheReport().flush();
    // With the default action back, the process still dies of the same signal, so the waiting host
    // reads a crash and not an exit status.
    signal(sig, SIG_DFL);
    raise(sig);
}

void installFlushHooks()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    // Without this the child would inherit a copy of the held lines and write them a second time.
    pthread_atfork([] { TheReport().flush(); }, nullptr, nullptr);
    atexit([] { TheReport().flush(); });
    for (int sig : {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL, SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction old {};
        // A handler set earlier, or an ignored signal, stays as it is.
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_DFL && !(old.sa_flags & SA_SIGINFO))
            signal(sig, flushOnFatalSignal);
    }
}

}  // namespace

Report::~Report()
{
    flush();
    if (fd_ > 2)
        close(fd_);
}

bool Report::open(const std::string &path, HostMessage *error)
{
    if (path.empty()) {
        fd_ = 2;
        return true;
    }
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (error)
            *error = HostSays("cannot write the report file \"%1\": %2", {path, SystemError(errno)});
        return false;
    }
    flush();
    if (fd_ > 2)
        close(fd_);
    fd_ = fd;
    struct stat st {};
    gather_ = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (gather_)
        installFlushHooks();
    return true;
}

void Report::discard()
{
    flush();
    if (fd_ > 2)
        close(fd_);
    fd_ = -1;
    gather_ = false;
}

std::string ReportLine(const std::string &name, const Json &fields)
{
    Json line = Json::object();
    line["event"] = name;
    for (auto it = fields.begin(); it != fields.end(); ++it)
        line[it.key()] = it.value();
    // Bytes that are not UTF-8 become U+FFFD, where the default handler would throw; line breaks
    // inside values are escaped.
    return line.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

void Report::emit(const std::string &name, const Json &fields)
{
    std::string text = ReportLine(name, fields);
    flush();  // held lines came before anything standard output holds now
    fflush(stdout);
    writeAll(text.data(), text.size());
}

void Report::emitFrequent(const std::string &line)
{
    if (!gather_) {
        fflush(stdout);
        writeAll(line.data(), line.size());
        return;
    }
    if (__fpending(stdout) > 0) {
        // The console line printed since came after what is held, and before this line.
        flush();
        fflush(stdout);
    }
    // The age counts from the oldest held line: with lines at 0, 5 and 21 ms, the third passes the
    // 20 ms and all three go out together.
    if (held_.empty())
        heldSinceMs_ = nowMs();
    held_ += line;
    if (held_.size() >= kMaxHeldBytes || nowMs() - heldSinceMs_ >= kMaxHoldMs)
        flush();
}

void Report::flush()
{
    if (held_.empty())
        return;
    writeAll(held_.data(), held_.size());
    held_.clear();
}

void Report::writeAll(const char *p, size_t left)
{
    if (fd_ < 0)
        return;
    while (left > 0) {
        ssize_t n = write(fd_, p, left);
        // Interrupted before a byte went out: try again. Any other failure drops the rest of the
        // text.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        p += n;
        left -= static_cast<size_t>(n);
    }
}

Report &TheReport()
{
    static Report report;
    return report;
}

// Takes the high byte first: 0x4E426570 gives "NBep". A backslash becomes \x5C, so an escape
// cannot be mistaken for text.
std::string FourCCText(UInt32 code)
{
    std::string s;
    for (int shift = 24; shift >= 0; shift -= 8) {
        unsigned char c = static_cast<unsigned char>(code >> shift);
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            s += static_cast<char>(c);
        } else {
            char buf[8];
            snprintf(buf, sizeof buf, "\\x%02X", c);
            s += buf;
        }
    }
    return s;
}

Json StatusFields(SInt32 status)
{
    Json j = Json::object();
    j["status"] = status;
    UInt32 u = static_cast<UInt32>(status);
    bool printable = true;
    for (int shift = 24; shift >= 0; shift -= 8) {
        unsigned char c = static_cast<unsigned char>(u >> shift);
        // One unprintable byte is enough to leave out the code: -128 is 0xFFFFFF80, which starts
        // with 0xFF.
        printable = printable && c >= 0x20 && c < 0x7F;
    }
    if (printable)
        j["code"] = FourCCText(u);
    return j;
}

}  // namespace hxhost
