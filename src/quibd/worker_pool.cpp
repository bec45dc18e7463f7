/*
 * Runs queued jobs on a fixed number of threads, taking them in the order given. run adds a job
 * under the mutex and wakes one worker; the destructor sets the stop flag, wakes them all and
 * joins.
 */
#include "quibd/worker_pool.hpp"

namespace quib::quibd {

workerPool::workerPool(unsigned threads) {
    threads_.reserve(threads);
    for (unsigned i = 0; i < threads; ++i)
        threads_.emplace_back([this] { work(); });
}

workerPool::~workerPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    threads_.clear(); // joins
}

void workerPool::run(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void workerPool::work() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            // The flag and the queue are both tested under the mutex, so a notification sent
            // before this wait is not missed.
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (jobs_.empty()) return; // stopping, and nothing left to do
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // Outside the lock, so other workers can take jobs meanwhile.
        job();
    }
}

} // namespace quib::quibd
