/*
 * Passes database-wide questions and settings on to the engine, connection pool, write path and
 * side-write queue of one shared core. The account byte limit and the kept-changes settings are
 * stored in that core, so other classes built on it read the same values.
 */
#pragma once
// The database as a whole, over the shared SQL core.

#include "quibd/store/sql_core.hpp"
#include "quibd/store/store_control.hpp"

namespace quib::quibd::store {

class sqlControl : public virtual storeControl {
  public:
    explicit sqlControl(sqlCore& core) : core_(core) {}

    bool writesShareCommits() const override;
    bool inNextCommit(batchedWork work) override;
    void settleSideWrites() override;
    void abandonStatements() override;
    bool waitsOnNetwork() const override;
    void limitConnections(std::size_t most) override;
    void limitAccountBytes(std::int64_t bytes) override;
    void keepChanges(const keptChanges& kept) override;
    bool countsWrites() const override;
    result<bucketState> takeWrite(std::int64_t accountID, const writeBucket& bucket,
                                  std::int64_t now) override;
    status ping() override;
    result<bool> checkIntegrity(std::chrono::steady_clock::duration budget) override;

  private:
    // Borrowed, not owned: the core must outlive this object.
    sqlCore& core_;
};

} // namespace quib::quibd::store
