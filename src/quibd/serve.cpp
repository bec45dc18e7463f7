#include "quibd/serve.hpp"

#include "common/io.hpp"
#include "quibd/api/json_reply.hpp"
#include "quibd/api/notes_api.hpp"
#include "quibd/api/unchanged_since.hpp"
#include "quibd/cli/database_location.hpp"
#include "quibd/http/server.hpp"
#include "quibd/router.hpp"
#include "quibd/service/clock.hpp"
#include "quibd/service/purge.hpp"
#include "quibd/store/serving_lock.hpp"
#include "quibd/store/store.hpp"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <sys/resource.h>

namespace quib::quibd {
namespace {

// How long requests in flight may take to finish once a stop is asked for.
constexpr std::chrono::seconds shutdownGrace{10};

// How long the start-up check for damage may read the database: a few GB
// of it, on a common disk; a larger file is checked in part.
constexpr std::chrono::seconds integrityBudget{10};

// Each connection holds a descriptor: allow as many as the system lets us.
void raiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

} // namespace

status serve(const serveOptions& options) {
    raiseDescriptorLimit();
    auto location = chosenDatabase(options.db, databaseUser::service);
    if (!location) return std::unexpected(location.error());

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
    // The port first: a service that cannot listen must leave no new or
    // changed database behind.
    auto socket = listenOn(options.listen);
    if (!socket) return std::unexpected(socket.error());
    auto db = openStore(location->path, whenMissing::create);
    if (!db) return std::unexpected(db.error());
    // A damaged file would start and fail every request but the health check.
    auto checked = (*db)->checkIntegrity(integrityBudget);
    if (!checked) return std::unexpected(checked.error());
    if (!*checked)
        writeLine(stderr, "quibd: " + location->path + ": checked for damage for " +
                              std::to_string(integrityBudget.count()) +
                              " s, not all of it; `sqlite3 " + location->path +
                              " 'PRAGMA quick_check'` with the service stopped checks it all");
    // Held until serve ends: a restore refuses to replace the file meanwhile.
    auto serving = holdWhileServing(location->path);
    if (!serving) return std::unexpected(serving.error());
    const bool tls = !options.tlsCertFile.empty();
    settings.maxBodyBytes = requestBodyLimit;
    settings.tooLarge = errorResponse(413, "request body is larger than 1 MiB");
    settings.badFraming = errorResponse(400, "malformed request");
    settings.unsupportedCoding = errorResponse(501, "transfer coding not supported");
    settings.headTooLarge = errorResponse(431, "request head is larger than 32 KiB");
    settings.handlerFailed = jsonInternalError();
    // Writes that wait together share a commit on SQLite, made by the
    // store's committing thread; PostgreSQL makes its own commits, and more
    // waiting connections only crowd its server (measured: POST p99 20 ms on
    // the connection threads, 650-900 ms with 32 waiting).
    if ((*db)->writesShareCommits())
        settings.commitWrites = [&db = **db](std::function<void()> run, settleWrites settled) {
            return db.inNextCommit({std::move(run), std::move(settled)});
        };
    // A database server's round trips must not hold a loop: on one, the
    // head router and the loop's answers step aside while they wait.
    settings.answersWait = (*db)->waitsOnNetwork();
    settings.threads = static_cast<unsigned>(options.threads);
    (*db)->limitConnections(static_cast<std::size_t>(options.databaseConnections));
    settings.busy = errorResponse(503, "busy, try again shortly");
    settings.busy.headers.emplace_back("Retry-After", "1");
    settings.connectionsPerAddress = static_cast<std::size_t>(options.connectionsPerAddress);
    settings.connections = static_cast<std::size_t>(options.maxConnections);
    settings.proxies = options.trustedProxies;
    settings.maxBufferedBytes = static_cast<std::size_t>(options.maxBufferedMiB) << 20;
    settings.headDeadline = std::chrono::seconds(options.headTimeoutSeconds);
    settings.bodyDeadline = std::chrono::seconds(options.bodyTimeoutSeconds);
    // The one header of the API's own that the server keeps for it.
    settings.keptHeaders = {std::string(unchangedSinceHeader)};

    // The signals that stop the service are taken by sigwait below, never by
    // a thread of the server: they are blocked before its threads start.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    const std::string url = publicURL(tls, options.listen, socket->port, options.basePath);
    const bool behindProxy = !options.publicURL.empty();
    (*db)->limitAccountBytes(options.maxAccountMiB << 20);
    (*db)->keepChanges({options.trashDays > 0, options.historyVersions});
    // Without a trash nothing waits to be purged, and versions are bounded
    // by their count alone.
    constexpr std::int64_t dayMicros = 86'400'000'000;
    std::optional<purger> purging;
    if (options.trashDays > 0)
        purging.emplace(**db, systemMicros, purgeSchedule{options.trashDays * dayMicros});
    writeRate writes(options.accountWritesPerMinute);
    serviceSettings shared{options.basePath, options.listLimit,
                           behindProxy ? options.publicURL : url, behindProxy,
                           options.trustedProxies};
    shared.trashDays = options.trashDays;
    const handlerContext service{**db, std::move(shared), systemMicros, &writes};
    auto server = httpServer::start(
        std::move(settings), std::move(*socket),
        [&service](const httpRequest& request) { return routeHead(service, request); });
    if (!server) return std::unexpected(server.error());

    writeLine(stdout, "quibd: serving " + url);
    (void)std::fflush(stdout);

    int signal = 0;
    sigwait(&stopSignals, &signal);
    writeLine(stderr, std::string("quibd: ") + (signal == SIGINT ? "interrupted" : "terminated") +
                          ", finishing requests in flight");
    (*server)->drain(shutdownGrace);
    server->reset(); // before the store it uses
    purging.reset();
    return {};
}

} // namespace quib::quibd
