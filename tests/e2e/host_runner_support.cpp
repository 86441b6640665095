/*
 * Runs the built host as a child process and hands back what it did as one HostRun: the exit
 * status, both output streams and, when asked for, its JSON report. RunHost feeds the child's
 * stdin, drains stdout and stderr until both close, reaps the child and only then reads the report
 * through ParseJsonLines. A test then picks events out of the result by name, or prints it whole
 * when a check fails.
 */
#include "HostRunner.h"

#include "common/TestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

namespace hxtest {

std::string HostBinary()
{
    return std::string(HORLIX_BUILD_DIR) + "/horlix-host";
}

std::string BuiltBundle()
{
    return std::string(HORLIX_BUILD_DIR) + "/Horlix.plugin";
}

std::vector<nlohmann::json> HostRun::events(const std::string &event) const
{
    std::vector<nlohmann::json> out;
    // is_object() comes first because value() throws on a JSON array, number or string.
    for (const nlohmann::json &j : report)
        if (j.is_object() && j.value("event", "") == event)
            out.push_back(j);
    return out;
}

std::string HostRun::describe() const
{
    std::ostringstream s;
    s << "exit " << exitStatus << "\n--- stdout\n" << out << "--- stderr\n" << err << "--- report\n";
    for (const nlohmann::json &j : report)
        s << j.dump() << "\n";
    return s.str();
}

std::vector<nlohmann::json> ParseJsonLines(const std::string &text)
{
    std::vector<nlohmann::json> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty())
            continue;
        try {
            out.push_back(nlohmann::json::parse(line));
        } catch (const nlohmann::json::exception &) {
            // A line that is not JSON is kept, so that describe() still shows it; having no
            // "event" member, it matches no named event.
            out.push_back(nlohmann::json{{"unparsed", line}});
        }
    }
    return out;
}

HostRun RunHost(const std::vector<std::string> &args, bool withReport, const std::string &stdinText)
{
    TempDir scratch;
    std::string reportPath = scratch / "report.jsonl";
    std::vector<std::string> argv = {HostBinary()};
    if (withReport) {
        argv.push_back("--report");
        argv.push_back(reportPath);
    }
    argv.insert(argv.end(), args.begin(), args.end());

    int inPipe[2], outPipe[2], errPipe[2];
    if (pipe(inPipe) || pipe(outPipe) || pipe(errPipe))
        return HostRun{};
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(inPipe[0], 0);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        // Were inPipe[1] left open here, the host would hold a write end of its own stdin and
        // never read end of file.
        for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1]})
            close(fd);
        // No controlling terminal, so that /dev/tty cannot be opened, and no display, so that a
        // developer's desktop session does not make the run open real windows: it is non-interactive.
        setsid();
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        std::vector<char *> cargv;
        for (std::string &a : argv)
            cargv.push_back(a.data());
        cargv.push_back(nullptr);
        execv(cargv[0], cargv.data());
        // Reached only when execv fails; the caller then sees exit status 127.
        _exit(127);
    }
    // With a write end still open in this process, the reads below would never return 0 and the
    // loop would not end.
    close(inPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);
    ssize_t ignored = write(inPipe[1], stdinText.data(), stdinText.size());
    (void)ignored;
    close(inPipe[1]);

    HostRun run;
    struct pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    int open = 2;
    while (open > 0) {
        // Waiting on both pipes at once keeps the host from blocking on a full stderr while only
        // stdout is read, or the reverse.
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // A hang-up may come without POLLIN, and only read() returning 0 closes that pipe.
            // poll() skips a negative descriptor, which is how a finished pipe drops out.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buf[4096];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            } else {
                (i == 0 ? run.out : run.err).append(buf, static_cast<size_t>(n));
            }
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A host ended by a signal gives -1, which no normal exit can.
    run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (withReport) {
        std::ifstream f(reportPath);
        std::stringstream text;
        text << f.rdbuf();
        run.report = ParseJsonLines(text.str());
    }
    return run;
}

}  // namespace hxtest
