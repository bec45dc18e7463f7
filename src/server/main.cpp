// quibd's entry: the serve and token commands.

#include "core/error.hpp"
#include "core/io.hpp"
#include "server/api.hpp"
#include "server/args.hpp"
#include "server/auth.hpp"
#include "server/clock.hpp"
#include "server/http.hpp"
#include "server/store/store.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sodium.h>
#include <span>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <vector>

namespace quib::server {
namespace {

// How long requests in flight may take to finish once a stop is asked for.
constexpr std::chrono::seconds shutdownGrace{10};

result<std::string> defaultDatabase() {
    const char* data = std::getenv("XDG_DATA_HOME");
    // The base directory specification ignores a relative XDG_DATA_HOME.
    if (data != nullptr && data[0] == '/') return std::string(data) + "/quibd/quibd.db";
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] != '\0')
        return std::string(home) + "/.local/share/quibd/quibd.db";
    return fail("no place for the database: give --db, or set XDG_DATA_HOME or HOME");
}

result<std::unique_ptr<store>> openDatabase(const std::string& given) {
    std::string location = given;
    if (location.empty()) {
        auto fallback = defaultDatabase();
        if (!fallback) return std::unexpected(fallback.error());
        location = *fallback;
    }
    return openStore(location);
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
    auto db = openDatabase(options.db);
    if (!db) return std::unexpected(db.error());

    serverSettings settings;
    if (!options.tlsCertFile.empty()) {
        auto cert = readWholeFile(options.tlsCertFile);
        if (!cert) return std::unexpected(cert.error());
        auto key = readWholeFile(options.tlsKeyFile);
        if (!key) return std::unexpected(key.error());
        settings.tlsCertificate = std::move(*cert);
        settings.tlsKey = std::move(*key);
    }
    const bool tls = !options.tlsCertFile.empty();
    settings.maxBodyBytes = requestBodyLimit;
    settings.tooLarge = errorResponse(413, "request body is larger than 1 MiB");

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
    const service api{**db, {options.basePath, options.listLimit, url}, systemMicros};
    auto server = httpServer::start(
        std::move(settings), std::move(*socket),
        [&api](const httpRequest& request) { return handleRequest(api, request); });
    if (!server) return std::unexpected(server.error());

    writeLine(stdout, "quibd: serving " + url);
    std::fflush(stdout);

    int signal = 0;
    sigwait(&stopSignals, &signal);
    writeLine(stderr, std::string("quibd: ") + (signal == SIGINT ? "interrupted" : "terminated") +
                          ", finishing requests in flight");
    (*server)->drain(shutdownGrace);
    server->reset(); // before the store it uses
    return {};
}

status tokenCreate(const tokenCreateOptions& options) {
    auto db = openDatabase(options.db);
    if (!db) return std::unexpected(db.error());
    const std::string token = newToken();
    // The public ID is short, so a clash is possible, if rare: draw another.
    for (int attempt = 0;; ++attempt) {
        auto added = (*db)->addToken(options.login, newTokenID(), tokenHash(token), systemMicros());
        if (added) {
            if (added->accountCreated) writeLine(stderr, "quibd: created account " + options.login);
            writeLine(stdout, token);
            return {};
        }
        if (added.error().kind != errorKind::conflict || attempt == 4)
            return std::unexpected(added.error());
    }
}

std::string shownTime(std::int64_t micros) {
    return formatTimestamp(micros).substr(0, 19) + "Z"; // to the second
}

status tokenList(const tokenListOptions& options) {
    auto db = openDatabase(options.db);
    if (!db) return std::unexpected(db.error());
    auto tokens = (*db)->listTokens();
    if (!tokens) return std::unexpected(tokens.error());
    std::size_t loginWidth = 0;
    for (const tokenRecord& t : *tokens)
        loginWidth = std::max(loginWidth, t.login.size());
    for (const tokenRecord& t : *tokens) {
        std::string line = t.id + "  " + t.login + std::string(loginWidth - t.login.size(), ' ');
        line += "  " + shownTime(t.createdMicros) + "  ";
        line += t.lastUsedMicros ? shownTime(*t.lastUsedMicros) : "never";
        writeLine(stdout, line);
    }
    return {};
}

status tokenRevoke(const tokenRevokeOptions& options) {
    auto db = openDatabase(options.db);
    if (!db) return std::unexpected(db.error());
    // A malformed ID cannot name a token; it gets the same answer as an unknown one.
    auto revoked = wellFormedTokenID(options.tokenID) ? (*db)->revokeToken(options.tokenID)
                                                      : result<bool>(false);
    if (!revoked) return std::unexpected(revoked.error());
    if (!*revoked) return fail("no token with ID " + options.tokenID);
    writeLine(stdout, "revoked " + options.tokenID);
    return {};
}

status run(const commandLine& command) {
    if (sodium_init() < 0) return fail("cannot initialise libsodium");
    return std::visit(
        [](const auto& options) -> status {
            using type = std::decay_t<decltype(options)>;
            if constexpr (std::is_same_v<type, helpRequest>) {
                writeTo(stdout, options.text);
                return {};
            } else if constexpr (std::is_same_v<type, serveOptions>) {
                return serve(options);
            } else if constexpr (std::is_same_v<type, tokenCreateOptions>) {
                return tokenCreate(options);
            } else if constexpr (std::is_same_v<type, tokenListOptions>) {
                return tokenList(options);
            } else {
                return tokenRevoke(options);
            }
        },
        command);
}

} // namespace
} // namespace quib::server

int main(int argc, char** argv) {
    // A client or reader that went away must not end the service.
    std::signal(SIGPIPE, SIG_IGN);
    // Everything quibd creates (the database, its journal) is its user's alone.
    ::umask(077);
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const auto command = quib::server::parseCommandLine(args);
    if (!command) {
        quib::writeLine(stderr, "quibd: " + command.error().text);
        return 2;
    }
    const auto outcome = quib::server::run(*command);
    std::fflush(stdout);
    if (!outcome) {
        quib::writeLine(stderr, "quibd: " + outcome.error().text);
        return 1;
    }
    return 0;
}
