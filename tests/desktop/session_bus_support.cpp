/*
 * Starts a private D-Bus session daemon and a Python notification server on it, each as a child
 * process, and reads back what the server wrote. The constructor writes the bus configuration,
 * waits for the daemon's address and hands it to the server, so this order is fixed; without an
 * address no server is started. The readers learn of notifications only through files in dir_,
 * parsed afresh on each call. The destructor stops the server before the bus it is connected to.
 */
#include "SessionBus.h"

#include "DesktopSupport.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace hxtest {

namespace {

// The first line of a file once it is complete, polling up to the deadline.
std::string awaitLine(const std::string &path, int seconds)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        std::string text = ReadFile(path);
        size_t nl = text.find('\n');
        if (nl != std::string::npos)
            return text.substr(0, nl);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // An empty string means the time ran out; an empty first line gives the same result.
    return "";
}

void stop(pid_t pid)
{
    // kill() with 0 or a negative pid signals whole groups of processes, so a child that never
    // started must not get that far.
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    if (WaitFor(pid, 10) < 0)
        kill(pid, SIGKILL);
}

}  // namespace

SessionBus::SessionBus()
{
    std::string config = dir_.makeFile("session.conf",
        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
        " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
        "<busconfig>\n"
        "  <type>session</type>\n"
        "  <listen>unix:path=" + dir_.path() + "/bus</listen>\n"
        "  <auth>EXTERNAL</auth>\n"
        "  <policy context=\"default\">\n"
        "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
        "    <allow eavesdrop=\"true\"/>\n"
        "    <allow own=\"*\"/>\n"
        "  </policy>\n"
        "</busconfig>\n");
    // What this bus starts (the accessibility bus among them) keeps its sockets in our folder, never
    // where another test's bus would put its own.
    Command daemon{{"dbus-daemon", "--config-file=" + config, "--nofork", "--print-address"},
                   {{"XDG_RUNTIME_DIR", dir_.path()}, {"HOME", dir_.path()}}, {}, ""};
    // --print-address writes to standard output, the file awaitLine polls, and --nofork keeps the
    // daemon at the pid stored here, so that stop() reaches it.
    daemon_ = Spawn(daemon, dir_ / "address", dir_ / "daemon.err");
    address_ = awaitLine(dir_ / "address", 20);
    if (address_.empty())
        return;
    Command server{{"/usr/bin/python3", std::string(HORLIX_SOURCE_DIR) + "/tests/desktop/notification_server.py",
                    dir_ / "notifications.jsonl", "120"},
                   {{"DBUS_SESSION_BUS_ADDRESS", address_}}, {}, ""};
    server_ = Spawn(server, dir_ / "server.out", dir_ / "server.err");
    serverReady_ = awaitLine(dir_ / "server.out", 20) == "ready";
}

SessionBus::~SessionBus()
{
    stop(server_);
    stop(daemon_);
}

std::vector<nlohmann::json> SessionBus::notifications() const
{
    std::vector<nlohmann::json> out;
    std::istringstream in(ReadFile(dir_ / "notifications.jsonl"));
    std::string line;
    // With exceptions off, a line that does not parse becomes a discarded value instead of a
    // throw, so entries still match non-empty lines one to one.
    while (std::getline(in, line))
        if (!line.empty())
            out.push_back(nlohmann::json::parse(line, nullptr, false));
    return out;
}

std::vector<int> SessionBus::closedBySender() const
{
    std::vector<int> out;
    std::istringstream in(ReadFile(dir_ / "notifications.jsonl.closed"));
    // Reading ends at the first token that is not an integer; a file without any gives an empty
    // list.
    for (int id; in >> id;)
        out.push_back(id);
    return out;
}

void SessionBus::chooseLastAction() const
{
    // The signal is only a request: nothing here waits for the server to act on it.
    if (server_ > 0)
        kill(server_, SIGUSR1);
}

}  // namespace hxtest
