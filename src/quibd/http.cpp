#include "quibd/http.hpp"

#include "common/io.hpp"
#include "common/note_json.hpp"
#include "common/text.hpp"
#include "quibd/connection_registry.hpp"
#include "quibd/worker_pool.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <microhttpd.h>
#include <netdb.h>
#include <optional>
#include <strings.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace quib::quibd {

namespace {

struct daemonStop {
    void operator()(MHD_Daemon* daemon) const { MHD_stop_daemon(daemon); }
};

struct responseFree {
    void operator()(MHD_Response* response) const { MHD_destroy_response(response); }
};

struct addressInfoFree {
    void operator()(addrinfo* info) const { ::freeaddrinfo(info); }
};

// How much of a body past the limit is read (and dropped) for its 413, as a
// multiple of the limit; a sender of more is cut off.
constexpr std::size_t maxDroppedBodyFactor = 4;

// What the server keeps of one request between the library's calls.
struct requestState {
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    std::string method; // as sent, for the log
    httpRequest request;
    int status = 0; // of the reply queued, 0 while there is none
    std::size_t bytes = 0;
    std::string_view abandoned;         // why the request was cut off without a reply
    std::size_t dropped = 0;            // bytes of a body past the limit, read and dropped
    std::size_t counted = 0;            // bytes of the body budget this request holds
    bool overBudget = false;            // its body was dropped: the budget was spent
    bool handed = false;                // to a worker, the connection suspended meanwhile
    std::optional<httpResponse> answer; // the worker's, queued once the connection resumes
};

// The path for the log: bytes that could break the line, or hide in it, are
// written as %XX.
std::string loggablePath(std::string_view path) {
    return percentEncode(path, [](unsigned char byte) { return byte > 0x20 && byte < 0x7F; });
}

// One line per request on standard error: time, method, path, status, bytes
// of the reply's body and duration. Never a header or a body. One write, so
// that lines from several threads never interleave.
void logRequest(const requestState& r, bool completed) {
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
    if (!completed) line += " aborted";
    if (!r.abandoned.empty()) line += " (" + std::string(r.abandoned) + ")";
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

} // namespace

// The socket is opened here rather than by the library, so that any address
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
    int ownedSocket = -1; // a listening socket the daemon does not own, closed here
    std::atomic<int> inFlight{0};
    std::atomic<bool> draining{false};
    std::atomic<std::size_t> buffered{0}; // bytes of bodies held, across requests
    std::unique_ptr<connectionRegistry> connections;
    std::unique_ptr<MHD_Daemon, daemonStop> daemon;
    // Their handlers resume their connections, so they end before the daemon.
    std::unique_ptr<workerPool> workers;
    std::unique_ptr<workerPool> hashers;

    ~state() {
        workers.reset();
        hashers.reset();
        daemon.reset();
        if (ownedSocket >= 0) ::close(ownedSocket);
    }
};

