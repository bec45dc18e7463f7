#pragma once
// Owning handles around SQLite's C API, and its errors as the program's error
// value.

#include "common/error.hpp"
#include "quibd/store/engine.hpp"

#include <cstdint>
#include <memory>
#include <sqlite3.h>
#include <string_view>

namespace quib::quibd::store {

struct sqliteClose {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using sqliteHandle = std::unique_ptr<sqlite3, sqliteClose>;

struct sqliteFinalize {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using statementHandle = std::unique_ptr<sqlite3_stmt, sqliteFinalize>;

// The database's own words for a failed call, with what was being done. Busy
// and locked databases are `unavailable`; a taken unique value is a `conflict`.
std::unexpected<error> sqliteError(sqlite3* db, int code, std::string_view doing);

// Runs statements that return no rows.
status execute(sqlite3* db, const char* sql);

// A prepared statement in use: values are bound to it, its rows read, and it
// is reset with its bindings cleared when this goes out of scope, so a cached
// statement is always ready for its next use (and its read ends). Stepped onto
// a row, it is that row.
class statementUse final : public sqlRow {
  public:
    statementUse(sqlite3* db, sqlite3_stmt* statement) : db_(db), statement_(statement) {}
    statementUse(const statementUse&) = delete;
    statementUse& operator=(const statementUse&) = delete;
    ~statementUse() {
        sqlite3_reset(statement_);
        sqlite3_clear_bindings(statement_);
    }

    // Text and blobs are bound without a copy: the bytes must outlive the use.
    statementUse& bind(int index, std::string_view text);
    statementUse& bind(int index, std::int64_t value);
    statementUse& bindNull(int index);

    // True with a row to read, false when the statement is done.
    result<bool> step(std::string_view doing);
    // Steps to the end, for statements whose rows are not wanted.
    status run(std::string_view doing);

    std::string_view text(int column) const override;
    std::int64_t integer(int column) const override {
        return sqlite3_column_int64(statement_, column);
    }
    bool isNull(int column) const override {
        return sqlite3_column_type(statement_, column) == SQLITE_NULL;
    }

  private:
    sqlite3* db_;
    sqlite3_stmt* statement_;
};

} // namespace quib::quibd::store
