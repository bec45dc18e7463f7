#pragma once
// Open connections kept for reuse, and the lease that lends one out.

#include "quibd/store/engine.hpp"

#include <memory>
#include <mutex>
#include <vector>

namespace quib::quibd {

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
    explicit connectionPool(engine& db) : engine_(db) {}

    // An idle connection that still works, or a new one.
    result<lease> acquire();
    // Keeps a connection opened elsewhere (the one that migrated).
    void adopt(std::unique_ptr<connection> c);

  private:
    friend class lease;
    engine& engine_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<connection>> idle_;
};

} // namespace quib::quibd
