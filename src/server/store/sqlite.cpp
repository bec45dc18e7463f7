/*
 * Keeps accounts, tokens, notes, sessions and sign-in failures in one SQLite file. openSQLiteStore
 * creates the file, sets its journal mode and migrates it on one connection, then gives that
 * connection to the pool. A store operation leases a connection, takes the statement from that
 * connection's cache, binds its values and steps through it; the lease puts the connection back at
 * the end of its scope. Writing operations also hold writeMutex_, and those made of several
 * statements run through inTransaction so that they take effect together or not at all.
 */
#include "server/store/sqlite.hpp"

#include "core/io.hpp"
#include "server/store/sqlite_db.hpp"

#include <array>
#include <charconv>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <string>
#include <unistd.h>

namespace quib::server {

namespace {

// Each step takes the schema from the version before it to its own number.
constexpr std::array<const char*, schemaVersion> migrations{
    // 1: accounts, their tokens (hashed) and their notes.
    R"sql(
    CREATE TABLE accounts (
        id INTEGER PRIMARY KEY,
        login TEXT NOT NULL UNIQUE,
        created_at INTEGER NOT NULL
    ) STRICT;
    CREATE TABLE tokens (
        id TEXT PRIMARY KEY,
        account_id INTEGER NOT NULL REFERENCES accounts (id) ON DELETE CASCADE,
        hash TEXT NOT NULL UNIQUE,
        created_at INTEGER NOT NULL,
        last_used_at INTEGER
    ) STRICT;
    CREATE INDEX tokens_by_account ON tokens (account_id);
    CREATE TABLE notes (
        seq INTEGER PRIMARY KEY,
        id TEXT NOT NULL UNIQUE,
        account_id INTEGER NOT NULL REFERENCES accounts (id) ON DELETE CASCADE,
        body TEXT NOT NULL,
        created_at INTEGER NOT NULL,
        updated_at INTEGER NOT NULL
    ) STRICT;
    CREATE INDEX notes_by_recency ON notes (account_id, updated_at DESC, created_at DESC, seq DESC);
    )sql",
    // 2: passwords, token names, browser sessions and sign-in throttling.
    R"sql(
    ALTER TABLE accounts ADD COLUMN password_hash TEXT;
    ALTER TABLE tokens ADD COLUMN name TEXT NOT NULL DEFAULT '';
    ALTER TABLE tokens ADD COLUMN form_nonce TEXT;
    CREATE UNIQUE INDEX tokens_by_form ON tokens (account_id, form_nonce);
    CREATE TABLE sessions (
        hash TEXT PRIMARY KEY,
        account_id INTEGER NOT NULL REFERENCES accounts (id) ON DELETE CASCADE,
        created_at INTEGER NOT NULL,
        expires_at INTEGER NOT NULL
    ) STRICT;
    CREATE INDEX sessions_by_account ON sessions (account_id);
    CREATE INDEX sessions_by_expiry ON sessions (expires_at);
    CREATE TABLE sign_in_failures (
        key TEXT NOT NULL,
        at INTEGER NOT NULL
    ) STRICT;
    CREATE INDEX sign_in_failures_by_key ON sign_in_failures (key, at);
    CREATE INDEX sign_in_failures_by_time ON sign_in_failures (at);
    )sql",
};

// How long to wait for another process's lock before giving up with
// `unavailable`: long enough for any short transaction of ours.
constexpr int busyTimeoutMilliseconds = 5000;

// The last-used time of a token is kept to the minute, so that reading
// requests do not each turn into a durable write.
constexpr std::int64_t lastUsedResolution = 60'000'000;

namespace sql {
// The hash is unique, so this gives one row or none. The last column is not part of the answer;
// accountForToken uses it to decide whether the time of use needs writing.
constexpr const char* tokenAccount = R"sql(
    SELECT t.id, a.id, a.login, t.last_used_at
    FROM tokens t JOIN accounts a ON a.id = t.account_id
    WHERE t.hash = ?1)sql";
// The time only moves forward: if requests at times 100 and 90 race and 100 is written first, the
// one with 90 changes no row.
constexpr const char* touchToken = R"sql(
    UPDATE tokens SET last_used_at = ?1
    WHERE id = ?2 AND (last_used_at IS NULL OR last_used_at < ?1))sql";
// ?4 fills both times, so a new note starts with equal creation and update times. seq is left out,
// and SQLite assigns it as the integer primary key.
constexpr const char* insertNote = R"sql(
    INSERT INTO notes (id, account_id, body, created_at, updated_at)
    VALUES (?1, ?2, ?3, ?4, ?4))sql";
