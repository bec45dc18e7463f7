#pragma once
// Moving a service from its SQLite file to a PostgreSQL database.

#include "common/error.hpp"

#include <cstdint>
#include <string>

namespace quib::quibd::store {

struct copiedCounts {
    std::int64_t accounts = 0, tokens = 0, notes = 0, versions = 0;
};

// Copies a SQLite database, opened read-only and never changed, into an
// empty PostgreSQL database in one transaction: accounts with their
// passwords, tokens, and notes with their times, deleted ones and versions
// included. Browser sessions are not
// copied.
result<copiedCounts> copySQLiteToPostgres(const std::string& sqlitePath, const std::string& uri);

} // namespace quib::quibd::store
