#include "quibd/http/worker_pool.hpp"

#include <sys/resource.h>
#include <unistd.h>
#include <utility>

namespace quib::quibd::http {

workerPool::workerPool(unsigned threads, std::size_t queueLimit, int niceness, shareBounds perShare)
    : queueLimit_(queueLimit), perShare_(perShare) {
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

bool workerPool::admits(std::string_view share) {
    std::lock_guard lock(mutex_);
    if (waiting_ >= queueLimit_) return false;
    const auto found = shares_.find(share);
    return found == shares_.end() || found->second.waiting.size() < perShare_.waiting;
}

void workerPool::run(std::string_view share, std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        auto found = shares_.find(share);
        if (found == shares_.end()) found = shares_.try_emplace(std::string(share)).first;
        found->second.waiting.push_back(std::move(job));
        ++waiting_;
    }
    wake_.notify_one();
}

// A linear walk: only shares with a job waiting or running are kept, at
// most the queue's bound and the threads' number of them.
workerPool::shareMap::iterator workerPool::nextShare() {
    auto chosen = shares_.end();
    for (auto it = shares_.begin(); it != shares_.end(); ++it) {
        const shareJobs& jobs = it->second;
        if (jobs.waiting.empty() || jobs.running >= perShare_.running) continue;
        if (chosen == shares_.end() || jobs.running < chosen->second.running ||
            (jobs.running == chosen->second.running && jobs.lastServed < chosen->second.lastServed))
            chosen = it;
    }
    return chosen;
}

void workerPool::work(int niceness) {
    // Linux keeps a niceness per thread.
    if (niceness > 0) (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), niceness);
    std::unique_lock lock(mutex_);
    for (;;) {
        const auto share = nextShare();
        if (share == shares_.end()) {
            if (stopping_ && waiting_ == 0) return; // nothing left to do
            wake_.wait(lock);
            continue;
        }
        shareJobs& jobs = share->second;
        std::function<void()> job = std::move(jobs.waiting.front());
        jobs.waiting.pop_front();
        --waiting_;
        ++jobs.running;
        jobs.lastServed = ++served_;
        lock.unlock();
        job();
        job = nullptr; // what it holds goes before the next job is taken
        lock.lock();
        // std::map keeps `share` valid: its entry goes only here, once idle.
        if (--jobs.running == 0 && jobs.waiting.empty()) shares_.erase(share);
        // A job held back by its share's bound may run now, or the pool may
        // be done: either way a sleeping thread has to look again.
        if (stopping_ && waiting_ == 0)
            wake_.notify_all();
        else if (waiting_ > 0)
            wake_.notify_one();
    }
}

} // namespace quib::quibd::http