// The order is that of the notes_by_recency index, which lets SQLite read the newest notes without
// sorting them all. seq settles ties between notes with equal times, so the order is the same on
// each call.
constexpr const char* listNotes = R"sql(
    SELECT id, body, created_at, updated_at FROM notes
    WHERE account_id = ?1
    ORDER BY updated_at DESC, created_at DESC, seq DESC
    LIMIT ?2)sql";
// Each update raises updated_at, even when the clock stands still or goes back: a note at 500
// updated at 400 becomes 501, and one updated at 700 becomes 700. The account is part of the
// condition, so another account's note looks the same as a missing one.
constexpr const char* updateNote = R"sql(
    UPDATE notes SET body = ?1, updated_at = max(?2, updated_at + 1)
    WHERE id = ?3 AND account_id = ?4
    RETURNING id, body, created_at, updated_at)sql";
constexpr const char* deleteNote = "DELETE FROM notes WHERE id = ?1 AND account_id = ?2";
// A login that exists is left as it was and counts as zero changed rows, which is how addToken
// learns whether the account is new.
constexpr const char* insertAccount = R"sql(
    INSERT INTO accounts (login, created_at) VALUES (?1, ?2)
    ON CONFLICT (login) DO NOTHING)sql";
// Finds the account's number from its login within the insert. With no such login the SELECT is
// empty, and nothing is inserted and no error raised.
constexpr const char* insertToken = R"sql(
    INSERT INTO tokens (id, account_id, hash, name, created_at)
    SELECT ?1, id, ?2, ?3, ?4 FROM accounts WHERE login = ?5)sql";
// A form sent twice with the same nonce adds one token; the second insert changes no row. Tokens
// made without a form have a NULL nonce, and a unique index treats NULLs as different, so they do
// not clash with one another.
constexpr const char* insertFormToken = R"sql(
    INSERT INTO tokens (id, account_id, hash, name, created_at, form_nonce)
    VALUES (?1, ?2, ?3, ?4, ?5, ?6)
    ON CONFLICT (account_id, form_nonce) DO NOTHING)sql";
// The columns here and in accountTokens must keep the same order, since `tokens` reads both by
// position.
constexpr const char* listTokens = R"sql(
    SELECT t.id, a.login, t.name, t.created_at, t.last_used_at
    FROM tokens t JOIN accounts a ON a.id = t.account_id
    ORDER BY a.login, t.created_at, t.id)sql";
constexpr const char* accountTokens = R"sql(
    SELECT t.id, a.login, t.name, t.created_at, t.last_used_at
    FROM tokens t JOIN accounts a ON a.id = t.account_id
    WHERE t.account_id = ?1
    ORDER BY t.created_at, t.id)sql";
constexpr const char* deleteToken = "DELETE FROM tokens WHERE id = ?1";
constexpr const char* deleteAccountToken = "DELETE FROM tokens WHERE id = ?1 AND account_id = ?2";
constexpr const char* insertPasswordAccount = R"sql(
    INSERT INTO accounts (login, created_at, password_hash) VALUES (?1, ?2, ?3)
    ON CONFLICT (login) DO NOTHING)sql";
constexpr const char* updatePassword = "UPDATE accounts SET password_hash = ?1 WHERE login = ?2";
// For an unknown login the subquery is NULL, which equals nothing, so no session is deleted.
constexpr const char* deleteAccountSessions = R"sql(
    DELETE FROM sessions WHERE account_id = (SELECT id FROM accounts WHERE login = ?1))sql";
constexpr const char* credentials = "SELECT id, password_hash FROM accounts WHERE login = ?1";
// The counts come from separate subqueries because joining both tables would multiply them: 2
// tokens and 3 notes would make 6 rows. An account with neither still appears, with zeros.
constexpr const char* listAccounts = R"sql(
    SELECT a.login, a.created_at, a.password_hash IS NOT NULL,
           (SELECT count(*) FROM tokens t WHERE t.account_id = a.id),
           (SELECT count(*) FROM notes n WHERE n.account_id = a.id)
    FROM accounts a ORDER BY a.login)sql";
constexpr const char* deleteAccount = "DELETE FROM accounts WHERE login = ?1";
// The exact opposite of the test in sessionAccount: a session that expires at 100 is already
// refused at 100, and may be deleted then.
constexpr const char* deleteExpiredSessions = "DELETE FROM sessions WHERE expires_at <= ?1";
constexpr const char* insertSession = R"sql(
    INSERT INTO sessions (hash, account_id, created_at, expires_at) VALUES (?1, ?2, ?3, ?4))sql";
