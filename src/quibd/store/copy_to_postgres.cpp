/*
 * Copies the accounts, tokens, notes and note versions of a SQLite database into an empty
 * PostgreSQL one. The source is opened read-only and must have exactly the schema version this
 * quibd knows, since the same fixed statements read every file. The target is first opened as a
 * store, then reached again over a connection of its own, on which the whole copy runs. Rows pass
 * from a read on one side to a write on the other, table by table, and the first error ends the
 * run.
 */
#include "quibd/store/copy_to_postgres.hpp"

#include "quibd/store/postgres_engine.hpp"
#include "quibd/store/schema.hpp"
#include "quibd/store/sqlite_engine.hpp"
#include "quibd/store/store.hpp"

#include <optional>

namespace quib::quibd::store {

namespace {

// Asks for null before reading, so that a null arrives as a null of type text and an empty string
// stays an empty string.
sqlValue nullableText(const sqlRow& row, int column) {
    if (row.isNull(column)) return {valueKind::text, true, 0, {}};
    return textValue(row.text(column));
}

sqlValue nullableInteger(const sqlRow& row, int column) {
    if (row.isNull(column)) return {valueKind::integer, true, 0, {}};
    return integerValue(row.integer(column));
}

// Runs `read` on the source and `write` on the target for each of its rows.
template <class Write>
status copyRows(connection& source, statementID read, std::int64_t& counted, Write&& write) {
    // The row callback can only answer whether to go on, so a failed write leaves its error here
    // and stops the reading.
    std::optional<error> failed;
    auto listed = source.run(read, {}, "read the SQLite database", [&](const sqlRow& row) {
        auto written = write(row);
        if (!written) {
            failed = written.error();
            return false;
        }
        // Counted only after the write succeeded: if the third row fails, the count stands at 2.
        ++counted;
        return true;
    });
    // Looked at before the reading's own result: whatever a listing stopped early reports, the
    // caller gets the write's error.
    if (failed) return std::unexpected(*failed);
    return withoutValue(listed);
}

// Must run inside a transaction on the target, which PostgreSQL requires for LOCK TABLE and which
// holds the lock until it ends. Accounts are copied before the tokens and notes that belong to
// them. On failure, what was already written is left for the caller to roll back.
status copyAll(connection& source, connection& target, const std::string& where,
               copiedCounts& counts) {
    // No instance may write while the copy runs.
    if (auto locked =
            target.execute("LOCK TABLE accounts, tokens, notes, note_versions IN EXCLUSIVE MODE",
                           "lock the tables");
        !locked)
        return locked;
    // Every note and token belongs to an account: no account, nothing there.
    bool empty = true;
    auto present =
        target.run(statementID::listAccounts, {}, "count what is there", [&](const sqlRow&) {
            // One row settles the question, so the listing stops there.
            empty = false;
            return false;
        });
    if (!present) return std::unexpected(present.error());
    if (!empty) return fail(where + " is not empty: migrate copies into an empty database");

    auto copiedAccounts =
        copyRows(source, statementID::readAccounts, counts.accounts, [&](const sqlRow& row) {
            // The values follow the order of the columns read, so the reading and the writing
            // statement have to change together.
            return target.run(statementID::copyAccount,
                              {integerValue(row.integer(0)), textValue(row.text(1)),
                               integerValue(row.integer(2)), nullableText(row, 3)},
                              "copy an account");
        });
    if (!copiedAccounts) return copiedAccounts;
    auto copiedTokens =
        copyRows(source, statementID::readTokens, counts.tokens, [&](const sqlRow& row) {
            return target.run(statementID::copyToken,
                              {textValue(row.text(0)), integerValue(row.integer(1)),
                               textValue(row.text(2)), textValue(row.text(3)),
                               integerValue(row.integer(4)), nullableInteger(row, 5),
                               nullableText(row, 6)},
                              "copy a token");
        });
    if (!copiedTokens) return copiedTokens;
    auto copiedNotes =
        copyRows(source, statementID::readNotes, counts.notes, [&](const sqlRow& row) {
            // Column 3 is sent as bytes, though read through text(): a PostgreSQL text value
            // cannot hold a zero byte.
            return target.run(statementID::copyNote,
                              {integerValue(row.integer(0)), textValue(row.text(1)),
                               integerValue(row.integer(2)), bytesValue(row.text(3)),
                               integerValue(row.integer(4)), integerValue(row.integer(5)),
                               nullableInteger(row, 6)},
                              "copy a note");
        });
    if (!copiedNotes) return copiedNotes;
    auto copiedVersions =
        copyRows(source, statementID::readVersions, counts.versions, [&](const sqlRow& row) {
            return target.run(statementID::copyVersion,
                              {integerValue(row.integer(0)), textValue(row.text(1)),
                               integerValue(row.integer(2)), bytesValue(row.text(3)),
                               integerValue(row.integer(4)), textValue(row.text(5))},
                              "copy a version");
        });
    // Rows written with their own numbers do not advance PostgreSQL's sequences, hence the setval
    // calls below. With false as the last argument, the next number is the one given: a highest id
    // of 41 gives 42, and an empty table starts at 1.
    if (!copiedVersions) return copiedVersions;
    // New rows continue after the copied numbers.
    return target.execute("SELECT setval(pg_get_serial_sequence('accounts', 'id'), "
                          "(SELECT coalesce(max(id), 0) + 1 FROM accounts), false); "
                          "SELECT setval(pg_get_serial_sequence('notes', 'seq'), "
                          "(SELECT coalesce(max(seq), 0) + 1 FROM notes), false); "
                          "SELECT setval(pg_get_serial_sequence('note_versions', 'seq'), "
                          "(SELECT coalesce(max(seq), 0) + 1 FROM note_versions), false)",
                          "continue the numbering");
}

} // namespace

result<copiedCounts> copySQLiteToPostgres(const std::string& sqlitePath, const std::string& uri) {
    auto sourceEngine = openSQLiteEngine(sqlitePath, fileAccess::readOnly);
    if (!sourceEngine) return std::unexpected(sourceEngine.error());
    auto source = (*sourceEngine)->connect();
    if (!source) return std::unexpected(source.error());
    // Read-only: an older file is not brought up to date here.
    if (auto begun = (*source)->execute("BEGIN", "read the SQLite database"); !begun)
        return std::unexpected(begun.error());
    // In SQLite a plain BEGIN takes no snapshot until the first read, so the version is read
    // inside the transaction that also reads the rows.
    auto version = (*sourceEngine)->schemaVersion(**source);
    if (!version) return std::unexpected(version.error());
    if (*version > schemaVersion) return newerSchema(sqlitePath, *version);
    if (*version < schemaVersion)
        return fail(sqlitePath + ": database schema version " + std::to_string(*version) +
                    " is older than this quibd's (" + std::to_string(schemaVersion) +
                    "); run `quibd serve --db " + sqlitePath + "` once to bring it up to date");

    // Opening it as a store creates or brings the target's schema up to date.
    if (auto target = openStore(uri, whenMissing::refuse); !target)
        return std::unexpected(target.error());
    // The store opened above lasts only for its if statement.
    auto targetEngine = openPostgresEngine(uri);
    if (!targetEngine) return std::unexpected(targetEngine.error());
    auto target = (*targetEngine)->connect();
    if (!target) return std::unexpected(target.error());

    // One transaction on both sides: a consistent snapshot is read, and all
    // of it is written or none.
    if (auto begun = (*target)->begin(); !begun) return std::unexpected(begun.error());
    copiedCounts counts;
    // The rollback's own result is dropped, so that the error reported is the one that stopped the
    // copy.
    if (auto copied = copyAll(**source, **target, (*targetEngine)->where(), counts); !copied) {
        (void)(*target)->rollback();
        return std::unexpected(copied.error());
    }
    // The counts are handed out only after the commit succeeds; until then they describe rows that
    // could still be undone.
    if (auto committed = (*target)->commit(); !committed) return std::unexpected(committed.error());
    return counts;
}

} // namespace quib::quibd::store
