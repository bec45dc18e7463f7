#pragma once
// quibd's command line: the commands, their options and their help texts.
// Parsing is a pure function; every error it returns is a usage error.

#include "common/error.hpp"
#include "quibd/client_address.hpp"
#include "quibd/http.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quib::quibd {

struct serveOptions {
    listenAddress listen{"127.0.0.1", "8787"};
    std::string db; // "" for the default place
    std::string basePath = "/quib";
    std::int64_t listLimit = 1000;
    std::string tlsCertFile;
    std::string tlsKeyFile;
    std::int64_t connectionsPerAddress = 64;
    std::int64_t maxConnections = 0; // 0: as many as descriptors allow
    std::int64_t maxBufferedMiB = 64;
    std::int64_t headTimeoutSeconds = 10;
    std::string publicURL; // "" when not given: the address it listens on
    std::vector<addressRange> trustedProxies;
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
                 userRemoveOptions, userUnlockOptions, backupOptions, migrateOptions>;

// The arguments without the program name.
result<commandLine> parseCommandLine(std::span<const std::string> args);

// "HOST:PORT", with an IPv6 address in brackets: "[::1]:8787".
result<listenAddress> parseListen(std::string_view text);

// A path of plain segments, such as "/quib"; trailing slashes are dropped, so
// "/" gives "" (the root).
result<std::string> parseBasePath(std::string_view text);

// The base URL users reach the service at, behind a proxy: http:// or
// https://, a host, and a path; trailing slashes are dropped.
result<std::string> parsePublicURL(std::string_view text);

// Where quibd reads a --tls-cert or --tls-key FILE from. Under systemd's
// LoadCredential=, credentialsDirectory ($CREDENTIALS_DIRECTORY) holds copies,
// readable by the service's own dynamic user, of files only root may read,
// and a bare name (no slash; not "." or "..") names one of them. Any other
// FILE, or any FILE without that directory, is a path as given: "./key.pem"
// is always the current directory's.
std::string tlsFilePath(std::string_view file, std::string_view credentialsDirectory);

// The URL users give quib: scheme, host (IPv6 in brackets), port, base path.
std::string publicURL(bool tls, const listenAddress& listen, int port, std::string_view basePath);

} // namespace quib::quibd
