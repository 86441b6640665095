/*
 * Runs programs as child processes with time limits and, on top of that, drives and observes
 * windows on a private X server. Spawn forks and WaitFor collects the exit code; RunCommand joins
 * the two and captures output through a temporary file, and the xdotool and screenshot helpers go
 * through it. VirtualDisplay owns its own Xvfb child and supplies the display name those helpers
 * need. The remaining functions read JSON-lines files that another process may still be writing,
 * so waiting here means polling against a steady-clock deadline.
 */
#include "DesktopSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace hxtest {

namespace {

// Runs in the forked child and never returns: either the program replaces the process or it exits
// with 126 (folder not entered) or 127 (program not started).
[[noreturn]] void execCommand(const Command &c)
{
    // Removals come before settings, so a name listed in both ends up set. Variables in neither
    // list are inherited from the test process.
    for (const std::string &name : c.unset)
        unsetenv(name.c_str());
    for (const auto &[name, value] : c.env)
        setenv(name.c_str(), value.c_str(), 1);
    if (!c.cwd.empty() && chdir(c.cwd.c_str()) != 0)
        _exit(126);
    // execvp wants a null-terminated array of mutable pointers. They borrow the strings in c.argv,
    // which stay alive until the new program takes over.
    std::vector<char *> args;
    for (const std::string &a : c.argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
}

}  // namespace

// Returns the child's pid without waiting, so the caller has to reap it with WaitFor. A failed
// fork comes back as -1. Output files are emptied first, and stdin is /dev/null so the command
// cannot wait for typed input.
pid_t Spawn(const Command &command, const std::string &outFile, const std::string &errFile)
{
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    int in = open("/dev/null", O_RDONLY);
    int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0)
        _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    execCommand(command);
}

