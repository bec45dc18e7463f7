#pragma once
// A fixed set of threads that run handlers off the threads that read and
// write connections: a handler waiting for the database holds a worker, not
// a connection thread, and many can wait together (their writes then share
// a commit).

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quib::quibd {

class workerPool {
  public:
    explicit workerPool(unsigned threads);
    // Runs every job already given, then joins the threads.
    ~workerPool();
    workerPool(const workerPool&) = delete;
    workerPool& operator=(const workerPool&) = delete;

    void run(std::function<void()> job);

  private:
    void work();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::vector<std::jthread> threads_; // last: started once the rest is ready
};

} // namespace quib::quibd
