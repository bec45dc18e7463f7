#pragma once
// A fixed set of threads that run handlers off the threads that read and
// write connections: a handler waiting for the database holds a worker, not
// a connection thread, and many can wait together (their writes then share
// a commit).

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quib::quibd::http {

class workerPool {
  public:
    // A job waiting beyond queueLimit is refused (admits() says so first);
    // threads with a niceness above 0 give way to the rest of the process.
    explicit workerPool(unsigned threads, std::size_t queueLimit = SIZE_MAX, int niceness = 0);
    // Runs every job already given, then joins the threads.
    ~workerPool();
    workerPool(const workerPool&) = delete;
    workerPool& operator=(const workerPool&) = delete;

    // Whether a job given now would be taken. A few more than the limit may
    // pass when several ask at once: a bound on memory and waiting, not a count.
    bool admits();
    void run(std::function<void()> job);

  private:
    void work(int niceness);

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    std::size_t queueLimit_;
    bool stopping_ = false;
    std::vector<std::jthread> threads_; // last: started once the rest is ready
};

} // namespace quib::quibd::http