// Gives the exit code of a normal exit, and -1 for death by signal, a failed wait or a timeout.
// After a timeout the child has already been killed and reaped.
int WaitFor(pid_t pid, int timeoutSeconds)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    for (;;) {
        int status = 0;
        pid_t r = waitpid(pid, &status, WNOHANG);
        // Checked before the deadline, so a child that has finished still reports its own code
        // even when time has just run out.
        if (r == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (r < 0 && errno != EINTR)
            return -1;
        if (std::chrono::steady_clock::now() > end) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

int RunCommand(const Command &command, int timeoutSeconds, std::string *out)
{
    char pattern[] = "/tmp/hx-desktop-out-XXXXXX";
    // mkstemp fills in the Xs in place, so pattern is the real file name from here on. The
    // descriptor is not needed because Spawn opens the file by name.
    int fd = mkstemp(pattern);
    if (fd < 0)
        return -1;
    close(fd);
    int status = WaitFor(Spawn(command, pattern, pattern), timeoutSeconds);
    if (out)
        *out = ReadFile(pattern);
    unlink(pattern);
    return status;
}

VirtualDisplay::VirtualDisplay()
{
    // Xvfb picks a free display number itself and writes it to the pipe.
    int fds[2];
    if (pipe(fds) != 0)
        return;
    pid_ = fork();
    if (pid_ == 0) {
        // Only the write end stays open here. It survives the exec, and its number is handed to
        // Xvfb as text.
        close(fds[0]);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
               "-noreset", static_cast<char *>(nullptr));
        _exit(127);
    }
    // With the parent's copy closed, read returns 0 once Xvfb exits, which ends the loop early
    // instead of after 20 seconds.
    close(fds[1]);
    std::string number;
    char c;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Without this a silent Xvfb would block read and the deadline would never be looked at.
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    // Collects the digits up to the newline: "99" and a newline become the display name ":99".
    while (std::chrono::steady_clock::now() < end) {
        ssize_t n = read(fds[0], &c, 1);
        if (n == 1 && c == '\n')
            break;
        if (n == 1)
            number += c;
        else if (n == 0)
            break;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    close(fds[0]);
    if (!number.empty())
        name_ = ":" + number;
}

VirtualDisplay::~VirtualDisplay()
{
    // A failed fork leaves -1 here, which kill would take to mean every process it may signal.
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        if (WaitFor(pid_, 10) < 0)
            kill(pid_, SIGKILL);
    }
}

// The exit status is dropped, so a failed xdotool shows only in the text returned, which may
// include its error messages.
std::string Xdotool(const std::string &display, const std::vector<std::string> &args)
{
    Command c;
    c.argv = {"xdotool"};
    c.argv.insert(c.argv.end(), args.begin(), args.end());
    c.env["DISPLAY"] = display;
    std::string out;
    RunCommand(c, 60, &out);
    return out;
}

// The windows on screen that xdotool's search with these options finds, by id.
static std::vector<std::string> WindowsFound(const std::string &display, const std::vector<std::string> &options)
{
    std::vector<std::string> args = {"search", "--onlyvisible"};
    args.insert(args.end(), options.begin(), options.end());
    std::istringstream lines(Xdotool(display, args));
    std::vector<std::string> ids;
    std::string id;
    // Output holds stderr as well, so only lines starting with a digit are taken as window ids.
    while (std::getline(lines, id))
        if (!id.empty() && isdigit(static_cast<unsigned char>(id[0])))
            ids.push_back(id);
    return ids;
}

std::string WaitForWindow(const std::string &display, const std::string &title, int timeoutSeconds)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    while (std::chrono::steady_clock::now() < end) {
        // The anchors make the whole title match: "Horlix" does not find "Horlix: Undo Last
        // Touch". The title is read as a regular expression, so special characters in it count as
        // such.
        std::vector<std::string> ids = WindowsFound(display, {"--name", "^" + title + "$"});
        if (!ids.empty())
            return ids.front();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return "";
}

bool WaitForMenu(const std::string &display, int timeoutSeconds)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    while (std::chrono::steady_clock::now() < end) {
        if (WindowsFound(display, {"--class", "^horlix-host$"}).size() >= 2)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

std::string WindowsOnScreen(const std::string &display)
{
    std::string titles;
    // The pattern needs at least one character, so windows without a title are left out.
    for (const std::string &id : WindowsFound(display, {"--name", "."}))
        titles += Xdotool(display, {"getwindowname", id});
    return titles.empty() ? "(no window)\n" : titles;
}

bool Screenshot(const std::string &display, const std::string &name)
{
    std::string dir = std::string(HORLIX_BUILD_DIR) + "/artifacts";
    // mkdir makes one level at a time, hence two calls. Their results are ignored because the
    // folders usually exist; a real failure shows when the picture cannot be written.
    mkdir(dir.c_str(), 0755);
    dir += "/desktop";
    mkdir(dir.c_str(), 0755);
    std::string path = dir + "/" + name + ".png";
    // Made under a name of this process's own and put in place whole: the same test run twice at
    // once writes the same picture.
    std::string made = dir + "/." + name + "." + std::to_string(getpid()) + ".png";
    unlink(made.c_str());
    // Let GTK finish drawing what the last input changed.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    Command c;
    c.argv = {"import", "-display", display, "-window", "root", "png:" + made};
    struct stat st {};
    // A zero exit status alone is not enough: the picture must also exist and have content.
    bool shot = RunCommand(c, 60) == 0 && stat(made.c_str(), &st) == 0 && st.st_size > 0;
    if (!shot || rename(made.c_str(), path.c_str()) != 0) {
        unlink(made.c_str());
        return false;
    }
    return true;
}

// A file that cannot be opened reads as empty, which lets callers poll for one that is not there
// yet.
std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Parsing does not throw: a malformed or half-written line becomes a discarded value that stays in
// the result, so users of the list check is_object first.
std::vector<nlohmann::json> ReadReport(const std::string &path)
{
    std::vector<nlohmann::json> out;
    std::istringstream in(ReadFile(path));
    std::string line;
    while (std::getline(in, line))
        if (!line.empty())
            out.push_back(nlohmann::json::parse(line, nullptr, false));
    return out;
}

std::vector<nlohmann::json> Events(const std::vector<nlohmann::json> &report, const std::string &event)
{
    std::vector<nlohmann::json> out;
    for (const nlohmann::json &j : report)
        if (j.is_object() && j.value("event", "") == event)
            out.push_back(j);
    return out;
}

// A last line with id 1 marks the layout as complete. A half-written last line is not an object,
// so polling goes on; a timeout gives an empty list.
std::vector<nlohmann::json> WaitForLayout(const std::string &path, int timeoutSeconds)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    while (std::chrono::steady_clock::now() < end) {
        std::vector<nlohmann::json> lines = ReadReport(path);
        if (!lines.empty() && lines.back().is_object() && lines.back().value("id", 0) == 1)
            return lines;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return {};
}

namespace {
Placed PlacedOf(const nlohmann::json &line)
{
    Placed p;
    p.x = line.value("x", 0), p.y = line.value("y", 0);
    p.width = line.value("width", 0), p.height = line.value("height", 0);
    // Tells a control at 0,0 with no size from the default result of a failed search.
    p.found = true;
    return p;
}
}  // namespace

Placed FindPlaced(const std::vector<nlohmann::json> &layout, const std::string &kind, int nth)
{
    // nth counts from 0 and drops only on lines of the right kind, as the tests before it
    // short-circuit. With nth 3, three matches take it to 0 and the fourth is returned.
    for (const nlohmann::json &line : layout)
        if (line.is_object() && line.value("kind", "") == kind && nth-- == 0)
            return PlacedOf(line);
    return {};
}

Placed FindPlacedById(const std::vector<nlohmann::json> &layout, int id)
{
    // Lines without a kind are passed over even if their id matches. A missing id reads as 0.
    for (const nlohmann::json &line : layout)
        if (line.is_object() && line.contains("kind") && line.value("id", 0) == id)
            return PlacedOf(line);
    return {};
}

}  // namespace hxtest
