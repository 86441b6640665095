// Reading ahead of the walk: the items it is about to reach, read on worker threads (see FilesReadAhead.cpp).
#pragma once

#include <sys/stat.h>
#include <time.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace hx::carbon {

class Fd;

// A change time within this of a read may be given out again by a clock that coarse: a value
// read then is not known to belong to that change time alone.
inline constexpr int64_t kReadAheadTickNs = 20 * 1000000;

// The coarse realtime clock: it lags the precise one by at most a tick, which only makes the
// rule above stricter.
inline int64_t coarseRealtimeNs()
{
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// A creation attribute read ahead: err 0 (value holds attrs[which]) or ENODATA (none of them), good
// while the object shows that change time. It belongs to the object the snapshot of folder/name
// stands for while the queue shows the epoch the read was asked for in: the caller keeps it with
// that snapshot, which any later event about the folder's entries sets aside with it.
struct ReadAheadValue {
    uint32_t folder = 0;
    std::string name;
    uint32_t dev = 0;
    uint64_t ino = 0;
    int64_t ctimeNs = 0;
    int err = 0;
    uint8_t which = 0;
    std::string value;
    uint64_t epoch = 0;
};

// An item a window ahead of the walk, read again: its statx (readNs: monotonic, taken before it)
// and, where attrs were given, its creation attribute as ReadAheadValue reads it (hasValue).
struct WalkAheadValue {
    uint32_t folder = 0;
    std::string name;
    uint64_t epoch = 0;  // the queue's epoch when it was asked for
    int err = 0;
    int64_t readNs = 0;
    struct statx st {};
    bool hasValue = false;
    ReadAheadValue value;
};

// Starts reading, on worker threads, the items of folder (descriptor dir, shared until done)
// named in names, with the first of attrs each has (a null-terminated list of names that live as
// long as the process; nullptr: none read). walkClose: the walk is about to reach the first.
void readWalkAhead(std::shared_ptr<const Fd> dir, uint32_t folder, const char *const *attrs,
                   std::vector<std::string> &&names, uint64_t epoch, bool walkClose);
// The items read since the last call, in out; false when there are none.
bool takeWalkAhead(std::vector<WalkAheadValue> &out);

// Runs task on a worker thread, later; false (task dropped) when no worker can run it now.
// The task may share nothing with the File Manager's state but what it was given.
bool runAhead(std::function<void()> &&task);
// Whether a worker thread could run a task.
bool canRunAhead();

}  // namespace hx::carbon
