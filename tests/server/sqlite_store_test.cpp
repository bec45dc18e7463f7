// What only the SQLite engine does: its file, its schema version, sharing
// the file between store instances (as between processes).

#include "server/auth.hpp"
#include "server/store/sqlite.hpp"
#include "store_fixture.hpp"

#include <atomic>
#include <fstream>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <thread>

using namespace quib::server;
using quibtest::scratchDir;

namespace {

// The mask drops the file type bits, leaving the permissions to compare with octal values such as
// 0600. If stat fails, the zeroed struct makes the result 0 and the expectation has already
// recorded the failure.
unsigned modeOf(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 0777;
}

// Runs SQL on the file directly, as another program would.
void runSQL(const std::filesystem::path& path, const std::string& sql) {
    sqlite3* db = nullptr;
    // A fatal assertion leaves only this helper; the calling test runs on with the failure
    // recorded.
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* message = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
        << (message ? message : "");
    // The message was allocated by SQLite, so SQLite must free it. It stays null on success, which
    // sqlite3_free accepts.
    sqlite3_free(message);
    sqlite3_close(db);
}

// Reads the version through a connection of its own, so the answer comes from the file and not
// from a store's memory.
int userVersion(const std::filesystem::path& path) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &statement, nullptr);
    sqlite3_step(statement);
    // The column belongs to the statement's current row, so it is read before the statement is
    // finalized.
    const int version = sqlite3_column_int(statement, 0);
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return version;
}

TEST(SQLiteStore, NewDatabaseIsPrivateAndKeepsItsData) {
    ASSERT_TRUE(quibtest::setUpSodium());
    scratchDir dir;
    // Neither "a" nor "b" exists yet, so opening the store has to create both levels, and the
    // modes of both are checked below.
    const auto path = dir.path / "a" / "b" / "quibd.db";
    {
        // The inner scope destroys the first store before the file is examined and opened again,
        // so what the second store finds can only have come from disk.
        auto db = openStore(path.string());
        ASSERT_TRUE(db.has_value()) << db.error().text;
        ASSERT_TRUE((*db)->addToken("alice", "0123456789ab", tokenHash("t"), 1).has_value());
        auto account = (*db)->accountForToken(tokenHash("t"), 2);
        ASSERT_TRUE(account.has_value() && account->has_value());
        ASSERT_TRUE((*db)->createNote((*account)->id, newNoteID(), "kept", 3).has_value());
    }
    EXPECT_EQ(modeOf(dir.path / "a"), 0700u);
    EXPECT_EQ(modeOf(dir.path / "a" / "b"), 0700u);
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(userVersion(path), sqliteSchemaVersion);

    auto reopened = openStore(path.string());
    ASSERT_TRUE(reopened.has_value()) << reopened.error().text;
    auto account = (*reopened)->accountForToken(tokenHash("t"), 4);
    ASSERT_TRUE(account.has_value() && account->has_value());
    std::vector<std::string> bodies;
    ASSERT_TRUE((*reopened)
                    ->listNotes((*account)->id, 10,
                                [&](const quib::noteView& n) {
                                    // The body is copied into a string of the test's own, to be
                                    // compared after the listing has ended.
                                    bodies.emplace_back(n.body);
                                    return true;
                                })
                    .has_value());
    EXPECT_EQ(bodies, std::vector<std::string>{"kept"});
}

TEST(SQLiteStore, RefusesNewerSchemasAndOtherDatabases) {
    scratchDir dir;
    const auto newer = dir.path / "newer.db";
    ASSERT_TRUE(openStore(newer.string()).has_value());
    runSQL(newer, "PRAGMA user_version = 99");
    auto refused = openStore(newer.string());
    ASSERT_FALSE(refused.has_value());
    // The whole message is compared, so a change to its wording or to the known schema version, 1
    // here, must be made in this test as well.
    EXPECT_EQ(refused.error().text, newer.string() +
                                        ": database schema version 99 is newer than this quibd "
                                        "knows (1); run a newer quibd");
    EXPECT_EQ(userVersion(newer), 99); // untouched

    const auto foreign = dir.path / "other.db";
    // A database made this way keeps SQLite's default user_version of 0, the same as an empty
    // file, so only the table it holds can show that it is foreign.
    runSQL(foreign, "CREATE TABLE things (x)");
    auto other = openStore(foreign.string());
    ASSERT_FALSE(other.has_value());
    EXPECT_EQ(other.error().text,
              foreign.string() + ": not a quibd database (it holds other tables)");

    const auto text = dir.path / "text.db";
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the store tries to open it.
    std::ofstream(text) << "not a database at all, but long enough to have a header of sorts....";
    EXPECT_FALSE(openStore(text.string()).has_value());

    // The parent of this path is a regular file, so no directory can be created there and opening
    // has to fail.
    EXPECT_FALSE(openStore((dir.path / "text.db" / "below").string()).has_value());
}

// Two stores on one file stand for quibd and a token command running at once.
TEST(SQLiteStore, TwoInstancesWriteTheSameFileSafely) {
    ASSERT_TRUE(quibtest::setUpSodium());
    scratchDir dir;
    const std::string path = (dir.path / "shared.db").string();
    auto first = openStore(path);
    auto second = openStore(path);
    ASSERT_TRUE(first.has_value() && second.has_value());
    ASSERT_TRUE((*first)->addToken("alice", "0123456789ab", tokenHash("t"), 1).has_value());
    // value() throws if the lookup failed, which ends the test; the arrow then reaches into the
    // inner optional, filled because the token was just added.
    const std::int64_t owner = (*first)->accountForToken(tokenHash("t"), 1).value()->id;

    constexpr int perThread = 40;
    // The writers share this counter, so it is atomic; the result is checked once, after they have
    // all been joined.
    std::atomic<int> failures{0};
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&, t] {
            // Threads 0 and 2 write through the first store, 1 and 3 through the second. That
            // covers both threads sharing one instance and instances competing for the file.
            store& db = t % 2 == 0 ? **first : **second;
            for (int i = 0; i < perThread; ++i) {
                if (!db.createNote(owner, newNoteID(), "n", i).has_value()) ++failures;
                // Only thread 3 adds tokens, at i = 0, 10, 20 and 30. Those four and alice's make
                // the five tokens expected at the end.
                if (t == 3 && i % 10 == 0 &&
                    !db.addToken("user" + std::to_string(i), newTokenID(), tokenHash(newToken()),
                                 i))
                    ++failures;
            }
        });
    for (auto& w : writers)
        w.join();
    EXPECT_EQ(failures.load(), 0);
    int count = 0;
    // The limit of 1000 lies well above the 4 * 40 = 160 notes written, so it can't hide a
    // surplus. Listing through the second store also shows that it sees what the first one wrote.
    ASSERT_TRUE((*second)
                    ->listNotes(owner, 1000,
                                [&](const quib::noteView&) {
                                    ++count;
                                    return true;
                                })
                    .has_value());
    EXPECT_EQ(count, 4 * perThread);
    EXPECT_EQ((*first)->listTokens().value().size(), 5u);
}

} // namespace
