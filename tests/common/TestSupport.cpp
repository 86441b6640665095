#include "common/TestSupport.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;

namespace hxtest {

void AwaitFreshAnswers()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
}

static std::string makeTempFolder(const char *stem)
{
    const char *tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + stem + "XXXXXX";
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed for " + pattern);
    // Readable and searchable by the unprivileged user of RunAsUnprivileged.
    chmod(pattern.c_str(), 0755);
    return pattern;
}

TempDir::TempDir() : path_(makeTempFolder("horlix-test-")) {}

TempDir::~TempDir()
{
    std::error_code ec;
    // Give back rights that a test took away, so that everything can be removed.
    for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec))
            chmod(it->path().c_str(), 0755);
    }
    chmod(path_.c_str(), 0755);
    fs::remove_all(path_, ec);
}

std::string TempDir::makeFile(const std::string &relative, const std::string &contents) const
{
    fs::path p = fs::path(path_) / relative;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << contents;
    return p.string();
}

std::string TempDir::makeDir(const std::string &relative) const
{
    fs::path p = fs::path(path_) / relative;
    fs::create_directories(p);
    return p.string();
}

std::string CaptureStdout(const std::function<void()> &fn)
{
    fflush(stdout);
    char name[] = "/tmp/horlix-stdout-XXXXXX";
    int tmp = mkstemp(name);
    unlink(name);
    int saved = dup(1);
    dup2(tmp, 1);
    fn();
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    std::string out;
    lseek(tmp, 0, SEEK_SET);
    char buf[4096];
    ssize_t n;
    while ((n = read(tmp, buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
    close(tmp);
    return out;
}

int RunAsUnprivileged(const std::function<int()> &fn)
{
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        if (geteuid() == 0) {
            gid_t gid = kUnprivilegedUid;
            if (setgroups(1, &gid) != 0 || setgid(kUnprivilegedUid) != 0 || setuid(kUnprivilegedUid) != 0)
                _exit(255);
        }
        int result = fn();
        fflush(stdout);
        _exit(result & 0xFF);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) == 255)
        return -1;
    return WEXITSTATUS(status);
}

const std::string &ProcessHome()
{
    static const std::string home = [] {
        std::string h = makeTempFolder("horlix-home-");
        setenv("HOME", h.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (h + "/.config").c_str(), 1);
        setenv("XDG_STATE_HOME", (h + "/.local/state").c_str(), 1);  // undo journals
        return h;
    }();
    return home;
}

namespace {
// Before main, so that nothing in the test reads the user's real configuration.
const bool homeReady = !ProcessHome().empty();

class RemoveHome : public ::testing::Environment {
public:
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(ProcessHome(), ec);
    }
};
[[maybe_unused]] ::testing::Environment *const removeHome = ::testing::AddGlobalTestEnvironment(new RemoveHome);
}  // namespace

}  // namespace hxtest
