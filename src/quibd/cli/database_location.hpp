#pragma once
// Which database a command works on when --db does not say.

#include "common/error.hpp"
#include "quibd/store/store.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quib::quibd::cli {

// The options file the Debian package installs for the service.
inline constexpr std::string_view packagedDefaults = "/etc/default/quibd";

struct databaseSources {
    std::string_view given;                      // --db, "" when not given
    std::optional<std::string_view> environment; // $QUIBD_DB, nothing when unset
    std::optional<std::string> service;          // QUIBD_DB of the packaged options file, for root
    std::string_view dataHome;                   // $XDG_DATA_HOME
    std::string_view home;                       // $HOME
};

// --db, else $QUIBD_DB, else the service's database (given for an admin
// command run by root: the operator of a packaged service, under sudo), else
// the user's own. QUIBD_DB set but empty is refused: a variable that was
// meant to name the database must not fall through to another one.
result<std::string> databaseLocation(const databaseSources& from);

// The value a shell-style assignment line (NAME=value, NAME="value" or
// NAME='value') gives NAME in a file of such lines, the last one winning;
// nothing when none does.
std::optional<std::string> assignedIn(std::string_view text, std::string_view name);

// Who asks for the database. The service never reads the packaged options
// file: systemd hands it its own QUIBD_DB, and a root `quibd serve` that
// took the service's database would leave it files the service cannot open.
enum class databaseUser { service, admin };

// Where a command's database is, and whether it is the packaged service's.
struct chosenLocation {
    std::string path;
    bool packaged = false; // named by the options file, for root
};

// The database a command works on, from --db (`given`, "" when not given)
// and this process's environment: the place databaseLocation() chooses.
result<chosenLocation> chosenDatabase(const std::string& given, databaseUser user);

// That database, opened for an admin command (which never creates one).
result<std::unique_ptr<store::store>> openDatabase(const std::string& given);

} // namespace quib::quibd::cli
