#include "quibd/http.hpp"

#include "common/io.hpp"
#include "common/note_json.hpp"
#include "common/text.hpp"
#include "quibd/connection_registry.hpp"
#include "quibd/worker_pool.hpp"

// Beast's string_view is the standard one, and Asio leaves out what it keeps
// only for older code.
#define BOOST_BEAST_USE_STD_STRING_VIEW
#define BOOST_ASIO_NO_DEPRECATED
#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <netdb.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace quib::quibd {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

struct addressInfoFree {
    void operator()(addrinfo* info) const { ::freeaddrinfo(info); }
};

// Every asynchronous step reports its error as a value: nothing here throws
// for a client that goes away.
constexpr auto asTuple = asio::as_tuple(asio::use_awaitable);

// A request head (request line and header lines) larger than this gets 431.
constexpr std::uint32_t maxHeadBytes = 32 * 1024;
// Bytes read but not yet parsed: a head, or the line that starts a chunk.
// Body bytes pass through as they are parsed; a chunk line that never ends
// (its extensions go on and on) is refused here rather than held.
constexpr std::size_t maxUnparsedBytes = std::size_t{64} * 1024;
// How much of a body past the limit is read (and dropped) after its 413, as a
// multiple of the limit, and for how long, before the connection closes.
constexpr std::size_t maxDroppedBodyFactor = 4;
constexpr std::chrono::seconds lingerTime{1};
// A reply must be taken by the client within this: long enough for a large
// list over a slow link, short enough that a client that stops reading
// cannot hold a connection.
constexpr std::chrono::seconds writeTimeout{30};

// Memory that may have held a password or a note is wiped before it is
// given back, however the buffer holding it grows or ends.
template <class T>
struct wipingAllocator {
    using value_type = T;
    wipingAllocator() = default;
    template <class U>
    explicit wipingAllocator(const wipingAllocator<U>&) {}
    T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
    void deallocate(T* p, std::size_t n) {
        ::explicit_bzero(p, n * sizeof(T));
        std::allocator<T>().deallocate(p, n);
    }
    friend bool operator==(const wipingAllocator&, const wipingAllocator&) { return true; }
};

using readBuffer = beast::basic_flat_buffer<wipingAllocator<char>>;

// Appends to a request body; when the string must grow, its old storage is
// wiped rather than left behind in freed memory.
void appendWiping(std::string& body, const char* data, std::size_t size) {
    if (body.size() + size > body.capacity()) {
        std::string grown;
        grown.reserve(std::max(body.size() + size, 2 * body.capacity()));
        grown.append(body);
        ::explicit_bzero(body.data(), body.size());
        body.swap(grown);
    }
    body.append(data, size);
}

// A request body held as a string that grows only as bytes arrive: nothing
// is reserved from an announced length.
struct arrivingBody {
    using value_type = std::string;
    static std::uint64_t size(const value_type& body) { return body.size(); }

    class reader {
      public:
        template <bool isRequest, class Fields>
        reader(http::header<isRequest, Fields>&, value_type& body) : body_(body) {}
        void init(const boost::optional<std::uint64_t>&, error_code& ec) { ec = {}; }
        template <class Buffers>
        std::size_t put(const Buffers& buffers, error_code& ec) {
            std::size_t taken = 0;
            for (const auto piece : beast::buffers_range_ref(buffers)) {
                appendWiping(body_, static_cast<const char*>(piece.data()), piece.size());
                taken += piece.size();
            }
            ec = {};
            return taken;
        }
        void finish(error_code& ec) { ec = {}; }

      private:
        value_type& body_;
    };
};

using requestParser = http::request_parser<arrivingBody>;

// What the server keeps of one request while it is served.
struct requestState {
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    std::string method = "-"; // as sent, for the log
    httpRequest request{.method = {},
                        .path = "-",
                        .authorization = {},
                        .body = {},
                        .cookie = {},
                        .clientAddress = {}};
    int status = 0; // of the reply sent, 0 while there is none
    std::size_t bytes = 0;
    bool completed = false;  // the reply was written in full
    std::size_t counted = 0; // bytes of the body budget this request holds
};

// The path for the log: bytes that could break the line, or hide in it, are
// written as %XX.
std::string loggablePath(std::string_view path) {
    return percentEncode(path, [](unsigned char byte) { return byte > 0x20 && byte < 0x7F; });
}

