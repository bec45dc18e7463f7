#pragma once
// The embedded engine: one SQLite database file, in WAL mode with full
// synchronous commits, shared safely by a running service and the commands
// of other processes.

#include "quibd/store/engine.hpp"

#include <memory>
#include <string>

namespace quib::quibd::store {

enum class fileAccess : std::uint8_t {
    create,   // made, private to its owner, when it does not exist
    existing, // refused when it does not exist
    readOnly, // refused when it does not exist; never written
};

result<std::unique_ptr<engine>> openSQLiteEngine(const std::string& path, fileAccess access);

} // namespace quib::quibd::store