constexpr const char* sessionAccount = R"sql(
    SELECT a.id, a.login FROM sessions s JOIN accounts a ON a.id = s.account_id
    WHERE s.hash = ?1 AND s.expires_at > ?2)sql";
constexpr const char* deleteSession = "DELETE FROM sessions WHERE hash = ?1";
// Not limited to one key, so keys that are never tried again do not leave rows behind.
constexpr const char* forgetFailures = "DELETE FROM sign_in_failures WHERE at < ?1";
constexpr const char* insertFailure = "INSERT INTO sign_in_failures (key, at) VALUES (?1, ?2)";
// An aggregate without GROUP BY gives one row even when nothing matches; min is then NULL, and
// coalesce makes it 0. A failure at exactly ?2 is not counted.
constexpr const char* countFailures = R"sql(
    SELECT count(*), coalesce(min(at), 0) FROM sign_in_failures WHERE key = ?1 AND at > ?2)sql";
constexpr const char* clearFailures = "DELETE FROM sign_in_failures WHERE key = ?1";
} // namespace sql

// One open connection and the statements prepared on it, keyed by their SQL.
struct connection {
    // Declared before the statements so that it is destroyed after them: a statement must be
    // finalised before its connection closes.
    sqliteHandle db;
    // Keys compare by address, not by text. Pass the constants of `sql`, whose addresses do not
    // change; a buffer refilled with other SQL would find the statement of its earlier text.
    std::map<const char*, statementHandle> statements;
};

// Opens a connection and applies the settings that SQLite keeps per connection, not in the file,
// so every connection of the pool must come through here. Without foreign_keys, deleting an
// account would not cascade to its tokens, sessions and notes.
result<sqliteHandle> openConnection(const std::string& path) {
    sqlite3* raw = nullptr;
    // Each connection is used by one thread at a time; the pool sees to that.
    const int flags =
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
    const int code = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
    // Owned before the code is checked, because SQLite usually hands back a handle even when
    // opening fails; it carries the message and still has to be closed.
    sqliteHandle db(raw);
    if (code != SQLITE_OK) return sqliteError(db.get(), code, "open " + path);
    sqlite3_busy_timeout(db.get(), busyTimeoutMilliseconds);
    // FULL: a commit returns only once the write-ahead log is on disk.
    if (auto set = execute(db.get(), "PRAGMA synchronous = FULL; PRAGMA foreign_keys = ON"); !set)
        return std::unexpected(set.error());
    return db;
}

