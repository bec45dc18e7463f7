// quibd backup, restore and migrate: copies of the whole database.

#include "quibd/cli/database_commands.hpp"

#include "common/io.hpp"
#include "quibd/cli/database_location.hpp"
#include "quibd/cli/listing_text.hpp"
#include "quibd/cli/words.hpp"
#include "quibd/store/backup.hpp"
#include "quibd/store/copy_to_postgres.hpp"
#include "quibd/store/postgres_engine.hpp"
#include "quibd/store/store.hpp"

#include <cstdio>
#include <string>

namespace quib::quibd::cli {

// The view refers to a string literal, so it stays valid after the return. The text begins right
// after the opening parenthesis, since a line break there would be printed as an empty first line.
std::string_view backupHelp() {
    return R"(Usage: quibd backup --to FILE [--db PATH] [--force]

Copies a SQLite database to FILE while `quibd serve` goes on serving and
writing: one consistent snapshot, checked before it is put in place,
readable by its owner only. FILE must not exist, unless --force is given
and it is a regular file; a symbolic link, a device, a directory and the
database's own files (its -wal, -shm and -journal too) are never replaced.
To restore, stop the service and run `quibd restore --from FILE`. For a
PostgreSQL database use pg_dump instead.
)";
}

// Reached in two ways: through the command table for `quibd help restore`, and from parseRestore()
// when its words ask for help.
std::string_view restoreHelp() {
    return R"(Usage: quibd restore --from FILE [--db PATH]

Puts the backup FILE (made by `quibd backup`) in the SQLite database's place:
the backup is checked (whole, quibd's, of a schema this quibd knows), copied
beside the database with the owner and mode of the file it replaces, and
renamed over it; the replaced database's -wal and -shm files are removed.
Refused while a quibd serves the database (serve holds a lock on the file):
stop the service first. For PostgreSQL use pg_restore instead.
)";
}

std::string_view migrateHelp() {
    return R"(Usage: quibd migrate --from PATH --to URI

Copies the SQLite database PATH into the empty PostgreSQL database URI, in one
transaction: accounts with their passwords, tokens, and notes with their
times. Browser sessions are not copied: people sign in on the page again.
The SQLite file is brought up to date first and is otherwise left as it was.
)";
}

result<parsedWords<backupOptions>> parseBackup(std::span<const std::string> words) {
    backupOptions out;
    // walk() fills `out` through these pointers, so `out` must outlive the call. --force has no
    // place for a text and sets a bool instead.
    const option options[] = {
        {"--to", &out.to}, {"--db", &out.db}, {"--force", nullptr, &out.force}};
    bool help = false;
    auto positional = walk(words, options, help);
    if (!positional) return std::unexpected(positional.error());
    // Asked before the required options are checked, so that `quibd backup --help` prints the help
    // without needing --to. An error from walk() still comes first.
    if (help) return printRequest{std::string(backupHelp())};
    // An empty `to` stands for a missing --to and for `--to ""` alike. An empty `db` passes,
    // because chosenDatabase() is left to settle the place.
    if (!positional->empty() || out.to.empty()) return usageError(backupUsage, "quibd backup");
    return out;
}

result<parsedWords<restoreOptions>> parseRestore(std::span<const std::string> words) {
    restoreOptions out;
    const option options[] = {{"--from", &out.from}, {"--db", &out.db}};
    bool help = false;
    auto positional = walk(words, options, help);
    if (!positional) return std::unexpected(positional.error());
    if (help) return printRequest{std::string(restoreHelp())};
    // The backup must be named with --from: `quibd restore old.db` leaves a positional word and
    // ends in the usage error.
    if (!positional->empty() || out.from.empty()) return usageError(restoreUsage, "quibd restore");
    return out;
}

result<parsedWords<migrateOptions>> parseMigrate(std::span<const std::string> words) {
    migrateOptions out;
    const option options[] = {{"--from", &out.from}, {"--to", &out.to}};
    bool help = false;
    auto positional = walk(words, options, help);
    if (!positional) return std::unexpected(positional.error());
    if (help) return printRequest{std::string(migrateHelp())};
    // Both ends are required, as neither has a default.
    if (!positional->empty() || out.from.empty() || out.to.empty())
        return usageError(migrateUsage, "quibd migrate");
    if (!store::isPostgresURI(out.to))
        return fail("--to takes a PostgreSQL URI (postgresql://… or postgres://…)");
    if (store::isPostgresURI(out.from)) return fail("--from takes a SQLite file");
    return out;
}

// The argument order is the reverse of backup()'s: here the user's file is the source and the
// chosen database is what gets replaced.
status restore(const restoreOptions& options) {
    // Settled before anything is copied, so a failure to find the database leaves both files
    // alone.
    auto location = chosenDatabase(options.db, databaseUser::admin);
    if (!location) return std::unexpected(location.error());
    auto copied = store::restoreDatabase(options.from, location->path);
    if (!copied) return std::unexpected(copied.error());
    // Printed only once the copy has succeeded; `copied` holds the number of bytes.
    writeLine(stdout, "restored " + options.from + " to " + location->path + " (" +
                          counted(*copied, "byte") + ")");
    return {};
}

status backup(const backupOptions& options) {
    auto location = chosenDatabase(options.db, databaseUser::admin);
    if (!location) return std::unexpected(location.error());
    // `force` is passed on as given, and this function does not look at the target itself.
    auto copied = store::backupDatabase(location->path, options.to, options.force);
    if (!copied) return std::unexpected(copied.error());
    writeLine(stdout, "backed up " + location->path + " to " + options.to + " (" +
                          counted(*copied, "byte") + ")");
    return {};
}

status migrate(const migrateOptions& options) {
    // Takes both ends straight from the options, without chosenDatabase(), so no default database
    // is ever migrated by accident of a missing option.
    auto copied = store::copySQLiteToPostgres(options.from, options.to);
    if (!copied) return std::unexpected(copied.error());
    // The counts come from the copy itself. A PostgreSQL URI can carry a password, so the target
    // is named through describePostgres() and options.to is not printed as it stands.
    writeLine(stdout, "copied " + counted(copied->accounts, "account") + ", " +
                          counted(copied->tokens, "token") + " and " +
                          counted(copied->notes, "note") + " to " +
                          store::describePostgres(options.to));
    return {};
}

} // namespace quib::quibd::cli
