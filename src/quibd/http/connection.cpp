#include "quibd/http/connection.hpp"

#include "common/unnamed_file.hpp"
#include "quibd/http/client_address.hpp"
#include "quibd/http/framing.hpp"
#include "quibd/http/lane_runner.hpp"
#include "quibd/http/own_stack.hpp"
#include "quibd/http/reply_head.hpp"
#include "quibd/http/reply_hold.hpp"
#include "quibd/http/request_head.hpp"
#include "quibd/http/spooled_body.hpp"
#include "quibd/http/wiping_buffer.hpp"
#include "quibd/settings/budgets.hpp"

#include <algorithm>
#include <array>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/core/detect_ssl.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/read.hpp>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <sys/socket.h>
#include <type_traits>
#include <unistd.h>
#include <utility>
#include <variant>
#include <vector>

namespace quib::quibd::http {
namespace {

// A request head (request line and header lines) larger than this gets 431.
constexpr auto maxHeadBytes = static_cast<std::uint32_t>(settings::requestHeadLimit);
// Bytes read but not yet parsed: a head, or the line that starts a chunk.
// Body bytes pass through as they are parsed; a chunk line that never ends
// (its extensions go on and on) is refused here rather than held.
constexpr std::size_t maxUnparsedBytes = std::size_t{64} * 1024;
// How much of a body past the limit is read (and dropped) after its 413, as a
// multiple of the limit, and for how long, before the connection closes.
constexpr std::size_t maxDroppedBodyFactor = 4;
constexpr std::chrono::seconds lingerTime{1};
// What is read of a connection on the HTTPS port to tell TLS from plain
// HTTP; a few bytes decide it.
constexpr std::size_t maxHelloPeekBytes = 4096;
// A reply must be taken by the client within this: long enough for a large
// list over a slow link, short enough that a client that stops reading
// cannot hold a connection.
constexpr std::chrono::seconds writeTimeout{30};

template <class Stream>
struct clientConnection {
    Stream stream;
    // After the stream: it leaves the registry (whose watcher may shut its
    // socket down) before the socket is closed and its descriptor reused.
    connectionSlot slot;
    std::string address;
    bool viaProxy = false; // the peer is one of the server's proxies
    // Whose share of the budgets its requests take (see clientKey), worked
    // out once for the connection.
    std::string client = clientKey(address);
};

// A request through a proxy, counted against the client it names while it
// is in flight.
class proxiedRequest {
  public:
    proxiedRequest(byteBudget& count, const std::string& client) : count_(count), client_(client) {}
    proxiedRequest(const proxiedRequest&) = delete;
    proxiedRequest& operator=(const proxiedRequest&) = delete;
    ~proxiedRequest() {
        if (counted_) count_.give(client_, 1);
    }
    bool enter() { return counted_ = count_.take(client_, 1); }