// One line per request on standard error: time, method, path, status, bytes
// of the reply's body and duration. Never a header or a body. One write, so
// that lines from several threads never interleave.
void logRequest(const requestState& r) {
    using namespace std::chrono;
    const double took = duration<double, std::milli>(steady_clock::now() - r.started).count();
    std::array<char, 32> duration{};
    const auto [end, ec] = std::to_chars(duration.data(), duration.data() + duration.size(), took,
                                         std::chars_format::fixed, 3);
    std::string line = formatTimestamp(
        duration_cast<microseconds>(system_clock::now().time_since_epoch()).count());
    line += ' ';
    line += loggablePath(r.method);
    line += ' ';
    line += loggablePath(r.request.path);
    line += ' ';
    line += r.status != 0 ? std::to_string(r.status) : "-";
    line += ' ';
    line += std::to_string(r.bytes);
    line += ' ';
    line.append(duration.data(), ec == std::errc() ? end : duration.data());
    line += "ms";
    if (!r.completed) line += " aborted";
    line += '\n';
    (void)writeAll(STDERR_FILENO, line, "standard error");
}

int localPort(int socket) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
    return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
}

// The Date header's text, made once a second per thread.
std::string_view httpDate() {
    thread_local std::time_t made = 0;
    thread_local std::array<char, 40> text{};
    thread_local std::size_t length = 0;
    const std::time_t now = std::time(nullptr);
    if (now != made) {
        std::tm parts{};
        ::gmtime_r(&now, &parts);
        static constexpr std::array<const char*, 7> days{"Sun", "Mon", "Tue", "Wed",
                                                         "Thu", "Fri", "Sat"};
        static constexpr std::array<const char*, 12> months{
            "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
        const int written =
            std::snprintf(text.data(), text.size(), "%s, %02d %s %04d %02d:%02d:%02d GMT",
                          days.at(parts.tm_wday), parts.tm_mday, months.at(parts.tm_mon),
                          parts.tm_year + 1900, parts.tm_hour, parts.tm_min, parts.tm_sec);
        length = written > 0 ? static_cast<std::size_t>(written) : 0;
        made = now;
    }
    return {text.data(), length};
}

} // namespace

// The socket is opened here rather than by the server, so that any address
// form works the same and the port chosen for port 0 is known.
result<listener> listenOn(const listenAddress& where) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV | AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    const int code = ::getaddrinfo(where.host.c_str(), where.port.c_str(), &hints, &found);
    const std::unique_ptr<addrinfo, addressInfoFree> addresses(found);
    const std::string shown = where.host + " port " + where.port;
    if (code != 0) return fail("listen on " + shown + ": " + ::gai_strerror(code));
    int lastError = EADDRNOTAVAIL;
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
        const int fd =
            ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0) {
            lastError = errno;
            continue;
        }
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (::bind(fd, a->ai_addr, a->ai_addrlen) == 0 && ::listen(fd, SOMAXCONN) == 0)
            return listener{fileDescriptor(fd), localPort(fd)};
        lastError = errno;
        ::close(fd);
    }
    return fail("listen on " + shown + ": " + std::strerror(lastError));
}

struct httpServer::state {
    serverSettings settings;
    requestHandler handler;
    std::atomic<int> inFlight{0};
    std::atomic<bool> draining{false};
    std::atomic<std::size_t> buffered{0}; // bytes of bodies held, across requests
    std::atomic<std::size_t> open{0};     // connections
    std::size_t connectionLimit = 0;
    std::unique_ptr<connectionRegistry> connections;
    std::unique_ptr<asio::ssl::context> tls;
    // One event loop per thread; a connection lives on one of them.
    std::vector<std::unique_ptr<asio::io_context>> loops;
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> keepRunning;
    std::unique_ptr<tcp::acceptor> acceptor;
    // Their handlers post back to the loops, so they end before the loops.
    std::unique_ptr<workerPool> workers;
    std::unique_ptr<workerPool> hashers;
    std::vector<std::jthread> threads;

    ~state() { stop(); }

    // Ends every connection: the pools' jobs finish first, then the loops
    // stop, and the connections still open are destroyed with them (each
    // leaving the registry before its socket closes).
    void stop() {
        workers.reset();
        hashers.reset();
        keepRunning.clear();
        for (auto& loop : loops)
            loop->stop();
        threads.clear();
        acceptor.reset();
        loops.clear();
    }
};

