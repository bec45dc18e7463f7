#include "quibd/store/sqlite_db.hpp"

#include <string>

namespace quib::quibd::store {

std::unexpected<error> sqliteError(sqlite3* db, int code, std::string_view doing) {
    errorKind kind = errorKind::failure;
    const int primary = code & 0xFF;
    // Read-only or missing: the file's permissions or place may be put
    // right while quibd runs, and a later try may then work.
    if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED || primary == SQLITE_READONLY ||
        primary == SQLITE_CANTOPEN)
        kind = errorKind::unavailable;
    if (primary == SQLITE_FULL) kind = errorKind::noSpace;
    if (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB) kind = errorKind::damaged;
    if (primary == SQLITE_INTERRUPT) kind = errorKind::tooSlow; // see work_deadline.hpp
    if (code == SQLITE_CONSTRAINT_UNIQUE || code == SQLITE_CONSTRAINT_PRIMARYKEY)
        kind = errorKind::conflict;
    // The connection's message describes the latest failure; fall back to
    // the code's generic words when there is no connection to ask.
    const char* words = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
    return fail(std::string(doing) + ": " + words, kind);
}

status execute(sqlite3* db, const char* sql) {
    const int code = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    if (code != SQLITE_OK) return sqliteError(db, code, "run SQL");
    return {};
}

statementUse& statementUse::bind(int index, std::string_view text) {
    sqlite3_bind_text64(statement_, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
    return *this;
}

statementUse& statementUse::bind(int index, std::int64_t value) {
    sqlite3_bind_int64(statement_, index, value);
    return *this;
}

statementUse& statementUse::bindNull(int index) {
    sqlite3_bind_null(statement_, index);
    return *this;
}

result<bool> statementUse::step(std::string_view doing) {
    const int code = sqlite3_step(statement_);
    if (code == SQLITE_ROW) return true;
    if (code == SQLITE_DONE) return false;
    return sqliteError(db_, code, doing);
}

status statementUse::run(std::string_view doing) {
    for (;;) {
        auto row = step(doing);
        if (!row) return std::unexpected(row.error());
        if (!*row) return {};
    }
}

std::string_view statementUse::text(int column) const {
    // Ask for the bytes first: the length is then that of the text as stored.
    const auto* bytes = sqlite3_column_text(statement_, column);
    const int length = sqlite3_column_bytes(statement_, column);
    if (bytes == nullptr) return {};
    return {reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length)};
}

} // namespace quib::quibd::store
