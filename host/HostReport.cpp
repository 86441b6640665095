#include "HostReport.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace hxhost {

Report::~Report()
{
    if (fd_ > 2)
        close(fd_);
}

bool Report::open(const std::string &path, std::string *error)
{
    if (path.empty()) {
        fd_ = 2;
        return true;
    }
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (error)
            *error = "cannot write the report file \"" + path + "\": " + strerror(errno);
        return false;
    }
    if (fd_ > 2)
        close(fd_);
    fd_ = fd;
    return true;
}

void Report::emit(const std::string &name, const Json &fields)
{
    Json line = Json::object();
    line["event"] = name;
    for (auto it = fields.begin(); it != fields.end(); ++it)
        line[it.key()] = it.value();
    std::string text = line.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
    fflush(stdout);
    const char *p = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t n = write(fd_, p, left);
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
        printable = printable && c >= 0x20 && c < 0x7F;
    }
    if (printable)
        j["code"] = FourCCText(u);
    return j;
}

}  // namespace hxhost
