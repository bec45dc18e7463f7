/*
 * Picks the engine from the location's prefix alone and returns that engine's result or error
 * unchanged.
 */
#include "server/store/store.hpp"

#include "server/store/postgres.hpp"
#include "server/store/sqlite.hpp"

namespace quib::server {

// Only builds the error; the version comparison is left to the caller.
std::unexpected<error> newerSchema(std::string_view where, int version) {
    return fail(std::string(where) + ": database schema version " + std::to_string(version) +
                " is newer than this quibd knows (" + std::to_string(schemaVersion) +
                "); run a newer quibd");
}

bool isPostgresURI(std::string_view location) {
    return location.starts_with("postgresql://") || location.starts_with("postgres://");
}

result<std::unique_ptr<store>> openStore(const std::string& location) {
    if (location.empty()) return fail("no database given");
    if (isPostgresURI(location)) return openPostgresStore(location);
    return openSQLiteStore(location);
}

} // namespace quib::server
