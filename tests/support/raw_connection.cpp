/*
 * Opens one TCP stream, writes exact bytes to it and collects what comes back until a marker, the
 * peer's close or a time limit. The constructor resolves, optionally binds and sizes the receive
 * buffer, then connects; sending and reading share that one descriptor until the destructor closes
 * it. Bytes that arrive behind a marker are returned with it, not kept for the next read.
 */
#include "raw_connection.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <netdb.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace quibtest {

rawConnection::rawConnection(const std::string& hostPort, const std::string& from,
                             int receiveBuffer) {
    // The last colon separates the port, since an IPv6 host has colons of its own: "[::1]:8080"
    // gives "[::1]" and "8080", and the brackets are then cut to leave "::1".
    const auto colon = hostPort.rfind(':');
    std::string host = hostPort.substr(0, colon);
    const std::string port = hostPort.substr(colon + 1);
    if (host.starts_with('[')) host = host.substr(1, host.size() - 2);
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0 || found == nullptr)
        throw std::runtime_error("cannot resolve " + hostPort);
    fd_ = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool bound = true;
    if (fd_ >= 0 && !from.empty()) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        bound = ::inet_pton(AF_INET, from.c_str(), &local.sin_addr) == 1 &&
                ::bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0;
    }
    // Has to come before connect, because TCP settles its window scaling during the handshake.
    if (fd_ >= 0 && receiveBuffer > 0)
        bound = bound &&
                ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer) == 0;
    const bool connected =
        fd_ >= 0 && bound && ::connect(fd_, found->ai_addr, found->ai_addrlen) == 0;
    ::freeaddrinfo(found);
    if (!connected) throw std::runtime_error("cannot connect to " + hostPort);
}

rawConnection::~rawConnection() {
    if (fd_ >= 0) ::close(fd_);
}

bool rawConnection::send(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error, hence false, where SIGPIPE
        // would end the test process. The kernel may take only part of the bytes, so the loop
        // resumes at `sent`.
        const ssize_t put = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        sent += static_cast<std::size_t>(put);
    }
    return true;
}

rawConnection::received rawConnection::readUntil(const std::string& marker,
                                                 std::chrono::milliseconds limit) {
    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    received r;
    // An empty marker would be found at once at position 0, so it is tested apart and means
    // reading until close or timeout.
    while (marker.empty() || r.bytes.find(marker) == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(start + limit - clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[65536];
        const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR) continue;
        // A reset or other receive error counts as closed, just like an orderly end of stream.
        if (got <= 0) {
            r.closed = true;
            break;
        }
        r.bytes.append(buffer, static_cast<std::size_t>(got));
    }
    r.after = std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - start);
    return r;
}

rawConnection::received rawConnection::readUntilClosed(std::chrono::milliseconds limit) {
    return readUntil("", limit);
}

} // namespace quibtest
