// Worker threads on which the iteration suites run their callbacks.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace skeln {

class ThreadPool {
public:
    // Starts one worker running `work`, or throws when the thread cannot start.
    using StartThread = std::function<std::thread(std::function<void()> work)>;

    // A pool of `participants` threads in all: the calling thread of each job
    // takes part, so `participants` - 1 workers are started (1 = no worker). They
    // start at the pool's first use, so a command that iterates nothing starts no
    // thread. A worker that cannot start (the process is out of threads or memory)
    // leaves the pool with those that did, which give the same results; one line
    // on standard error says so. `start` starts the threads (std::thread by default).
    explicit ThreadPool(int participants, StartThread start = {});
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // The threads that take part in each job, the caller included: starts the workers.
    int participants();

    // Calls body(threadIndex, item) once for every item 0..count-1, in parallel.
    // Each participant has its own threadIndex (0 = the caller). A non-zero result
    // stops the handing out of further items; the first one is returned. An exception
    // from body stops it likewise and, once every participant has left body, the
    // first one is rethrown to the caller (it wins over an error). Several jobs may
    // run at once (from different callers, or nested inside a body).
    int32_t parallelFor(int64_t count, const std::function<int32_t(int threadIndex, int64_t item)>& body);

private:
    void startWorkers();
    void workerLoop();

    int participants_;  // as asked until the workers start, then as many as started
    StartThread start_;
    std::once_flag started_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;  // last: gone before what they use
};

}  // namespace skeln
