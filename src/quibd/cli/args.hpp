#pragma once
// quibd's command line: the commands and their options. Parsing is a pure
// function; every error it returns is a usage error. A help or version
// request parses to the text to print (help.hpp).

#include "common/error.hpp"
#include "quibd/cli/serve_settings.hpp"
#include "quibd/http/client_address.hpp"
#include "quibd/http/listen_address.hpp"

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
    std::int64_t bodyTimeoutSeconds = 60;
    std::int64_t accountWritesPerMinute = 600; // 0: no limit
    std::int64_t maxAccountMiB = 1024;         // 0: no limit
    std::int64_t trashDays = 30;               // 0: a deletion is for good
    std::int64_t historyVersions = 50;         // per note; 0: none kept
    std::int64_t databaseConnections = 32;     // to a database server, at most
    std::int64_t threads = 0;                  // event loops; 0: twice the processors
    std::string publicURL;                     // "" when not given: the address it listens on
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

} // namespace quib::quibd
