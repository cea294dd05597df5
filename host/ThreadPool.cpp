#include "ThreadPool.h"

#include <algorithm>
#include <atomic>
#include <memory>

namespace skeln {

ThreadPool::ThreadPool(int participants) : participants_(std::max(1, participants)) {
    for (int i = 1; i < participants_; ++i) workers_.emplace_back([this] { workerLoop(); });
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
    std::atomic<int64_t> next{0};
    std::atomic<int32_t> firstError{0};
    std::atomic<int> nextThreadIndex{1};
    std::mutex mutex;
    std::condition_variable idle;
    int active = 0;
    bool closed = false;
};

void runItems(Job& job, int64_t count, int threadIndex,
              const std::function<int32_t(int, int64_t)>& body) {
    while (job.firstError.load(std::memory_order_relaxed) == 0) {
        const int64_t item = job.next.fetch_add(1);
        if (item >= count) break;
        const int32_t err = body(threadIndex, item);
        if (err != 0) {
            int32_t expected = 0;
            job.firstError.compare_exchange_strong(expected, err);
        }
    }
}

}  // namespace

int32_t ThreadPool::parallelFor(int64_t count, const std::function<int32_t(int, int64_t)>& body) {
    if (count <= 0) return 0;
    auto job = std::make_shared<Job>();
    const int helpers = static_cast<int>(std::min<int64_t>(static_cast<int64_t>(workers_.size()), count - 1));
    if (helpers > 0) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (int i = 0; i < helpers; ++i) {
                // `body` lives until the caller has seen every active helper finish.
                tasks_.emplace_back([job, count, &body] {
                    {
                        std::lock_guard<std::mutex> jobLock(job->mutex);
                        if (job->closed) return;
                        ++job->active;
                    }
                    runItems(*job, count, job->nextThreadIndex.fetch_add(1), body);
                    std::lock_guard<std::mutex> jobLock(job->mutex);
                    if (--job->active == 0) job->idle.notify_all();
                });
            }
        }
        wake_.notify_all();
    }
    runItems(*job, count, 0, body);
    std::unique_lock<std::mutex> lock(job->mutex);
    job->closed = true;
    job->idle.wait(lock, [&] { return job->active == 0; });
    return job->firstError.load();
}

}  // namespace skeln
