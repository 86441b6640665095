// The main of every test executable. The platform and the plug-in keep process-wide state made
// once (the bundle found, the system version, preferences read, worker threads), as they do in a
// host; a test starts from none of it. ctest runs one test per process; an executable run whole
// (or with a filter that selects several tests) runs each selected test in a fresh process of its
// own the same way, at most kTestSeconds each, and sums up at the end.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr char kOneTest[] = "HORLIX_TEST_IN_OWN_PROCESS";
constexpr int kTestSeconds = 120;  // as ctest allows each

// Runs argv with standard output into a string; false when it could not run or failed.
bool outputOf(std::vector<std::string> argv, std::string &out)
{
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        std::vector<char *> args;
        for (std::string &a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        setenv(kOneTest, "1", 1);
        execv("/proc/self/exe", args.data());
        _exit(127);
    }
    close(fds[1]);
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The full names of the tests the arguments select, as --gtest_list_tests gives them.
std::vector<std::string> selectedTests(const std::vector<std::string> &args)
{
    std::vector<std::string> argv = args;
    argv.push_back("--gtest_list_tests");
    std::string listing;
    std::vector<std::string> names;
    if (!outputOf(argv, listing))
        return names;
    std::istringstream in(listing);
    std::string line, suite;
    while (std::getline(in, line)) {
        std::string name = line.substr(0, line.find("  #"));  // "  # GetParam() = ..." notes
        while (!name.empty() && name.back() == ' ')
            name.pop_back();
        if (name.empty())
            continue;
        if (name[0] != ' ')
            suite = name;  // "Suite."
        else
            names.push_back(suite + name.substr(name.find_first_not_of(' ')));
    }
    return names;
}

// One test in a process of its own: "" when it passed, else how it failed.
std::string runAlone(const std::vector<std::string> &args, const std::string &test)
{
    std::vector<std::string> argv;
    for (const std::string &a : args) {
        if (a.rfind("--gtest_filter=", 0) != 0)
            argv.push_back(a);
    }
    argv.push_back("--gtest_filter=" + test);
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid < 0)
        return "could not be started";
    if (pid == 0) {
        std::vector<char *> cargs;
        for (std::string &a : argv)
            cargs.push_back(a.data());
        cargs.push_back(nullptr);
        setenv(kOneTest, "1", 1);
        execv("/proc/self/exe", cargs.data());
        _exit(127);
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kTestSeconds);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return "did not end within " + std::to_string(kTestSeconds) + " s";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (WIFSIGNALED(status))
        return std::string("died of ") + strsignal(WTERMSIG(status));
    return WEXITSTATUS(status) == 0 ? "" : "failed";
}

}  // namespace

int main(int argc, char **argv)
{
    std::vector<std::string> args(argv, argv + argc);
    ::testing::InitGoogleTest(&argc, argv);
    if (getenv(kOneTest) || GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();
    std::vector<std::string> tests = selectedTests(args);
    if (tests.size() <= 1)
        return RUN_ALL_TESTS();

    std::vector<std::string> failed;
    for (const std::string &test : tests) {
        std::string problem = runAlone(args, test);
        if (!problem.empty())
            failed.push_back(test + " (" + problem + ")");
    }
    printf("[==========] %zu tests, each in a process of its own.\n", tests.size());
    printf("[  PASSED  ] %zu tests.\n", tests.size() - failed.size());
    if (!failed.empty()) {
        printf("[  FAILED  ] %zu tests, listed below:\n", failed.size());
        for (const std::string &f : failed)
            printf("[  FAILED  ] %s\n", f.c_str());
    }
    fflush(stdout);
    return failed.empty() ? 0 : 1;
}
