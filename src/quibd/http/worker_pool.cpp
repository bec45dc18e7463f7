#include "quibd/http/worker_pool.hpp"

#include <sys/resource.h>
#include <unistd.h>

namespace quib::quibd::http {

workerPool::workerPool(unsigned threads, std::size_t queueLimit, int niceness)
    : queueLimit_(queueLimit) {
    threads_.reserve(threads);
    for (unsigned i = 0; i < threads; ++i)
        threads_.emplace_back([this, niceness] { work(niceness); });
}

workerPool::~workerPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    threads_.clear(); // joins
}

bool workerPool::admits() {
    std::lock_guard lock(mutex_);
    return jobs_.size() < queueLimit_;
}

void workerPool::run(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void workerPool::work(int niceness) {
    // Linux keeps a niceness per thread.
    if (niceness > 0) (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), niceness);
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (jobs_.empty()) return; // stopping, and nothing left to do
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
    }
}

} // namespace quib::quibd::http
