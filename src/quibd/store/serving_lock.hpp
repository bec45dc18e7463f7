#pragma once
// Whether a quibd serves a SQLite database: `serve` holds a shared flock(2)
// on the database file for as long as it runs (several may), and a restore
// takes it exclusively, so neither can start while the other holds it.
// flock locks are apart from the POSIX locks SQLite itself takes.

#include "common/error.hpp"
#include "common/io.hpp"

#include <string>

namespace quib::quibd::store {

// Held by serve until it ends; nothing for a PostgreSQL URI.
result<fileDescriptor> holdWhileServing(const std::string& database);

// Held by a restore while it puts a copy in the database's place; refused,
// saying how it knows, while a quibd serves the database.
result<fileDescriptor> holdWhileRestoring(const std::string& database);

} // namespace quib::quibd::store
