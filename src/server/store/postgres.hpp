#pragma once
// The shared store: a PostgreSQL database, which several quibd instances can
// use at once. Nothing of the service's state is kept in one instance's
// memory, so any instance can answer any request.

#include "server/store/store.hpp"

#include <cstdint>
#include <string>

namespace quib::server {

result<std::unique_ptr<store>> openPostgresStore(const std::string& uri);

// The database a URI names, for messages: its name and host, never a password.
std::string describePostgres(const std::string& uri);

struct copiedCounts {
    std::int64_t accounts = 0, tokens = 0, notes = 0;
};

// Copies a SQLite database (brought up to date first) into an empty
// PostgreSQL database in one transaction: accounts with their passwords,
// tokens, and notes with their times. Browser sessions are not copied.
result<copiedCounts> copySQLiteToPostgres(const std::string& sqlitePath, const std::string& uri);

} // namespace quib::server
