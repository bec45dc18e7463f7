#include "quibd/store/sql_core.hpp"

#include "quibd/store/schema.hpp"

#include <string>

namespace quib::quibd::store {

namespace {

using id = statementID;

status indexBeforeCommit(connection& c) {
    transaction tx(c);
    return indexPendingNotes(tx);
}

} // namespace

// The notes a batch wrote go into SQLite's search index together, in the
// transaction that wrote them.
status indexPendingNotes(transaction& tx) {
    for (const statementID indexing :
         {id::indexPendingNotes, id::markPendingTrigrams, id::indexPendingTrigrams})
        if (auto indexed = tx.run(indexing, {}, "index notes for search"); !indexed)
            return std::unexpected(indexed.error());
    return withoutValue(tx.run(id::forgetIndexedNotes, {}, "index notes for search"));
}

sqlCore::sqlCore(std::unique_ptr<engine> opened)
    : db(std::move(opened)), pool(*db),
      writes(db->groupsCommits() ? groupCommit(pool, indexBeforeCommit)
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

status sqlCore::readTogether(const std::function<status(const queryRunner&)>& reads) {
    auto c = pool.acquire();
    if (!c) return std::unexpected(c.error());
    connection& on = **c;
    if (auto begun = on.beginReading(); !begun) return begun;
    const status done = reads([&on](statementID statement, sqlValues values, std::string_view doing,
                                    const rowVisitor& row) {
        return withoutValue(on.run(statement, values, doing, row));
    });
    // Nothing was written: ended the same way whether the reads went well.
    // A connection left in its transaction is not lent again.
    const status ended = on.rollback();
    if (!done) return done;
    return ended;
}

result<std::int64_t> sqlCore::change(statementID statement, sqlValues values,
                                     std::string_view doing, const rowVisitor& row) {
    return writes->writeOne(statement, values, doing, row);
}

// Says what counts toward the limit, and only what the account can do
// here to make room: with a trash, deleting frees nothing until the trash
// is emptied; a note deleted for good takes its versions with it; versions
// go on their own past each note's bound and, with a trash, once as old as
// the trash keeps notes (the purge).
std::unexpected<error> sqlCore::overLimit() const {
    const bool history = kept.versionsPerNote > 0;
    const std::string counted = kept.trash && history ? ", with the trash and earlier versions,"
                                : kept.trash          ? ", with the trash,"
                                : history             ? ", with their earlier versions,"
                                                      : "";
    std::string room = kept.trash ? "delete notes and empty the trash, or delete notes in the "
                                    "trash for good"
                                  : "delete notes you no longer need";
    if (history)
        room += ": a note's earlier versions go with it. Earlier versions also go on their own " +
                std::string(kept.trash ? "once as old as the trash keeps notes, and " : "") +
                "past the " + std::to_string(kept.versionsPerNote) + " newest of a note";
    return fail("this account's notes" + counted + " would take more than " +
                    std::to_string(accountBytes >> 20) +
                    " MiB, the service's limit per account; nothing was saved. To make room, " +
                    room + ".",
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
