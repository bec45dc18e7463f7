// What only the SQLite engine does: its file, its schema version, sharing
// the file between store instances (as between processes).

#include "common/text.hpp"
#include "quibd/auth/credentials.hpp"
#include "quibd/store/search_query.hpp"
#include "quibd/store/store.hpp"
#include "run_quib.hpp"
#include "sqlite_check.hpp"
#include "store_fixture.hpp"

#include <atomic>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sqlite3.h>
#include <sys/stat.h>
#include <thread>

using namespace quib::quibd;
using namespace quib::quibd::store;
using namespace quib::quibd::auth;
using quibtest::scratchDir;

namespace {

// Masks off the file type bits, so a regular file whose st_mode is 0100600 compares equal to 0600.
// If stat fails, the expectation names the path and the zeroed struct yields 0, which fails the
// caller's comparison with a real mode as well.
unsigned modeOf(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 0777;
}

// Runs SQL on the file directly, as another program would.
void runSQL(const std::filesystem::path& path, const std::string& sql) {
    sqlite3* db = nullptr;
    // Opening creates a file that isn't there yet, which is how the tests below build foreign and
    // old databases from nothing. A failed assertion leaves this helper, not the test that called
    // it.
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* message = nullptr;
    // One call runs the statements of the string in order and stops at the first that fails, so
    // later ones may rely on earlier ones. The message belongs to SQLite's allocator, hence
    // sqlite3_free, which accepts the null left by success.
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
        << (message ? message : "");
    sqlite3_free(message);
    sqlite3_close(db);
}

// Reads the version through a connection of its own, so it sees what the file holds and not what
// an open store believes. A database on which nobody set a version reads as 0.
int userVersion(const std::filesystem::path& path) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &statement, nullptr);
    sqlite3_step(statement);
    const int version = sqlite3_column_int(statement, 0);
    // The statement goes first: sqlite3_close refuses to close a connection that still has one.
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return version;
}

// Writes through one store, closes it, then looks at the file from outside and through a second
// store. The token is the thread between them: its hash finds the same account in both, and the
// account's id finds the note.
TEST(SQLiteStore, NewDatabaseIsPrivateAndKeepsItsData) {
    ASSERT_TRUE(quibtest::setUpSodium());
    scratchDir dir;
    // Neither a nor b exists yet, so opening has to make both directories as well as the file, and
    // the modes of all three are checked below.
    const auto path = dir.path / "a" / "b" / "quibd.db";
    {
        auto db = openStore(path.string(), whenMissing::create);
        ASSERT_TRUE(db.has_value()) << db.error().text;
        // No account was created before this; adding a token for an unknown login makes the
        // account, which the next lookup finds.
        ASSERT_TRUE((*db)->addToken("alice", {"0123456789ab", tokenHash("t"), "t"}, 1).has_value());
        auto account = (*db)->accountForToken(tokenHash("t"), 2);
        // Two layers: the outer one tells whether the query worked, the inner one whether the
        // token belongs to an account. The inner one may be read only after the outer one holds.
        ASSERT_TRUE(account.has_value() && account->has_value());
        ASSERT_TRUE((*db)->createNote((*account)->id, newNoteID(), "kept", 3).has_value());
    }
    EXPECT_EQ(modeOf(dir.path / "a"), 0700u);
    EXPECT_EQ(modeOf(dir.path / "a" / "b"), 0700u);
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(userVersion(path), schemaVersion);

    // The first store went out of scope above, so what is found from here on came from the disk.
    // The create option must open a file that exists and leave its contents alone.
    auto reopened = openStore(path.string(), whenMissing::create);
    ASSERT_TRUE(reopened.has_value()) << reopened.error().text;
    auto account = (*reopened)->accountForToken(tokenHash("t"), 4);
    ASSERT_TRUE(account.has_value() && account->has_value());
    std::vector<std::string> bodies;
    ASSERT_TRUE((*reopened)
                    ->listNotes((*account)->id, 10, 1 << 20,
                                [&](const quib::noteView& n) {
                                    bodies.emplace_back(n.body);
                                    return true;
                                })
                    .has_value());
    EXPECT_EQ(bodies, std::vector<std::string>{"kept"});
}