// Rolls an open transaction back unless it was committed.
struct transaction {
    sqlite3* db;
    bool done = false;
    // Make one only after BEGIN has succeeded, since the destructor assumes that there is a
    // transaction to end.
    explicit transaction(sqlite3* d) : db(d) {}
    transaction(const transaction&) = delete;
    transaction& operator=(const transaction&) = delete;
    ~transaction() {
        // The result is ignored: after some errors SQLite has already rolled back by itself, and
        // this then fails without effect.
        if (!done) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    status commit() {
        done = true;
        return execute(db, "COMMIT");
    }
};

// The first column of the first row of a query, as text ("" without a row).
result<std::string> singleValue(sqlite3* db, const char* sql, std::string_view doing) {
    sqlite3_stmt* raw = nullptr;
    const int code = sqlite3_prepare_v2(db, sql, -1, &raw, nullptr);
    // Declared before `use`, so the statement is finalised only after `use` has let go of it.
    const statementHandle statement(raw);
    if (code != SQLITE_OK) return sqliteError(db, code, doing);
    statementUse use(db, raw);
    auto row = use.step(doing);
    if (!row) return std::unexpected(row.error());
    // Copied while the statement still stands on the row, because the column's memory does not
    // outlive it.
    return *row ? std::string(use.text(0)) : std::string();
}

// The write-ahead log lets readers go on while a note is written, and keeps a
// commit to one synced append. The mode is stored in the file.
status enableWAL(sqlite3* db, const std::string& path) {
    auto mode = singleValue(db, "PRAGMA journal_mode = WAL", "set the journal mode");
    if (!mode) return std::unexpected(mode.error());
    if (*mode != "wal") return fail(path + ": cannot use write-ahead logging on this file system");
    return {};
}

// Brings the file up to schemaVersion in one transaction. The version is read, the missing steps
// run and the new number written before the commit, so a failure on the way leaves both tables and
// number as they were. A process that waited for the lock reads the number left by the first and
// finds nothing to do.
status migrate(sqlite3* db, const std::string& path) {
    // IMMEDIATE: a second process starting at once waits instead of migrating too.
    if (auto begun = execute(db, "BEGIN IMMEDIATE"); !begun) return begun;
    transaction tx(db);
    auto versionText = singleValue(db, "PRAGMA user_version", "read the schema version");
    if (!versionText) return std::unexpected(versionText.error());
    // A new file has user_version 0, which means that every step is still to run.
    int version = 0;
    std::from_chars(versionText->data(), versionText->data() + versionText->size(), version);
    // Checked before anything is changed: a schema written by a later program is left alone.
    if (version > schemaVersion) return newerSchema(path, version);
    // Version 0 is also what another program's database may hold, if it never set the number. Only
    // a file without any schema entry is taken as new; otherwise our tables would be added to
    // someone else's.
    if (version == 0) {
        auto tables = singleValue(db, "SELECT count(*) FROM sqlite_schema", "read the schema");
        if (!tables) return std::unexpected(tables.error());
        if (*tables != "0") return fail(path + ": not a quibd database (it holds other tables)");
    }
    // The entry at index n leads from version n to n + 1, so a file at version 1 begins with
    // migrations[1]. To change the schema, append a step and raise schemaVersion; a step already
    // applied to a file is not run again there.
    for (int step = version; step < schemaVersion; ++step)
        if (auto done = execute(db, migrations[static_cast<std::size_t>(step)]); !done) return done;
    if (version != schemaVersion) {
        const std::string set = "PRAGMA user_version = " + std::to_string(schemaVersion);
        if (auto done = execute(db, set.c_str()); !done) return done;
    }
    return tx.commit();
}

class sqliteStore final : public store {
  public:
    // Opens nothing: connections come from adopt or, when the pool is empty, from acquire.
    explicit sqliteStore(std::string path) : path_(std::move(path)) {}

    // Gives the connection back to the pool when it goes out of scope.
    class lease {
      public:
        // Takes the connection out of the pool's ownership, so one thread has it to itself. A
        // lease cannot be copied or moved, which is why acquire builds it in place inside its
        // result.
        lease(sqliteStore& owner, std::unique_ptr<connection> c)
            : owner_(owner), connection_(std::move(c)) {}
        lease(const lease&) = delete;
        lease& operator=(const lease&) = delete;
        // Returns the connection after success and failure alike. The pool has no upper limit; it
        // grows to the largest number of leases held at once.
        ~lease() {
            std::lock_guard lock(owner_.poolMutex_);
            owner_.idle_.push_back(std::move(connection_));
        }

        sqlite3* db() const { return connection_->db.get(); }

        // The cached statement for this SQL, prepared on first use.
        result<statementUse> use(const char* sql) {
            // Creates an empty slot on first use. If preparing fails the slot stays empty, and the
            // next call for this SQL tries again.
            auto& slot = connection_->statements[sql];
            if (!slot) {
                sqlite3_stmt* raw = nullptr;
                const int code =
                    sqlite3_prepare_v3(db(), sql, -1, SQLITE_PREPARE_PERSISTENT, &raw, nullptr);
                if (code != SQLITE_OK) return sqliteError(db(), code, "prepare a statement");
                slot.reset(raw);
            }
            return result<statementUse>(std::in_place, db(), slot.get());
        }

        // Runs a statement that returns no rows; the number of rows it changed.
        template <class Bind>
        result<int> change(const char* sql, std::string_view doing, Bind&& bind) {
            auto statement = use(sql);
            if (!statement) return std::unexpected(statement.error());
            bind(*statement);
            if (auto done = statement->run(doing); !done) return std::unexpected(done.error());
            // Counts the rows the statement itself changed, not those removed by a cascade:
            // deleting an account that has 50 notes gives 1. The count belongs to the connection,
            // and the lease keeps other threads from changing it in between.
            return sqlite3_changes(db());
        }

        // Runs a query and hands each row to `row` until it returns false.
        template <class Bind, class Row>
        status query(const char* sql, std::string_view doing, Bind&& bind, Row&& row) {
            auto statement = use(sql);
            if (!statement) return std::unexpected(statement.error());
            bind(*statement);
            for (;;) {
                auto more = statement->step(doing);
                if (!more) return std::unexpected(more.error());
                // Running out of rows and being told to stop by `row` both count as success; only
                // a failed step is an error.
                if (!*more || !row(*statement)) return {};
            }
        }

