#pragma once
// The service's HTTP(S) server: the only code that touches Boost.Beast and
// Asio. It reads a request's head within its limits and asks the
// application's head router about it: a refusal is sent at once; an admitted
// request has its body read, and its answer runs on the lane the router
// named. One line is logged per request.

#include "common/error.hpp"
#include "common/io.hpp"
#include "quibd/http/client_address.hpp"
#include "quibd/http/lanes.hpp"
#include "quibd/http/listen.hpp"
#include "quibd/http/message.hpp"
#include "quibd/settings/budgets.hpp"
#include "quibd/settings/serve_options.hpp"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quib::quibd::http {

struct serverSettings {
    // PEM texts; with both set the server speaks HTTPS only.
    std::string tlsCertificate;
    std::string tlsKey;
    std::size_t maxBodyBytes = settings::requestBodyLimit;
    // Sent, closing the connection, for a body over maxBodyBytes: from an
    // announced length before a byte of it is read, for a chunked body as
    // soon as it passes the limit.
    httpResponse tooLarge;
    // Sent, closing the connection, for a head whose framing is ambiguous or
    // malformed (400), for a transfer coding other than chunked (501), and
    // for a head over requestHeadLimit (431).
    httpResponse badFraming;
    httpResponse unsupportedCoding;
    httpResponse headTooLarge;
    // Sent when a handler fails with an exception (out of memory, say).
    httpResponse handlerFailed;
    // Sent, with Retry-After, when a pool's queue or the body budget is full.
    httpResponse busy;
    // A connection that sends nothing for this long, while a request is
    // awaited or being read, is closed.
    unsigned idleTimeoutSeconds = 5;
    // A request head must be complete this long after the connection opened
    // (or its previous request ended), however often its bytes arrive.
    std::chrono::milliseconds headDeadline{
        std::chrono::seconds(settings::defaultOf(settings::setting::headTimeout))};
    // Connections at once from one address (one /64 for IPv6), and in all;
    // 0: no limit per address, as many in all as descriptors allow.
    std::size_t connectionsPerAddress =
        static_cast<std::size_t>(settings::defaultOf(settings::setting::maxConnectionsPerAddress));
    std::size_t connections =
        static_cast<std::size_t>(settings::defaultOf(settings::setting::maxConnections));
    // Peers (reverse proxies) whose connections carry many clients: not held
    // to the limit per address. Their requests in flight are counted by the
    // client the application names instead, each held to the same limit.
    std::vector<addressRange> proxies;
    // Bytes of request bodies held at once across all requests, and
    // likewise of replies not yet taken by their clients; a body or a reply
    // that would take more gets 503. One client (an address, IPv6 by its
    // /64) may hold at most an eighth of either, though never less than one
    // body of the largest size, and one reply of any size at a time.
    std::size_t maxBufferedBytes =
        static_cast<std::size_t>(settings::defaultOf(settings::setting::maxBufferedMiB)) << 20;
    // Bytes of bodies going to files (a route's bodyToFile) at once, on
    // disk; one client may hold a quarter, and one body of any size when it
    // holds none. Past it, 503.
    std::size_t maxSpooledBytes = settings::spooledUploadsLimit;
    // A body must be in this long after its head, however it trickles.
    std::chrono::milliseconds bodyDeadline{
        std::chrono::seconds(settings::defaultOf(settings::setting::bodyTimeout))};
    // Headers of the application's own, by name, that it reads from a
    // request: kept in httpRequest::headers. Any other the request carries
    // beyond those httpRequest names is dropped with its head.
    std::vector<std::string> keptHeaders;
    // 0: chosen from the number of processors
    unsigned threads = static_cast<unsigned>(settings::defaultOf(settings::setting::threads));
    // Where writes are answered: handed to the thread that makes the
    // commits, to run inside its next batch, and settled there once that
    // batch is over (see batchedWork); the reply goes out only then. It
    // returns false when it takes no more for now (503). Unset: writes are
    // answered on the connection threads, as reads are.
    std::function<bool(std::function<void()> run, settleWrites settled, std::string share)>
        commitWrites;
    // Whether the head router and the answers run on the loop may wait (on
    // a database server, say): each then runs on a stack of its own, and
    // steps aside while it waits, so that the loop goes on serving others.
    bool answersWait = false;
    // Called when a drain's grace is over with answers still waiting: gives
    // up what they wait on (a database server's statements), so that each
    // fails and is answered, and none lands once the process has said so.
    std::function<void()> abandonWaits;
    // Password checks running at once (0: a quarter of the processors, at
    // least one), and waiting beyond those.
    unsigned hashers = 0;
    std::size_t hashQueue = 32;
    // Heavy work running at once (0: one per processor), and waiting
    // beyond those; past that, 503.
    unsigned heavyThreads = 0;
    std::size_t heavyQueue = 64;
};

class httpServer {
  public:
    // Serves on threads of its own until drained or destroyed.
    // `route` is asked about every request once its head is in.
    static result<std::unique_ptr<httpServer>> start(serverSettings settings, listener socket,
                                                     headRouter route);
    struct state; // shared with the library's callbacks
    explicit httpServer(std::unique_ptr<state> s);
    ~httpServer();
    httpServer(const httpServer&) = delete;
    httpServer& operator=(const httpServer&) = delete;

    // Stops accepting connections, lets requests in flight finish (for at
    // most `grace`; then the writes that have not begun are cancelled with
    // 503, and what the others wait on is given up), then closes every
    // connection and stops.
    void drain(std::chrono::milliseconds grace);

  private:
    std::unique_ptr<state> state_;
};

} // namespace quib::quibd::http