namespace {

using serverState = httpServer::state;

// A connection's place in the registry and in the count, given back when it
// ends.
class connectionSlot {
  public:
    connectionSlot(serverState& server, connectionRegistry::entry* entry)
        : server_(&server), entry_(entry) {}
    connectionSlot(connectionSlot&& other) noexcept
        : server_(std::exchange(other.server_, nullptr)), entry_(other.entry_) {}
    connectionSlot(const connectionSlot&) = delete;
    connectionSlot& operator=(const connectionSlot&) = delete;
    connectionSlot& operator=(connectionSlot&&) = delete;
    ~connectionSlot() {
        if (server_ == nullptr) return;
        server_->connections->closed(entry_);
        server_->open.fetch_sub(1);
    }
    connectionRegistry::entry* entry() const { return entry_; }

  private:
    serverState* server_;
    connectionRegistry::entry* entry_;
};

template <class Stream>
struct connection {
    Stream stream;
    // After the stream: it leaves the registry (whose watcher may shut its
    // socket down) before the socket is closed and its descriptor reused.
    connectionSlot slot;
    std::string address;
};

using tlsStream = asio::ssl::stream<tcp::socket>;

tcp::socket& socketOf(tcp::socket& stream) {
    return stream;
}
tcp::socket& socketOf(tlsStream& stream) {
    return stream.next_layer();
}

// Deadlines are kept by the registry's watcher, which shuts the socket down
// once one passes: the step waiting on it then fails and the connection ends.
template <class Stream>
void waitOnClient(serverState& server, const connection<Stream>& c,
                  std::chrono::steady_clock::duration limit) {
    server.connections->waitUntil(c.slot.entry(), std::chrono::steady_clock::now() + limit);
}

// The request's body is no longer needed once its reply is ready: it is
// wiped (it may hold a password or a note, and no copy outlives its use) and
// its bytes go back to the budget before the reply is even sent.
void dropBody(serverState& server, requestState& r) {
    ::explicit_bzero(r.request.body.data(), r.request.body.size());
    std::string().swap(r.request.body);
    server.buffered.fetch_sub(r.counted);
    r.counted = 0;
}

// Takes bytes of the body budget for a request, or says there are none left.
bool takeBudget(serverState& server, requestState& r, std::size_t bytes) {
    std::size_t held = server.buffered.load();
    do {
        if (held + bytes > server.settings.maxBufferedBytes) return false;
    } while (!server.buffered.compare_exchange_weak(held, held + bytes));
    r.counted += bytes;
    return true;
}

// A request from its head to its reply: counted while in flight (a drain
// waits for it), logged and its body budget given back once over.
class requestScope {
  public:
    requestScope(serverState& server, connectionRegistry::entry* entry)
        : server_(server), entry_(entry) {
        server_.inFlight.fetch_add(1);
        server_.connections->headArrived(entry_);
    }
    requestScope(const requestScope&) = delete;
    requestScope& operator=(const requestScope&) = delete;
    ~requestScope() {
        logRequest(state);
        dropBody(server_, state);
        server_.connections->requestEnded(entry_);
        server_.inFlight.fetch_sub(1);
    }
    requestState state;

