#pragma once
// A copy of a live SQLite database (`quibd backup`).

#include "common/error.hpp"

#include <string>

namespace quib::quibd::store {

// Copies the SQLite database at `from` to the file `to` while other
// connections go on reading and writing it: one consistent snapshot through
// SQLite's online backup, checked, then put in place at `to` at once,
// readable by its owner only. `to` must not exist; with `replace`, it may be
// a regular file, which the copy replaces. A symbolic link (never followed),
// anything but a regular file, and the database's own files (itself, its
// -wal, -shm and -journal, by any path or link) are refused. A PostgreSQL
// URI is refused (pg_dump copies those). The number of bytes copied.
result<std::int64_t> backupDatabase(const std::string& from, const std::string& to, bool replace);

// Puts a copy of the backup `from` in the place of the SQLite database `to`
// (`quibd restore`): the backup is checked (whole, quibd's, of a schema this
// quibd knows) and copied beside the database, given the owner and mode of
// the database it replaces (or, for a new one, its directory's owner and
// 0600), then renamed over it; the replaced database's -wal and -shm go with
// it. Refused while a quibd serves the database. The number of bytes copied.
result<std::int64_t> restoreDatabase(const std::string& from, const std::string& to);

} // namespace quib::quibd::store
