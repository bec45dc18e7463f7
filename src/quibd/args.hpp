#pragma once
// quibd's command line: the commands, their options and their help texts.
// Parsing is a pure function; every error it returns is a usage error.

#include "common/error.hpp"
#include "quibd/http.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace quib::quibd {

struct serveOptions {
    listenAddress listen{"127.0.0.1", "8787"};
    std::string db; // "" for the default place
    std::string basePath = "/quib";
    std::int64_t listLimit = 1000;
    std::string tlsCertFile;
    std::string tlsKeyFile;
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

struct migrateOptions {
    std::string from; // a SQLite file
    std::string to;   // a PostgreSQL URI
};

// A help text asked for, to print on standard output.
struct helpRequest {
    std::string text;
};

using commandLine = std::variant<helpRequest, serveOptions, tokenCreateOptions, tokenListOptions,
                                 tokenRevokeOptions, userAddOptions, userPasswdOptions,
                                 userListOptions, userRemoveOptions, migrateOptions>;

// The arguments without the program name.
result<commandLine> parseCommandLine(std::span<const std::string> args);

// "HOST:PORT", with an IPv6 address in brackets: "[::1]:8787".
result<listenAddress> parseListen(std::string_view text);

// A path of plain segments, such as "/quib"; trailing slashes are dropped, so
// "/" gives "" (the root).
result<std::string> parseBasePath(std::string_view text);

// The URL users give quib: scheme, host (IPv6 in brackets), port, base path.
std::string publicURL(bool tls, const listenAddress& listen, int port, std::string_view basePath);

} // namespace quib::quibd