      private:
        // The store must outlive its leases, since the destructor reaches back into it.
        sqliteStore& owner_;
        std::unique_ptr<connection> connection_;
    };

    result<lease> acquire() {
        {
            std::lock_guard lock(poolMutex_);
            if (!idle_.empty()) {
                // The connection returned last is taken first, so the ones in frequent use keep
                // their prepared statements at work.
                auto c = std::move(idle_.back());
                idle_.pop_back();
                return result<lease>(std::in_place, *this, std::move(c));
            }
        }
        // The pool's mutex is released by now, so opening a file does not hold up threads that
        // give back or take connections.
        auto db = openConnection(path_);
        if (!db) return std::unexpected(db.error());
        return result<lease>(std::in_place, *this,
                             std::make_unique<connection>(connection{std::move(*db), {}}));
    }

    // Hands a connection opened elsewhere (the one that migrated) to the pool.
    void adopt(sqliteHandle db) {
        std::lock_guard lock(poolMutex_);
        idle_.push_back(std::make_unique<connection>(connection{std::move(db), {}}));
    }

    // One writing statement on its own (its own transaction).
    template <class Bind>
    result<int> change(const char* sql, std::string_view doing, Bind&& bind) {
        // Leased before the write mutex is taken, so opening a connection does not delay other
        // writers. On return the mutex is released first and the connection goes back after it.
        auto c = acquire();
        if (!c) return std::unexpected(c.error());
        std::lock_guard writing(writeMutex_);
        return c->change(sql, doing, std::forward<Bind>(bind));
    }

    template <class Bind, class Row>
    status query(const char* sql, std::string_view doing, Bind&& bind, Row&& row) {
        // No write mutex: under write-ahead logging a reader sees the last committed state while a
        // writer goes on. The connection stays leased for as long as `row` is being called.
        auto c = acquire();
        if (!c) return std::unexpected(c.error());
        return c->query(sql, doing, std::forward<Bind>(bind), std::forward<Row>(row));
    }

    // Runs `body` with a connection inside one write transaction, committed
    // when it succeeds and rolled back otherwise.
    template <class T, class Body>
    result<T> inTransaction(Body&& body) {
        auto c = acquire();
        if (!c) return std::unexpected(c.error());
        // `body` must work through the lease it is given. Calling the store's own change or
        // inTransaction from inside it would lock this mutex a second time on the same thread.
        std::lock_guard writing(writeMutex_);
        // Takes SQLite's write lock at the start, so waiting for another process happens here and
        // not halfway through, where a read turned into a write could fail at once.
        if (auto begun = execute(c->db(), "BEGIN IMMEDIATE"); !begun)
            return std::unexpected(begun.error());
        // Declared last, so on an early return the rollback comes before the mutex is released and
        // the connection goes back to the pool.
        transaction tx(c->db());
        result<T> outcome = body(*c);
        if (!outcome) return outcome;
        if (auto committed = tx.commit(); !committed) return std::unexpected(committed.error());
        return outcome;
    }

    result<std::optional<account>> accountForToken(std::string_view hash,
                                                   std::int64_t now) override {
        std::string tokenID;
        std::optional<account> found;
        // Only noted while the row is read; the write follows once the query has ended and
        // returned its connection, which `change` can then lease again.
        bool touch = false;
        auto looked = query(
            sql::tokenAccount, "look up a token", [&](statementUse& q) { q.bind(1, hash); },
            [&](statementUse& row) {
                tokenID = row.text(0);
                found = account{row.integer(1), std::string(row.text(2))};
                // With a resolution of 60,000,000 microseconds, a token last recorded at 12:00:10
                // is not written again at 12:00:50, but is at 12:01:10. One never used is written
                // at once.
                touch = row.isNull(3) || now - row.integer(3) >= lastUsedResolution;
                return false;
            });
        if (!looked) return std::unexpected(looked.error());
        // Bookkeeping only: a request is not failed because this could not be written.
        if (touch)
            (void)change(sql::touchToken, "record a token's use",
                         [&](statementUse& q) { q.bind(1, now).bind(2, tokenID); });
        return found;
    }

    result<storedNote> createNote(std::int64_t accountID, std::string_view noteID,
                                  std::string_view body, std::int64_t now) override {
        auto inserted = change(sql::insertNote, "save a note", [&](statementUse& q) {
            q.bind(1, noteID).bind(2, accountID).bind(3, body).bind(4, now);
        });
        if (!inserted) return std::unexpected(inserted.error());
        // Built from the arguments instead of being read back; both times are `now`, as insertNote
        // stores them.
        return storedNote{std::string(noteID), std::string(body), now, now};
    }

