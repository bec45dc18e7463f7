// quibd backup and migrate: copies of the whole database.

#include "common/io.hpp"
#include "quibd/cli/admin_commands.hpp"
#include "quibd/cli/database_location.hpp"
#include "quibd/cli/listing_text.hpp"
#include "quibd/store/backup.hpp"
#include "quibd/store/copy_to_postgres.hpp"
#include "quibd/store/postgres_engine.hpp"

#include <cstdio>
#include <string>

namespace quib::quibd::cli {

status restore(const restoreOptions& options) {
    auto location = chosenDatabase(options.db, databaseUser::admin);
    if (!location) return std::unexpected(location.error());
    auto copied = store::restoreDatabase(options.from, location->path);
    if (!copied) return std::unexpected(copied.error());
    writeLine(stdout, "restored " + options.from + " to " + location->path + " (" +
                          counted(*copied, "byte") + ")");
    return {};
}

status backup(const backupOptions& options) {
    auto location = chosenDatabase(options.db, databaseUser::admin);
    if (!location) return std::unexpected(location.error());
    auto copied = store::backupDatabase(location->path, options.to, options.force);
    if (!copied) return std::unexpected(copied.error());
    writeLine(stdout, "backed up " + location->path + " to " + options.to + " (" +
                          counted(*copied, "byte") + ")");
    return {};
}

status migrate(const migrateOptions& options) {
    auto copied = store::copySQLiteToPostgres(options.from, options.to);
    if (!copied) return std::unexpected(copied.error());
    writeLine(stdout, "copied " + counted(copied->accounts, "account") + ", " +
                          counted(copied->tokens, "token") + " and " +
                          counted(copied->notes, "note") + " to " +
                          store::describePostgres(options.to));
    return {};
}

} // namespace quib::quibd::cli