  private:
    serverState& server_;
    connectionRegistry::entry* entry_;
};

// A head that two readers could frame differently (so that a body could hide
// a second request from a proxy in front), or one that is not HTTP/1.1 as
// written, is refused before anything of it is acted on; the connection then
// closes. The status, or 0 for a sound head. The parser has already refused
// what no reader could frame (a NUL, CR, LF or other control byte in the
// path or a header, conflicting lengths); this checks every header line,
// duplicates included, for the rest.
int framingFault(const http::request_header<>& head) {
    int contentLengths = 0;
    bool listedLength = false;
    bool transferEncoding = false;
    bool chunked = false;
    bool host = false;
    for (const auto& field : head) {
        const std::string_view name = field.name_string();
        const std::string_view value = field.value();
        if (beast::iequals(name, "Content-Length")) {
            ++contentLengths;
            // Only digits: a list ("5, 5") is not read alike by every proxy.
            listedLength = listedLength || value.empty() ||
                           value.find_first_not_of("0123456789") != std::string_view::npos;
        }
        if (beast::iequals(name, "Host")) host = true;
        if (beast::iequals(name, "Transfer-Encoding")) {
            chunked = !transferEncoding && beast::iequals(value, "chunked");
            transferEncoding = true;
        }
    }
    if (contentLengths > 1 || listedLength || (contentLengths > 0 && transferEncoding) ||
        (head.version() == 11 && !host))
        return 400;
    if (transferEncoding && !chunked) return 501;
    return 0;
}

// The parser's verdict on bytes that are not a well-formed request.
bool malformed(const error_code& ec) {
    if (ec.category() != http::make_error_code(http::error::bad_target).category()) return false;
    const auto code = static_cast<http::error>(ec.value());
    return code != http::error::end_of_stream && code != http::error::partial_message &&
           code != http::error::need_more && code != http::error::header_limit &&
           code != http::error::body_limit && code != http::error::buffer_overflow;
}

// Where a complete request's handler runs: a password check on the hashing
// pool; a write on the worker pool, when there is one; the rest (quick reads)
// right here on the connection's thread.
workerPool* laneFor(serverState& server, const httpRequest& request) {
    if (server.settings.checksPassword && server.settings.checksPassword(request))
        return server.hashers.get();
    if (request.method == "GET") return nullptr;
    return server.workers.get();
}

// The request as the handler sees it, from its head.
void describe(requestState& r, const http::request_header<>& head, const std::string& address) {
    r.method = std::string(head.method_string());
    r.request.method = head.method() == http::verb::head ? "GET" : r.method;
    const std::string_view target = head.target();
    const std::size_t question = target.find('?');
    r.request.path = std::string(target.substr(0, question));
    r.request.query =
        question == std::string_view::npos ? "" : std::string(target.substr(question + 1));
    r.request.authorization = std::string(head[http::field::authorization]);
    r.request.cookie = std::string(head[http::field::cookie]);
    r.request.clientAddress = address;
    // X-Forwarded-For and Forwarded may come in several lines: each
    // header's lines joined by ", ".
    for (const auto& field : head) {
        std::string* joined = nullptr;
        if (beast::iequals(field.name_string(), "X-Forwarded-For"))
            joined = &r.request.forwardedFor;
        else if (beast::iequals(field.name_string(), "Forwarded"))
            joined = &r.request.forwarded;
        if (joined == nullptr) continue;
        if (!joined->empty()) *joined += ", ";
        joined->append(field.value());
    }
}

httpResponse answer(serverState& server, const httpRequest& request) {
    try {
        return server.handler(request);
    } catch (...) { // a handler's failure is one request's, never the server's
        return {500, "application/json; charset=utf-8", {}, R"({"error":"internal error"})"};
    }
}

// Runs the handler on a pool's thread while the connection waits; the
// answer comes back on the connection's own loop.
asio::awaitable<httpResponse> handOff(workerPool& pool, serverState& server,
                                      const httpRequest& request) {
    const auto loop = co_await asio::this_coro::executor;
    co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(httpResponse)>(
        [&pool, &server, &request, loop](auto waiting) {
            auto shared = std::make_shared<decltype(waiting)>(std::move(waiting));
            pool.run([shared, &server, &request, loop] {
                asio::post(loop, [shared, reply = answer(server, request)]() mutable {
                    (*shared)(std::move(reply));
                });
            });
        },
        asio::use_awaitable);
}

bool asksToClose(const httpResponse& reply) {
    return std::any_of(reply.headers.begin(), reply.headers.end(), [](const auto& header) {
        return beast::iequals(header.first, "Connection") && beast::iequals(header.second, "close");
    });
}

// What happens to the connection once a request is over.
enum class after { nextRequest, close, drop };

httpResponse closing(httpResponse reply) {
    if (!asksToClose(reply)) reply.headers.emplace_back("Connection", "close");
    return reply;
}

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

// The reply's head, written here: a status line and a few fields need no
// serializer.
std::string replyHead(const httpResponse& reply, std::size_t bodySize) {
    std::string head = "HTTP/1.1 ";
    head += std::to_string(reply.status);
    head += ' ';
    head += http::obsolete_reason(static_cast<http::status>(reply.status));
    head += "\r\nDate: ";
    head += httpDate();
    if (!reply.contentType.empty()) (head += "\r\nContent-Type: ") += reply.contentType;
    for (const auto& [name, value] : reply.headers)
        (((head += "\r\n") += name) += ": ") += value;
    head += "\r\nContent-Length: ";
    head += std::to_string(bodySize);
    head += "\r\n\r\n";
    return head;
}

template <class Stream>
asio::awaitable<after> respond(serverState& server, connection<Stream>& c, requestState& r,
                               httpResponse reply, bool keepAlive) {
    dropBody(server, r);
    // While shutting down, a kept-alive connection carries no further request.
    const bool close = !keepAlive || server.draining.load() || asksToClose(reply);
    if (close) reply = closing(std::move(reply));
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

// One request on a connection, from the first byte of its head to its
// reply.
template <class Stream>
asio::awaitable<after> serveRequest(serverState& server, connection<Stream>& c,
                                    readBuffer& buffer) {
    const auto idle = std::chrono::seconds(server.settings.idleTimeoutSeconds);
    requestParser parser;
    parser.header_limit(maxHeadBytes);
    parser.body_limit(boost::none); // the head is checked against the limit itself

    while (!parser.is_header_done()) {
        waitOnClient(server, c, idle);
        const auto [ec, read] = co_await http::async_read_some(c.stream, buffer, parser, asTuple);
        if (!ec) continue;
        if (ec != http::error::header_limit && !malformed(ec)) co_return after::drop;
        // Nothing of the head can be trusted: answered and logged as is.
        requestScope scope(server, c.slot.entry());
        const bool tooLarge = ec == http::error::header_limit;
        httpResponse refusal = tooLarge ? server.settings.headTooLarge : server.settings.badFraming;
        co_return co_await respond(server, c, scope.state, closing(std::move(refusal)), false);
    }

    const auto& head = parser.get().base();
    requestScope scope(server, c.slot.entry());
    requestState& r = scope.state;
    describe(r, head, c.address);

    if (const int fault = framingFault(head); fault != 0) {
        httpResponse refusal =
            fault == 400 ? server.settings.badFraming : server.settings.unsupportedCoding;
        co_return co_await respond(server, c, r, closing(std::move(refusal)), false);
    }
    const auto announced = parser.content_length();
    const bool bodyComing = parser.chunked() || (announced && *announced > 0);
    if (server.settings.checkHead) {
        if (auto refusal = server.settings.checkHead(r.request)) {
            // A body on its way is never read: the connection closes.
            if (bodyComing) *refusal = closing(std::move(*refusal));
            co_return co_await respond(server, c, r, std::move(*refusal), parser.keep_alive());
        }
    }
    // Refused before a byte of it is read.
    if (announced && *announced > server.settings.maxBodyBytes)
        co_return co_await respond(server, c, r, closing(server.settings.tooLarge), false);
    // No memory is reserved from an announced length, but the budget is: a
    // body that could not be held in full is refused before it starts to
    // arrive.
    if (announced && *announced > 0 && !takeBudget(server, r, *announced))
        co_return co_await respond(server, c, r, closing(server.settings.busy), false);

    if (bodyComing && head.version() == 11 &&
        beast::iequals(head[http::field::expect], "100-continue")) {
        static constexpr std::string_view goOn = "HTTP/1.1 100 Continue\r\n\r\n";
        waitOnClient(server, c, writeTimeout);
        if (!co_await send(c.stream, std::array{asio::buffer(goOn)})) co_return after::drop;
    }
    parser.body_limit(server.settings.maxBodyBytes);
    while (!parser.is_done()) {
        waitOnClient(server, c, idle);
        const auto [ec, read] = co_await http::async_read_some(c.stream, buffer, parser, asTuple);
        if (ec == http::error::body_limit)
            co_return co_await respond(server, c, r, closing(server.settings.tooLarge), false);
        if (malformed(ec) || ec == http::error::buffer_overflow)
            co_return co_await respond(server, c, r, closing(server.settings.badFraming), false);
        if (ec) co_return after::drop;
        // A chunked body takes its share of the budget as it arrives.
        const std::size_t held = parser.get().body().size();
        if (held > r.counted && !takeBudget(server, r, held - r.counted))
            co_return co_await respond(server, c, r, closing(server.settings.busy), false);
    }
    r.request.body = std::move(parser.get().body());
    const bool keepAlive = parser.keep_alive();

    // The whole request is in. A read is answered here: it is quick, and
    // handing it to a worker would cost more than it does. A write goes to a
    // worker while the connection waits, so that writes from many
    // connections can wait for one commit together.
    server.connections->waitOnServer(c.slot.entry());
    workerPool* const pool = laneFor(server, r.request);
    httpResponse reply;
    if (pool == nullptr)
        reply = answer(server, r.request);
    else if (pool->admits())
        reply = co_await handOff(*pool, server, r.request);
    else
        co_return co_await respond(server, c, r, closing(server.settings.busy), false);
    co_return co_await respond(server, c, r, std::move(reply), keepAlive);
}

// After a reply that closes the connection: the sending side is shut, and
// what the client still sends (the rest of a refused body) is read and
// dropped for a moment, so that closing with bytes unread does not reset the
// connection before the client has read the reply.
template <class Stream>
asio::awaitable<void> linger(serverState& server, connection<Stream>& c) {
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

template <class Stream>
constexpr bool isTls = std::is_same_v<Stream, tlsStream>;

template <class Stream>
asio::awaitable<void> serveConnection(serverState& server, connection<Stream> c) {
    try {
        if constexpr (isTls<Stream>) {
            waitOnClient(server, c, server.settings.headDeadline);
            const auto [ec] =
                co_await c.stream.async_handshake(asio::ssl::stream_base::server, asTuple);
            if (ec) co_return;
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

void admit(serverState& server, tcp::socket socket) {
    error_code ec;
    const tcp::endpoint peer = socket.remote_endpoint(ec);
    if (ec) return;
    // Past a limit the connection is closed at once, unanswered.
    if (server.open.load() >= server.connectionLimit || !server.connections->admits(peer.data()))
        return;
    server.open.fetch_add(1);
    socket.set_option(tcp::no_delay(true), ec);
    socket.non_blocking(true, ec); // for send(), which writes without waiting first
    connectionSlot slot(server, server.connections->opened(peer.data(), socket.native_handle()));
    std::string address = peer.address().to_string();
    const auto loop = socket.get_executor();
    if (server.tls) {
        asio::co_spawn(
            loop,
            serveConnection(server, connection<tlsStream>{tlsStream(std::move(socket), *server.tls),
                                                          std::move(slot), std::move(address)}),
            asio::detached);
    } else {
        asio::co_spawn(
            loop,
            serveConnection(server, connection<tcp::socket>{std::move(socket), std::move(slot),
                                                            std::move(address)}),
            asio::detached);
    }
}

// Accepts on the first loop and hands each connection to the next loop in
// turn. The checks per address and in all run here, on one thread, so that
// no two connections can pass a limit at once.
asio::awaitable<void> acceptConnections(serverState& server) {
    std::size_t next = 0;
    for (;;) {
        auto& loop = *server.loops[next++ % server.loops.size()];
        auto [ec, socket] = co_await server.acceptor->async_accept(loop, asTuple);
        if (ec == asio::error::operation_aborted || !server.acceptor->is_open()) co_return;
        if (ec) {
            // Out of descriptors or memory: try again once some are free.
            asio::steady_timer pause(co_await asio::this_coro::executor,
                                     std::chrono::milliseconds(50));
            co_await pause.async_wait(asTuple);
            continue;
        }
        try {
            admit(server, std::move(socket));
        } catch (...) { // out of memory: this connection is closed, the next one may fit
        }
    }
}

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

} // namespace

httpServer::httpServer(std::unique_ptr<state> s) : state_(std::move(s)) {}

httpServer::~httpServer() = default;

result<std::unique_ptr<httpServer>> httpServer::start(serverSettings settings, listener socket,
                                                      requestHandler handler) try {
    auto s = std::make_unique<state>();
    s->settings = std::move(settings);
    s->handler = std::move(handler);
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
    if (s->settings.workers > 0)
        s->workers = std::make_unique<workerPool>(s->settings.workers, s->settings.workerQueue);
    // Hashing is slow by design and takes a core while it runs: it gives way
    // to the threads that answer everyone else, though not so far that a
    // machine busy with other work starves sign-ins (measured: 30 s and more
    // per sign-in beside a build at the lowest priority).
    constexpr int hashingNiceness = 5;
    unsigned hashers = s->settings.hashers;
    if (hashers == 0) hashers = std::max(1u, std::thread::hardware_concurrency() / 4);
    s->hashers = std::make_unique<workerPool>(hashers, s->settings.hashQueue, hashingNiceness);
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
    const auto deadline = std::chrono::steady_clock::now() + grace;
    while (s.inFlight.load() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    s.stop();
}

} // namespace quib::quibd
