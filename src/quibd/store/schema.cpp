#include "quibd/store/schema.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace quib::quibd::store {

namespace {

// Each step takes the schema from the version before it to its own number.
// Column types are written {id}, {int} and {bytes}, and {table} ends a
// table's definition; each engine says what they are. A step that differs
// more than that has a text of PostgreSQL's own, or texts each engine runs
// after the shared one.
struct migrationStep {
    std::string_view sql;
    std::string_view postgres = {};
    std::string_view sqliteAfter = {};
    std::string_view postgresAfter = {};
};

constexpr std::array<migrationStep, schemaVersion> migrations{{
    // 1: accounts, their tokens (hashed) and their notes. A body may hold
    // any byte, NUL included.
    {R"sql(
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
    )sql"},
    // 2: passwords, token names, browser sessions and sign-in throttling.
    {R"sql(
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
    )sql"},
    // 3: full-text search over the bodies, every language alike. SQLite: an
    // FTS5 index of the notes table, kept in step by triggers and filled for
    // the notes already there; prefixes of 2 and 3 characters are indexed
    // too, so that a prefix word stays fast.
    {R"sql(
    CREATE VIRTUAL TABLE notes_search USING fts5 (
        body, content = 'notes', content_rowid = 'seq',
        tokenize = 'unicode61 remove_diacritics 2', prefix = '2 3');
    CREATE TRIGGER notes_search_insert AFTER INSERT ON notes BEGIN
        INSERT INTO notes_search (rowid, body) VALUES (new.seq, new.body);
    END;
    CREATE TRIGGER notes_search_delete AFTER DELETE ON notes BEGIN
        INSERT INTO notes_search (notes_search, rowid, body) VALUES ('delete', old.seq, old.body);
    END;
    CREATE TRIGGER notes_search_update AFTER UPDATE OF body ON notes BEGIN
        INSERT INTO notes_search (notes_search, rowid, body) VALUES ('delete', old.seq, old.body);
        INSERT INTO notes_search (rowid, body) VALUES (new.seq, new.body);
    END;
    INSERT INTO notes_search (notes_search) VALUES ('rebuild');
    )sql",
     // PostgreSQL: a generated tsvector with a GIN index. A body is bytes
     // that may hold NUL, which text cannot: NULs are read as spaces. Only
     // the first 200,000 characters are indexed, so that the largest note
     // stays within a tsvector's 1 MB.
     R"sql(
    CREATE FUNCTION quibd_note_text(body BYTEA) RETURNS TEXT
    LANGUAGE plpgsql IMMUTABLE STRICT PARALLEL SAFE AS $$
    DECLARE
        at INTEGER := position('\x00'::BYTEA IN body);
    BEGIN
        WHILE at > 0 LOOP
            body := overlay(body PLACING '\x20'::BYTEA FROM at FOR 1);
            at := position('\x00'::BYTEA IN body);
        END LOOP;
        RETURN convert_from(body, 'UTF8');
    END
    $$;
    ALTER TABLE notes ADD COLUMN search TSVECTOR
        GENERATED ALWAYS AS (to_tsvector('simple', left(quibd_note_text(body), 200000))) STORED;
    CREATE INDEX notes_by_words ON notes USING GIN (search);
    )sql"},
    // 4: failed sign-ins name their login (to unlock it) and their attempt
    // (counted before its password is checked, taken back when it was right).
    {R"sql(
    ALTER TABLE sign_in_failures ADD COLUMN login TEXT;
    ALTER TABLE sign_in_failures ADD COLUMN attempt TEXT;
    CREATE INDEX sign_in_failures_by_login ON sign_in_failures (login);
    CREATE INDEX sign_in_failures_by_attempt ON sign_in_failures (attempt);
    )sql"},
    // 5: a new note from a page's form names the form (its nonce), so that
    // the form sent twice makes one note; and the bytes each account's
    // notes take, for its storage limit, kept in
    // step by triggers. Counted in 64 slots per account on PostgreSQL,
    // summed when read, so that concurrent writes of one account seldom wait
    // for each other's row (measured, 32 writers of one account: 10,400
    // POST/s with 8 slots, 14,300 with 64, about 16,500 with no count at
    // all); SQLite has one writer, and one slot. A note deleted with its
    // account is not counted back.
    {R"sql(
    ALTER TABLE notes ADD COLUMN form_nonce TEXT;
    CREATE UNIQUE INDEX notes_by_form ON notes (account_id, form_nonce);
    CREATE TABLE account_bytes (
        account_id {int} NOT NULL REFERENCES accounts (id) ON DELETE CASCADE,
        slot {int} NOT NULL,
        bytes {int} NOT NULL,
        PRIMARY KEY (account_id, slot)
    {table};
    INSERT INTO account_bytes (account_id, slot, bytes)
        SELECT account_id, 0, sum(length(CAST(body AS BLOB))) FROM notes GROUP BY account_id;
    CREATE TRIGGER notes_bytes_insert AFTER INSERT ON notes BEGIN
        INSERT INTO account_bytes (account_id, slot, bytes)
            SELECT new.account_id, 0, length(CAST(new.body AS BLOB))
            WHERE EXISTS (SELECT 1 FROM accounts WHERE id = new.account_id)
        ON CONFLICT (account_id, slot) DO UPDATE SET bytes = account_bytes.bytes + excluded.bytes;
    END;
    CREATE TRIGGER notes_bytes_delete AFTER DELETE ON notes BEGIN
        INSERT INTO account_bytes (account_id, slot, bytes)
            SELECT old.account_id, 0, -length(CAST(old.body AS BLOB))
            WHERE EXISTS (SELECT 1 FROM accounts WHERE id = old.account_id)
        ON CONFLICT (account_id, slot) DO UPDATE SET bytes = account_bytes.bytes + excluded.bytes;
    END;
    CREATE TRIGGER notes_bytes_update AFTER UPDATE OF body ON notes BEGIN
        INSERT INTO account_bytes (account_id, slot, bytes)
            SELECT new.account_id, 0,
                   length(CAST(new.body AS BLOB)) - length(CAST(old.body AS BLOB))
            WHERE EXISTS (SELECT 1 FROM accounts WHERE id = new.account_id)
        ON CONFLICT (account_id, slot) DO UPDATE SET bytes = account_bytes.bytes + excluded.bytes;
    END;
    )sql",
     R"sql(
    ALTER TABLE notes ADD COLUMN form_nonce TEXT;
    CREATE UNIQUE INDEX notes_by_form ON notes (account_id, form_nonce);
    CREATE TABLE account_bytes (
        account_id BIGINT NOT NULL REFERENCES accounts (id) ON DELETE CASCADE,
        slot INTEGER NOT NULL,
        bytes BIGINT NOT NULL,
        PRIMARY KEY (account_id, slot)
    );
    INSERT INTO account_bytes (account_id, slot, bytes)
        SELECT account_id, 0, sum(octet_length(body)) FROM notes GROUP BY account_id;
    CREATE FUNCTION quibd_count_note_bytes() RETURNS TRIGGER LANGUAGE plpgsql AS $$
    DECLARE
        delta BIGINT := 0;
        owner BIGINT;
    BEGIN
        IF TG_OP <> 'DELETE' THEN
            delta := delta + octet_length(NEW.body);
            owner := NEW.account_id;
        END IF;
        IF TG_OP <> 'INSERT' THEN
            delta := delta - octet_length(OLD.body);
            owner := OLD.account_id;
        END IF;
        IF delta <> 0 THEN
            INSERT INTO account_bytes (account_id, slot, bytes)
                SELECT owner, floor(random() * 64)::INTEGER, delta
                WHERE EXISTS (SELECT 1 FROM accounts WHERE id = owner)
            ON CONFLICT (account_id, slot) DO UPDATE SET bytes = account_bytes.bytes + EXCLUDED.bytes;
        END IF;
        RETURN NULL;
    END
    $$;
    CREATE TRIGGER notes_bytes AFTER INSERT OR DELETE OR UPDATE OF body ON notes
        FOR EACH ROW EXECUTE FUNCTION quibd_count_note_bytes();
    )sql"},
    // 6: nothing deleted or replaced is lost at once. A deleted note stays,
    // with when it was deleted, until it is purged: its ID stays taken, and
    // the listings read an index of the notes that are not deleted. The
    // text a change replaced is kept as a version of its note. Both count
    // toward the account's bytes: versions through triggers of their own on
    // SQLite, through the notes' trigger function on PostgreSQL.
    {R"sql(
    ALTER TABLE notes ADD COLUMN deleted_at {int};
    DROP INDEX notes_by_recency;
    CREATE INDEX notes_by_recency ON notes (account_id, updated_at DESC, created_at DESC, seq DESC)
        WHERE deleted_at IS NULL;
    CREATE INDEX notes_in_trash ON notes (account_id, deleted_at DESC, seq DESC)
        WHERE deleted_at IS NOT NULL;
    CREATE INDEX notes_by_deletion ON notes (deleted_at) WHERE deleted_at IS NOT NULL;
    CREATE TABLE note_versions (
        seq {id},
        note_id TEXT NOT NULL REFERENCES notes (id) ON DELETE CASCADE,
        account_id {int} NOT NULL,
        body {bytes} NOT NULL,
        replaced_at {int} NOT NULL,
        author TEXT NOT NULL
    {table};
    CREATE INDEX note_versions_by_note ON note_versions (note_id, seq);
    CREATE INDEX note_versions_by_age ON note_versions (replaced_at);
    )sql",
     {},
     R"sql(
    CREATE TRIGGER note_versions_bytes_insert AFTER INSERT ON note_versions BEGIN
        INSERT INTO account_bytes (account_id, slot, bytes)
            SELECT new.account_id, 0, length(CAST(new.body AS BLOB))
            WHERE EXISTS (SELECT 1 FROM accounts WHERE id = new.account_id)
        ON CONFLICT (account_id, slot) DO UPDATE SET bytes = account_bytes.bytes + excluded.bytes;
    END;
    CREATE TRIGGER note_versions_bytes_delete AFTER DELETE ON note_versions BEGIN
        INSERT INTO account_bytes (account_id, slot, bytes)
            SELECT old.account_id, 0, -length(CAST(old.body AS BLOB))
            WHERE EXISTS (SELECT 1 FROM accounts WHERE id = old.account_id)
        ON CONFLICT (account_id, slot) DO UPDATE SET bytes = account_bytes.bytes + excluded.bytes;
    END;
    )sql",
     R"sql(
    CREATE TRIGGER note_versions_bytes AFTER INSERT OR DELETE ON note_versions
        FOR EACH ROW EXECUTE FUNCTION quibd_count_note_bytes();
    )sql"},
    // 7: SQLite's search index takes the notes written in a transaction
    // together, just before it commits (indexPendingNotes): an FTS5 index
    // written by every statement spends most of a write's time on flushing
    // what it holds (measured: 8,400 notes/s in commits of 16, against
    // 15,700/s so). A note written or changed is listed in notes_unindexed
    // until then; one deleted before it was indexed is only struck from the
    // list. The index still changes in the transaction that changes the
    // notes, so a search never finds a note that is gone, nor misses one
    // that is there. Nothing changes on PostgreSQL.
    {{},
     {},
     R"sql(
    CREATE TABLE notes_unindexed (seq INTEGER PRIMARY KEY);
    DROP TRIGGER notes_search_insert;
    CREATE TRIGGER notes_search_insert AFTER INSERT ON notes BEGIN
        INSERT INTO notes_unindexed (seq) VALUES (new.seq);
    END;
    DROP TRIGGER notes_search_delete;
    CREATE TRIGGER notes_search_delete AFTER DELETE ON notes BEGIN
        INSERT INTO notes_search (notes_search, rowid, body)
            SELECT 'delete', old.seq, old.body
            WHERE NOT EXISTS (SELECT 1 FROM notes_unindexed WHERE seq = old.seq);
        DELETE FROM notes_unindexed WHERE seq = old.seq;
    END;
    DROP TRIGGER notes_search_update;
    CREATE TRIGGER notes_search_update AFTER UPDATE OF body ON notes
    WHEN NOT EXISTS (SELECT 1 FROM notes_unindexed WHERE seq = new.seq) BEGIN
        INSERT INTO notes_search (notes_search, rowid, body) VALUES ('delete', old.seq, old.body);
        INSERT INTO notes_unindexed (seq) VALUES (new.seq);
    END;
    )sql"},
    // 8: search inside runs of the scripts written without spaces (Han,
    // kana, Thai…), where a word index sees a whole run as one word. SQLite:
    // a second FTS5 index, of trigrams, of the notes that hold a character
    // of those scripts: about one token a character, so the notes that hold
    // none (most, for many people) are left out of it rather than cost
    // every write its trigrams. notes_trigrammed lists the notes it holds,
    // and is what it reads them through. It is kept as the word index is
    // (the same pending list; quibd adds the notes that qualify before each
    // commit, quibd_in_spaceless_script telling which), and the triggers
    // need nothing of quibd's, so another program may still change or
    // delete notes. PostgreSQL: pg_trgm's GIN index of the text the word
    // index reads (a trusted extension: the database's owner, or any role
    // with CREATE on it, may add it; another is told who can), and the rank
    // of such terms.
    {{},
     {},
     R"sql(
    CREATE TABLE notes_trigrammed (seq INTEGER PRIMARY KEY) STRICT;
    CREATE VIEW notes_trigram_content AS
        SELECT n.seq, n.body FROM notes_trigrammed t JOIN notes n ON n.seq = t.seq;
    CREATE VIRTUAL TABLE notes_trigrams USING fts5 (
        body, content = 'notes_trigram_content', content_rowid = 'seq', tokenize = 'trigram');
    INSERT INTO notes_trigrammed (seq)
        SELECT seq FROM notes
        WHERE seq NOT IN (SELECT seq FROM notes_unindexed) AND quibd_in_spaceless_script(body);
    INSERT INTO notes_trigrams (rowid, body) SELECT seq, body FROM notes_trigram_content;
    DROP TRIGGER notes_search_delete;
    CREATE TRIGGER notes_search_delete AFTER DELETE ON notes BEGIN
        INSERT INTO notes_search (notes_search, rowid, body)
            SELECT 'delete', old.seq, old.body
            WHERE NOT EXISTS (SELECT 1 FROM notes_unindexed WHERE seq = old.seq);
        INSERT INTO notes_trigrams (notes_trigrams, rowid, body)
            SELECT 'delete', old.seq, old.body
            WHERE EXISTS (SELECT 1 FROM notes_trigrammed WHERE seq = old.seq);
        DELETE FROM notes_trigrammed WHERE seq = old.seq;
        DELETE FROM notes_unindexed WHERE seq = old.seq;
    END;
    DROP TRIGGER notes_search_update;
    CREATE TRIGGER notes_search_update AFTER UPDATE OF body ON notes
    WHEN NOT EXISTS (SELECT 1 FROM notes_unindexed WHERE seq = new.seq) BEGIN
        INSERT INTO notes_search (notes_search, rowid, body) VALUES ('delete', old.seq, old.body);
        INSERT INTO notes_trigrams (notes_trigrams, rowid, body)
            SELECT 'delete', old.seq, old.body
            WHERE EXISTS (SELECT 1 FROM notes_trigrammed WHERE seq = old.seq);
        DELETE FROM notes_trigrammed WHERE seq = old.seq;
        INSERT INTO notes_unindexed (seq) VALUES (new.seq);
    END;
    )sql",
     R"sql(
    DO $$
    BEGIN
        IF NOT EXISTS (SELECT 1 FROM pg_extension WHERE extname = 'pg_trgm')
           AND NOT has_database_privilege(current_database(), 'CREATE') THEN
            RAISE EXCEPTION 'search needs the extension pg_trgm, which this role may not add: '
                'run "CREATE EXTENSION pg_trgm;" in database % as its owner or a superuser',
                current_database();
        END IF;
    END
    $$;
    CREATE EXTENSION IF NOT EXISTS pg_trgm;
    CREATE INDEX notes_by_trigrams ON notes
        USING GIN (left(quibd_note_text(body), 200000) gin_trgm_ops);
    CREATE FUNCTION quibd_substring_rank(txt TEXT, terms JSONB) RETURNS DOUBLE PRECISION
    LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
        SELECT coalesce(sum(tf * 2.2 / (tf + 1.2 * (0.25 + 0.75 * length(txt) / 300.0))), 0)
            ::DOUBLE PRECISION
        FROM (SELECT (length(lower(txt)) - length(replace(lower(txt), lower(t), '')))
                     / greatest(length(t), 1) AS tf
              FROM jsonb_array_elements_text(terms) t) counts
    $$;
    )sql"},
    // 9: an import is staged: its notes are written a slice at a time,
    // marked with its ID while it is listed here, and every read treats
    // them as absent until the import is taken off the list in one small
    // step. IDs are never drawn again (AUTOINCREMENT, a sequence), so a
    // note of a finished import stays shown. An import nobody has heard of
    // for a while (heartbeat_at) is dead, its notes removed.
    {R"sql(
    CREATE TABLE imports (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        account_id INTEGER NOT NULL REFERENCES accounts (id) ON DELETE CASCADE,
        heartbeat_at INTEGER NOT NULL
    ) STRICT;
    ALTER TABLE notes ADD COLUMN import_id INTEGER;
    CREATE INDEX notes_by_import ON notes (import_id) WHERE import_id IS NOT NULL;
    )sql",
     R"sql(
    CREATE TABLE imports (
        id BIGSERIAL PRIMARY KEY,
        account_id BIGINT NOT NULL REFERENCES accounts (id) ON DELETE CASCADE,
        heartbeat_at BIGINT NOT NULL
    );
    ALTER TABLE notes ADD COLUMN import_id BIGINT;
    CREATE INDEX notes_by_import ON notes (import_id) WHERE import_id IS NOT NULL;
    )sql"},
    // 10: each account's writes a minute, counted where every instance on a
    // PostgreSQL database sees them (the statement takeWrite). Unlogged: a
    // write to it alone waits for no WAL flush, and a crash that empties it
    // only gives every account its full burst again. No reference to
    // accounts: checking one would lock the account's row, which is logged.
    // SQLite needs nothing: its one process counts in memory.
    {{},
     {},
     {},
     R"sql(
    CREATE UNLOGGED TABLE IF NOT EXISTS account_write_rates (
        account_id BIGINT PRIMARY KEY,
        units BIGINT NOT NULL,
        filled_at BIGINT NOT NULL,
        granted BOOLEAN NOT NULL
    );
    )sql"},
}};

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

