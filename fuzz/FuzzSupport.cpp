/*
 * Gives fuzz targets a scratch folder for the process, whole-file writes into it and a way to
 * quieten stdout. The folder is created on the first request and removed by an exit handler.
 */
#include "FuzzSupport.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace hxfuzz {

const std::string &ScratchFolder()
{
    // Never destroyed: the exit handler that removes the folder still needs its name.
    static const std::string *folder = [] {
        // mkdtemp overwrites the X characters in place, so this must be a writable array.
        char pattern[] = "/tmp/horlix-fuzz-XXXXXX";
        if (!mkdtemp(pattern))
            abort();
        auto name = new std::string(pattern);
        std::atexit([] { RemoveTree(ScratchFolder()); });
        return name;
    }();
    return *folder;
}

bool WriteFile(const std::string &path, std::string_view bytes)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // A short write counts as failure and is not retried.
    bool ok = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    close(fd);
    return ok;
}

void RemoveTree(const std::string &path)
{
    // With an error code passed in, filesystem failures are not thrown.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

void SilenceStdout()
{
    if (!std::freopen("/dev/null", "w", stdout))
        abort();
}

}  // namespace hxfuzz