namespace {

using serverState = httpServer::state;

// The request's body is no longer needed once its reply is queued: it is
// wiped (it may hold a password or a note, and no copy outlives its use) and
// its bytes go back to the budget before the reply is even sent.
void dropBody(serverState& server, requestState& r) {
    ::explicit_bzero(r.request.body.data(), r.request.body.size());
    std::string().swap(r.request.body);
    server.buffered.fetch_sub(r.counted);
    r.counted = 0;
}

MHD_Result queue(MHD_Connection* connection, serverState& server, requestState& r,
                 httpResponse reply) {
    dropBody(server, r);
    auto body = std::make_unique<std::string>(std::move(reply.body));
    MHD_Response* raw = MHD_create_response_from_buffer_with_free_callback_cls(
        body->size(), body->data(),
        [](void* owned) { std::unique_ptr<std::string>(static_cast<std::string*>(owned)); },
        body.get());
    if (raw == nullptr) return MHD_NO;
    const std::size_t size = body->size();
    (void)body.release(); // the response owns it now
    const std::unique_ptr<MHD_Response, responseFree> response(raw);
    if (!reply.contentType.empty())
        MHD_add_response_header(raw, MHD_HTTP_HEADER_CONTENT_TYPE, reply.contentType.c_str());
    for (const auto& [name, value] : reply.headers)
        MHD_add_response_header(raw, name.c_str(), value.c_str());
    // While shutting down, a kept-alive connection carries no further request.
    if (server.draining.load()) MHD_add_response_header(raw, MHD_HTTP_HEADER_CONNECTION, "close");
    r.status = reply.status;
    r.bytes = r.method == MHD_HTTP_METHOD_HEAD ? 0 : size;
    return MHD_queue_response(connection, static_cast<unsigned>(reply.status), raw);
}

std::string clientAddress(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (info == nullptr || info->client_addr == nullptr) return "";
    std::array<char, INET6_ADDRSTRLEN> text{};
    const sockaddr* address = info->client_addr;
    if (address->sa_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
        ::inet_ntop(AF_INET, &v4->sin_addr, text.data(), text.size());
    } else if (address->sa_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
        ::inet_ntop(AF_INET6, &v6->sin6_addr, text.data(), text.size());
    }
    return text.data();
}

// What the request's head says about its body and whether it is well formed,
// gathered from every header line (the library keeps only the first of each
// name for lookups).
struct headFraming {
    int contentLengths = 0;
    bool transferEncoding = false;
    bool chunked = false;
    bool host = false;
    bool controlBytes = false; // NUL, CR or LF inside a name or value
};

bool holdsControlBytes(std::string_view text) {
    return text.find_first_of(std::string_view("\0\r\n", 3)) != std::string_view::npos;
}

MHD_Result noteHeader(void* cls, MHD_ValueKind, const char* key, std::size_t keySize,
                      const char* value, std::size_t valueSize) {
    auto& framing = *static_cast<headFraming*>(cls);
    const std::string_view name(key, keySize);
    const std::string_view text(value != nullptr ? value : "", value != nullptr ? valueSize : 0);
    framing.controlBytes =
        framing.controlBytes || holdsControlBytes(name) || holdsControlBytes(text);
    if (name.size() == 14 && ::strncasecmp(key, "Content-Length", 14) == 0)
        ++framing.contentLengths;
    if (name.size() == 4 && ::strncasecmp(key, "Host", 4) == 0) framing.host = true;
    if (name.size() == 17 && ::strncasecmp(key, "Transfer-Encoding", 17) == 0) {
        framing.chunked = !framing.transferEncoding && text.size() == 7 &&
                          ::strncasecmp(text.data(), "chunked", 7) == 0;
        framing.transferEncoding = true;
    }
    return MHD_YES;
}

// A head that two readers could frame differently (so that a body could hide
// a second request from a proxy in front), or one that is not HTTP/1.1 as
// written, is refused before anything of it is acted on; the connection then
// closes. The status, or 0 for a sound head.
int framingFault(MHD_Connection* connection, std::string_view path, std::string_view version) {
    headFraming framing;
    MHD_get_connection_values_n(connection, MHD_HEADER_KIND, noteHeader, &framing);
    if (framing.controlBytes || holdsControlBytes(path) || framing.contentLengths > 1 ||
        (framing.contentLengths > 0 && framing.transferEncoding) ||
        (version == MHD_HTTP_VERSION_1_1 && !framing.host))
        return 400;
    if (framing.transferEncoding && !framing.chunked) return 501;
    return 0;
}

std::string headerValue(MHD_Connection* connection, const char* name) {
    const char* value = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name);
    return value != nullptr ? value : "";
}

