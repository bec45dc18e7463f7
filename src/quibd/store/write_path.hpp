#pragma once
// How the store's writes reach the database and are made durable.

#include "quibd/store/connection_pool.hpp"

#include <functional>
#include <memory>

namespace quib::quibd {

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
    virtual status write(const transactionBody& body) = 0;
    // One statement on its own; the number of rows it changed.
    virtual result<std::int64_t> writeOne(statementID id, sqlValues values, std::string_view doing,
                                          const rowVisitor& row) = 0;
};

// A transaction of its own for each write (a single statement commits alone).
std::unique_ptr<writePath> transactionPerWrite(connectionPool& pool);

// Writes that arrive while a commit is being made durable share the next
// commit: one transaction and one sync for the batch, each write inside its
// own savepoint so that one that fails fails alone.
std::unique_ptr<writePath> groupCommit(connectionPool& pool);

} // namespace quib::quibd
