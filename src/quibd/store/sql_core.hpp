#pragma once
// What each part of the store over SQL shares: the engine, its connections,
// the path its writes take, the limits set for it, and the few steps every
// part runs its statements by.

#include "quibd/store/connection_pool.hpp"
#include "quibd/store/engine.hpp"
#include "quibd/store/note_store.hpp"
#include "quibd/store/side_writes.hpp"
#include "quibd/store/store_control.hpp"
#include "quibd/store/write_path.hpp"

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>

namespace quib::quibd::store {

// Runs one query, each row handed to the visitor: on any connection of the
// pool, or on the one whose transaction a snapshot reads in.
using queryRunner =
    std::function<status(statementID, sqlValues, std::string_view, const rowVisitor&)>;

struct sqlCore {
    explicit sqlCore(std::unique_ptr<engine> db);

    // Brings the schema up to date on a first connection, kept for later use.
    status open();

    // A query outside any write transaction (unless it is asked by work in
    // a batch of writes, which reads what the batch wrote).
    status read(statementID statement, sqlValues values, std::string_view doing,
                const rowVisitor& row);
    // Runs `reads` in one read-only transaction on one connection: every
    // query it runs through the runner it is given sees the database as it
    // stood at the first, whatever commits meanwhile.
    status readTogether(const std::function<status(const queryRunner&)>& reads);
    // One writing statement, durable on return; the number of rows it changed.
    result<std::int64_t> change(statementID statement, sqlValues values, std::string_view doing,
                                const rowVisitor& row = {});
    // A write refused by the account's limit.
    std::unexpected<error> overLimit() const;

    std::int64_t accountBytes = std::numeric_limits<std::int64_t>::max();
    keptChanges kept;
    std::unique_ptr<engine> db;
    connectionPool pool;
    std::unique_ptr<writePath> writes;
    // Bookkeeping no request waits for; ends before the writes it uses.
    std::unique_ptr<sideWrites> side;
};

// Whether a write changed any row.
result<bool> changedAny(result<std::int64_t> changed);

// On SQLite, the notes written so far in the transaction go into the search
// index now (each batch does so before its commit in any case): for work
// that counts its own time, such as an import's slice.
status indexPendingNotes(transaction& tx);

// Keeps the first row (id, body, created, updated) as a note.
rowVisitor keepNote(std::optional<storedNote>& note);

} // namespace quib::quibd::store
