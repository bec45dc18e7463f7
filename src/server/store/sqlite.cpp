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
constexpr std::array<const char*, sqliteSchemaVersion> migrations{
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
};

// How long to wait for another process's lock before giving up with
// `unavailable`: long enough for any short transaction of ours.
constexpr int busyTimeoutMilliseconds = 5000;

// The last-used time of a token is kept to the minute, so that reading
// requests do not each turn into a durable write.
constexpr std::int64_t lastUsedResolution = 60'000'000;

namespace sql {
constexpr const char* tokenAccount = R"sql(
    SELECT t.id, a.id, a.login, t.last_used_at
    FROM tokens t JOIN accounts a ON a.id = t.account_id
    WHERE t.hash = ?1)sql";
constexpr const char* touchToken = R"sql(
    UPDATE tokens SET last_used_at = ?1
    WHERE id = ?2 AND (last_used_at IS NULL OR last_used_at < ?1))sql";
constexpr const char* insertNote = R"sql(
    INSERT INTO notes (id, account_id, body, created_at, updated_at)
    VALUES (?1, ?2, ?3, ?4, ?4))sql";
constexpr const char* listNotes = R"sql(
    SELECT id, body, created_at, updated_at FROM notes
    WHERE account_id = ?1
    ORDER BY updated_at DESC, created_at DESC, seq DESC
    LIMIT ?2)sql";
constexpr const char* updateNote = R"sql(
    UPDATE notes SET body = ?1, updated_at = max(?2, updated_at + 1)
    WHERE id = ?3 AND account_id = ?4
    RETURNING id, body, created_at, updated_at)sql";
constexpr const char* deleteNote = "DELETE FROM notes WHERE id = ?1 AND account_id = ?2";
constexpr const char* insertAccount = R"sql(
    INSERT INTO accounts (login, created_at) VALUES (?1, ?2)
    ON CONFLICT (login) DO NOTHING)sql";
constexpr const char* insertToken = R"sql(
    INSERT INTO tokens (id, account_id, hash, created_at)
    SELECT ?1, id, ?2, ?3 FROM accounts WHERE login = ?4)sql";
constexpr const char* listTokens = R"sql(
    SELECT t.id, a.login, t.created_at, t.last_used_at
    FROM tokens t JOIN accounts a ON a.id = t.account_id
    ORDER BY a.login, t.created_at, t.id)sql";
constexpr const char* deleteToken = "DELETE FROM tokens WHERE id = ?1";
} // namespace sql

// One open connection and the statements prepared on it, keyed by their SQL.
struct connection {
    sqliteHandle db;
    std::map<const char*, statementHandle> statements;
};