    // Rows are read one at a time, so the budget needs no help here: the
    // listing ends when the visitor says so.
    status listNotes(std::int64_t accountID, std::int64_t limit, std::int64_t,
                     const noteVisitor& visit) override {
        return query(
            sql::listNotes, "list notes",
            [&](statementUse& q) { q.bind(1, accountID).bind(2, limit); },
            [&](statementUse& row) {
                // The texts belong to the current row and are gone once the statement moves on, so
                // a visitor must copy what it wants to keep.
                return visit(noteView{row.text(0), row.text(1), row.integer(2), row.integer(3)});
            });
    }

    result<std::optional<storedNote>> updateNote(std::int64_t accountID, std::string_view noteID,
                                                 std::string_view body, std::int64_t now) override {
        // Done by hand because the statement both writes and returns a row: `change` reads no
        // rows, and `query` does not take the write mutex.
        auto c = acquire();
        if (!c) return std::unexpected(c.error());
        std::lock_guard writing(writeMutex_);
        auto update = c->use(sql::updateNote);
        if (!update) return std::unexpected(update.error());
        update->bind(1, body).bind(2, now).bind(3, noteID).bind(4, accountID);
        auto row = update->step("update a note");
        if (!row) return std::unexpected(row.error());
        // No row means that the ID is unknown or the note belongs to another account; the caller
        // gets an empty value, not an error.
        if (!*row) return std::optional<storedNote>();
        // Copied before the statement runs on, which ends the life of the row's text.
        storedNote updated{std::string(update->text(0)), std::string(update->text(1)),
                           update->integer(2), update->integer(3)};
        // The change commits when the statement finishes; only then is it durable.
        if (auto done = update->run("update a note"); !done) return std::unexpected(done.error());
        return std::optional(std::move(updated));
    }

    result<bool> deleteNote(std::int64_t accountID, std::string_view noteID) override {
        auto deleted = change(sql::deleteNote, "delete a note",
                              [&](statementUse& q) { q.bind(1, noteID).bind(2, accountID); });
        if (!deleted) return std::unexpected(deleted.error());
        // False both for an unknown ID and for a note of another account.
        return *deleted > 0;
    }

    result<newTokenOutcome> addToken(std::string_view login, const tokenEntry& token,
                                     std::int64_t now) override {
        // One transaction for both inserts: if the token cannot be saved, for instance because its
        // ID is taken, an account created for it is rolled back as well.
        return inTransaction<newTokenOutcome>([&](lease& c) -> result<newTokenOutcome> {
            // Must come before the token, whose insert looks the account up by login.
            auto account = c.change(sql::insertAccount, "create an account",
                                    [&](statementUse& q) { q.bind(1, login).bind(2, now); });
            if (!account) return std::unexpected(account.error());
            auto added = c.change(sql::insertToken, "save a token", [&](statementUse& q) {
                q.bind(1, token.id)
                    .bind(2, token.hash)
                    .bind(3, token.name)
                    .bind(4, now)
                    .bind(5, login);
            });
            if (!added) return std::unexpected(added.error());
            // One changed row means that the account was created here, zero that the login already
            // existed.
            return newTokenOutcome{*account > 0};
        });
    }

    result<bool> addTokenForForm(std::int64_t accountID, const tokenEntry& token,
                                 std::string_view formNonce, std::int64_t now) override {
        auto added = change(sql::insertFormToken, "save a token", [&](statementUse& q) {
            q.bind(1, token.id).bind(2, accountID).bind(3, token.hash).bind(4, token.name);
            q.bind(5, now).bind(6, formNonce);
        });
        if (!added) return std::unexpected(added.error());
        // False when this account has already used the nonce; the token given in this call was
        // then not stored, and the earlier one stands.
        return *added > 0;
    }

    result<std::vector<tokenRecord>> listTokens() override {
        return tokens(sql::listTokens, [](statementUse&) {});
    }

    result<std::vector<tokenRecord>> tokensOf(std::int64_t accountID) override {
        return tokens(sql::accountTokens, [&](statementUse& q) { q.bind(1, accountID); });
    }

    result<bool> revokeToken(std::string_view tokenID) override {
        auto removed = change(sql::deleteToken, "revoke a token",
                              [&](statementUse& q) { q.bind(1, tokenID); });
        if (!removed) return std::unexpected(removed.error());
        return *removed > 0;
    }

