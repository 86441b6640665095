// A report read through a FIFO at a set pace: the host writes one line per changed item, and
// a reader slower than the walk holds the walk back once the pipe is full, so that a test can
// watch (and stop) a walk of a few thousand items that would otherwise end in a blink.
#pragma once

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace hxtest {

class PacedReport {
public:
    // Makes the FIFO at path; the reader takes chunkBytes every pauseMs once the host opens it.
    PacedReport(const std::string &path, size_t chunkBytes, int pauseMs) : path_(path)
    {
        ok_ = mkfifo(path.c_str(), 0600) == 0;
        if (!ok_)
            return;
        reader_ = std::thread([this, chunkBytes, pauseMs] {
            // Non-blocking open, so that a host that never comes does not hold the test.
            int fd = -1;
            auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (fd < 0 && !quit_ && std::chrono::steady_clock::now() < end) {
                fd = open(path_.c_str(), O_RDONLY | O_NONBLOCK);
                if (fd < 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            if (fd < 0)
                return;
            bool writerSeen = false;
            std::vector<char> buf(chunkBytes);
            while (!quit_ && std::chrono::steady_clock::now() < end) {
                struct pollfd p = {fd, POLLIN, 0};
                if (poll(&p, 1, 100) <= 0)
                    continue;
                ssize_t n = read(fd, buf.data(), buf.size());
                if (n > 0) {
                    writerSeen = true;
                    std::lock_guard<std::mutex> lock(mutex_);
                    text_.append(buf.data(), static_cast<size_t>(n));
                } else if (n == 0 && writerSeen) {
                    break;  // the host closed the report
                } else if (n == 0) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    continue;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(slow_ ? pauseMs : 0));
            }
            close(fd);
        });
    }
    ~PacedReport()
    {
        quit_ = true;
        if (reader_.joinable())
            reader_.join();
        unlink(path_.c_str());
    }
    bool ok() const { return ok_; }
    // From now on the reader takes everything as it comes.
    void release() { slow_ = false; }
    // The text read so far.
    std::string text()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return text_;
    }
    // Waits for the host to close the report (bounded by the reader's own time limit).
    void finish()
    {
        release();
        if (reader_.joinable())
            reader_.join();
    }
    std::vector<nlohmann::json> lines()
    {
        std::vector<nlohmann::json> out;
        std::istringstream in(text());
        std::string line;
        while (std::getline(in, line))
            if (!line.empty())
                out.push_back(nlohmann::json::parse(line, nullptr, false));
        return out;
    }
    std::vector<nlohmann::json> events(const std::string &name)
    {
        std::vector<nlohmann::json> out;
        for (const nlohmann::json &j : lines())
            if (j.is_object() && j.value("event", "") == name)
                out.push_back(j);
        return out;
    }

private:
    std::string path_;
    bool ok_ = false;
    std::atomic<bool> quit_{false};
    std::atomic<bool> slow_{true};
    std::mutex mutex_;
    std::string text_;
    std::thread reader_;
};

}  // namespace hxtest
