// Which engine a location names, and the store opened on it.

#include "quibd/store/postgres_engine.hpp"
#include "quibd/store/sql_store.hpp"
#include "quibd/store/sqlite_engine.hpp"
#include "quibd/store/store.hpp"

namespace quib::quibd::store {

// Picks an engine by the location's prefix, PostgreSQL for either URI scheme and SQLite for any
// other non-empty text, then hands it over to the SQL store opened on it.
bool isPostgresURI(std::string_view location) {
    return location.starts_with("postgresql://") || location.starts_with("postgres://");
}

result<std::unique_ptr<store>> openStore(const std::string& location, whenMissing missing) {
    if (location.empty()) return fail("no database given");
    // `missing` matters only to SQLite. The PostgreSQL engine is made without connecting, so an
    // unreachable server does not show up as an error of this step.
    auto db = isPostgresURI(location) ? openPostgresEngine(location)
                                      : openSQLiteEngine(location, missing == whenMissing::create
                                                                       ? fileAccess::create
                                                                       : fileAccess::existing);
    if (!db) return std::unexpected(db.error());
    return openSQLStore(std::move(*db));
}

} // namespace quib::quibd::store