result<sqliteHandle> openConnection(const std::string& path) {
    sqlite3* raw = nullptr;
    // Each connection is used by one thread at a time; the pool sees to that.
    const int flags =
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
    const int code = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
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
    explicit transaction(sqlite3* d) : db(d) {}
    transaction(const transaction&) = delete;
    transaction& operator=(const transaction&) = delete;
    ~transaction() {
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
    const statementHandle statement(raw);
    if (code != SQLITE_OK) return sqliteError(db, code, doing);
    statementUse use(db, raw);
    auto row = use.step(doing);
    if (!row) return std::unexpected(row.error());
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

status migrate(sqlite3* db, const std::string& path) {
    // IMMEDIATE: a second process starting at once waits instead of migrating too.
    if (auto begun = execute(db, "BEGIN IMMEDIATE"); !begun) return begun;
    transaction tx(db);
    auto versionText = singleValue(db, "PRAGMA user_version", "read the schema version");
    if (!versionText) return std::unexpected(versionText.error());
    int version = 0;
    std::from_chars(versionText->data(), versionText->data() + versionText->size(), version);
    if (version > sqliteSchemaVersion)
        return fail(path + ": database schema version " + *versionText +
                    " is newer than this quibd knows (" + std::to_string(sqliteSchemaVersion) +
                    "); run a newer quibd");
    if (version == 0) {
        auto tables = singleValue(db, "SELECT count(*) FROM sqlite_schema", "read the schema");
        if (!tables) return std::unexpected(tables.error());
        if (*tables != "0") return fail(path + ": not a quibd database (it holds other tables)");
    }
    for (int step = version; step < sqliteSchemaVersion; ++step)
        if (auto done = execute(db, migrations[static_cast<std::size_t>(step)]); !done) return done;
    if (version != sqliteSchemaVersion) {
        const std::string set = "PRAGMA user_version = " + std::to_string(sqliteSchemaVersion);
        if (auto done = execute(db, set.c_str()); !done) return done;
    }
    return tx.commit();
}

class sqliteStore final : public store {
  public:
    explicit sqliteStore(std::string path) : path_(std::move(path)) {}

    // Gives the connection back to the pool when it goes out of scope.
    class lease {
      public:
        lease(sqliteStore& owner, std::unique_ptr<connection> c)
            : owner_(owner), connection_(std::move(c)) {}
        lease(const lease&) = delete;
        lease& operator=(const lease&) = delete;
        ~lease() {
            std::lock_guard lock(owner_.poolMutex_);
            owner_.idle_.push_back(std::move(connection_));
        }

        sqlite3* db() const { return connection_->db.get(); }

        // The cached statement for this SQL, prepared on first use.
        result<statementUse> use(const char* sql) {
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

      private:
        sqliteStore& owner_;
        std::unique_ptr<connection> connection_;
    };

    result<lease> acquire() {
        {
            std::lock_guard lock(poolMutex_);
            if (!idle_.empty()) {
                auto c = std::move(idle_.back());
                idle_.pop_back();
                return result<lease>(std::in_place, *this, std::move(c));
            }
        }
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

    result<std::optional<account>> accountForToken(std::string_view hash,
                                                   std::int64_t now) override {
        auto c = acquire();
        if (!c) return std::unexpected(c.error());
        std::string tokenID;
        std::optional<account> found;
        bool touch = false;
        {
            auto query = c->use(sql::tokenAccount);
            if (!query) return std::unexpected(query.error());
            query->bind(1, hash);
            auto row = query->step("look up a token");
            if (!row) return std::unexpected(row.error());
            if (!*row) return std::optional<account>();
            tokenID = query->text(0);
            found = account{query->integer(1), std::string(query->text(2))};
            touch = query->isNull(3) || now - query->integer(3) >= lastUsedResolution;
        }
        if (touch) {
            // Bookkeeping only: a request is not failed because this could not be written.
            std::lock_guard writing(writeMutex_);
            if (auto update = c->use(sql::touchToken))
                (void)update->bind(1, now).bind(2, tokenID).run("record a token's use");
        }
        return found;
    }

    result<storedNote> createNote(std::int64_t accountID, std::string_view noteID,
                                  std::string_view body, std::int64_t now) override {
        auto c = acquire();
        if (!c) return std::unexpected(c.error());
        std::lock_guard writing(writeMutex_);
        auto insert = c->use(sql::insertNote);
        if (!insert) return std::unexpected(insert.error());
        insert->bind(1, noteID).bind(2, accountID).bind(3, body).bind(4, now);
        if (auto done = insert->run("save a note"); !done) return std::unexpected(done.error());
        return storedNote{std::string(noteID), std::string(body), now, now};
    }

    status listNotes(std::int64_t accountID, std::int64_t limit,
                     const noteVisitor& visit) override {
        auto c = acquire();
        if (!c) return std::unexpected(c.error());
        auto query = c->use(sql::listNotes);
        if (!query) return std::unexpected(query.error());
        query->bind(1, accountID).bind(2, limit);
        for (;;) {
            auto row = query->step("list notes");
            if (!row) return std::unexpected(row.error());
            if (!*row) return {};
            const noteView note{query->text(0), query->text(1), query->integer(2),
                                query->integer(3)};
            if (!visit(note)) return {};
        }
    }

    result<std::optional<storedNote>> updateNote(std::int64_t accountID, std::string_view noteID,
                                                 std::string_view body, std::int64_t now) override {
        auto c = acquire();
        if (!c) return std::unexpected(c.error());
        std::lock_guard writing(writeMutex_);
        auto update = c->use(sql::updateNote);
        if (!update) return std::unexpected(update.error());
        update->bind(1, body).bind(2, now).bind(3, noteID).bind(4, accountID);
        auto row = update->step("update a note");
        if (!row) return std::unexpected(row.error());
        if (!*row) return std::optional<storedNote>();
        storedNote updated{std::string(update->text(0)), std::string(update->text(1)),
                           update->integer(2), update->integer(3)};
        // The change commits when the statement finishes; only then is it durable.
        if (auto done = update->run("update a note"); !done) return std::unexpected(done.error());
        return std::optional(std::move(updated));
    }

    result<bool> deleteNote(std::int64_t accountID, std::string_view noteID) override {
        auto c = acquire();
        if (!c) return std::unexpected(c.error());
        std::lock_guard writing(writeMutex_);
        auto remove = c->use(sql::deleteNote);
        if (!remove) return std::unexpected(remove.error());
        remove->bind(1, noteID).bind(2, accountID);
        if (auto done = remove->run("delete a note"); !done) return std::unexpected(done.error());
        return sqlite3_changes(c->db()) > 0;
    }

    result<newTokenOutcome> addToken(std::string_view login, std::string_view tokenID,
                                     std::string_view hash, std::int64_t now) override {
        auto c = acquire();
        if (!c) return std::unexpected(c.error());
        std::lock_guard writing(writeMutex_);
        if (auto begun = execute(c->db(), "BEGIN IMMEDIATE"); !begun)
            return std::unexpected(begun.error());
        transaction tx(c->db());
        newTokenOutcome outcome;
        {
            auto insert = c->use(sql::insertAccount);
            if (!insert) return std::unexpected(insert.error());
            insert->bind(1, login).bind(2, now);
            if (auto done = insert->run("create an account"); !done)
                return std::unexpected(done.error());
            outcome.accountCreated = sqlite3_changes(c->db()) > 0;
        }
        {
            auto insert = c->use(sql::insertToken);
            if (!insert) return std::unexpected(insert.error());
            insert->bind(1, tokenID).bind(2, hash).bind(3, now).bind(4, login);
            if (auto done = insert->run("save a token"); !done)
                return std::unexpected(done.error());
        }
        if (auto committed = tx.commit(); !committed) return std::unexpected(committed.error());
        return outcome;
    }

    result<std::vector<tokenRecord>> listTokens() override {
        auto c = acquire();
        if (!c) return std::unexpected(c.error());
        auto query = c->use(sql::listTokens);
        if (!query) return std::unexpected(query.error());
        std::vector<tokenRecord> tokens;
        for (;;) {
            auto row = query->step("list tokens");
            if (!row) return std::unexpected(row.error());
            if (!*row) return tokens;
            tokenRecord& t = tokens.emplace_back();
            t.id = query->text(0);
            t.login = query->text(1);
            t.createdMicros = query->integer(2);
            if (!query->isNull(3)) t.lastUsedMicros = query->integer(3);
        }
    }

    result<bool> revokeToken(std::string_view tokenID) override {
        auto c = acquire();
        if (!c) return std::unexpected(c.error());
        std::lock_guard writing(writeMutex_);
        auto remove = c->use(sql::deleteToken);
        if (!remove) return std::unexpected(remove.error());
        remove->bind(1, tokenID);
        if (auto done = remove->run("revoke a token"); !done) return std::unexpected(done.error());
        return sqlite3_changes(c->db()) > 0;
    }

  private:
    std::string path_;
    std::mutex poolMutex_;
    std::vector<std::unique_ptr<connection>> idle_;
    // Writers of this process take turns here rather than in SQLite's busy
    // handler, whose sleeps would throttle them; other processes still wait
    // in the busy handler.
    std::mutex writeMutex_;
};

} // namespace

result<std::unique_ptr<store>> openSQLiteStore(const std::string& path) {
    if (auto made = makeDirectories(directoryOf(path)); !made) return std::unexpected(made.error());
    // Create a new file private before SQLite opens it; its journal files take
    // the same permissions.
    {
        const fileDescriptor file(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        if (file.value < 0) return platformError("open", path);
    }
    auto db = openConnection(path);
    if (!db) return std::unexpected(db.error());
    if (auto wal = enableWAL(db->get(), path); !wal) return std::unexpected(wal.error());
    if (auto migrated = migrate(db->get(), path); !migrated)
        return std::unexpected(migrated.error());
    auto opened = std::make_unique<sqliteStore>(path);
    opened->adopt(std::move(*db));
    return opened;
}

} // namespace quib::server