    // Unlike revokeToken, limited to the account's own tokens: the ID of someone else's gives
    // false, just like an unknown one.
    result<bool> revokeTokenOf(std::int64_t accountID, std::string_view tokenID) override {
        auto removed = change(sql::deleteAccountToken, "revoke a token",
                              [&](statementUse& q) { q.bind(1, tokenID).bind(2, accountID); });
        if (!removed) return std::unexpected(removed.error());
        return *removed > 0;
    }

    result<bool> createAccount(std::string_view login, std::string_view passwordHash,
                               std::int64_t now) override {
        auto created =
            change(sql::insertPasswordAccount, "create an account",
                   [&](statementUse& q) { q.bind(1, login).bind(2, now).bind(3, passwordHash); });
        if (!created) return std::unexpected(created.error());
        // False when the login is taken; the existing account keeps its password.
        return *created > 0;
    }

    result<bool> setPassword(std::string_view login, std::string_view passwordHash) override {
        // The new password and the end of the account's sessions take effect together, so no
        // session started under the old password outlives the change. API tokens are not touched.
        return inTransaction<bool>([&](lease& c) -> result<bool> {
            auto updated = c.change(sql::updatePassword, "set a password", [&](statementUse& q) {
                q.bind(1, passwordHash).bind(2, login);
            });
            if (!updated) return std::unexpected(updated.error());
            auto ended = c.change(sql::deleteAccountSessions, "end sessions",
                                  [&](statementUse& q) { q.bind(1, login); });
            if (!ended) return std::unexpected(ended.error());
            // For an unknown login neither statement changes a row, and the transaction commits
            // without effect.
            return *updated > 0;
        });
    }

    result<std::optional<credentials>> credentialsFor(std::string_view login) override {
        std::optional<credentials> found;
        auto looked = query(
            sql::credentials, "look up an account", [&](statementUse& q) { q.bind(1, login); },
            [&](statementUse& row) {
                // Two levels of absence: no value at all when the login is unknown, and a value
                // without passwordHash when the account exists but has no password, as with one
                // created by addToken.
                found = credentials{row.integer(0), std::nullopt};
                if (!row.isNull(1)) found->passwordHash = std::string(row.text(1));
                return false;
            });
        if (!looked) return std::unexpected(looked.error());
        return found;
    }

    result<std::vector<accountSummary>> listAccounts() override {
        std::vector<accountSummary> accounts;
        auto listed = query(
            sql::listAccounts, "list accounts", [](statementUse&) {},
            [&](statementUse& row) {
                // Filled by position, in the column order of listAccounts. The third column is the
                // result of IS NOT NULL, which SQLite gives as 0 or 1.
                accounts.push_back({std::string(row.text(0)), row.integer(1), row.integer(2) != 0,
                                    row.integer(3), row.integer(4)});
                return true;
            });
        if (!listed) return std::unexpected(listed.error());
        return accounts;
    }

    result<bool> removeAccount(std::string_view login) override {
        // Its tokens, sessions and notes go with it (ON DELETE CASCADE).
        auto removed = change(sql::deleteAccount, "remove an account",
                              [&](statementUse& q) { q.bind(1, login); });
        if (!removed) return std::unexpected(removed.error());
        return *removed > 0;
    }

    status startSession(std::string_view hash, std::int64_t accountID, std::int64_t now,
                        std::int64_t expires) override {
        // Expired sessions are cleared whenever a new one starts, which keeps the table from
        // growing without a separate cleaning task. If the insert fails, the clearing is undone
        // too.
        return inTransaction<void>([&](lease& c) -> status {
            auto expired = c.change(sql::deleteExpiredSessions, "forget expired sessions",
                                    [&](statementUse& q) { q.bind(1, now); });
            if (!expired) return std::unexpected(expired.error());
            auto started = c.change(sql::insertSession, "start a session", [&](statementUse& q) {
                q.bind(1, hash).bind(2, accountID).bind(3, now).bind(4, expires);
            });
            if (!started) return std::unexpected(started.error());
            return {};
        });
    }

    // The expiry is tested in the query, so a session past its time is refused even while its row
    // is still there.
    result<std::optional<account>> sessionAccount(std::string_view hash,
                                                  std::int64_t now) override {
        std::optional<account> found;
        auto looked = query(
            sql::sessionAccount, "look up a session",
            [&](statementUse& q) { q.bind(1, hash).bind(2, now); },
            [&](statementUse& row) {
                found = account{row.integer(0), std::string(row.text(1))};
                return false;
            });
        if (!looked) return std::unexpected(looked.error());
        return found;
    }

