#pragma once
// What SQLite itself says about a database file a test has just stressed.

#include <filesystem>
#include <string>

namespace quibtest {

// "ok" for a sound database; SQLite's own findings otherwise, or "cannot open".
std::string integrityCheck(const std::filesystem::path& db);

} // namespace quibtest
