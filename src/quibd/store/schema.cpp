#include "quibd/store/schema.hpp"

#include <array>
#include <string>

namespace quib::quibd {

namespace {

// Each step takes the schema from the version before it to its own number.
// Column types are written {id}, {int} and {bytes}, and {table} ends a
// table's definition; each engine says what they are.
constexpr std::array<std::string_view, schemaVersion> migrations{
    // 1: accounts, their tokens (hashed) and their notes. A body may hold
    // any byte, NUL included.
    R"sql(
    CREATE TABLE accounts (
        id {id},
        login TEXT NOT NULL UNIQUE,
        created_at {int} NOT NULL
    {table};
    CREATE TABLE tokens (
        id TEXT PRIMARY KEY,
        account_id {int} NOT NULL REFERENCES accounts (id) ON DELETE CASCADE,
        hash TEXT NOT NULL UNIQUE,
        created_at {int} NOT NULL,
        last_used_at {int}
    {table};
    CREATE INDEX tokens_by_account ON tokens (account_id);
    CREATE TABLE notes (
        seq {id},
        id TEXT NOT NULL UNIQUE,
        account_id {int} NOT NULL REFERENCES accounts (id) ON DELETE CASCADE,
        body {bytes} NOT NULL,
        created_at {int} NOT NULL,
        updated_at {int} NOT NULL
    {table};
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
        account_id {int} NOT NULL REFERENCES accounts (id) ON DELETE CASCADE,
        created_at {int} NOT NULL,
        expires_at {int} NOT NULL
    {table};
    CREATE INDEX sessions_by_account ON sessions (account_id);
    CREATE INDEX sessions_by_expiry ON sessions (expires_at);
    CREATE TABLE sign_in_failures (
        key TEXT NOT NULL,
        at {int} NOT NULL
    {table};
    CREATE INDEX sign_in_failures_by_key ON sign_in_failures (key, at);
    CREATE INDEX sign_in_failures_by_time ON sign_in_failures (at);
    )sql",
    // 3: failed sign-ins name their login (to unlock it) and their attempt
    // (counted before its password is checked, taken back when it was right).
    R"sql(
    ALTER TABLE sign_in_failures ADD COLUMN login TEXT;
    ALTER TABLE sign_in_failures ADD COLUMN attempt TEXT;
    CREATE INDEX sign_in_failures_by_login ON sign_in_failures (login);
    CREATE INDEX sign_in_failures_by_attempt ON sign_in_failures (attempt);
    )sql",
};

std::string withTypes(std::string_view step, const columnTypes& types) {
    const std::array<std::pair<std::string_view, std::string_view>, 4> names{{
        {"{id}", types.rowID},
        {"{int}", types.integer},
        {"{bytes}", types.bytes},
        {"{table}", types.table},
    }};
    std::string sql;
    sql.reserve(step.size() * 2);
    for (std::size_t at = 0; at < step.size();) {
        bool replaced = false;
        for (const auto& [name, type] : names) {
            if (step.substr(at).starts_with(name)) {
                sql += type;
                at += name.size();
                replaced = true;
                break;
            }
        }
        if (!replaced) sql += step[at++];
    }
    return sql;
}

} // namespace

std::unexpected<error> newerSchema(std::string_view where, int version) {
    return fail(std::string(where) + ": database schema version " + std::to_string(version) +
                " is newer than this quibd knows (" + std::to_string(schemaVersion) +
                "); run a newer quibd");
}

status migrateSchema(engine& db, connection& c) {
    if (auto begun = db.beginMigration(c); !begun) return begun;
    auto migrated = [&]() -> status {
        auto version = db.schemaVersion(c);
        if (!version) return std::unexpected(version.error());
        if (*version > schemaVersion) return newerSchema(db.where(), *version);
        if (*version == schemaVersion) return {};
        for (int step = *version; step < schemaVersion; ++step) {
            const std::string sql =
                withTypes(migrations[static_cast<std::size_t>(step)], db.types());
            if (auto done = c.execute(sql, "migrate the schema"); !done) return done;
        }
        return db.recordSchemaVersion(c, schemaVersion);
    }();
    if (!migrated) {
        (void)c.rollback();
        return migrated;
    }
    return c.commit();
}

} // namespace quib::quibd