    status endSession(std::string_view hash) override {
        // The count is dropped, so ending a session that does not exist is a success.
        return withoutValue(
            change(sql::deleteSession, "end a session", [&](statementUse& q) { q.bind(1, hash); }));
    }

    status recordSignInFailure(std::string_view key, std::int64_t now,
                               std::int64_t forgetBefore) override {
        // Old failures of every key are removed along with recording this one. `forgetBefore` must
        // not be later than the start of the window that signInFailures is asked about, or
        // failures still due to count would be lost.
        return inTransaction<void>([&](lease& c) -> status {
            auto forgotten = c.change(sql::forgetFailures, "forget old sign-in failures",
                                      [&](statementUse& q) { q.bind(1, forgetBefore); });
            if (!forgotten) return std::unexpected(forgotten.error());
            auto recorded = c.change(sql::insertFailure, "record a sign-in failure",
                                     [&](statementUse& q) { q.bind(1, key).bind(2, now); });
            if (!recorded) return std::unexpected(recorded.error());
            return {};
        });
    }

    result<failureWindow> signInFailures(std::string_view key, std::int64_t since) override {
        failureWindow window;
        auto counted = query(
            sql::countFailures, "count sign-in failures",
            [&](statementUse& q) { q.bind(1, key).bind(2, since); },
            [&](statementUse& row) {
                // The count first, then the time of the oldest failure counted, which is 0 when
                // there is none.
                window = {row.integer(0), row.integer(1)};
                return false;
            });
        if (!counted) return std::unexpected(counted.error());
        return window;
    }

    status clearSignInFailures(std::string_view key) override {
        return withoutValue(change(sql::clearFailures, "clear sign-in failures",
                                   [&](statementUse& q) { q.bind(1, key); }));
    }

  private:
    template <class Bind>
    result<std::vector<tokenRecord>> tokens(const char* sql, Bind&& bind) {
        std::vector<tokenRecord> found;
        auto listed = query(sql, "list tokens", std::forward<Bind>(bind), [&](statementUse& row) {
            // The reference is good only within this call, since the next emplace_back may move
            // the records.
            tokenRecord& t = found.emplace_back();
            t.id = row.text(0);
            t.login = row.text(1);
            t.name = row.text(2);
            t.createdMicros = row.integer(3);
            // A NULL leaves the field without a value, which marks a token that has not been used.
            if (!row.isNull(4)) t.lastUsedMicros = row.integer(4);
            return true;
        });
        if (!listed) return std::unexpected(listed.error());
        return found;
    }

    std::string path_;
    // Guards idle_ and is held only while a connection is taken out or put in, never while SQL
    // runs.
    std::mutex poolMutex_;
    std::vector<std::unique_ptr<connection>> idle_;
    // Writers of this process take turns here rather than in SQLite's busy
    // handler, whose sleeps would throttle them; other processes still wait
    // in the busy handler.
    std::mutex writeMutex_;
};

} // namespace

// Prepares the file before any store exists, so a caller gets either a store with a current schema
// or an error. Opening an existing, current file goes through the same steps and changes none of
// its data.
result<std::unique_ptr<store>> openSQLiteStore(const std::string& path) {
    if (auto made = makeDirectories(directoryOf(path)); !made) return std::unexpected(made.error());
    // Create a new file private before SQLite opens it; its journal files take
    // the same permissions.
    {
        // O_CREAT leaves the contents and permissions of an existing file alone. The block closes
        // this descriptor before SQLite opens the file, because POSIX locks are dropped when a
        // process closes any descriptor of the same file; closing it later could take SQLite's
        // locks away.
        const fileDescriptor file(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        if (file.value < 0) return platformError("open", path);
    }
    auto db = openConnection(path);
    if (!db) return std::unexpected(db.error());
    // Comes before migrate, since SQLite cannot change to or from write-ahead logging inside a
    // transaction.
    if (auto wal = enableWAL(db->get(), path); !wal) return std::unexpected(wal.error());
    if (auto migrated = migrate(db->get(), path); !migrated)
        return std::unexpected(migrated.error());
    auto opened = std::make_unique<sqliteStore>(path);
    // The first operation then finds this connection waiting and does not open another.
    opened->adopt(std::move(*db));
    return opened;
}

} // namespace quib::server
