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
#include "quibd/service/retry_after.hpp"
#include "quibd/settings/budgets.hpp"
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

// Each connection holds a descriptor: allow as many as the system lets us.
void raiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// PEM texts, both empty for HTTP.
struct tlsTexts {
    std::string certificate;
    std::string key;
};

result<tlsTexts> readTLSFiles(const cli::serveOptions& options) {
    if (options.tlsCertFile.empty()) return tlsTexts{};
    const char* credentials = std::getenv("CREDENTIALS_DIRECTORY");
    const std::string_view credentialsDirectory = credentials != nullptr ? credentials : "";
    auto cert = readWholeFile(cli::tlsFilePath(options.tlsCertFile, credentialsDirectory));
    if (!cert) return std::unexpected(cert.error());
    auto key = readWholeFile(cli::tlsFilePath(options.tlsKeyFile, credentialsDirectory));
    if (!key) return std::unexpected(key.error());
    return tlsTexts{.certificate = std::move(*cert), .key = std::move(*key)};
}

http::httpResponse busyReply() {
    http::httpResponse busy = api::errorResponse(503, "busy, try again shortly");
    service::sayRetryAfter(busy, 1);
    return busy;
}

std::size_t sizeOption(const cli::serveOptions& options, settings::setting key) {
    return static_cast<std::size_t>(options.number(key));
}

// What the transport is given: serve's options, the budgets, and how the
// store wants its writes and waits.
http::serverSettings serverSettingsFrom(const cli::serveOptions& options, tlsTexts tls,
                                        store::store& db) {
    return {
        .tlsCertificate = std::move(tls.certificate),
        .tlsKey = std::move(tls.key),
        .maxBodyBytes = settings::requestBodyLimit,
        .tooLarge = api::errorResponse(
            413, "request body is larger than " +
                     std::to_string(settings::requestBodyLimit / settings::mebibyte) + " MiB"),
        .badFraming = api::errorResponse(400, "malformed request"),
        .unsupportedCoding = api::errorResponse(501, "transfer coding not supported"),
        .headTooLarge = api::errorResponse(
            431, "request head is larger than " +
                     std::to_string(settings::requestHeadLimit / settings::kibibyte) + " KiB"),
        .handlerFailed = api::jsonInternalError(),
        .busy = busyReply(),
        .headDeadline = std::chrono::seconds(options.number(settings::setting::headTimeout)),
        .connectionsPerAddress = sizeOption(options, settings::setting::maxConnectionsPerAddress),
        .connections = sizeOption(options, settings::setting::maxConnections),
        .proxies = options.trustedProxies,
        .maxBufferedBytes = sizeOption(options, settings::setting::maxBufferedMiB) << 20,
        .bodyDeadline = std::chrono::seconds(options.number(settings::setting::bodyTimeout)),
        // The one header of the API's own that the server keeps for it.
        .keptHeaders = {std::string(api::unchangedSinceHeader)},
        .threads = static_cast<unsigned>(options.number(settings::setting::threads)),
        // Writes that wait together share a commit on SQLite, made by the
        // store's committing thread; PostgreSQL makes its own commits, and
        // more waiting connections only crowd its server (measured: POST p99
        // 20 ms on the connection threads, 650-900 ms with 32 waiting).
        .commitWrites =
            db.writesShareCommits()
                ? [&db](std::function<void()> run, http::settleWrites settled, std::string share) {
                      return db.inNextCommit({std::move(run), std::move(settled), std::move(share)});
                  }
                : std::function<bool(std::function<void()>, http::settleWrites, std::string)>{},
        // A database server's round trips must not hold a loop: on one, the
        // head router and the loop's answers step aside while they wait.
        .answersWait = db.waitsOnNetwork(),
        // A drain's grace over, a database server's statements still
        // running are cancelled: the answers say they failed, and so they did.
        .abandonWaits = [&db] { db.abandonStatements(); },
    };
}

// What every handler is given of serve's options.
service::serviceSettings serviceSettingsFrom(const cli::serveOptions& options,
                                             const std::string& listenURL) {
    const bool behindProxy = !options.publicURL.empty();
    return {
        .basePath = options.basePath,
        .listLimit = options.number(settings::setting::listLimit),
        .publicURL = behindProxy ? options.publicURL : listenURL,
        .publicURLGiven = behindProxy,
        .trustedProxies = options.trustedProxies,
        .trashDays = options.number(settings::setting::trashDays),
    };
}

} // namespace

status serve(const cli::serveOptions& options) {
    raiseDescriptorLimit();
    auto location = cli::chosenDatabase(options.db, cli::databaseUser::service);
    if (!location) return std::unexpected(location.error());

    auto tls = readTLSFiles(options);
    if (!tls) return std::unexpected(tls.error());
    // The port first: a service that cannot listen must leave no new or
    // changed database behind.
    auto socket = http::listenOn(options.listen);
    if (!socket) return std::unexpected(socket.error());
    auto db = store::openStore(location->path, store::whenMissing::create);
    if (!db) return std::unexpected(db.error());
    // A damaged file would start and fail every request but the health check.
    auto checked = (*db)->checkIntegrity(settings::integrityBudget);
    if (!checked) return std::unexpected(checked.error());
    if (!*checked)
        writeLine(stderr, "quibd: " + location->path + ": checked for damage for " +
                              std::to_string(settings::integrityBudget.count()) +
                              " s, not all of it; `sqlite3 " + location->path +
                              " 'PRAGMA quick_check'` with the service stopped checks it all");
    // Held until serve ends: a restore refuses to replace the file meanwhile.
    auto serving = store::holdWhileServing(location->path);
    if (!serving) return std::unexpected(serving.error());
    (*db)->limitConnections(sizeOption(options, settings::setting::dbConnections));
    // What an import interrupted by an earlier end staged is shown nowhere,
    // but holds its account's bytes until removed.
    if (auto swept = (*db)->dropStaleImports(); !swept) return std::unexpected(swept.error());
    const bool https = !options.tlsCertFile.empty();
    http::serverSettings settings = serverSettingsFrom(options, std::move(*tls), **db);

    // The signals that stop the service are taken by sigwait below, never by
    // a thread of the server: they are blocked before its threads start.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    const std::string url = cli::publicURL(https, options.listen, socket->port, options.basePath);
    const std::int64_t trashDays = options.number(settings::setting::trashDays);
    (*db)->limitAccountBytes(options.number(settings::setting::maxAccountMiB) << 20);
    (*db)->keepChanges({trashDays > 0, options.number(settings::setting::historyVersions)});
    // Without a trash nothing waits to be purged, and versions are bounded
    // by their count alone.
    constexpr std::int64_t dayMicros = 86'400'000'000;
    std::optional<service::purger> purging;
    if (trashDays > 0)
        purging.emplace(**db, service::systemMicros, service::purgeSchedule{trashDays * dayMicros});
    service::writeRate writes(options.number(settings::setting::accountWritesPerMinute), &**db);
    const service::handlerContext service{.db = **db,
                                          .settings = serviceSettingsFrom(options, url),
                                          .now = service::systemMicros,
                                          .writes = &writes};
    auto server = http::httpServer::start(
        std::move(settings), std::move(*socket),
        [&service](const http::httpRequest& request) { return routeHead(service, request); });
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
