// The store's ceiling for durable writes: a plain loop inserting one note-like
// row per transaction into SQLite with the pragmas quibd uses (WAL,
// synchronous=FULL), on one connection, for a fixed time.
//
//   sqlite_loop DB SECONDS    prints the rows written per second

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sqlite3.h>
#include <string>

// Creates the schema, then repeats one prepared insert until the time is up and prints the rate.
// No transaction is opened explicitly, so each step commits by itself and waits for its own sync
// of the log, which is the cost being measured. The database must not yet hold a notes table:
// CREATE TABLE would fail and the program exit with 1.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: sqlite_loop DB SECONDS\n");
        return 2;
    }
    sqlite3* db = nullptr;
    if (sqlite3_open(argv[1], &db) != SQLITE_OK) return 1;
    const char* setup = R"sql(
        PRAGMA journal_mode = WAL;
        PRAGMA synchronous = FULL;
        CREATE TABLE notes (
            seq INTEGER PRIMARY KEY,
            id TEXT NOT NULL UNIQUE,
            account_id INTEGER NOT NULL,
            body TEXT NOT NULL,
            created_at INTEGER NOT NULL,
            updated_at INTEGER NOT NULL
        ) STRICT;
        CREATE INDEX notes_by_recency ON notes (account_id, updated_at DESC, created_at DESC, seq DESC);
    )sql";
    if (sqlite3_exec(db, setup, nullptr, nullptr, nullptr) != SQLITE_OK) return 1;
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO notes (id, account_id, body, created_at, updated_at) "
                       "VALUES (?1, 1, ?2, ?3, ?3)",
                       -1, &insert, nullptr);

    std::mt19937_64 random(42);
    const std::string body = "a note written by the benchmark";
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::seconds(std::atoi(argv[2]));
    long rows = 0;
    // Two 64-bit draws of 16 hex digits each, and the terminating NUL.
    char id[33];
    while (std::chrono::steady_clock::now() < end) {
        std::snprintf(id, sizeof id, "%016llx%016llx", static_cast<unsigned long long>(random()),
                      static_cast<unsigned long long>(random()));
        // SQLITE_STATIC makes SQLite read the caller's buffer, so id must stay unchanged until the
        // step is done; it is rewritten only after the reset.
        sqlite3_bind_text(insert, 1, id, 32, SQLITE_STATIC);
        sqlite3_bind_text(insert, 2, body.data(), static_cast<int>(body.size()), SQLITE_STATIC);
        sqlite3_bind_int64(insert, 3, rows);
        if (sqlite3_step(insert) != SQLITE_DONE) return 1;
        // Without the reset, the next round's binds would be refused.
        sqlite3_reset(insert);
        ++rows;
    }
    // The last insert may finish after end, so the rate divides by the time really taken, not the
    // time asked for.
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.0f\n", rows / seconds);
    sqlite3_finalize(insert);
    sqlite3_close(db);
    return 0;
}