// Goes through four ways opening must fail: a version too new, tables of another program, a file
// that is no database, and a path that can't exist. The first two are held to their exact wording,
// so changing a message means changing it here.
TEST(SQLiteStore, RefusesNewerSchemasAndOtherDatabases) {
    scratchDir dir;
    const auto newer = dir.path / "newer.db";
    // The store is a temporary and is closed by the end of this statement, before the version is
    // changed behind its back.
    ASSERT_TRUE(openStore(newer.string(), whenMissing::create).has_value());
    runSQL(newer, "PRAGMA user_version = 99");
    auto refused = openStore(newer.string(), whenMissing::create);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().text, newer.string() +
                                        ": database schema version 99 is newer than this quibd "
                                        "knows (" +
                                        std::to_string(schemaVersion) + "); run a newer quibd");
    EXPECT_EQ(userVersion(newer), 99); // untouched

    const auto foreign = dir.path / "other.db";
    // The version stays at 0, as in an empty new database, so it is the table that must give this
    // file away.
    runSQL(foreign, "CREATE TABLE things (x)");
    auto other = openStore(foreign.string(), whenMissing::create);
    ASSERT_FALSE(other.has_value());
    EXPECT_EQ(other.error().text,
              foreign.string() +
                  ": not a quibd database (it holds the table things, and no quibd schema "
                  "version)");

    const auto text = dir.path / "text.db";
    std::ofstream(text) << "not a database at all, but long enough to have a header of sorts....";
    EXPECT_FALSE(openStore(text.string(), whenMissing::create).has_value());

    // text.db, written just above, is a regular file, so no directory can be made at its path and
    // nothing can be opened below it.
    EXPECT_FALSE(
        openStore((dir.path / "text.db" / "below").string(), whenMissing::create).has_value());
}

// The two bytes of a SQLite header that say whether the file is in WAL mode
// (2) or uses a rollback journal (1).
std::string journalBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // Filled with 20 zero bytes up front, so taking the two at offset 18 works even on a shorter
    // file. Such a file gives zeros, which match neither journal mode.
    std::string header(20, '\0');
    in.read(header.data(), 20);
    return header.substr(18, 2);
}

// What is not quibd's is refused with what was found, before anything in
// the file changes: another program's database keeps its journal mode.
TEST(SQLiteStore, AFileNotQuibdsIsNamedAndLeftAsItWas) {
    scratchDir dir;
    // The tables a file should have depend on the version it claims: at version 1 just notes is
    // missing beside accounts and tokens, while at version 3 five names are listed and the rest
    // counted. A negative version is refused without listing tables, and 99 is reported as newer
    // even though the file holds nothing but accounts. Table names come sorted, not in order of
    // creation: more before things.
    struct Case {
        const char* name;
        std::string sql;
        std::string refusal; // after "PATH: "
    } cases[] = {
        {"another program's tables", "CREATE TABLE things (x); CREATE TABLE more (y)",
         "not a quibd database (it holds the tables more, things, and no quibd schema version)"},
        {"another program's version", "CREATE TABLE things (x); PRAGMA user_version = 3",
         "not a quibd database (schema version 3 without the tables accounts, tokens, notes, "
         "sessions, sign_in_failures and 1 more that quibd's has; it holds things)"},
        {"a quibd version below ours, part of its tables gone",
         "CREATE TABLE accounts (id); CREATE TABLE tokens (id); PRAGMA user_version = 1",
         "not a quibd database (schema version 1 without the table notes that quibd's has; it "
         "holds accounts, tokens)"},
        {"a version no quibd writes", "CREATE TABLE things (x); PRAGMA user_version = -2",
         "not a quibd database (schema version -2, which no quibd writes)"},
        {"a newer quibd's", "CREATE TABLE accounts (id); PRAGMA user_version = 99",
         "database schema version 99 is newer than this quibd knows (" +
             std::to_string(schemaVersion) + "); run a newer quibd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own file, so one case's tables and version can't leak into the next.
        const auto path = dir.path / (std::string(c.name) + ".db");
        runSQL(path, c.sql);
        // Both bytes must be 1 to begin with; a file already in WAL mode couldn't show that
        // opening had switched it.
        ASSERT_EQ(journalBytes(path), std::string("\x01\x01", 2));
        // The whole file is kept, not just its header, so the comparison after the refusal also
        // catches a changed version, a new table or a single rewritten page.
        const std::string before = quibtest::readFile(path);
        auto refused = openStore(path.string(), whenMissing::create);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().text, path.string() + ": " + c.refusal);
        EXPECT_EQ(quibtest::readFile(path), before); // not turned to WAL, nor migrated
        EXPECT_FALSE(std::filesystem::exists(path.string() + "-wal"));
    }

    const auto text = dir.path / "notes.txt";
    std::ofstream(text) << "not a database at all, but long enough to have a header of sorts....";
    auto refused = openStore(text.string(), whenMissing::create);
    ASSERT_FALSE(refused.has_value());
    // The words after the colon in the brackets are SQLite's own, so this expectation depends on
    // the library's text as well as on quibd's.
    EXPECT_EQ(refused.error().text, text.string() +
                                        ": not a SQLite database, or one damaged at its start "
                                        "(read the version: file is not a database)");
}

