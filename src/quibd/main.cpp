// quibd's entry: the serve, token, user, backup and migrate commands.

#include "common/error.hpp"
#include "common/io.hpp"
#include "common/terminal.hpp"
#include "quibd/api.hpp"
#include "quibd/args.hpp"
#include "quibd/auth.hpp"
#include "quibd/clock.hpp"
#include "quibd/database_location.hpp"
#include "quibd/http.hpp"
#include "quibd/store/backup.hpp"
#include "quibd/store/copy_to_postgres.hpp"
#include "quibd/store/postgres_engine.hpp"
#include "quibd/store/store.hpp"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sodium.h>
#include <span>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace quib::quibd {
namespace {

// How long requests in flight may take to finish once a stop is asked for.
constexpr std::chrono::seconds shutdownGrace{10};

std::string_view environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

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

// Each connection holds a descriptor: allow as many as the system lets us.
void raiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

status serve(const serveOptions& options) {
    raiseDescriptorLimit();
    auto db = openDatabase(options.db, whenMissing::create);
    if (!db) return std::unexpected(db.error());

    serverSettings settings;
    if (!options.tlsCertFile.empty()) {
        const char* credentials = std::getenv("CREDENTIALS_DIRECTORY");
        const std::string_view credentialsDirectory = credentials != nullptr ? credentials : "";
        auto cert = readWholeFile(tlsFilePath(options.tlsCertFile, credentialsDirectory));
        if (!cert) return std::unexpected(cert.error());
        auto key = readWholeFile(tlsFilePath(options.tlsKeyFile, credentialsDirectory));
        if (!key) return std::unexpected(key.error());
        settings.tlsCertificate = std::move(*cert);
        settings.tlsKey = std::move(*key);
    }
    const bool tls = !options.tlsCertFile.empty();
    settings.maxBodyBytes = requestBodyLimit;
    settings.tooLarge = errorResponse(413, "request body is larger than 1 MiB");
    settings.badFraming = errorResponse(400, "malformed request");
    settings.unsupportedCoding = errorResponse(501, "transfer coding not supported");
    settings.headTooLarge = errorResponse(431, "request head is larger than 32 KiB");
    // Writes that wait together share a commit on SQLite; PostgreSQL makes
    // its own commits, and more waiting connections only crowd its server
    // (measured: POST p99 20 ms on the connection threads, 650-900 ms with
    // 32 waiting).
    settings.workers = (*db)->writesShareCommits() ? 32 : 0;
    settings.busy = errorResponse(503, "busy, try again shortly");
    settings.busy.headers.emplace_back("Retry-After", "1");
    settings.connectionsPerAddress = static_cast<std::size_t>(options.connectionsPerAddress);
    settings.connections = static_cast<std::size_t>(options.maxConnections);
    settings.maxBufferedBytes = static_cast<std::size_t>(options.maxBufferedMiB) << 20;
    settings.headDeadline = std::chrono::seconds(options.headTimeoutSeconds);

    // The signals that stop the service are taken by sigwait below, never by
    // a thread of the server: they are blocked before its threads start.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    auto socket = listenOn(options.listen);
    if (!socket) return std::unexpected(socket.error());
    const std::string url = publicURL(tls, options.listen, socket->port, options.basePath);
    const bool behindProxy = !options.publicURL.empty();
    const handlerContext api{**db,
                             {options.basePath, options.listLimit,
                              behindProxy ? options.publicURL : url, behindProxy,
                              options.trustedProxies},
                             systemMicros};
    settings.checkHead = [&api](const httpRequest& request) {
        return checkRequestHead(api, request);
    };
    settings.checksPassword = [&api](const httpRequest& request) {
        return checksPassword(api, request);
    };
    auto server = httpServer::start(
        std::move(settings), std::move(*socket),
        [&api](const httpRequest& request) { return handleRequest(api, request); });
    if (!server) return std::unexpected(server.error());

    writeLine(stdout, "quibd: serving " + url);
    (void)std::fflush(stdout);

    int signal = 0;
    sigwait(&stopSignals, &signal);
    writeLine(stderr, std::string("quibd: ") + (signal == SIGINT ? "interrupted" : "terminated") +
                          ", finishing requests in flight");
    (*server)->drain(shutdownGrace);
    server->reset(); // before the store it uses
    return {};
}

status tokenCreate(const tokenCreateOptions& options) {
    auto db = openDatabase(options.db, whenMissing::refuse);
    if (!db) return std::unexpected(db.error());
    const std::string token = newToken();
    // The public ID is short, so a clash is possible, if rare: draw another.
    for (int attempt = 0;; ++attempt) {
        const std::string id = newTokenID(), hash = tokenHash(token);
        auto added = (*db)->addToken(options.login, {id, hash, options.name}, systemMicros());
        if (added) {
            if (added->accountCreated) writeLine(stderr, "quibd: created account " + options.login);
            writeLine(stdout, token);
            return {};
        }
        if (added.error().kind != errorKind::conflict || attempt == 4)
            return std::unexpected(added.error());
    }
}

// A token's name on a terminal line: control characters as \xNN.
std::string printableName(std::string_view name) {
    std::string out;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            static constexpr char hex[] = "0123456789abcdef";
            out += "\\x";
            out += hex[byte >> 4];
            out += hex[byte & 0xF];
        } else {
            out += c;
        }
    }
    return out;
}

