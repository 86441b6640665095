// Worker threads reading ahead while the caller goes on: a listing's children (their statx, for
// the iterator), and the items a window ahead of the walk (their statx and creation attributes).
//
// The File Manager itself runs on one thread. Workers touch nothing of its state: each task
// carries its own descriptor of the folder and copies of the names, and what it reads comes back
// through memory that the task shares with the File Manager thread alone.
#include "CarbonCore/FilesInternal.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

namespace hx::carbon {

namespace {

constexpr size_t kMaxTasks = 256;        // beyond this the workers lag: reading ahead is dropped
constexpr size_t kMaxValues = 1u << 16;  // values nobody took

struct Pool {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> tasks;
    std::vector<WalkAheadValue> walked;
    std::atomic<size_t> walkedCount{0};
    int workers = 0;
    bool started = false;
    Pool *abandoned = nullptr;  // the pool a forked child left behind (kept reachable, never used)
};

Pool *thePool = new Pool;  // never freed: detached workers wait on it until the process ends

Pool &pool()
{
    return *thePool;
}

// The creation attribute of w's item, just read with its statx, into w.value. Any change of an
// attribute sets a new change time, so a value read once that change time is older than a clock
// tick is the value at that change time, or a later one.
void readValue(int dirfd, const char *const *attrs, WalkAheadValue &w)
{
    ReadAheadValue &v = w.value;
    Identity id = identityOf(w.st);
    v.folder = w.folder;
    v.name = w.name;
    v.dev = id.dev;
    v.ino = id.ino;
    v.ctimeNs = changeTimeNs(w.st);
    v.epoch = w.epoch;
    int64_t readNs = coarseRealtimeNs();
    v.err = ENODATA;
    for (uint8_t i = 0; attrs[i] && v.err == ENODATA; ++i) {
        v.which = i;
        v.err = sys::getXattrAt(dirfd, w.name.c_str(), attrs[i], v.value);
    }
    w.hasValue = (v.err == 0 || v.err == ENODATA) && v.ctimeNs + kReadAheadTickNs < readNs;
}

void work()
{
    Pool &p = pool();
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock<std::mutex> lock(p.mutex);
            p.wake.wait(lock, [&p] { return !p.tasks.empty(); });
            task = std::move(p.tasks.front());
            p.tasks.pop_front();
        }
        task();
    }
}

// The workers do not outlive a fork: the child starts over with a new pool and none. The old
// pool's condition variable still counts the parent's waiting workers, which never wake in the
// child, so signalling it there could wait for them forever: it is never used again.
void lockForFork()
{
    pool().mutex.lock();
}
void unlockInParent()
{
    pool().mutex.unlock();
}
void startOverInChild()
{
    Pool *old = thePool;
    old->tasks.clear();  // what they hold (descriptors, buffers) goes with them
    old->walked.clear();
    Pool *fresh = new (std::nothrow) Pool;
    if (!fresh) {  // no memory for a new one: the old one stays, with no workers ever again
        old->workers = 0;
        old->started = true;
        old->walkedCount.store(0);
        old->mutex.unlock();
        return;
    }
    fresh->abandoned = old;
    thePool = fresh;
}

// Under the lock: workers started on first use, one core left to the caller.
bool haveWorkers(Pool &p)
{
    if (!p.started) {
        p.started = true;
        static bool hooked = false;
        if (!hooked) {
            hooked = true;
            pthread_atfork(lockForFork, unlockInParent, startOverInChild);
        }
        unsigned cores = std::thread::hardware_concurrency();
        int wanted = cores > 1 ? static_cast<int>(std::min(cores - 1, 3u)) : 0;
        for (; p.workers < wanted; ++p.workers) {
            try {
                std::thread(work).detach();
            } catch (const std::system_error &) {
                break;
            }
        }
    }
    return p.workers > 0;
}

}  // namespace

bool runAhead(std::function<void()> &&task)
{
    Pool &p = pool();
    std::lock_guard<std::mutex> lock(p.mutex);
    if (!haveWorkers(p) || p.tasks.size() >= kMaxTasks)
        return false;
    p.tasks.push_back(std::move(task));
    p.wake.notify_one();
    return true;
}

bool canRunAhead()
{
    Pool &p = pool();
    std::lock_guard<std::mutex> lock(p.mutex);
    return haveWorkers(p);
}

namespace {

// On a worker: names read in order, handed over handOver at a time.
void readRun(const Fd &dir, uint32_t folder, const char *const *attrs, const std::vector<std::string> &names,
             uint64_t epoch, size_t handOver)
{
    Pool &p = pool();
    std::vector<WalkAheadValue> found;
    for (size_t i = 0; i < names.size();) {
        try {
            found.clear();
            for (size_t end = std::min(names.size(), i + handOver); i < end; ++i) {
                WalkAheadValue &w = found.emplace_back();
                w.folder = folder;
                w.name = names[i];
                w.epoch = epoch;
                w.readNs = monotonicNow();
                w.err = sys::statxAt(dir.get(), names[i].c_str(), w.st);
                if (!w.err && attrs && wantsCreationReadAhead(w.st))
                    readValue(dir.get(), attrs, w);
            }
        } catch (const std::bad_alloc &) {
            return;  // the rest is not read ahead: the File Manager thread reads them itself
        }
        std::lock_guard<std::mutex> lock(p.mutex);
        for (WalkAheadValue &w : found) {
            if (p.walked.size() < kMaxValues)
                p.walked.push_back(std::move(w));
        }
        p.walkedCount.store(p.walked.size(), std::memory_order_release);
    }
}

}  // namespace

void readWalkAhead(std::shared_ptr<const Fd> dir, uint32_t folder, const char *const *attrs,
                   std::vector<std::string> &&names, uint64_t epoch, bool walkClose)
{
    if (names.empty() || !dir)
        return;
    if (!walkClose) {
        // Well ahead of the walk: one worker, handing over a few at a time.
        runAhead([dir, folder, attrs, names = std::move(names), epoch] { readRun(*dir, folder, attrs, names, epoch, 8); });
        return;
    }
    // The walk is about to reach the first: one worker reads no faster than the walk goes, so
    // short runs are read side by side, each item handed over as soon as it is read.
    constexpr size_t kRun = 8;
    for (size_t from = 0; from < names.size(); from += kRun) {
        std::vector<std::string> run;
        try {
            auto first = names.begin() + from;
            run.assign(std::make_move_iterator(first), std::make_move_iterator(first + std::min(kRun, names.size() - from)));
        } catch (const std::bad_alloc &) {
            return;
        }
        if (!runAhead([dir, folder, attrs, run = std::move(run), epoch] { readRun(*dir, folder, attrs, run, epoch, 1); }))
            return;  // the workers lag: the File Manager thread reads the rest itself
    }
}

bool takeWalkAhead(std::vector<WalkAheadValue> &out)
{
    Pool &p = pool();
    if (p.walkedCount.load(std::memory_order_acquire) == 0)
        return false;
    std::lock_guard<std::mutex> lock(p.mutex);
    out.swap(p.walked);
    p.walked.clear();
    p.walkedCount.store(0, std::memory_order_relaxed);
    return !out.empty();
}


}  // namespace hx::carbon