namespace {

// The tables each version adds, the step's own that later steps keep.
struct addedTables {
    int version;
    std::array<std::string_view, 3> tables;
};
constexpr std::array<addedTables, 8> tablesOfVersions{{
    {1, {"accounts", "tokens", "notes"}},
    {2, {"sessions", "sign_in_failures"}},
    {3, {"notes_search"}},
    {5, {"account_bytes"}},
    {6, {"note_versions"}},
    {7, {"notes_unindexed"}},
    {8, {"notes_trigrams", "notes_trigrammed"}},
    {9, {"imports"}},
}};

// The first few names, for a message.
std::string someOf(const std::vector<std::string>& names) {
    constexpr std::size_t shown = 5;
    std::string text;
    for (std::size_t i = 0; i < names.size() && i < shown; ++i)
        text += (i == 0 ? "" : ", ") + names[i];
    if (names.size() > shown) text += " and " + std::to_string(names.size() - shown) + " more";
    return text;
}

} // namespace

std::optional<std::string> foreignSchema(std::string_view where, int version,
                                         const std::vector<std::string>& tables) {
    const std::string place(where);
    if (version < 0 || version > schemaVersion) {
        if (version > schemaVersion) return newerSchema(where, version).error().text;
        return place + ": not a quibd database (schema version " + std::to_string(version) +
               ", which no quibd writes)";
    }
    if (version == 0) {
        if (tables.empty()) return std::nullopt;
        return place + ": not a quibd database (it holds the table" +
               (tables.size() == 1 ? " " : "s ") + someOf(tables) +
               ", and no quibd schema version)";
    }
    std::vector<std::string> missing;
    for (const addedTables& added : tablesOfVersions) {
        if (added.version > version) break;
        for (std::string_view table : added.tables)
            if (!table.empty() && std::ranges::find(tables, table) == tables.end())
                missing.emplace_back(table);
    }
    if (missing.empty()) return std::nullopt;
    return place + ": not a quibd database (schema version " + std::to_string(version) +
           " without the table" + (missing.size() == 1 ? " " : "s ") + someOf(missing) +
           " that quibd's has; it holds " + (tables.empty() ? "no tables" : someOf(tables)) + ")";
}

status migrateSchema(engine& db, connection& c) {
    if (auto begun = db.beginMigration(c); !begun) return begun;
    auto migrated = [&]() -> status {
        auto version = db.schemaVersion(c);
        if (!version) return std::unexpected(version.error());
        if (*version > schemaVersion) return newerSchema(db.where(), *version);
        if (*version == schemaVersion) return {};
        for (int step = *version; step < schemaVersion; ++step) {
            const migrationStep& m = migrations[static_cast<std::size_t>(step)];
            const columnTypes types = db.types();
            const bool postgres = types.language == dialect::postgres;
            const std::string sql =
                withTypes(postgres && !m.postgres.empty() ? m.postgres : m.sql, types) +
                std::string(postgres ? m.postgresAfter : m.sqliteAfter);
            if (sql.empty()) continue; // a step for the other engine only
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

} // namespace quib::quibd::store
