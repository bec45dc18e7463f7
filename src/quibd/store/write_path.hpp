#pragma once
// How the store's writes reach the database and are made durable.

#include "quibd/store/batched_work.hpp"
#include "quibd/store/connection_pool.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace quib::quibd::store {

// What a transaction's body can do: run statements inside it, nothing more.
class transaction {
  public:
    explicit transaction(connection& c) : connection_(c) {}
    result<std::int64_t> run(statementID id, sqlValues values, std::string_view doing,
                             const rowVisitor& row = {}) {
        return connection_.run(id, values, doing, row);
    }

  private:
    connection& connection_;
};

// Fails the transaction by returning an error; nothing of it is then kept.
using transactionBody = std::function<status(transaction&)>;

class writePath {
  public:
    virtual ~writePath() = default;
    // Runs the body in a transaction; returns once its changes are durable.
    // From work running in a batch (below), it joins that batch instead and
    // returns once its changes are made: the batch's commit is still to come.
    virtual status write(const transactionBody& body) = 0;
    // The same, taking its turn as `share` (see batchedWork::share) where
    // writes wait in turn for a shared commit.
    virtual status writeFor(const transactionBody& body, std::string_view share) {
        (void)share;
        return write(body);
    }
    // The same for a long write (an import's slice): where writes share
    // commits, it has a commit of its own, so that nobody else's write waits
    // for its commit as well as for it.
    virtual status writeAlone(const transactionBody& body, std::string_view share) {
        return writeFor(body, share);
    }
    // One statement on its own; the number of rows it changed.
    virtual result<std::int64_t> writeOne(statementID id, sqlValues values, std::string_view doing,
                                          const rowVisitor& row) = 0;
    // Queues work for the next batch, when writes share commits; false when
    // they do not, or when the queue is full.
    virtual bool inNextCommit(batchedWork work) = 0;
    // From work running in a batch, a query runs in the batch's transaction,
    // so that the work reads what it wrote; nothing anywhere else (the query
    // then runs outside any transaction).
    virtual std::optional<status> readInBatch(statementID id, sqlValues values,
                                              std::string_view doing, const rowVisitor& row) {
        (void)id, (void)values, (void)doing, (void)row;
        return std::nullopt;
    }
};

// A transaction of its own for each write (a single statement commits alone).
std::unique_ptr<writePath> transactionPerWrite(connectionPool& pool);

// Writes that arrive while a commit is being made durable share the next
// commit: one thread takes every write and work queued, runs each inside its
// own savepoint of one transaction (one that fails fails alone), and makes
// the batch durable with one sync. `beforeCommit` runs last in each batch's
// transaction (its failure fails the batch). Beyond `queueLimit` waiting,
// work is refused.
using batchEnd = std::function<status(connection&)>;
std::unique_ptr<writePath> groupCommit(connectionPool& pool, batchEnd beforeCommit = {},
                                       std::size_t queueLimit = 4096);

} // namespace quib::quibd::store