  private:
    byteBudget& count_;
    const std::string& client_;
    bool counted_ = false;
};

using tlsStream = asio::ssl::stream<tcp::socket>;

template <class Stream>
constexpr bool isTls = std::is_same_v<Stream, tlsStream>;

tcp::socket& socketOf(tcp::socket& stream) {
    return stream;
}
tcp::socket& socketOf(tlsStream& stream) {
    return stream.next_layer();
}

// Deadlines are kept by the registry's watcher, which shuts the socket down
// once one passes: the step waiting on it then fails and the connection ends.
template <class Stream>
void waitOnClient(serverState& server, const clientConnection<Stream>& c,
                  std::chrono::steady_clock::duration limit,
                  std::chrono::steady_clock::time_point atTheLatest =
                      std::chrono::steady_clock::time_point::max()) {
    server.connections->waitUntil(c.slot.entry(),
                                  std::min(std::chrono::steady_clock::now() + limit, atTheLatest));
}

// What happens to the connection once a request is over.
enum class after { nextRequest, close, drop };

// Writes all of `buffers`. On a plain socket, as much as the socket takes
// at once is written right away (a reply usually fits): only the rest waits
// for the socket to drain, which spares a round through the event loop.
template <class Stream, class Buffers>
asio::awaitable<bool> send(Stream& stream, const Buffers& buffers) {
    std::size_t sent = 0;
    if constexpr (std::is_same_v<Stream, tcp::socket>) {
        error_code ec;
        sent = asio::write(stream, buffers, ec);
        if (!ec) co_return true;
        if (ec != asio::error::would_block) co_return false;
    }
    beast::buffers_suffix<Buffers> rest(buffers);
    rest.consume(sent);
    const auto [ec, written] = co_await asio::async_write(stream, rest, asTuple);
    co_return !ec;
}

// A file's bytes go out a piece at a time (filePieceBytes), each within the
// write time-out: a client that stops reading is dropped like any other.
template <class Stream>
asio::awaitable<after> respondFromFile(serverState& server, clientConnection<Stream>& c,
                                       requestState& r, const httpResponse& reply, bool close) {
    const std::string head = replyHead(reply, reply.bodyFileBytes);
    r.status = reply.status;
    waitOnClient(server, c, writeTimeout);
    if (!co_await send(c.stream, asio::buffer(head))) co_return after::drop;
    if (r.method != "HEAD") {
        std::vector<char> piece(filePieceBytes);
        for (std::uint64_t at = 0; at < reply.bodyFileBytes;) {
            const std::size_t want = static_cast<std::size_t>(
                std::min<std::uint64_t>(piece.size(), reply.bodyFileBytes - at));
            const ssize_t got =
                ::pread(reply.bodyFile->value, piece.data(), want, static_cast<off_t>(at));
            if (got <= 0) co_return after::drop; // cut short: the client sees it by the length
            waitOnClient(server, c, writeTimeout);
            if (!co_await send(c.stream, asio::buffer(piece.data(), static_cast<std::size_t>(got))))
                co_return after::drop;
            at += static_cast<std::uint64_t>(got);
            r.bytes = at;
        }
    }
    r.completed = true;
    co_return close ? after::close : after::nextRequest;
}

template <class Stream>
asio::awaitable<after> respond(serverState& server, clientConnection<Stream>& c, requestState& r,
                               httpResponse reply, bool keepAlive) {
    dropBody(server, r);
    // A large reply, whatever its route, is held against its client's share
    // until taken: past it (a client asking for large pages on many
    // connections and reading none), the client is told to come back instead.
    replyHold hold(*server.replies, r.client);
    if (!hold.take(reply)) {
        reply = server.settings.busy;
        keepAlive = false;
    }
    // While shutting down, a kept-alive connection carries no further request.
    const bool close = !keepAlive || server.draining.load() || asksToClose(reply);
    if (close) reply = closing(std::move(reply));
    if (reply.bodyFile) co_return co_await respondFromFile(server, c, r, reply, close);
    const std::string head = replyHead(reply, reply.body.size());
    r.status = reply.status;
    r.bytes = r.method == "HEAD" ? 0 : reply.body.size();
    const std::array<asio::const_buffer, 2> message{asio::buffer(head),
                                                    asio::buffer(reply.body.data(), r.bytes)};

    waitOnClient(server, c, writeTimeout);
    if (!co_await send(c.stream, message)) co_return after::drop;
    r.completed = true;
    co_return close ? after::close : after::nextRequest;
}

// How reading a body ended: in whole (neither set), or refused with a
// reply that closes the connection, or cut off (the connection is lost).
struct bodyEnd {
    bool dropped = false;
    std::optional<httpResponse> refusal;
};

// Reads the body into `parser`'s, each step within the idle time and all of
// it by `due`; `counted(body)` takes what arrived from its budget, false
// when there is none left (503).
template <class Stream, class Parser, class Count>
asio::awaitable<bodyEnd>
readBody(serverState& server, clientConnection<Stream>& c, readBuffer& buffer, Parser& parser,
         std::chrono::steady_clock::time_point due, const httpResponse& tooLarge, Count counted) {
    const auto idle = std::chrono::seconds(server.settings.idleTimeoutSeconds);
    while (!parser.is_done()) {
        waitOnClient(server, c, idle, due);
        const auto [ec, read] =
            co_await beastHTTP::async_read_some(c.stream, buffer, parser, asTuple);
        if (ec == beastHTTP::error::body_limit) co_return bodyEnd{.refusal = closing(tooLarge)};
        if (malformed(ec) || ec == beastHTTP::error::buffer_overflow)
            co_return bodyEnd{.refusal = closing(server.settings.badFraming)};
        if (!counted(parser.get().body()))
            co_return bodyEnd{.refusal = closing(server.settings.busy)};
        if (ec) co_return bodyEnd{.dropped = true, .refusal = std::nullopt};
    }
    co_return bodyEnd{};
}

// While a write waits its turn on the committing thread, a client that
// hangs up cancels it: a write nobody will hear of must not commit. Bytes
// that arrive instead (a request sent ahead, TLS's own records) end the
// watch; a write begun finishes and commits either way.
void watchForHangUp(serverState& server, tcp::socket& socket,
                    const std::shared_ptr<laneTicket>& ticket,
                    const std::shared_ptr<bool>& watching) {
    *watching = true;
    socket.async_wait(tcp::socket::wait_read, [&server, &socket, ticket,
                                               watching](const error_code& ec) {
        // Over (the socket and the server may be gone): only the flag is read.
        if (ec || !*watching) return;
        *watching = false;
        char next = 0;
        const ssize_t peeked = ::recv(socket.native_handle(), &next, 1, MSG_PEEK | MSG_DONTWAIT);
        if (peeked == 0 || (peeked < 0 && errno != EAGAIN && errno != EWOULDBLOCK))
            server.writesWaiting.cancel(ticket, server.settings.busy);
    });
}

// One request on a connection, from the first byte of its head to its
// reply.
template <class Stream>
asio::awaitable<after> serveRequest(serverState& server, clientConnection<Stream>& c,
                                    readBuffer& buffer) {
    const auto idle = std::chrono::seconds(server.settings.idleTimeoutSeconds);
    requestParser parser;
    parser.header_limit(maxHeadBytes);
    parser.body_limit(boost::none); // the head is checked against the limit itself

    // The head is read by hand rather than by Beast's reading loop, so that
    // its bytes can be looked at before they are parsed: the parser unfolds
    // continued header lines, and then nobody can tell they were.
    std::size_t looked = 0;
    while (!parser.is_header_done()) {
        error_code ec;
        if (buffer.size() > 0) {
            const auto arrived = buffer.data();
            const std::string_view bytes(static_cast<const char*>(arrived.data()), arrived.size());
            if (foldedHeader(bytes, looked)) {
                ec = beastHTTP::error::bad_field;
            } else {
                const std::size_t used = parser.put(arrived, ec);
                buffer.consume(used);
                if (used > 0) looked = 0;
                if (!ec) continue;
            }
        }
        if (ec && ec != beastHTTP::error::need_more) {
            if (ec != beastHTTP::error::header_limit && !malformed(ec)) co_return after::drop;
            // Nothing of the head can be trusted: answered and logged as is.
            requestScope scope(server, c.slot.entry());
            const bool tooLarge = ec == beastHTTP::error::header_limit;
            httpResponse refusal =
                tooLarge ? server.settings.headTooLarge : server.settings.badFraming;
            co_return co_await respond(server, c, scope.state, closing(std::move(refusal)), false);
        }
        waitOnClient(server, c, idle);
        const std::size_t room = beast::read_size(buffer, maxUnparsedBytes);
        if (room == 0) co_return after::drop;
        const auto [readFailed, read] =
            co_await c.stream.async_read_some(buffer.prepare(room), asTuple);
        if (readFailed) co_return after::drop;
        buffer.commit(read);
    }

    const auto& head = parser.get().base();
    requestScope scope(server, c.slot.entry());
    requestState& r = scope.state;
    describeRequest(r, head, c.address, server.settings.keptHeaders);
    r.client = c.client;

    if (const int fault = framingFault(head); fault != 0) {
        httpResponse refusal =
            fault == 400 ? server.settings.badFraming : server.settings.unsupportedCoding;
        co_return co_await respond(server, c, r, closing(std::move(refusal)), false);
    }
    const auto announced = parser.content_length();
    const bool bodyComing = parser.chunked() || (announced && *announced > 0);
    // The application refuses the request here, or names the lane its answer
    // takes once the body is in.
    headVerdict verdict;
    // The server's own time, however long the head check waits (on a
    // database server, say): not the client's to be cut for.
    server.connections->waitOnServer(c.slot.entry());
    if (server.settings.answersWait)
        co_await onOwnStack([&] { verdict = server.route(r.request); });
    else
        verdict = server.route(r.request);
    if (auto* refusal = std::get_if<httpResponse>(&verdict)) {
        // A body on its way is never read: the connection closes.
        if (bodyComing) *refusal = closing(std::move(*refusal));
        co_return co_await respond(server, c, r, std::move(*refusal), parser.keep_alive());
    }
    const admitted& chosen = *std::get_if<admitted>(&verdict);
    // Behind a trusted proxy, the body counts against the client it names,
    // and so does the request itself, as a connection of its own would.
    if (!chosen.client.empty()) r.client = clientKey(chosen.client);
    proxiedRequest inFlight(*server.proxiedRequests, r.client);
    if (c.viaProxy && !inFlight.enter()) {
        httpResponse refusal = server.settings.busy;
        if (bodyComing) refusal = closing(std::move(refusal));
        co_return co_await respond(server, c, r, std::move(refusal), parser.keep_alive());
    }
    // A route may take less than the server's limit (a small form) or more
    // (an archive to import): its own limit holds either way.
    const bool ownLimit = chosen.bodyLimit != 0;
    const std::size_t bodyLimit = ownLimit ? chosen.bodyLimit : server.settings.maxBodyBytes;
    const httpResponse& tooLarge = ownLimit ? chosen.tooLarge : server.settings.tooLarge;
    // Refused before a byte of it is read.
    if (announced && *announced > bodyLimit)
        co_return co_await respond(server, c, r, closing(tooLarge), false);
    // No memory (or disk) is reserved from an announced length, but the
    // budget is: a body that could not be held in full is refused before it
    // starts to arrive.
    if (announced && *announced > 0 &&
        !(chosen.bodyToFile ? takeSpool(server, r, *announced) : takeBudget(server, r, *announced)))
        co_return co_await respond(server, c, r, closing(server.settings.busy), false);

    if (bodyComing && head.version() == 11 &&
        beast::iequals(head[beastHTTP::field::expect], "100-continue")) {
        static constexpr std::string_view goOn = "HTTP/1.1 100 Continue\r\n\r\n";
        waitOnClient(server, c, writeTimeout);
        if (!co_await send(c.stream, std::array{asio::buffer(goOn)})) co_return after::drop;
    }
    // However it trickles, a body is in by its deadline or the connection
    // ends: a client cannot hold its share of the budget for ever.
    const auto bodyDue = std::chrono::steady_clock::now() + server.settings.bodyDeadline;
    bool keepAlive = false;
    if (chosen.bodyToFile) {
        auto file = unnamedFile();
        if (!file) co_return co_await respond(server, c, r, closing(server.settings.busy), false);
        spoolingParser spooling(std::move(parser));
        spooling.body_limit(bodyLimit);
        spooling.get().body().fd = file->value;
        // A chunked body takes its share of the disk as it arrives.
        bodyEnd end = co_await readBody(
            server, c, buffer, spooling, bodyDue, tooLarge, [&](const spooledBody::value_type& b) {
                const auto held = static_cast<std::size_t>(b.written);
                return !b.failed && (held <= r.spooled || takeSpool(server, r, held - r.spooled));
            });
        if (end.dropped) co_return after::drop;
        if (end.refusal) co_return co_await respond(server, c, r, std::move(*end.refusal), false);
        r.request.bodyFileBytes = spooling.get().body().written;
        r.request.bodyFile = std::make_shared<const fileDescriptor>(std::move(*file));
        keepAlive = spooling.keep_alive();
    } else {
        parser.body_limit(bodyLimit);
        // A chunked body takes its share of the budget as it arrives.
        bodyEnd end = co_await readBody(
            server, c, buffer, parser, bodyDue, tooLarge, [&](const std::string& body) {
                const std::size_t held = body.size();
                return held <= r.counted || takeBudget(server, r, held - r.counted);
            });
        if (end.dropped) co_return after::drop;
        if (end.refusal) co_return co_await respond(server, c, r, std::move(*end.refusal), false);
        r.request.body = std::move(parser.get().body());
        keepAlive = parser.keep_alive();
    }

    // The whole request is in, and its answer runs on the lane the
    // application named.
    server.connections->waitOnServer(c.slot.entry());
    const auto ticket = std::make_shared<laneTicket>();
    const auto watching = std::make_shared<bool>(false);
    if (waitsForCommitter(server, chosen))
        watchForHangUp(server, socketOf(c.stream), ticket, watching);
    std::optional<httpResponse> reply = co_await answerOnLane(server, chosen, r.request, ticket);
    if (*watching) {
        *watching = false;
        error_code ignored;
        (void)socketOf(c.stream).cancel(ignored);
    }
    if (!reply) co_return co_await respond(server, c, r, closing(server.settings.busy), false);
    co_return co_await respond(server, c, r, std::move(*reply), keepAlive);
}

// After a reply that closes the connection: the sending side is shut, and
// what the client still sends (the rest of a refused body) is read and
// dropped for a moment, so that closing with bytes unread does not reset the
// connection before the client has read the reply.
template <class Stream>
asio::awaitable<void> linger(serverState& server, clientConnection<Stream>& c) {
    auto& socket = socketOf(c.stream);
    error_code ignored;
    (void)socket.shutdown(tcp::socket::shutdown_send, ignored);
    waitOnClient(server, c, lingerTime);
    // What is read is dropped unlooked at, so every connection of a loop
    // reads into the same place: thousands lingering at once cost nothing
    // each. A connection's steps all run on its loop's one thread.
    thread_local std::array<char, 16 * 1024> dropped;
    const std::size_t bound = maxDroppedBodyFactor * server.settings.maxBodyBytes;
    for (std::size_t total = 0; total < bound;) {
        const auto [ec, read] = co_await socket.async_read_some(asio::buffer(dropped), asTuple);
        if (ec) break;
        total += read;
    }
}

// Plain HTTP sent to the HTTPS port (an http:// address typed for an
// https:// one) is told so in plain HTTP, the one thing that client can
// read, rather than dropped without a word.
asio::awaitable<void> refusePlainHTTP(serverState& server, clientConnection<tlsStream>& c) {
    constexpr std::string_view text = "This port speaks HTTPS: use https:// in the address.\n";
    const std::string reply = "HTTP/1.1 400 Bad Request\r\n"
                              "Content-Type: text/plain; charset=utf-8\r\n"
                              "Content-Length: " +
                              std::to_string(text.size()) +
                              "\r\n"
                              "Connection: close\r\n\r\n" +
                              std::string(text);
    waitOnClient(server, c, writeTimeout);
    const auto [ec, written] =
        co_await asio::async_write(socketOf(c.stream), asio::buffer(reply), asTuple);
    // A coroutine ends without a return statement.
    // cppcheck-suppress missingReturn
    if (!ec) co_await linger(server, c);
}

// The TLS handshake, or the refusal of a client that speaks plain HTTP.
// Whether it is TLS is seen in the first bytes, which the handshake then
// goes on from.
asio::awaitable<bool> startTLS(serverState& server, clientConnection<tlsStream>& c) {
    waitOnClient(server, c, server.settings.headDeadline);
    beast::flat_buffer hello(maxHelloPeekBytes);
    const auto [detecting, tls] =
        co_await beast::async_detect_ssl(socketOf(c.stream), hello, asTuple);
    if (detecting) co_return false;
    if (!tls) {
        co_await refusePlainHTTP(server, c);
        co_return false;
    }
    const auto [ec, used] =
        co_await c.stream.async_handshake(asio::ssl::stream_base::server, hello.data(), asTuple);
    co_return !ec;
}

template <class Stream>
asio::awaitable<void> serveConnection(serverState& server, clientConnection<Stream> c) {
    try {
        if constexpr (isTls<Stream>) {
            if (!co_await startTLS(server, c)) co_return;
        }
        readBuffer buffer(maxUnparsedBytes);
        for (;;) {
            const after next = co_await serveRequest(server, c, buffer);
            if (next == after::drop) co_return;
            if (next == after::close) break;
            // A body that passed through the buffer leaves no copy there.
            if (buffer.size() == 0) {
                const auto space = buffer.prepare(std::min(buffer.capacity(), buffer.max_size()));
                ::explicit_bzero(space.data(), space.size());
            }
        }
        co_await linger(server, c);
    } catch (...) { // out of memory, say: this connection ends, the server goes on
    }
}

} // namespace

void startConnection(serverState& server, tcp::socket socket, connectionSlot slot,
                     std::string address, bool viaProxy) {
    const auto loop = socket.get_executor();
    if (server.tls) {
        asio::co_spawn(
            loop,
            serveConnection(
                server, clientConnection<tlsStream>{tlsStream(std::move(socket), *server.tls),
                                                    std::move(slot), std::move(address), viaProxy}),
            asio::detached);
    } else {
        asio::co_spawn(loop,
                       serveConnection(
                           server, clientConnection<tcp::socket>{std::move(socket), std::move(slot),
                                                                 std::move(address), viaProxy}),
                       asio::detached);
    }
}

} // namespace quib::quibd::http
