#pragma once
// The schema, the same numbering for every engine: older databases are
// migrated up to this program's version, newer ones refused.

#include "common/error.hpp"
#include "quibd/store/engine.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quib::quibd::store {

inline constexpr int schemaVersion = 10;

// The refusal of a database from a newer quibd.
std::unexpected<error> newerSchema(std::string_view where, int version);

// Why a database holding these tables at this schema version is not one
// of quibd's (or not one this quibd can bring up to date): nothing when it
// may be. Version 0 with no tables is a new, empty database.
std::optional<std::string> foreignSchema(std::string_view where, int version,
                                         const std::vector<std::string>& tables);

// Brings the database's schema up to date in one transaction.
status migrateSchema(engine& db, connection& c);

} // namespace quib::quibd::store
