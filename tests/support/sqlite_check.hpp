#pragma once
// What SQLite itself says about a database file a test has just stressed,
// and changes made to one behind quibd's back.

#include <filesystem>
#include <string>

namespace quibtest {

// "ok" for a sound database; SQLite's own findings otherwise, or "cannot open".
std::string integrityCheck(const std::filesystem::path& db);

// "ok" when both search indexes (words and trigrams) hold exactly the
// notes' text; the index and FTS5's finding otherwise.
std::string searchIndexCheck(const std::filesystem::path& db);

// Marks the file as holding another schema version, as an older or newer
// quibd would leave it; throws when it cannot.
void setSchemaVersion(const std::filesystem::path& db, int version);

} // namespace quibtest
