// The plug-in's process ends with its host: a host killed during a recursive touch leaves no walk
// going on behind it.
#include "e2e/HostRunner.h"

#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

using namespace hxtest;

namespace {

const time_t kOld = 1000000000;  // 2001

// Old dates on a new file or folder, so that a touch to now writes and reports it.
void makeOld(const std::string &path, bool folder)
{
    if (folder)
        ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path;
    else
        close(open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
    struct timespec t[2] = {{kOld, 0}, {kOld, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), t, AT_SYMLINK_NOFOLLOW), 0) << path;
}

time_t mtimeOf(const std::string &path)
{
    struct stat st {};
    lstat(path.c_str(), &st);
    return st.st_mtim.tv_sec;
}

}  // namespace

TEST(HostDeath, KillingTheHostStopsTheWalkAsIfCancelled)
{
    TempDir dir;
    setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    // 100 folders of 50 files: the report of the walk (about 100 bytes an item) is far more than
    // a pipe holds, so the walk stops writing it until the test reads, and the host is killed then.
    std::string root = dir / "tree";
    makeOld(root, true);
    const int kFolders = 100, kFiles = 50;
    for (int f = 0; f < kFolders; ++f) {
        std::string folder = root + "/d" + std::to_string(f);
        makeOld(folder, true);
        for (int i = 0; i < kFiles; ++i)
            makeOld(folder + "/f" + std::to_string(i), false);
    }
    const int kItems = 1 + kFolders * (1 + kFiles);
    std::string script = dir.makeFile("recursive.json",
                                      R"({"signature": "Toch", "actions": [{"click": {"id": 30}}, {"press": "ok"}]})");

    int report[2];
    ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
    pid_t host = fork();
    if (host == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(report[1], 2);
        setsid();
        unsetenv("DISPLAY");
        execl(HostBinary().c_str(), HostBinary().c_str(), "--plugins", BuiltBundle().c_str(), "--script",
              script.c_str(), "--choose", "Touch", "--choose", "Touch...", root.c_str(), (char *)nullptr);
        _exit(127);
    }
    close(report[1]);
    // The pipe fills: the walk is blocked in the middle of the tree.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int pending = 0;
    while (std::chrono::steady_clock::now() < deadline && ioctl(report[0], FIONREAD, &pending) == 0 &&
           pending < 60000)
        usleep(10 * 1000);
    ASSERT_GE(pending, 60000) << "the walk never filled the report's pipe";
    usleep(100 * 1000);
    kill(host, SIGKILL);
    int status = 0;
    waitpid(host, &status, 0);

    // The plug-in's process, left behind, goes on until its next poll of the keyboard and ends
    // there; the pipe closes once it has.
    std::string text;
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool closed = false;
    while (!closed && std::chrono::steady_clock::now() < deadline) {
        struct pollfd p = {report[0], POLLIN, 0};
        if (poll(&p, 1, 200) <= 0)
            continue;
        char buf[65536];
        ssize_t n = read(report[0], buf, sizeof buf);
        if (n <= 0)
            closed = true;
        else
            text.append(buf, static_cast<size_t>(n));
    }
    close(report[0]);
    unsetenv("XDG_CONFIG_HOME");
    ASSERT_TRUE(closed) << "the plug-in's process still runs 30 s after its host was killed";

    int updates = 0;
    std::vector<std::string> alerts;
    for (const nlohmann::json &j : ParseJsonLines(text)) {
        if (j.value("event", "") == "update")
            ++updates;
        if (j.value("event", "") == "alert")
            alerts.push_back(j.value("message", ""));
    }
    EXPECT_GT(updates, 0);
    EXPECT_LT(updates, kItems / 2) << "the walk went on after its host was killed";
    ASSERT_EQ(alerts.size(), 1u) << text.substr(text.size() > 4000 ? text.size() - 4000 : 0);
    EXPECT_EQ(alerts[0].rfind("canceled by user", 0), 0u) << alerts[0];
    EXPECT_EQ(mtimeOf(root + "/d" + std::to_string(kFolders - 1) + "/f0"), kOld) << "the last folder was touched";
}
