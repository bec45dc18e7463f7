#pragma once
// The service's HTTP(S) server: the only code that touches Boost.Beast and
// Asio. It reads a request within its limits, hands it to one handler
// function and sends what that returns, logging one line per request.

#include "common/error.hpp"
#include "common/io.hpp"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quib::quibd {

struct httpRequest {
    std::string method;        // HEAD arrives as GET; the server drops the reply's body
    std::string path;          // as sent: percent escapes kept, the query cut off
    std::string authorization; // the Authorization header, "" when there is none
    std::string body;
    std::string cookie;        // the Cookie header, "" when there is none
    std::string clientAddress; // the peer's IP address, as text
    // X-Forwarded-For and Forwarded, each header's lines joined by ", ";
    // only a trusted proxy's are believed (see client_address.hpp).
    std::string forwardedFor{};
    std::string forwarded{};
    std::string query = {}; // after '?', escapes kept ("" without one)
};

struct httpResponse {
    int status = 200;
    std::string contentType; // "" for a reply without a body
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

using requestHandler = std::function<httpResponse(const httpRequest&)>;

// Where to listen: a host name or numeric address (IPv6 without brackets) and
// a port, "0" for any free one.
struct listenAddress {
    std::string host;
    std::string port;
};

// A socket bound and listening; closed unless a server takes it.
struct listener {
    fileDescriptor socket;
    int port = 0; // the chosen one, for port 0
};
result<listener> listenOn(const listenAddress& where);

struct serverSettings {
    // PEM texts; with both set the server speaks HTTPS only.
    std::string tlsCertificate;
    std::string tlsKey;
    std::size_t maxBodyBytes = 1 << 20;
    // Sent, closing the connection, for a body over maxBodyBytes: from an
    // announced length before a byte of it is read, for a chunked body as
    // soon as it passes the limit.
    httpResponse tooLarge;
    // Sent, closing the connection, for a head whose framing is ambiguous or
    // malformed (400), for a transfer coding other than chunked (501), and
    // for a head over 32 KiB (431).
    httpResponse badFraming;
    httpResponse unsupportedCoding;
    httpResponse headTooLarge;
    // Asked once the head is in, before any body is read: a reply to send
    // instead of reading it, or nothing.
    std::function<std::optional<httpResponse>(const httpRequest&)> checkHead;
    // Whether a request's handler checks a password: it then runs on a small
    // pool of its own, so that hashing never holds the threads that serve
    // everyone else.
    std::function<bool(const httpRequest&)> checksPassword;
    // Sent, with Retry-After, when a pool's queue or the body budget is full.
    httpResponse busy;
    // A connection that sends nothing for this long, while a request is
    // awaited or being read, is closed.
    unsigned idleTimeoutSeconds = 5;
    // A request head must be complete this long after the connection opened
    // (or its previous request ended), however often its bytes arrive.
    std::chrono::milliseconds headDeadline{10'000};
    // Connections at once from one address (one /64 for IPv6), and in all;
    // 0: no limit per address, as many in all as descriptors allow.
    std::size_t connectionsPerAddress = 64;
    std::size_t connections = 0;
    // Bytes of request bodies held at once across all requests; a body that
    // would take more gets 503.
    std::size_t maxBufferedBytes = 64 << 20;
    unsigned threads = 0; // 0: chosen from the number of processors
    // Threads running the handlers of writes off the connection threads: as
    // many writes as can wait for a commit at once. 0: writes are handled
    // on the connection threads, as reads are.
    unsigned workers = 0;
    // Writes waiting for a worker beyond this get 503.
    std::size_t workerQueue = 1024;
    // Password checks running at once (0: a quarter of the processors, at
    // least one), and waiting beyond those.
    unsigned hashers = 0;
    std::size_t hashQueue = 32;
};

class httpServer {
  public:
    // Serves on threads of its own until drained or destroyed.
    static result<std::unique_ptr<httpServer>> start(serverSettings settings, listener socket,
                                                     requestHandler handler);
    struct state; // shared with the library's callbacks
    explicit httpServer(std::unique_ptr<state> s);
    ~httpServer();
    httpServer(const httpServer&) = delete;
    httpServer& operator=(const httpServer&) = delete;

    // Stops accepting connections, lets requests in flight finish (for at
    // most `grace`), then closes every connection and stops.
    void drain(std::chrono::milliseconds grace);

  private:
    std::unique_ptr<state> state_;
};

} // namespace quib::quibd
