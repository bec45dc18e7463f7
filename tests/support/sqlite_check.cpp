/*
 * Opens a database file directly through SQLite, for one check or change per call, and closes it
 * again before returning or throwing. The two checks return their verdict as text, while the
 * version change reports failure by exception.
 */
#include "sqlite_check.hpp"

#include <sqlite3.h>
#include <stdexcept>

namespace quibtest {

std::string integrityCheck(const std::filesystem::path& db) {
    sqlite3* handle = nullptr;
    if (sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        // A failed open can still leave a handle that needs closing; closing a null one is
        // harmless.
        sqlite3_close(handle);
        return "cannot open";
    }
    std::string verdict;
    (void)sqlite3_exec(
        handle, "PRAGMA integrity_check",
        [](void* out, int, char** values, char**) {
            *static_cast<std::string*>(out) += values[0] ? values[0] : "";
            // Zero asks for the next row, so several findings are joined without a separator; a
            // sound file yields the single row "ok".
            return 0;
        },
        &verdict, nullptr);
    sqlite3_close(handle);
    return verdict;
}

std::string searchIndexCheck(const std::filesystem::path& db) {
    sqlite3* handle = nullptr;
    if (sqlite3_open(db.c_str(), &handle) != SQLITE_OK) {
        sqlite3_close(handle);
        return "cannot open";
    }
    // With a rank of 1, each index is checked against the notes themselves.
    std::string verdict = "ok";
    // FTS5 takes commands as an INSERT into the column named after the table, which is why the
    // name appears twice and the file is opened for writing.
    for (const std::string index : {"notes_search", "notes_trigrams"}) {
        const std::string check =
            "INSERT INTO " + index + " (" + index + ", rank) VALUES ('integrity-check', 1)";
        if (sqlite3_exec(handle, check.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
            // The message belongs to the handle, so it is copied before the close.
            verdict = index + ": " + sqlite3_errmsg(handle);
            break;
        }
    }
    sqlite3_close(handle);
    return verdict;
}

void setSchemaVersion(const std::filesystem::path& db, int version) {
    sqlite3* handle = nullptr;
    const std::string set = "PRAGMA user_version = " + std::to_string(version);
    const bool done = sqlite3_open(db.c_str(), &handle) == SQLITE_OK &&
                      sqlite3_exec(handle, set.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(handle);
    if (!done) throw std::runtime_error("cannot set the schema version of " + db.string());
}

} // namespace quibtest
