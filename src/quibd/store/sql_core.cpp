#include "quibd/store/sql_core.hpp"

#include "quibd/store/schema.hpp"

#include <string>

namespace quib::quibd::store {

namespace {

using id = statementID;

// The notes a batch wrote go into SQLite's search index together, in the
// transaction that wrote them.
status indexPendingNotes(connection& c) {
    for (const statementID indexing :
         {id::indexPendingNotes, id::markPendingTrigrams, id::indexPendingTrigrams})
        if (auto indexed = c.run(indexing, {}, "index notes for search"); !indexed)
            return std::unexpected(indexed.error());
    return withoutValue(c.run(id::forgetIndexedNotes, {}, "index notes for search"));
}

} // namespace

sqlCore::sqlCore(std::unique_ptr<engine> opened)
    : db(std::move(opened)), pool(*db),
      writes(db->groupsCommits() ? groupCommit(pool, indexPendingNotes)
                                 : transactionPerWrite(pool)),
      side(std::make_unique<sideWrites>(*writes, db->groupsCommits())) {}

status sqlCore::open() {
    auto c = db->connect();
    if (!c) return std::unexpected(c.error());
    if (auto migrated = migrateSchema(*db, **c); !migrated) return migrated;
    pool.adopt(std::move(*c));
    return {};
}

status sqlCore::read(statementID statement, sqlValues values, std::string_view doing,
                     const rowVisitor& row) {
    if (auto inBatch = writes->readInBatch(statement, values, doing, row)) return *inBatch;
    auto c = pool.acquire();
    if (!c) return std::unexpected(c.error());
    return withoutValue((*c)->run(statement, values, doing, row));
}

result<std::int64_t> sqlCore::change(statementID statement, sqlValues values,
                                     std::string_view doing, const rowVisitor& row) {
    return writes->writeOne(statement, values, doing, row);
}

std::unexpected<error> sqlCore::overLimit() const {
    return fail("this account's notes would take more than " + std::to_string(accountBytes >> 20) +
                    " MiB, the service's limit per account; nothing was saved",
                errorKind::overQuota);
}

result<bool> changedAny(result<std::int64_t> changed) {
    if (!changed) return std::unexpected(changed.error());
    return *changed > 0;
}

rowVisitor keepNote(std::optional<storedNote>& note) {
    return [&note](const sqlRow& row) {
        note = storedNote{std::string(row.text(0)), std::string(row.text(1)), row.integer(2),
                          row.integer(3)};
        return false;
    };
}

} // namespace quib::quibd::store
