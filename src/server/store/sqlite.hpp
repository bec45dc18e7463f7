#pragma once
// The embedded store: one SQLite database file, in WAL mode with full
// synchronous commits, shared safely by a running service and the token
// commands of other processes.

#include "server/store/store.hpp"

namespace quib::server {

result<std::unique_ptr<store>> openSQLiteStore(const std::string& path);

} // namespace quib::server
