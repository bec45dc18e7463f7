#include "quibd/http/server.hpp"

#include "quibd/http/accept.hpp"
#include "quibd/http/asio_names.hpp"
#include "quibd/http/freed_memory.hpp"
#include "quibd/http/server_state.hpp"
#include "quibd/settings/budgets.hpp"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <cstring>
#include <exception>
#include <openssl/ssl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>

namespace quib::quibd::http {
namespace {

// As many connections as descriptors allow, keeping some for the database
// and the rest of the process.
std::size_t connectionLimit() {
    rlimit limit{};
    const rlim_t descriptors = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 1024;
    return static_cast<std::size_t>(std::clamp<rlim_t>(descriptors, 256, 65536) - 128);
}

result<std::unique_ptr<asio::ssl::context>> tlsContext(serverSettings& settings) {
    try {
        auto context = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
        error_code ec;
        context->set_options(asio::ssl::context::default_workarounds |
                                 asio::ssl::context::no_sslv2 | asio::ssl::context::no_sslv3 |
                                 asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1 |
                                 asio::ssl::context::single_dh_use,
                             ec);
        // TLS 1.2 only with forward secrecy (ECDHE) and an AEAD cipher; TLS
        // 1.3's suites are all of that kind and stay as OpenSSL offers them.
        if (!ec && ::SSL_CTX_set_cipher_list(context->native_handle(),
                                             "ECDHE+AESGCM:ECDHE+CHACHA20:!aNULL") != 1)
            return fail("cannot start the HTTPS server: no cipher suite is available");
        if (!ec) context->use_certificate_chain(asio::buffer(settings.tlsCertificate), ec);
        if (!ec)
            context->use_private_key(asio::buffer(settings.tlsKey), asio::ssl::context::pem, ec);
        // The key is loaded; no copy of ours stays in memory.
        ::explicit_bzero(settings.tlsKey.data(), settings.tlsKey.size());
        settings.tlsKey.clear();
        if (ec) return fail("cannot start the HTTPS server (check the certificate and key)");
        return context;
    } catch (const std::exception&) {
        return fail("cannot start the HTTPS server (check the certificate and key)");
    }
}

// How long answers whose waits were given up have to say so.
constexpr std::chrono::seconds abandonedGrace{2};

// One client's share of the memory held for bodies and replies.
constexpr std::size_t clientShareDivisor = 8;
// One client's share of the disk held for bodies going to files.
constexpr std::size_t spoolShareDivisor = 4;

} // namespace

httpServer::httpServer(std::unique_ptr<state> s) : state_(std::move(s)) {}

httpServer::~httpServer() = default;

result<std::unique_ptr<httpServer>> httpServer::start(serverSettings settings, listener socket,
                                                      headRouter route) try {
    auto s = std::make_unique<state>();
    s->trimmer = std::make_unique<freedMemoryTrimmer>();
    s->settings = std::move(settings);
    s->route = std::move(route);
    if (!s->settings.tlsCertificate.empty() || !s->settings.tlsKey.empty()) {
        auto context = tlsContext(s->settings);
        if (!context) return std::unexpected(context.error());
        s->tls = std::move(*context);
    }

    unsigned threads = s->settings.threads;
    // Reads are answered on the loops, so a few more loops than processors
    // keep them busy while one waits on the database; more than that only
    // adds runnable threads, which lengthened the slowest GETs beside a
    // burst of sign-ins (p99 24 ms with four loops a processor against 15 ms
    // with two, the same throughput).
    if (threads == 0) threads = std::max(4u, 2 * std::thread::hardware_concurrency());
    // Hashing is slow by design and takes a core while it runs: it gives way
    // to the threads that answer everyone else, though not so far that a
    // machine busy with other work starves sign-ins (measured: 30 s and more
    // per sign-in beside a build at the lowest priority).
    constexpr int hashingNiceness = 5;
    unsigned hashers = s->settings.hashers;
    if (hashers == 0) hashers = std::max(1u, std::thread::hardware_concurrency() / 4);
    s->hashers = std::make_unique<workerPool>(hashers, s->settings.hashQueue, hashingNiceness);
    unsigned heavy = s->settings.heavyThreads;
    if (heavy == 0) heavy = std::max(1u, std::thread::hardware_concurrency());
    s->heavy = std::make_unique<workerPool>(heavy, s->settings.heavyQueue, 0,
                                            shareBounds{.running = settings::heavyRunningPerShare,
                                                        .waiting = settings::heavyWaitingPerShare});
    s->transfers =
        std::make_unique<workerPool>(settings::transfersAtOnce, settings::transfersWaiting, 0,
                                     shareBounds{.running = settings::transfersPerShare,
                                                 .waiting = settings::transfersPerShare});
    const std::size_t total = s->settings.maxBufferedBytes;
    const std::size_t share = std::max(total / clientShareDivisor, s->settings.maxBodyBytes);
    s->bodies = std::make_unique<byteBudget>(total, share);
    s->replies = std::make_unique<byteBudget>(total, total / clientShareDivisor);
    s->spools = std::make_unique<byteBudget>(s->settings.maxSpooledBytes,
                                             s->settings.maxSpooledBytes / spoolShareDivisor);
    const std::size_t perClient = s->settings.connectionsPerAddress;
    s->proxiedRequests =
        std::make_unique<byteBudget>(SIZE_MAX, perClient == 0 ? SIZE_MAX : perClient);
    s->connections = std::make_unique<connectionRegistry>(s->settings.connectionsPerAddress,
                                                          s->settings.headDeadline);
    s->connectionLimit = connectionLimit();
    if (s->settings.connections > 0)
        s->connectionLimit = std::min(s->connectionLimit, s->settings.connections);

    for (unsigned i = 0; i < threads; ++i) {
        s->loops.push_back(std::make_unique<asio::io_context>(1));
        s->keepRunning.push_back(asio::make_work_guard(*s->loops.back()));
    }
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    ::getsockname(socket.socket.value, reinterpret_cast<sockaddr*>(&bound), &length);
    error_code ec;
    s->acceptor = std::make_unique<tcp::acceptor>(*s->loops.front());
    (void)s->acceptor->assign(bound.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(),
                              socket.socket.value, ec);
    if (ec) return fail("cannot start the HTTP server: " + ec.message());
    (void)socket.socket.release(); // the acceptor's now
    asio::co_spawn(*s->loops.front(), acceptConnections(*s), asio::detached);
    for (auto& loop : s->loops)
        s->threads.emplace_back([&loop] {
            // A handler that throws has been caught where it ran; this only
            // keeps the loop alive should anything else.
            for (;;) {
                try {
                    loop->run();
                    return;
                } catch (...) {
                }
            }
        });
    return std::make_unique<httpServer>(std::move(s));
} catch (const std::exception& e) {
    return fail(std::string("cannot start the HTTP server: ") + e.what());
}

void httpServer::drain(std::chrono::milliseconds grace) {
    state& s = *state_;
    if (s.loops.empty()) return;
    s.draining.store(true);
    asio::post(s.acceptor->get_executor(), [&s] {
        error_code ignored;
        (void)s.acceptor->close(ignored);
    });
    const auto waitFor = [&s](std::chrono::milliseconds most) {
        const auto deadline = std::chrono::steady_clock::now() + most;
        while (s.inFlight.load() > 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    waitFor(grace);
    // A write that has not begun by now never will: answered 503 at once,
    // it commits nothing. One begun finishes and is answered.
    s.writesWaiting.cancelAll(s.settings.busy);
    // What the answers still wait on is given up, so that it fails, is
    // answered as failed, and lands nowhere after the process has ended.
    if (s.inFlight.load() > 0 && s.settings.abandonWaits) {
        s.settings.abandonWaits();
        waitFor(abandonedGrace);
    }
    s.stop();
}

} // namespace quib::quibd::http
