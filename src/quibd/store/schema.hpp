#pragma once
// The schema, the same numbering for every engine: older databases are
// migrated up to this program's version, newer ones refused.

#include "common/error.hpp"
#include "quibd/store/engine.hpp"

#include <string_view>

namespace quib::quibd {

inline constexpr int schemaVersion = 8;

// The refusal of a database from a newer quibd.
std::unexpected<error> newerSchema(std::string_view where, int version);

// Brings the database's schema up to date in one transaction.
status migrateSchema(engine& db, connection& c);

} // namespace quib::quibd
