#pragma once
// A time by which the store's work for the request this thread serves must
// be done. A statement still running then is stopped (SQLite through its
// progress handler, PostgreSQL through a statement time-out) and fails as
// `tooSlow`: work that would take longer than it may is given up, and its
// thread serves the next request.

#include <chrono>
#include <optional>

namespace quib::quibd::store {

class workDeadline {
  public:
    using clock = std::chrono::steady_clock;
    // Set for this thread until destroyed (the one before it then holds again).
    explicit workDeadline(clock::duration budget);
    ~workDeadline();
    workDeadline(const workDeadline&) = delete;
    workDeadline& operator=(const workDeadline&) = delete;

    // The deadline of this thread's work, if it has one.
    static std::optional<clock::time_point> current();
    static bool passed();

    // For a request that steps aside on a thread it shares: its deadline,
    // taken off the thread until it is given back on its return.
    static std::optional<clock::time_point> setAside();
    static void takeBack(std::optional<clock::time_point> held);

  private:
    std::optional<clock::time_point> before_;
};

} // namespace quib::quibd::store