std::string shownTime(std::int64_t micros) {
    return formatTimestamp(micros).substr(0, 19) + "Z"; // to the second
}

status tokenList(const tokenListOptions& options) {
    auto db = openDatabase(options.db, whenMissing::refuse);
    if (!db) return std::unexpected(db.error());
    auto tokens = (*db)->listTokens();
    if (!tokens) return std::unexpected(tokens.error());
    std::size_t loginWidth = 0;
    std::size_t lastUsedWidth = 5; // "never"
    for (const tokenRecord& t : *tokens) {
        loginWidth = std::max(loginWidth, t.login.size());
        if (t.lastUsedMicros) lastUsedWidth = 20;
    }
    // The name last: it is free text, of any length.
    for (const tokenRecord& t : *tokens) {
        std::string line = t.id + "  " + t.login + std::string(loginWidth - t.login.size(), ' ');
        line += "  " + shownTime(t.createdMicros) + "  ";
        const std::string lastUsed = t.lastUsedMicros ? shownTime(*t.lastUsedMicros) : "never";
        line += lastUsed + std::string(lastUsedWidth - lastUsed.size(), ' ');
        line += "  " + printableName(t.name);
        writeLine(stdout, line);
    }
    return {};
}

status tokenRevoke(const tokenRevokeOptions& options) {
    auto db = openDatabase(options.db, whenMissing::refuse);
    if (!db) return std::unexpected(db.error());
    // A malformed ID cannot name a token; it gets the same answer as an unknown one.
    auto revoked = wellFormedTokenID(options.tokenID) ? (*db)->revokeToken(options.tokenID)
                                                      : result<bool>(false);
    if (!revoked) return std::unexpected(revoked.error());
    if (!*revoked) return fail("no token with ID " + options.tokenID);
    writeLine(stdout, "revoked " + options.tokenID);
    return {};
}

// The line without its ending ("\n" or "\r\n").
std::string withoutLineEnd(std::string line) {
    if (line.ends_with('\n')) line.pop_back();
    if (line.ends_with('\r')) line.pop_back();
    return line;
}

// Wipes a secret from memory when it goes out of scope.
struct wiped {
    std::string& secret;
    ~wiped() { sodium_memzero(secret.data(), secret.size()); }
};

// A new password, hashed: typed twice on a terminal, one line otherwise.
result<std::string> readNewPasswordHash() {
    std::string password = withoutLineEnd(readSecretLine("Password: "));
    const wiped first{password};
    if (::isatty(STDIN_FILENO)) {
        std::string again = withoutLineEnd(readSecretLine("Repeat password: "));
        const wiped second{again};
        if (again != password) return fail("the passwords do not match");
    }
    if (auto problem = passwordProblem(password)) return fail(*problem);
    return hashPassword(password);
}

status userAdd(const userAddOptions& options) {
    auto db = openDatabase(options.db, whenMissing::refuse);
    if (!db) return std::unexpected(db.error());
    auto existing = (*db)->credentialsFor(options.login);
    if (!existing) return std::unexpected(existing.error());
    if (*existing)
        return fail("account " + options.login + " already exists (set its password with " +
                    "`quibd user passwd " + options.login + "`)");
    auto hash = readNewPasswordHash();
    if (!hash) return std::unexpected(hash.error());
    auto created = (*db)->createAccount(options.login, *hash, systemMicros());
    if (!created) return std::unexpected(created.error());
    if (!*created) return fail("account " + options.login + " already exists");
    writeLine(stdout, "created account " + options.login);
    return {};
}

status userPasswd(const userPasswdOptions& options) {
    auto db = openDatabase(options.db, whenMissing::refuse);
    if (!db) return std::unexpected(db.error());
    auto existing = (*db)->credentialsFor(options.login);
    if (!existing) return std::unexpected(existing.error());
    if (!*existing) return fail("no account " + options.login);
    auto hash = readNewPasswordHash();
    if (!hash) return std::unexpected(hash.error());
    auto set = (*db)->setPassword(options.login, *hash);
    if (!set) return std::unexpected(set.error());
    if (!*set) return fail("no account " + options.login);
    writeLine(stdout, "password set for " + options.login + "; its browser sessions have ended");
    return {};
}

std::string counted(std::int64_t count, std::string_view thing) {
    return std::to_string(count) + " " + std::string(thing) + (count == 1 ? "" : "s");
}

