#pragma once
// quibd's command line: the commands and their options. Parsing is a pure
// function; every error it returns is a usage error. A help or version
// request parses to the text to print (help.hpp).

#include "common/error.hpp"
#include "quibd/cli/serve_settings.hpp"
#include "quibd/http/client_address.hpp"
#include "quibd/http/listen_address.hpp"
#include "quibd/settings/serve_options.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quib::quibd::cli {

// Each number option's value, by its setting; the other rows' are unused.
using settingNumbers = std::array<std::int64_t, settings::settingCount>;

constexpr cli::settingNumbers defaultNumbers() {
    settingNumbers numbers{};
    for (const settings::settingRow& row : settings::serveSettings)
        numbers[static_cast<std::size_t>(row.key)] = row.defaultNumber;
    return numbers;
}

// What `serve` was given, every option not given at its default
// (serve_options.hpp); the texts as their parsers read them.
struct serveOptions {
    http::listenAddress listen;
    std::string db; // "" for the default place
    std::string basePath{settings::rowOf(settings::setting::basePath).defaultText};
    std::string tlsCertFile;
    std::string tlsKeyFile;
    std::string publicURL; // "" when not given: the address it listens on
    std::vector<http::addressRange> trustedProxies;
    cli::settingNumbers numbers = defaultNumbers();

    std::int64_t number(settings::setting key) const {
        return numbers[static_cast<std::size_t>(key)];
    }
};

struct tokenCreateOptions {
    std::string login;
    std::string db;
    std::string name;
};

struct tokenListOptions {
    std::string db;
};

struct tokenRevokeOptions {
    std::string tokenID;
    std::string db;
};

struct userAddOptions {
    std::string login;
    std::string db;
};

struct userPasswdOptions {
    std::string login;
    std::string db;
};

struct userListOptions {
    std::string db;
};

struct userRemoveOptions {
    std::string login;
    std::string db;
    bool yes = false; // without asking
};

struct userUnlockOptions {
    std::string login;
    std::string db;
};

struct backupOptions {
    std::string to;
    std::string db;
    bool force = false; // replace an existing regular file at `to`
};

struct restoreOptions {
    std::string from;
    std::string db;
};

struct exportOptions {
    std::string login;
    std::string to;
    std::string db;
};

struct importOptions {
    std::string login;
    std::string from;
    std::string db;
};

struct migrateOptions {
    std::string from; // a SQLite file
    std::string to;   // a PostgreSQL URI
};

// A text asked for (a help text, the version), to print on standard output.
struct printRequest {
    std::string text;
};

using commandLine =
    std::variant<printRequest, serveOptions, tokenCreateOptions, tokenListOptions,
                 tokenRevokeOptions, userAddOptions, userPasswdOptions, userListOptions,
                 userRemoveOptions, userUnlockOptions, backupOptions, restoreOptions,
                 migrateOptions, exportOptions, importOptions>;

// The arguments without the program name.
result<commandLine> parseCommandLine(std::span<const std::string> args);

} // namespace quib::quibd::cli
