#include "ThreadPool.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>

#include "MemoryEstimate.h"

namespace skeln {

ThreadPool::ThreadPool(int participants, StartThread start)
    : participants_(std::max(1, participants)), start_(std::move(start)) {
    if (!start_) start_ = [](std::function<void()> work) { return std::thread(std::move(work)); };
}

void ThreadPool::startWorkers() {
    std::call_once(started_, [this] {
        char why[128] = "";
        // Under an address-space limit (ulimit -v) each worker's stack takes its share
        // of it: the workers may take half of what is left, the rest of the command
        // (its frames, the GL driver) keeps the other half.
        const std::optional<uint64_t> room = addressSpaceRoom();
        try {
            workers_.reserve(static_cast<size_t>(participants_ - 1));
            for (int i = 1; i < participants_; ++i) {
                const std::optional<uint64_t> left = room ? addressSpaceRoom() : std::nullopt;
                if (left && *left < *room / 2) {
                    std::snprintf(why, sizeof why, "the address-space limit leaves too little room");
                    break;
                }
                workers_.push_back(start_([this] { workerLoop(); }));
            }
        } catch (const std::exception& e) {
            std::snprintf(why, sizeof why, "%s", e.what());
        } catch (...) {
            std::snprintf(why, sizeof why, "unknown failure");
        }
        const int started = static_cast<int>(workers_.size()) + 1;
        if (started < participants_) {
            // The results do not depend on the number of threads: the work goes on, slower.
            std::fprintf(stderr,
                         "skeln-host: warning: only %d of %d threads could start (%s); working on those, "
                         "which gives the same output\n",
                         started, participants_, why);
            participants_ = started;
        }
    });
}

int ThreadPool::participants() {
    startWorkers();
    return participants_;
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& worker : workers_) worker.join();
}

void ThreadPool::workerLoop() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
            if (tasks_.empty()) return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
    }
}

namespace {

// Shared by the caller and the helpers of one job; helpers that start after the
// job has closed find nothing to do, so the state must outlive the call.
struct Job {
    static constexpr uint32_t kClosed = 1u << 31;

    std::atomic<int64_t> next{0};
    std::atomic<int32_t> firstError{0};
    std::atomic<bool> stopped{false};  // an error or an exception: no further item
    std::mutex failureMutex;
    std::exception_ptr failure;  // the first exception a participant threw
    std::atomic<int> nextThreadIndex{1};
    std::atomic<uint32_t> state{0};  // helpers at work, and kClosed once the caller is done
    std::mutex mutex;
    std::condition_variable idle;

    // A helper joins unless the job has closed.
    bool enter() {
        uint32_t s = state.load(std::memory_order_relaxed);
        do {
            if (s & kClosed) return false;
        } while (!state.compare_exchange_weak(s, s + 1, std::memory_order_acq_rel, std::memory_order_relaxed));
        return true;
    }
    void leave() {
        if (state.fetch_sub(1, std::memory_order_acq_rel) == (kClosed | 1u)) {
            // The caller may be asleep: waking it under the mutex cannot slip in
            // between its last look and its wait.
            std::lock_guard<std::mutex> lock(mutex);
            idle.notify_all();
        }
    }
    bool helpersDone() const { return (state.load(std::memory_order_acquire) & ~kClosed) == 0; }

    void fail(std::exception_ptr e) {
        {
            std::lock_guard<std::mutex> lock(failureMutex);
            if (!failure) failure = std::move(e);
        }
        stopped.store(true, std::memory_order_relaxed);
    }
};

// Items are handed out one at a time, in order: an error or an exception stops the
// handing out at once, and a helper that was descheduled holds at most one item.
// Never throws: an exception is kept for the caller, which rethrows it once every
// participant has left the body.
void runItems(Job& job, int64_t count, int threadIndex, const std::function<int32_t(int, int64_t)>& body) {
    try {
        while (!job.stopped.load(std::memory_order_relaxed)) {
            const int64_t item = job.next.fetch_add(1);
            if (item >= count) break;
            const int32_t err = body(threadIndex, item);
            if (err != 0) {
                int32_t expected = 0;
                job.firstError.compare_exchange_strong(expected, err);
                job.stopped.store(true, std::memory_order_relaxed);
            }
        }
    } catch (...) {
        job.fail(std::current_exception());
    }
}

}  // namespace

int32_t ThreadPool::parallelFor(int64_t count, const std::function<int32_t(int, int64_t)>& body) {
    if (count <= 0) return 0;
    auto job = std::make_shared<Job>();
    int helpers = 0;
    if (count > 1) {
        startWorkers();
        helpers = static_cast<int>(std::min<int64_t>(static_cast<int64_t>(workers_.size()), count - 1));
    }
    try {
        if (helpers > 0) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                for (int i = 0; i < helpers; ++i) {
                    // `body` lives until the caller has seen every helper that entered leave.
                    tasks_.emplace_back([job, count, &body] {
                        if (!job->enter()) return;
                        runItems(*job, count, job->nextThreadIndex.fetch_add(1), body);
                        job->leave();
                    });
                }
            }
            wake_.notify_all();
        }
    } catch (...) {
        // Helpers already asked in may be running the body: it must outlive them.
        job->fail(std::current_exception());
    }
    runItems(*job, count, 0, body);
    job->state.fetch_or(Job::kClosed, std::memory_order_acq_rel);
    // A helper still at work is usually a few items from done: a short spin
    // beats sleeping and being woken.
    for (int spin = 0; spin < 64 && !job->helpersDone(); ++spin) std::this_thread::yield();
    if (!job->helpersDone()) {
        std::unique_lock<std::mutex> lock(job->mutex);
        job->idle.wait(lock, [&] { return job->helpersDone(); });
    }
    if (job->failure) std::rethrow_exception(job->failure);
    return job->firstError.load();
}

}  // namespace skeln
