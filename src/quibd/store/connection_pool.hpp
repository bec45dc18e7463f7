#pragma once
// Open connections kept for reuse, at most so many at once, and the lease
// that lends one out.

#include "quibd/store/engine.hpp"

#include <chrono>
#include <cstddef>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

namespace quib::quibd::store {

class connectionPool;

// A connection lent by the pool, given back when this goes out of scope
// unless it can no longer be used (it broke, or was left in a transaction).
class lease {
  public:
    lease(connectionPool& pool, std::unique_ptr<connection> c)
        : pool_(&pool), connection_(std::move(c)) {}
    lease(lease&&) = default;
    lease& operator=(lease&&) = delete;
    lease(const lease&) = delete;
    lease& operator=(const lease&) = delete;
    ~lease();

    connection& operator*() const { return *connection_; }
    connection* operator->() const { return connection_.get(); }

  private:
    connectionPool* pool_;
    std::unique_ptr<connection> connection_;
};

class connectionPool {
  public:
    static constexpr std::size_t unlimited = std::numeric_limits<std::size_t>::max();
    // How long a request waits for a connection when all are lent out.
    static constexpr std::chrono::seconds waitLimit{10};

    explicit connectionPool(engine& db) : engine_(db) {}

    // At most this many open at once: past it, a request waits (stepping
    // aside where it can) for one to be given back, for at most `wait`.
    void limit(std::size_t most, std::chrono::milliseconds wait = waitLimit);

    // An idle connection that still works, or a new one; `unavailable` when
    // none came free in time.
    result<lease> acquire();
    // Keeps a connection opened elsewhere (the one that migrated).
    void adopt(std::unique_ptr<connection> c);

  private:
    friend class lease;
    struct waiter;

    void giveBack(std::unique_ptr<connection> c);
    void forget(); // a lent connection that is gone: its place is free
    // The first waiter, told it was served; nullptr when none waits.
    std::shared_ptr<waiter> firstWaiter();

    engine& engine_;
    std::mutex mutex_;
    std::size_t limit_ = unlimited;
    std::chrono::milliseconds wait_ = waitLimit;
    std::size_t open_ = 0; // idle and lent
    std::vector<std::unique_ptr<connection>> idle_;
    std::deque<std::shared_ptr<waiter>> waiters_;
};

} // namespace quib::quibd::store