// The page a table's b-tree starts at.
int rootPageOf(const std::filesystem::path& path, const std::string& table) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db,
                       ("SELECT rootpage FROM sqlite_schema WHERE name = '" + table + "'").c_str(),
                       -1, &statement, nullptr);
    sqlite3_step(statement);
    const int page = sqlite3_column_int(statement, 0);
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return page;
}

// The start-up check finds what is damaged, and only that; a statement
// that meets damage has the health check say so from then on.
TEST(SQLiteStore, DamageIsFoundByTheCheckAndRememberedByPing) {
    scratchDir dir;
    const auto path = dir.path / "q.db";
    {
        auto db = openStore(path.string(), whenMissing::create).value();
        ASSERT_TRUE(db->createAccount("alice", "$argon2id$placeholder", 1).value());
        const std::int64_t id = db->credentialsFor("alice").value()->accountID;
        // A hundred bodies of 1000 bytes are about 100,000 bytes, more than 24 pages of 4096. The
        // table therefore spreads over many pages, and its first page is what leads to the others.
        for (int i = 0; i < 100; ++i)
            ASSERT_TRUE(db->createNote(id, newNoteID(), std::string(1000, 'n'), i));
        // An hour lets the check finish, and a finished check of a sound file says true. With zero
        // seconds the test asks just for the absence of an error, not for that answer.
        EXPECT_EQ(db->checkIntegrity(std::chrono::hours(1)).value(), true);
        // A check cut short, however early, is not taken for damage.
        EXPECT_TRUE(db->checkIntegrity(std::chrono::seconds(0)).has_value());
        EXPECT_TRUE(db->ping().has_value());
    }
    // The notes table's first page, garbled: the schema still reads well.
    {
        // Opened for reading and writing together, because output alone would truncate the file.
        // The store was closed by the block above, and SQLite moves the write-ahead log into the
        // main file when the last connection closes, so the page overwritten here is the one read
        // later.
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        // Pages are numbered from 1, so page n starts at (n - 1) * 4096: page 5 would be at 16384.
        // The sum and the garbage's length both assume pages of 4096 bytes; with another size the
        // damage would land elsewhere.
        file.seekp(static_cast<std::streamoff>(rootPageOf(path, "notes") - 1) * 4096);
        const std::string garbage(4096, '\xff');
        file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
    }
    // Opening must still succeed, since it doesn't read the garbled page. That keeps the failure
    // for the check below to find.
    auto db = openStore(path.string(), whenMissing::create).value();
    EXPECT_TRUE(db->ping().has_value()); // nothing has met the damage yet
    const auto found = db->checkIntegrity(std::chrono::hours(1));
    ASSERT_FALSE(found.has_value());
    EXPECT_EQ(found.error().kind, quib::errorKind::damaged);
    EXPECT_TRUE(found.error().text.starts_with(path.string() + ": the database is damaged ("))
        << found.error().text;

    // A fresh store, because the one above has already met the damage through its check. Here the
    // listing has to be what makes ping fail.
    auto again = openStore(path.string(), whenMissing::create).value();
    // Account 1 is alice, the first row of a new accounts table.
    const auto listed =
        again->listNotes(1, 10, 1 << 20, [](const quib::noteView&) { return true; });
    ASSERT_FALSE(listed.has_value());
    EXPECT_EQ(listed.error().kind, quib::errorKind::damaged);
    const auto pinged = again->ping();
    ASSERT_FALSE(pinged.has_value());
    EXPECT_EQ(pinged.error().kind, quib::errorKind::damaged);
}

