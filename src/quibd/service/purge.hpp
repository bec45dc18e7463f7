#pragma once
// Removing for good what the trash and the histories have held past their
// time: by the service itself while it serves, a small batch at a time, so
// that no request waits long behind it.

#include "quibd/service/clock.hpp"
#include "quibd/store/kept_change_store.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace quib::quibd::service {

struct purgeSchedule {
    std::int64_t keepMicros = 0;                // how long things are kept
    std::int64_t batch = 500;                   // rows removed by one write
    std::chrono::milliseconds pause{20};        // between batches
    std::chrono::milliseconds interval{60'000}; // between rounds
};

// One round: batches until nothing older than the schedule's time is left,
// or `wait` (the pause between batches) says to stop; how many rows went.
result<std::int64_t> purgeExpired(store::keptChangeStore& db, std::int64_t now,
                                  const purgeSchedule& schedule,
                                  const std::function<bool(std::chrono::milliseconds)>& wait);

// Runs rounds on a thread of its own, the first at once, until destroyed.
class purger {
  public:
    purger(store::keptChangeStore& db, clockFunction now, purgeSchedule schedule);
    purger(const purger&) = delete;
    purger& operator=(const purger&) = delete;
    ~purger();

  private:
    // False once a stop was asked for; else after `pause`.
    bool waitFor(std::chrono::milliseconds pause);
    void run();

    store::keptChangeStore& db_;
    clockFunction now_;
    purgeSchedule schedule_;
    std::mutex mutex_;
    std::condition_variable stopped_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace quib::quibd::service
