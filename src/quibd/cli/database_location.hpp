#pragma once
// Which database a command works on when --db does not say.

#include "common/error.hpp"
#include "quibd/store/store.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quib::quibd {

// The options file the Debian package installs for the service.
inline constexpr std::string_view packagedDefaults = "/etc/default/quibd";

struct databaseSources {
    std::string_view given;             // --db, "" when not given
    std::string_view environment;       // $QUIBD_DB
    std::optional<std::string> service; // QUIBD_DB of the packaged options file, for root
    std::string_view dataHome;          // $XDG_DATA_HOME
    std::string_view home;              // $HOME
};

// --db, else $QUIBD_DB, else the service's database (root only: the
// operator of a packaged service, under sudo), else the user's own.
result<std::string> databaseLocation(const databaseSources& from);

// The value a shell-style assignment line (NAME=value, NAME="value" or
// NAME='value') gives NAME in a file of such lines, the last one winning;
// nothing when none does.
std::optional<std::string> assignedIn(std::string_view text, std::string_view name);

// The database a command works on, from --db (`given`, "" when not given)
// and this process's environment: the place databaseLocation() chooses.
result<std::string> chosenDatabase(const std::string& given);

// That database, opened.
result<std::unique_ptr<store>> openDatabase(const std::string& given, whenMissing missing);

} // namespace quib::quibd