connectionRegistry::entry* registryEntry(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info != nullptr ? static_cast<connectionRegistry::entry*>(info->socket_context)
                           : nullptr;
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

MHD_Result queueBusy(MHD_Connection* connection, serverState& server, requestState& r) {
    httpResponse refusal = server.settings.busy;
    refusal.headers.emplace_back(MHD_HTTP_HEADER_CONNECTION, "close");
    return queue(connection, server, r, std::move(refusal));
}

// Where a complete request's handler runs: a password check on the hashing
// pool; a write on the worker pool, when there is one; the rest (quick reads)
// right here on the connection's thread.
workerPool* laneFor(serverState& server, const httpRequest& request) {
    if (server.settings.checksPassword && server.settings.checksPassword(request))
        return server.hashers.get();
    if (request.method == MHD_HTTP_METHOD_GET) return nullptr;
    return server.workers.get();
}

// X-Forwarded-For and Forwarded may come in several lines: each header's
// lines joined by ", ", gathered in one pass.
void appendLine(std::string& joined, const char* value, std::size_t size) {
    if (!joined.empty()) joined += ", ";
    if (value != nullptr) joined.append(value, size);
}

MHD_Result noteForwarding(void* cls, MHD_ValueKind, const char* key, std::size_t keySize,
                          const char* value, std::size_t valueSize) {
    auto& request = *static_cast<httpRequest*>(cls);
    if (keySize == 15 && ::strncasecmp(key, "X-Forwarded-For", 15) == 0)
        appendLine(request.forwardedFor, value, valueSize);
    else if (keySize == 9 && ::strncasecmp(key, "Forwarded", 9) == 0)
        appendLine(request.forwarded, value, valueSize);
    return MHD_YES;
}

// The query as name=value pairs joined by '&', escapes kept (the library
// splits it, and leaves the escapes alone, as it does the path's).
std::string queryText(MHD_Connection* connection) {
    std::string query;
    MHD_get_connection_values(
        connection, MHD_GET_ARGUMENT_KIND,
        [](void* out, MHD_ValueKind, const char* name, const char* value) {
            auto& text = *static_cast<std::string*>(out);
            if (!text.empty()) text += '&';
            text += name;
            if (value != nullptr) (text += '=') += value;
            return MHD_YES;
        },
        &query);
    return query;
}

httpResponse answer(serverState& server, const httpRequest& request) {
    try {
        return server.handler(request);
    } catch (...) { // nothing may unwind into the library
        return {500, "application/json; charset=utf-8", {}, R"({"error":"internal error"})"};
    }
}

MHD_Result onRequest(void* cls, MHD_Connection* connection, const char* url, const char* method,
                     const char* version, const char* uploadData, std::size_t* uploadSize,
                     void** context) {
    auto& server = *static_cast<serverState*>(cls);
    if (*context == nullptr) {
        // Headers are in; the body, if any, follows in later calls.
        auto r = std::make_unique<requestState>();
        r->method = method;
        r->request.method = r->method == MHD_HTTP_METHOD_HEAD ? MHD_HTTP_METHOD_GET : r->method;
        r->request.path = url; // raw: the unescaper below leaves it alone
        r->request.authorization = headerValue(connection, MHD_HTTP_HEADER_AUTHORIZATION);
        r->request.cookie = headerValue(connection, MHD_HTTP_HEADER_COOKIE);
        r->request.clientAddress = clientAddress(connection);
        MHD_get_connection_values_n(connection, MHD_HEADER_KIND, noteForwarding, &r->request);
        r->request.query = queryText(connection);
        server.inFlight.fetch_add(1);
        *context = r.release(); // taken back in onCompleted
        auto& state = *static_cast<requestState*>(*context);
        server.connections->headArrived(registryEntry(connection));

        if (const int fault = framingFault(connection, url, version); fault != 0) {
            httpResponse refusal =
                fault == 400 ? server.settings.badFraming : server.settings.unsupportedCoding;
            refusal.headers.emplace_back(MHD_HTTP_HEADER_CONNECTION, "close");
            return queue(connection, server, state, std::move(refusal));
        }
        const std::string length = headerValue(connection, MHD_HTTP_HEADER_CONTENT_LENGTH);
        if (server.settings.checkHead) {
            if (auto refusal = server.settings.checkHead(state.request)) {
                // A body on its way is never read: the connection closes.
                const bool bodyComing =
                    (!length.empty() && length != "0") ||
                    !headerValue(connection, MHD_HTTP_HEADER_TRANSFER_ENCODING).empty();
                if (bodyComing) refusal->headers.emplace_back(MHD_HTTP_HEADER_CONNECTION, "close");
                return queue(connection, server, state, std::move(*refusal));
            }
        }
        std::size_t announced = 0;
        const auto [end, ec] =
            std::from_chars(length.data(), length.data() + length.size(), announced);
        const bool overLimit =
            !length.empty() && (ec == std::errc::result_out_of_range ||
                                (ec == std::errc() && announced > server.settings.maxBodyBytes));
        // Refused before a byte of it is read; the connection closes after the reply.
        if (overLimit) return queue(connection, server, state, server.settings.tooLarge);
        // No memory is reserved from an announced length, but the budget
        // is: a body that could not be held in full is refused before it
        // starts to arrive.
        if (ec == std::errc() && announced > 0 && !takeBudget(server, state, announced))
            return queueBusy(connection, server, state);
        return MHD_YES;
    }

    auto& r = *static_cast<requestState*>(*context);
    if (*uploadSize != 0) {
        const std::size_t held = r.request.body.size() + *uploadSize;
        if (r.dropped == 0 && held <= server.settings.maxBodyBytes &&
            (held <= r.counted || takeBudget(server, r, held - r.counted))) {
            r.request.body.append(uploadData, *uploadSize);
            *uploadSize = 0;
            return MHD_YES;
        }
        if (r.dropped == 0 && held <= server.settings.maxBodyBytes) r.overBudget = true;
        // A body without an announced length ran past the limit. A reply can
        // only be queued once the body has ended, so the rest is read and
        // dropped, up to a bound; past it the connection is closed unanswered.
        r.dropped += r.request.body.size() + *uploadSize;
        std::string().swap(r.request.body);
        *uploadSize = 0;
        if (r.dropped > maxDroppedBodyFactor * server.settings.maxBodyBytes) {
            r.abandoned = "body too large";
            return MHD_NO;
        }
        return MHD_YES;
    }
    if (r.overBudget) return queueBusy(connection, server, r);
    if (r.dropped != 0) {
        httpResponse refusal = server.settings.tooLarge;
        refusal.headers.emplace_back(MHD_HTTP_HEADER_CONNECTION, "close");
        return queue(connection, server, r, std::move(refusal));
    }

    // The whole request is in. A read is answered here: it is quick, and
    // handing it to a worker would cost more than it does (GET measured 17k
    // against 30k requests/s). A write goes to a worker while the connection
    // waits, suspended, so that writes from many connections can wait for
    // one commit together; resumed, the connection comes back here with the
    // answer.
    if (r.answer) return queue(connection, server, r, std::move(*r.answer));
    if (r.handed) return MHD_YES;
    workerPool* const pool = laneFor(server, r.request);
    if (pool == nullptr) return queue(connection, server, r, answer(server, r.request));
    if (!pool->admits()) return queueBusy(connection, server, r);
    r.handed = true;
    MHD_suspend_connection(connection);
    pool->run([&server, &r, connection] {
        r.answer = answer(server, r.request);
        MHD_resume_connection(connection);
    });
    return MHD_YES;
}

void onCompleted(void* cls, MHD_Connection* connection, void** context,
                 MHD_RequestTerminationCode code) {
    auto& server = *static_cast<serverState*>(cls);
    const std::unique_ptr<requestState> r(static_cast<requestState*>(*context));
    *context = nullptr;
    if (!r) return;
    logRequest(*r, code == MHD_REQUEST_TERMINATED_COMPLETED_OK);
    dropBody(server, *r); // of a request cut off before its reply
    server.connections->requestEnded(registryEntry(connection));
    server.inFlight.fetch_sub(1);
}

MHD_Result onAccept(void* cls, const sockaddr* address, socklen_t) {
    auto& server = *static_cast<serverState*>(cls);
    return server.connections->admits(address) ? MHD_YES : MHD_NO;
}

void onConnection(void* cls, MHD_Connection* connection, void** socketContext,
                  MHD_ConnectionNotificationCode code) {
    auto& server = *static_cast<serverState*>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        const MHD_ConnectionInfo* address =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
        const MHD_ConnectionInfo* socket =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
        *socketContext =
            server.connections->opened(address != nullptr ? address->client_addr : nullptr,
                                       socket != nullptr ? socket->connect_fd : -1);
    } else {
        // Called before the library closes the descriptor.
        server.connections->closed(static_cast<connectionRegistry::entry*>(*socketContext));
        *socketContext = nullptr;
    }
}

