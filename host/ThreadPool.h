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
    // A pool of `participants` threads in all: the calling thread of each job
    // takes part, so `participants` - 1 workers are started (1 = no worker).
    explicit ThreadPool(int participants);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    int participants() const { return participants_; }

    // Calls body(threadIndex, item) once for every item 0..count-1, in parallel.
    // Each participant has its own threadIndex (0 = the caller). A non-zero result
    // stops the handing out of further items; the first one is returned. An exception
    // from body stops it likewise and, once every participant has left body, the
    // first one is rethrown to the caller (it wins over an error). Several jobs may
    // run at once (from different callers, or nested inside a body).
    int32_t parallelFor(int64_t count, const std::function<int32_t(int threadIndex, int64_t item)>& body);

private:
    void workerLoop();

    int participants_;
    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    bool stopping_ = false;
};

}  // namespace skeln
