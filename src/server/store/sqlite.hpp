#pragma once
// The embedded store: one SQLite database file, in WAL mode with full
// synchronous commits, shared safely by a running service and the token
// commands of other processes.

#include "server/store/store.hpp"

namespace quib::server {

// The schema version this program writes; older databases are migrated up to
// it, newer ones refused.
inline constexpr int sqliteSchemaVersion = 2;

result<std::unique_ptr<store>> openSQLiteStore(const std::string& path);

} // namespace quib::server
