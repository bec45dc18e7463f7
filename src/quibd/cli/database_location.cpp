#include "quibd/cli/database_location.hpp"

#include "common/io.hpp"
#include "common/text.hpp"

#include <cstdlib>
#include <unistd.h>

namespace quib::quibd {

result<std::string> databaseLocation(const databaseSources& from) {
    if (!from.given.empty()) return std::string(from.given);
    if (!from.environment.empty()) return std::string(from.environment);
    if (from.service && !from.service->empty()) return *from.service;
    // XDG rules: a relative XDG_DATA_HOME is to be ignored.
    if (from.dataHome.starts_with('/')) return std::string(from.dataHome) + "/quibd/quibd.db";
    if (!from.home.empty()) return std::string(from.home) + "/.local/share/quibd/quibd.db";
    return fail("no place for the database: give --db, or set QUIBD_DB, XDG_DATA_HOME or HOME");
}

std::optional<std::string> assignedIn(std::string_view text, std::string_view name) {
    std::optional<std::string> found;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        std::string_view line = trim(text.substr(at, end - at));
        at = end + 1;
        if (line.starts_with("export ")) line = trim(line.substr(7));
        if (!line.starts_with(name) || line.substr(name.size(), 1) != "=") continue;
        std::string_view value = line.substr(name.size() + 1);
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        found = std::string(value);
    }
    return found;
}

namespace {

std::string_view environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

} // namespace

result<std::string> chosenDatabase(const std::string& given) {
    databaseSources from{given, environment("QUIBD_DB"), std::nullopt, environment("XDG_DATA_HOME"),
                         environment("HOME")};
    // Root running a command (sudo quibd user add …) means the packaged
    // service's database, which its options file names.
    if (given.empty() && from.environment.empty() && ::geteuid() == 0) {
        if (auto text = readWholeFile(std::string(packagedDefaults)))
            from.service = assignedIn(*text, "QUIBD_DB");
    }
    return databaseLocation(from);
}

result<std::unique_ptr<store>> openDatabase(const std::string& given, whenMissing missing) {
    auto location = chosenDatabase(given);
    if (!location) return std::unexpected(location.error());
    return openStore(*location, missing);
}

} // namespace quib::quibd
