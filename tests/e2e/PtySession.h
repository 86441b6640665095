// A host on the slave side of a pseudo-terminal, worked by keystrokes as a person would.
#pragma once

#include "e2e/HostRunner.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace hxtest {

class PtySession {
public:
    explicit PtySession(const std::vector<std::string> &args)
    {
        std::vector<std::string> argv = {hxtest::HostBinary()};
        argv.insert(argv.end(), args.begin(), args.end());
        struct winsize ws = {40, 120, 0, 0};
        fflush(stdout);
        pid_ = forkpty(&master_, nullptr, nullptr, &ws);
        if (pid_ == 0) {
            std::vector<char *> cargv;
            for (std::string &a : argv)
                cargv.push_back(a.data());
            cargv.push_back(nullptr);
            execv(cargv[0], cargv.data());
            _exit(127);
        }
    }
    ~PtySession()
    {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0)
            close(master_);
    }
    bool started() const { return pid_ > 0 && master_ >= 0; }

    // Reads until text appears after the last match; false when the host ends first or after a
    // generous guard (a hang is a failure, not a measurement).
    bool waitFor(const std::string &text)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            size_t at = screen_.find(text, mark_);
            if (at != std::string::npos) {
                mark_ = at + text.size();
                return true;
            }
            if (std::chrono::steady_clock::now() > deadline || !readSome(200))
                return false;
        }
    }
    void send(const std::string &keys)
    {
        ssize_t ignored = write(master_, keys.data(), keys.size());
        (void)ignored;
    }
    // Reads what is left and the exit status.
    int finish()
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline && readSome(200)) {
        }
        // Bounded too: a host that hangs is killed, and the run fails.
        int status = 0;
        for (int i = 0; i < 100 && !exited_; ++i) {
            if (waitpid(pid_, &status, WNOHANG) == pid_)
                exited_ = true;
            else
                usleep(100 * 1000);
        }
        if (!exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            exited_ = true;
            return -1;
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    const std::string &screen() const { return screen_; }

private:
    // false at the end of the session.
    bool readSome(int ms)
    {
        struct pollfd p = {master_, POLLIN, 0};
        int r = poll(&p, 1, ms);
        if (r == 0)
            return true;
        char buf[4096];
        ssize_t n = read(master_, buf, sizeof buf);
        if (n <= 0)
            return false;
        screen_.append(buf, static_cast<size_t>(n));
        return true;
    }

    pid_t pid_ = -1;
    int master_ = -1;
    bool exited_ = false;
    std::string screen_;
    size_t mark_ = 0;
};

}  // namespace hxtest
