/*
 * Chooses the database a command works on and opens it for the admin commands. openDatabase() asks
 * chosenDatabase(), which gathers the candidate places from the environment and, for root, from
 * the packaged options file through assignedIn(); databaseLocation() then picks among them without
 * looking anywhere else. The order of its tests is the precedence, so moving one changes which
 * database a command touches. An error from any of these steps goes back as it came, before a
 * store is opened.
 */
#include "quibd/cli/database_location.hpp"

#include "common/io.hpp"
#include "common/text.hpp"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace quib::quibd::cli {

result<std::string> databaseLocation(const databaseSources& from) {
    if (!from.given.empty()) return std::string(from.given);
    // Asks whether the variable is set, not whether it holds text: only an unset one may go on to
    // the next source.
    if (from.environment) {
        if (from.environment->empty())
            return fail("QUIBD_DB is set but empty: give it the database's path or URI, or "
                        "unset it");
        return std::string(*from.environment);
    }
    // An options file whose QUIBD_DB is empty names no database, and the choice goes on to the
    // user's own place; only the environment variable is refused for being empty.
    if (from.service && !from.service->empty()) return *from.service;
    // XDG rules: a relative XDG_DATA_HOME is to be ignored.
    if (from.dataHome.starts_with('/')) return std::string(from.dataHome) + "/quibd/quibd.db";
    if (!from.home.empty()) return std::string(from.home) + "/.local/share/quibd/quibd.db";
    return fail("no place for the database: give --db, or set QUIBD_DB, XDG_DATA_HOME or HOME");
}

std::optional<std::string> assignedIn(std::string_view text, std::string_view name) {
    std::optional<std::string> found;
    for (std::size_t at = 0; at < text.size();) {
        // Without a newline find() gives npos, which min() turns into the text's end; `at` then
        // becomes size + 1 and the loop stops after that last line.
        const std::size_t end = std::min(text.find('\n', at), text.size());
        std::string_view line = trim(text.substr(at, end - at));
        at = end + 1;
        if (line.starts_with("export ")) line = trim(line.substr(7));
        // The character after the name must be '=', so QUIBD_DB_OLD=x is not taken for QUIBD_DB,
        // nor is `QUIBD_DB = x`. At the line's end substr() gives "", which fails the test too.
        if (!line.starts_with(name) || line.substr(name.size(), 1) != "=") continue;
        std::string_view value = line.substr(name.size() + 1);
        // The size test keeps a lone quote from matching itself as both opening and closing one.
        // What is between the quotes is taken literally, backslashes included.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        found = std::string(value);
    }
    return found;
}

namespace {

// Nothing for an unset variable, "" for one set to nothing. The view points into the environment
// itself, so it must not outlive a setenv() of the same name.
std::optional<std::string_view> setVariable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return value;
}

std::string_view environment(const char* name) {
    return setVariable(name).value_or("");
}

// The refusal of a database not there yet, with the way to make one. Root
// is pointed at the service: a `quibd serve` of root's would make a file
// the service's own user cannot open.
std::unexpected<error> noDatabaseYet(const chosenLocation& where) {
    if (::geteuid() == 0)
        return fail("no database at " + where.path + (where.packaged ? "" : " yet") +
                    "; the service creates it when it first starts (`systemctl start quibd`)" +
                    (where.packaged ? std::string()
                                    : ", or run `quibd serve --db " + where.path +
                                          "` as the user that will serve it, not as root"));
    return fail("no database at " + where.path + "; `quibd serve --db " + where.path +
                "` creates one");
}

} // namespace

result<chosenLocation> chosenDatabase(const std::string& given, databaseUser user) {
    databaseSources from{given, setVariable("QUIBD_DB"), std::nullopt, environment("XDG_DATA_HOME"),
                         environment("HOME")};
    // Root running an admin command (sudo quibd user add …) means the
    // packaged service's database, which its options file names.
    if (user == databaseUser::admin && given.empty() && !from.environment && ::geteuid() == 0) {
        // A file that cannot be read is no error: `service` stays empty and root gets the place
        // any other user would.
        if (auto text = readWholeFile(std::string(packagedDefaults)))
            from.service = assignedIn(*text, "QUIBD_DB");
    }
    auto path = databaseLocation(from);
    if (!path) return std::unexpected(path.error());
    // Compares with *path, so it has to come before the move below.
    const bool packaged = from.service && !from.service->empty() && *path == *from.service &&
                          given.empty() && !from.environment;
    return chosenLocation{std::move(*path), packaged};
}

result<std::unique_ptr<store::store>> openDatabase(const std::string& given) {
    auto location = chosenDatabase(given, databaseUser::admin);
    if (!location) return std::unexpected(location.error());
    struct stat found {};
    // Only ENOENT gets the hint on making a database; another stat() failure, such as a denied
    // directory, is left for openStore() to report. A PostgreSQL URI is no path and skips the
    // test.
    if (!store::isPostgresURI(location->path) && ::stat(location->path.c_str(), &found) != 0 &&
        errno == ENOENT)
        return noDatabaseYet(*location);
    return store::openStore(location->path, store::whenMissing::refuse);
}

} // namespace quib::quibd::cli