// A database made by the first version of quibd is migrated in place, and
// keeps its accounts, tokens and notes.
TEST(SQLiteStore, MigratesTheFirstSchema) {
    ASSERT_TRUE(quibtest::setUpSodium());
    scratchDir dir;
    const auto path = dir.path / "v1.db";
    // Written out by hand instead of through the store, which makes today's schema. The token's
    // hash is spliced in between two raw strings, so that the lookup by "old token" below matches
    // it.
    runSQL(path, R"sql(
        PRAGMA journal_mode = WAL;
        CREATE TABLE accounts (id INTEGER PRIMARY KEY, login TEXT NOT NULL UNIQUE,
                               created_at INTEGER NOT NULL) STRICT;
        CREATE TABLE tokens (id TEXT PRIMARY KEY,
            account_id INTEGER NOT NULL REFERENCES accounts (id) ON DELETE CASCADE,
            hash TEXT NOT NULL UNIQUE, created_at INTEGER NOT NULL, last_used_at INTEGER) STRICT;
        CREATE INDEX tokens_by_account ON tokens (account_id);
        CREATE TABLE notes (seq INTEGER PRIMARY KEY, id TEXT NOT NULL UNIQUE,
            account_id INTEGER NOT NULL REFERENCES accounts (id) ON DELETE CASCADE,
            body TEXT NOT NULL, created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL) STRICT;
        CREATE INDEX notes_by_recency ON notes (account_id, updated_at DESC, created_at DESC, seq DESC);
        INSERT INTO accounts VALUES (1, 'alice', 10);
        INSERT INTO tokens VALUES ('0123456789ab', 1, ')sql" +
                     tokenHash("old token") + R"sql(', 11, NULL);
        INSERT INTO notes VALUES (1, '0123456789abcdef0123456789abcdef', 1, 'kept', 12, 13);
        PRAGMA user_version = 1;
    )sql");
    auto db = openStore(path.string(), whenMissing::create);
    ASSERT_TRUE(db.has_value()) << db.error().text;
    EXPECT_EQ(userVersion(path), schemaVersion);
    const auto owner = (*db)->accountForToken(tokenHash("old token"), 20).value();
    ASSERT_TRUE(owner.has_value());
    EXPECT_EQ(owner->login, "alice");
    const auto tokens = (*db)->listTokens().value();
    ASSERT_EQ(tokens.size(), 1u);
    // Tokens had no name column in this schema, so the migrated one carries an empty name. In the
    // same way the account has credentials but no password hash, and is told apart from an account
    // that doesn't exist.
    EXPECT_EQ(tokens[0].name, "");
    const auto credentials = (*db)->credentialsFor("alice").value();
    ASSERT_TRUE(credentials.has_value());
    EXPECT_FALSE(credentials->passwordHash.has_value());
    int notes = 0;
    ASSERT_TRUE((*db)
                    ->listNotes(owner->id, 10, 1 << 20,
                                [&](const quib::noteView& n) {
                                    EXPECT_EQ(n.body, "kept");
                                    // Counts the note and returns true in one expression, as the
                                    // count is above 0 after the increment.
                                    return ++notes > 0;
                                })
                    .has_value());
    EXPECT_EQ(notes, 1);
    // The search index holds the notes that were there before it.
    std::vector<std::string> found;
    ASSERT_TRUE((*db)
                    ->searchNotes(owner->id, "kept", 10,
                                  [&](const searchHit& hit) {
                                      found.emplace_back(hit.id);
                                      return true;
                                  })
                    .has_value());
    EXPECT_EQ(found, std::vector<std::string>{"0123456789abcdef0123456789abcdef"});
    // The storage count holds them too: "kept" takes 4 bytes of the limit.
    (*db)->limitAccountBytes(1 << 20);
    // The limit is 1048576 bytes and 4 are taken. A body of 1048573 would make 1048577, one too
    // many, and is refused; the next one, of 1048572, fills the account exactly and is accepted.
    // Had the migration missed the old note, the first would have fitted.
    EXPECT_FALSE((*db)->createNote(owner->id, newNoteID(), std::string((1 << 20) - 3, 'x'), 30));
    EXPECT_TRUE((*db)->createNote(owner->id, newNoteID(), std::string((1 << 20) - 4, 'x'), 30));
    // A note indexed before the migration is re-indexed when it changes.
    const std::string old = "0123456789abcdef0123456789abcdef";
    (*db)->limitAccountBytes(0);
    // The account is full to the byte and "renewed" is 3 bytes longer than "kept", so this change
    // wouldn't fit the earlier limit. The 0 set just above has to let it through.
    ASSERT_TRUE((*db)->updateNote(owner->id, old, "renewed", 40, "test").value());
    // Uses EXPECT, since ASSERT returns without a value and can't be used in a function that
    // returns one. A failed search thus still hands back the ids found so far.
    const auto search = [&](const std::string& typed) {
        std::vector<std::string> ids;
        EXPECT_TRUE((*db)
                        ->searchNotes(owner->id, typed, 10,
                                      [&](const searchHit& hit) {
                                          ids.emplace_back(hit.id);
                                          return true;
                                      })
                        .has_value());
        return ids;
    };
    // The old word must be gone as well as the new one found: an update that just added to the
    // index would leave the note answering to both.
    EXPECT_TRUE(search("kept").empty());
    EXPECT_EQ(search("renewed"), std::vector<std::string>{old});
    EXPECT_EQ(quibtest::searchIndexCheck(path), "ok");
}

// A database of schema 7 (a word index only) gains the trigram index with
// the notes already there in it, and both follow every change after.
TEST(SQLiteStore, MigratesToTheTrigramIndex) {
    ASSERT_TRUE(quibtest::setUpSodium());
    scratchDir dir;
    const auto path = dir.path / "v7.db";
    std::int64_t alice = 0;
    // One note for each path after the migration: kept stays as it is, changed gets a new body,
    // and trashed is in the trash when the index is built and is purged later.
    const std::string kept = newNoteID(), changed = newNoteID(), trashed = newNoteID();
    {
        // The database is made with today's schema and then taken back to version 7 by the SQL
        // below. A later schema step has to be undone there too, or the migration from 7 will meet
        // things it is about to create.
        auto db = openStore(path.string(), whenMissing::create).value();
        ASSERT_TRUE(db->createAccount("alice", "x", 1).value());
        alice = db->credentialsFor("alice").value()->accountID;
        ASSERT_TRUE(db->createNote(alice, kept, "今日は天気がいいので散歩に行きます", 2));
        ASSERT_TRUE(db->createNote(alice, changed, "古い笔记的内容", 3));
        ASSERT_TRUE(db->createNote(alice, trashed, "ゴミ箱に入れるメモ", 4));
        ASSERT_TRUE(db->deleteNote(alice, trashed, 5).value());
    }
    // As quibd 7 left it: no trigram index, the word index's own triggers.
    runSQL(path, R"sql(
        DROP TABLE notes_trigrams;
        DROP VIEW notes_trigram_content;
        DROP TABLE notes_trigrammed;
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
        DROP INDEX notes_by_import;
        ALTER TABLE notes DROP COLUMN import_id;
        DROP TABLE imports;
        PRAGMA user_version = 7;
    )sql");

    auto db = openStore(path.string(), whenMissing::create);
    ASSERT_TRUE(db.has_value()) << db.error().text;
    EXPECT_EQ(userVersion(path), schemaVersion);
    EXPECT_EQ(quibtest::searchIndexCheck(path), "ok");
    const auto search = [&](const std::string& typed) {
        std::vector<std::string> ids;
        EXPECT_TRUE((*db)
                        ->searchNotes(alice, typed, 10,
                                      [&](const searchHit& hit) {
                                          ids.emplace_back(hit.id);
                                          return true;
                                      })
                        .has_value());
        return ids;
    };
    EXPECT_EQ(search("散歩に行"), std::vector<std::string>{kept});
    // Two characters are fewer than a trigram holds, yet the search must still find them inside a
    // run without spaces.
    EXPECT_EQ(search("天気"), std::vector<std::string>{kept});
    EXPECT_EQ(search("笔记的"), std::vector<std::string>{changed});
    EXPECT_TRUE(search("入れるメモ").empty()); // in the trash
    ASSERT_TRUE((*db)->updateNote(alice, changed, "新しい天気の記録", 6, "test").value());
    // Both directions of the change are checked: the old body's characters no longer match, and
    // the new body's do. The search after this one, 天気の記, can't match kept, where 天気 is followed
    // by が.
    EXPECT_TRUE(search("笔记的").empty());
    EXPECT_EQ(search("天気の記"), std::vector<std::string>{changed});
    // Purging deletes the row of a note that was already in the trash, and the check after it
    // confirms that both indexes still agree with the notes.
    ASSERT_TRUE((*db)->purgeNote(alice, trashed).value());
    EXPECT_EQ(quibtest::searchIndexCheck(path), "ok");
}

// The trigram index holds exactly the notes with a character that search
// looks for inside runs: the schema's class of characters and the search's
// agree at every edge of every range.
TEST(SQLiteStore, TheTrigramIndexHoldsTheNotesOfTheScriptsWrittenWithoutSpaces) {
    ASSERT_TRUE(quibtest::setUpSodium());
    scratchDir dir;
    const auto path = dir.path / "q.db";
    auto db = openStore(path.string(), whenMissing::create).value();
    ASSERT_TRUE(db->createAccount("alice", "x", 1).value());
    const std::int64_t alice = db->credentialsFor("alice").value()->accountID;
    // Encodes one character by hand in one to four bytes: U+3042 becomes E3 81 82. It doesn't look
    // for surrogates, which have no UTF-8 form.
    const auto utf8 = [](char32_t c) {
        std::string out;
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
        return out;
    };
    // Each character on either side of an edge, one note each.
    std::map<std::string, bool> wanted{{"plain latin words", false}};
    // Starts at 0x21 so that c - 1 is a valid character from the first round on. Asking the
    // search's own predicate for the edges means that a range added to it is tested here without a
    // change to this test.
    for (char32_t c = 0x21; c < 0x110000; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        if (inSpacelessScript(c) == inSpacelessScript(c - 1)) continue;
        // Both sides of the edge get a note, so a range that is one character too short or too
        // long in the schema shows up. The character stands alone between Latin words and so
        // decides by itself whether the note belongs in the index. A character that borders two
        // edges is one entry, as the map is keyed by body.
        for (const char32_t side : {char32_t(c - 1), c})
            wanted["edge " + utf8(side) + " here"] = inSpacelessScript(side);
    }
    // Without this, a predicate that gave one answer for every character would find no edges,
    // leave just the plain note and let the test pass.
    ASSERT_GT(wanted.size(), 40u);
    for (const auto& [body, spaceless] : wanted)
        ASSERT_TRUE(db->createNote(alice, newNoteID(), body, 2).has_value());

    sqlite3* handle = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &handle), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    // An FTS5 index keeps a docsize row for each row it has indexed, under the same id. Joining on
    // it shows what was really put in the index, with no search in between.
    ASSERT_EQ(sqlite3_prepare_v2(handle,
                                 "SELECT n.body FROM notes_trigrams_docsize d "
                                 "JOIN notes n ON n.seq = d.id",
                                 -1, &statement, nullptr),
              SQLITE_OK);
    std::set<std::string> indexed;
    // The text SQLite returns lasts until the next step, so it is copied into the set at once.
    while (sqlite3_step(statement) == SQLITE_ROW)
        indexed.emplace(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
    sqlite3_finalize(statement);
    sqlite3_close(handle);
    // Compares for equality, so a note missing from the index and a note wrongly in it both fail.
    for (const auto& [body, spaceless] : wanted)
        EXPECT_EQ(indexed.contains(body), spaceless) << quib::quote(body);
    EXPECT_EQ(quibtest::searchIndexCheck(path), "ok");
    // Another program, which has none of quibd's functions, may still change
    // and delete notes; the indexes follow.
    runSQL(path, "UPDATE notes SET body = 'plain now' WHERE body LIKE 'edge %' AND seq % 2 = 0;"
                 "DELETE FROM notes WHERE body LIKE 'edge %' AND seq % 3 = 0;");
    // The changed notes wait in the pending list until quibd's next commit.
    ASSERT_TRUE(db->createNote(alice, newNoteID(), "次のメモ", 3).has_value());
    // The edge notes have met three fates by now. Those with an even seq, such as 6, were
    // rewritten and so no longer match the DELETE; the odd multiples of 3, such as 9, were
    // deleted; the rest are unchanged. The indexes must agree with all of them.
    EXPECT_EQ(quibtest::searchIndexCheck(path), "ok");
}

// Removing an account takes everything of it along, and nothing else.
TEST(SQLiteStore, RemovingAnAccountRemovesWhatIsItsOwn) {
    ASSERT_TRUE(quibtest::setUpSodium());
    scratchDir dir;
    auto db = openStore((dir.path / "q.db").string(), whenMissing::create).value();
    // Both accounts get one of everything, so whatever remains after alice is removed can be told
    // to be bob's. The login doubles as the token's text, and the login with an s, "alices", as
    // the session's, which keeps the two hashes apart.
    for (const char* login : {"alice", "bob"}) {
        ASSERT_TRUE(db->createAccount(login, "$argon2id$placeholder", 1).value());
        const std::int64_t id = db->credentialsFor(login).value()->accountID;
        ASSERT_TRUE(db->addToken(login, {newTokenID(), tokenHash(login), "t"}, 1));
        ASSERT_TRUE(db->createNote(id, newNoteID(), login, 1));
        ASSERT_TRUE(db->startSession(tokenHash(std::string(login) + "s"), id, 1, 100));
    }
    // A login already taken is an answer, false, and not an error: value() would throw on an
    // error. Removing an account twice and setting a password for a missing one behave alike.
    EXPECT_FALSE(db->createAccount("alice", "$argon2id$other", 2).value());
    const auto summaries = db->listAccounts().value();
    ASSERT_EQ(summaries.size(), 2u);
    EXPECT_EQ(summaries[0].login, "alice");
    EXPECT_TRUE(summaries[0].hasPassword);
    EXPECT_EQ(summaries[0].tokens, 1);
    EXPECT_EQ(summaries[0].notes, 1);

    ASSERT_TRUE(db->removeAccount("alice").value());
    EXPECT_FALSE(db->removeAccount("alice").value());
    // The query succeeds and finds nobody, so value() yields an empty optional.
    EXPECT_FALSE(db->accountForToken(tokenHash("alice"), 2).value().has_value());
    EXPECT_FALSE(db->sessionAccount(tokenHash("alices"), 2).value().has_value());
    // The one token left is bob's: alice's went with her account.
    EXPECT_EQ(db->listTokens().value().size(), 1u);
    EXPECT_TRUE(db->sessionAccount(tokenHash("bobs"), 2).value().has_value());
    EXPECT_EQ(db->listAccounts().value().size(), 1u);

    // A new password ends the account's sessions.
    ASSERT_TRUE(db->setPassword("bob", "$argon2id$new").value());
    EXPECT_FALSE(db->sessionAccount(tokenHash("bobs"), 2).value().has_value());
    EXPECT_FALSE(db->setPassword("alice", "$argon2id$new").value());
}

// Two stores on one file stand for quibd and a token command running at once.
TEST(SQLiteStore, TwoInstancesWriteTheSameFileSafely) {
    ASSERT_TRUE(quibtest::setUpSodium());
    scratchDir dir;
    const std::string path = (dir.path / "shared.db").string();
    // Both stores are open before the first write, so each must notice what the other adds later.
    auto first = openStore(path, whenMissing::create);
    auto second = openStore(path, whenMissing::create);
    ASSERT_TRUE(first.has_value() && second.has_value());
    ASSERT_TRUE((*first)->addToken("alice", {"0123456789ab", tokenHash("t"), "t"}, 1).has_value());
    const std::int64_t owner = (*first)->accountForToken(tokenHash("t"), 1).value()->id;

    constexpr int perThread = 40;
    // Worker threads add to this count, so it is atomic. It is compared once, after all of them
    // have been joined.
    std::atomic<int> failures{0};
    std::vector<std::thread> writers;
    // Threads 0 and 2 write through the first store, 1 and 3 through the second. Two threads thus
    // share each store while the two stores compete for the file. The thread number is captured by
    // value because the loop goes on changing it.
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&, t] {
            quib::quibd::store::store& db = t % 2 == 0 ? **first : **second;
            for (int i = 0; i < perThread; ++i) {
                if (!db.createNote(owner, newNoteID(), "n", i).has_value()) ++failures;
                // Just the last thread does this, at i = 0, 10, 20 and 30: four tokens, each for a
                // login not seen before, so accounts are being made while notes are written.
                if (t == 3 && i % 10 == 0 &&
                    !db.addToken("user" + std::to_string(i),
                                 {newTokenID(), tokenHash(newToken()), "x"}, i))
                    ++failures;
            }
        });
    for (auto& w : writers)
        w.join();
    EXPECT_EQ(failures.load(), 0);
    int count = 0;
    ASSERT_TRUE((*second)
                    ->listNotes(owner, 1000, 1 << 20,
                                [&](const quib::noteView&) {
                                    ++count;
                                    return true;
                                })
                    .has_value());
    // 4 threads of 40 notes make 160, all read through the second store though half were written
    // through the first.
    EXPECT_EQ(count, 4 * perThread);
    // The first token and the four from the last thread make five, read here through the store
    // that didn't write those four.
    EXPECT_EQ((*first)->listTokens().value().size(), 5u);
}

} // namespace
