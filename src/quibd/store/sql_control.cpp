#include "quibd/store/sql_control.hpp"

#include <limits>

namespace quib::quibd::store {

bool sqlControl::writesShareCommits() const {
    return core_.db->groupsCommits();
}

void sqlControl::settleSideWrites() {
    core_.side->settle();
}

void sqlControl::abandonStatements() {
    core_.db->abandonStatements();
}

bool sqlControl::inNextCommit(batchedWork work) {
    return core_.writes->inNextCommit(std::move(work));
}

bool sqlControl::waitsOnNetwork() const {
    return core_.db->overNetwork();
}

void sqlControl::limitConnections(std::size_t most) {
    if (core_.db->overNetwork()) core_.pool.limit(most);
}

void sqlControl::limitAccountBytes(std::int64_t bytes) {
    core_.accountBytes = bytes > 0 ? bytes : std::numeric_limits<std::int64_t>::max();
}

void sqlControl::keepChanges(const keptChanges& kept) {
    core_.kept = kept;
}

// A server's database may be shared by instances; SQLite's is one process's.
bool sqlControl::countsWrites() const {
    return core_.db->overNetwork();
}

// Outside any transaction: its own commit, which waits for no flush (the
// table is unlogged).
result<bucketState> sqlControl::takeWrite(std::int64_t accountID, const writeBucket& bucket,
                                          std::int64_t now) {
    if (!countsWrites()) return fail("this database counts no writes");
    bucketState state;
    bool answered = false;
    auto taken = core_.read(statementID::takeWrite,
                            {integerValue(accountID), integerValue(now), integerValue(bucket.burst),
                             integerValue(bucket.cost), integerValue(bucket.perMinute),
                             integerValue(bucket.fillMicros)},
                            "count a write", [&](const sqlRow& row) {
                                state = {row.integer(0) != 0, row.integer(1)};
                                answered = true;
                                return false;
                            });
    if (!taken) return std::unexpected(taken.error());
    if (!answered) return fail("count a write: no answer");
    return state;
}

status sqlControl::ping() {
    // A file found damaged stays so: the one statement that answers
    // here says nothing of the pages the others read.
    if (core_.db->damageSeen())
        return fail(core_.db->where() + ": the database is damaged (a statement found it so)",
                    errorKind::damaged);
    return core_.read(statementID::ping, {}, "reach the database", {});
}

result<bool> sqlControl::checkIntegrity(std::chrono::steady_clock::duration budget) {
    return core_.db->checkIntegrity(budget);
}

} // namespace quib::quibd::store
