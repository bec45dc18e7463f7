#pragma once
// A fixed set of threads that run handlers off the threads that read and
// write connections: a handler waiting for the database holds a worker, not
// a connection thread, and many can wait together (their writes then share
// a commit). Jobs come in shares (an account, or a client's address): the
// pool serves them in turn, so that one share's backlog waits behind every
// other share's next job instead of in front of it.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quib::quibd::http {

// What one share may hold of a pool at once.
struct shareBounds {
    std::size_t running = SIZE_MAX; // jobs on the pool's threads
    std::size_t waiting = SIZE_MAX; // jobs given and not yet running
};

class workerPool {
  public:
    // A job waiting beyond queueLimit, or beyond its share's bound, is
    // refused (admits() says so first); threads with a niceness above 0 give
    // way to the rest of the process.
    explicit workerPool(unsigned threads, std::size_t queueLimit = SIZE_MAX, int niceness = 0,
                        shareBounds perShare = {});
    // Runs every job already given, then joins the threads.
    ~workerPool();
    workerPool(const workerPool&) = delete;
    workerPool& operator=(const workerPool&) = delete;

    // Whether a job of `share` given now would be taken. A few more than the
    // limits may pass when several ask at once: a bound on memory and
    // waiting, not a count.
    bool admits(std::string_view share = {});
    void run(std::function<void()> job) { run({}, std::move(job)); }
    void run(std::string_view share, std::function<void()> job);

  private:
    struct shareJobs {
        std::deque<std::function<void()>> waiting;
        std::size_t running = 0;
        std::uint64_t lastServed = 0; // 0: not yet
    };
    using shareMap = std::map<std::string, shareJobs, std::less<>>;

    void work(int niceness);
    // The share whose job runs next: of those with a job waiting and room to
    // run it, the one with the fewest running, then the one served longest
    // ago. The end when none may run now.
    shareMap::iterator nextShare();

    std::mutex mutex_;
    std::condition_variable wake_;
    shareMap shares_; // a share is kept while it has a job waiting or running
    std::size_t waiting_ = 0;
    std::uint64_t served_ = 0;
    std::size_t queueLimit_;
    shareBounds perShare_;
    bool stopping_ = false;
    std::vector<std::jthread> threads_; // last: started once the rest is ready
};

} // namespace quib::quibd::http