// As many connections as descriptors allow, keeping some for the database
// and the rest of the process.
intptr_t connectionLimit() {
    rlimit limit{};
    const rlim_t descriptors = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 1024;
    return static_cast<intptr_t>(std::clamp<rlim_t>(descriptors, 256, 65536) - 128);
}

// Paths are routed as sent: an escaped byte is not the byte it stands for.
std::size_t keepEscapes(void*, MHD_Connection*, char* text) {
    return std::strlen(text);
}

void logLibraryMessage(void*, const char* format, va_list arguments) {
    std::array<char, 512> text{};
    (void)std::vsnprintf(text.data(), text.size(), format, arguments);
    std::string line = "quibd: http: ";
    line += text.data();
    if (!line.ends_with('\n')) line += '\n';
    (void)writeAll(STDERR_FILENO, line, "standard error");
}

} // namespace

httpServer::httpServer(std::unique_ptr<state> s) : state_(std::move(s)) {}

httpServer::~httpServer() = default;

result<std::unique_ptr<httpServer>> httpServer::start(serverSettings settings, listener socket,
                                                      requestHandler handler) {
    const bool tls = !settings.tlsCertificate.empty() || !settings.tlsKey.empty();
    if (tls && MHD_is_feature_supported(MHD_FEATURE_TLS) != MHD_YES)
        return fail("this build of libmicrohttpd cannot serve HTTPS");

    auto s = std::make_unique<state>();
    s->settings = std::move(settings);
    s->handler = std::move(handler);
    s->ownedSocket = socket.socket.release();

    unsigned threads = s->settings.threads;
    if (threads == 0) threads = std::max(4u, 4 * std::thread::hardware_concurrency());
    if (s->settings.workers > 0)
        s->workers = std::make_unique<workerPool>(s->settings.workers, s->settings.workerQueue);
    // Hashing is slow by design and takes a core while it runs: it gives way
    // to the threads that answer everyone else, though not so far that a
    // machine busy with other work starves sign-ins (19 measured 30 s and
    // more per sign-in beside a build).
    constexpr int hashingNiceness = 5;
    unsigned hashers = s->settings.hashers;
    if (hashers == 0) hashers = std::max(1u, std::thread::hardware_concurrency() / 4);
    s->hashers = std::make_unique<workerPool>(hashers, s->settings.hashQueue, hashingNiceness);
    s->connections = std::make_unique<connectionRegistry>(s->settings.connectionsPerAddress,
                                                          s->settings.headDeadline);
    intptr_t connections = connectionLimit();
    if (s->settings.connections > 0)
        connections = std::min(connections, static_cast<intptr_t>(s->settings.connections));

    std::vector<MHD_OptionItem> options{
        {MHD_OPTION_EXTERNAL_LOGGER, reinterpret_cast<intptr_t>(logLibraryMessage), nullptr},
        {MHD_OPTION_LISTEN_SOCKET, s->ownedSocket, nullptr},
        {MHD_OPTION_THREAD_POOL_SIZE, threads, nullptr},
        {MHD_OPTION_CONNECTION_TIMEOUT, s->settings.idleTimeoutSeconds, nullptr},
        {MHD_OPTION_CONNECTION_LIMIT, connections, nullptr},
        {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(onCompleted), s.get()},
        {MHD_OPTION_NOTIFY_CONNECTION, reinterpret_cast<intptr_t>(onConnection), s.get()},
        {MHD_OPTION_UNESCAPE_CALLBACK, reinterpret_cast<intptr_t>(keepEscapes), nullptr},
    };
    if (tls) {
        options.push_back({MHD_OPTION_HTTPS_MEM_CERT, 0, s->settings.tlsCertificate.data()});
        options.push_back({MHD_OPTION_HTTPS_MEM_KEY, 0, s->settings.tlsKey.data()});
    }
    options.push_back({MHD_OPTION_END, 0, nullptr});

    unsigned flags =
        MHD_USE_EPOLL_INTERNAL_THREAD | MHD_USE_ITC | MHD_USE_ERROR_LOG | MHD_ALLOW_SUSPEND_RESUME;
    if (tls) flags |= MHD_USE_TLS;
    s->daemon.reset(MHD_start_daemon(flags, 0, onAccept, s.get(), onRequest, s.get(),
                                     MHD_OPTION_ARRAY, options.data(), MHD_OPTION_END));
    if (!s->daemon)
        return fail(tls ? "cannot start the HTTPS server (check the certificate and key)"
                        : "cannot start the HTTP server");
    s->ownedSocket = -1; // the daemon's now, closed when it stops
    // The library has loaded the key; no copy of ours stays in memory.
    ::explicit_bzero(s->settings.tlsKey.data(), s->settings.tlsKey.size());
    s->settings.tlsKey.clear();
    return std::make_unique<httpServer>(std::move(s));
}

void httpServer::drain(std::chrono::milliseconds grace) {
    if (!state_->daemon) return;
    state_->draining.store(true);
    // The listening socket comes back to us, to close once the daemon has stopped.
    state_->ownedSocket = MHD_quiesce_daemon(state_->daemon.get());
    const auto deadline = std::chrono::steady_clock::now() + grace;
    while (state_->inFlight.load() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // A handler still running finishes first: its connection must be resumed
    // before the daemon may stop.
    state_->workers.reset();
    state_->hashers.reset();
    state_->daemon.reset();
}

} // namespace quib::quibd