status userList(const userListOptions& options) {
    auto db = openDatabase(options.db, whenMissing::refuse);
    if (!db) return std::unexpected(db.error());
    auto accounts = (*db)->listAccounts();
    if (!accounts) return std::unexpected(accounts.error());
    std::size_t loginWidth = 0;
    for (const accountSummary& a : *accounts)
        loginWidth = std::max(loginWidth, a.login.size());
    for (const accountSummary& a : *accounts)
        writeLine(stdout, a.login + std::string(loginWidth - a.login.size(), ' ') + "  " +
                              shownTime(a.createdMicros) + "  " +
                              (a.hasPassword ? "password   " : "no-password") + "  " +
                              counted(a.tokens, "token") + "  " + counted(a.notes, "note"));
    return {};
}

status userRemove(const userRemoveOptions& options) {
    auto db = openDatabase(options.db, whenMissing::refuse);
    if (!db) return std::unexpected(db.error());
    auto accounts = (*db)->listAccounts();
    if (!accounts) return std::unexpected(accounts.error());
    const auto found = std::ranges::find(*accounts, options.login, &accountSummary::login);
    if (found == accounts->end()) return fail("no account " + options.login);
    if (!options.yes) {
        writeTo(stderr, "Remove account " + options.login + " with its " +
                            counted(found->tokens, "token") + " and " +
                            counted(found->notes, "note") + "? [y/N] ");
        const std::string answer = withoutLineEnd(readLine(STDIN_FILENO));
        if (answer != "y" && answer != "Y" && answer != "yes")
            return fail("account " + options.login + " not removed");
    }
    auto removed = (*db)->removeAccount(options.login);
    if (!removed) return std::unexpected(removed.error());
    if (!*removed) return fail("no account " + options.login);
    writeLine(stdout, "removed account " + options.login);
    return {};
}

status userUnlock(const userUnlockOptions& options) {
    auto db = openDatabase(options.db, whenMissing::refuse);
    if (!db) return std::unexpected(db.error());
    auto forgotten = (*db)->forgetSignInFailures(options.login);
    if (!forgotten) return std::unexpected(forgotten.error());
    writeLine(stdout,
              "unlocked " + options.login + ": forgot " + counted(*forgotten, "failed sign-in"));
    return {};
}

status backup(const backupOptions& options) {
    auto location = chosenDatabase(options.db);
    if (!location) return std::unexpected(location.error());
    auto copied = backupDatabase(*location, options.to);
    if (!copied) return std::unexpected(copied.error());
    writeLine(stdout, "backed up " + *location + " to " + options.to + " (" +
                          counted(*copied, "byte") + ")");
    return {};
}

status migrate(const migrateOptions& options) {
    auto copied = copySQLiteToPostgres(options.from, options.to);
    if (!copied) return std::unexpected(copied.error());
    writeLine(stdout, "copied " + counted(copied->accounts, "account") + ", " +
                          counted(copied->tokens, "token") + " and " +
                          counted(copied->notes, "note") + " to " + describePostgres(options.to));
    return {};
}

status run(const commandLine& command) {
    if (sodium_init() < 0) return fail("cannot initialise libsodium");
    return std::visit(
        [](const auto& options) -> status {
            using type = std::decay_t<decltype(options)>;
            if constexpr (std::is_same_v<type, printRequest>) {
                writeTo(stdout, options.text);
                return {};
            } else if constexpr (std::is_same_v<type, serveOptions>) {
                return serve(options);
            } else if constexpr (std::is_same_v<type, tokenCreateOptions>) {
                return tokenCreate(options);
            } else if constexpr (std::is_same_v<type, tokenListOptions>) {
                return tokenList(options);
            } else if constexpr (std::is_same_v<type, tokenRevokeOptions>) {
                return tokenRevoke(options);
            } else if constexpr (std::is_same_v<type, userAddOptions>) {
                return userAdd(options);
            } else if constexpr (std::is_same_v<type, userPasswdOptions>) {
                return userPasswd(options);
            } else if constexpr (std::is_same_v<type, userListOptions>) {
                return userList(options);
            } else if constexpr (std::is_same_v<type, userRemoveOptions>) {
                return userRemove(options);
            } else if constexpr (std::is_same_v<type, userUnlockOptions>) {
                return userUnlock(options);
            } else if constexpr (std::is_same_v<type, backupOptions>) {
                return backup(options);
            } else {
                return migrate(options);
            }
        },
        command);
}

} // namespace
} // namespace quib::quibd

int main(int argc, char** argv) {
    // A client or reader that went away must not end the service.
    (void)std::signal(SIGPIPE, SIG_IGN);
    // Memory holds passwords, tokens and notes in passing: no core dump or
    // debugger of another user may read it.
    (void)::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    // Everything quibd creates (the database, its journal) is its user's alone.
    ::umask(077);
    try {
        const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
        const auto command = quib::quibd::parseCommandLine(args);
        if (!command) {
            quib::writeLine(stderr, "quibd: " + command.error().text);
            return 2;
        }
        const auto outcome = quib::quibd::run(*command);
        (void)std::fflush(stdout);
        if (!outcome) {
            quib::writeLine(stderr, "quibd: " + outcome.error().text);
            return 1;
        }
        return 0;
    } catch (...) { // only running out of memory throws
        (void)std::fputs("quibd: out of memory\n", stderr);
        return 1;
    }
}
