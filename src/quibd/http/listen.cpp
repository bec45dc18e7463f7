/*
 * Resolves a host and port to candidate addresses and returns a socket listening on the first one
 * that can be bound, along with the port the kernel gave it. A failure becomes an error naming the
 * host and port, with the resolver's reason or the last socket error.
 */
#include "quibd/http/listen.hpp"

#include <cerrno>
#include <cstring>
#include <memory>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quib::quibd::http {
namespace {

struct addressInfoFree {
    void operator()(addrinfo* info) const { ::freeaddrinfo(info); }
};

// Read back from the bound socket in host byte order, since bind replaces a requested port 0 with
// a real one; 0 here means the lookup failed.
int localPort(int socket) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
    return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
}

} // namespace

// The socket is opened here rather than by the server, so that any address
// form works the same and the port chosen for port 0 is known.
result<listener> listenOn(const listenAddress& where) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // AI_NUMERICSERV takes digits only: "8080" passes, a service name such as "http" is refused.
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
        // The first success ends the search, so a name with several addresses is listened on at
        // just one.
        if (::bind(fd, a->ai_addr, a->ai_addrlen) == 0 && ::listen(fd, SOMAXCONN) == 0)
            return listener{fileDescriptor(fd), localPort(fd)};
        // Saved before close, which may overwrite errno.
        lastError = errno;
        ::close(fd);
    }
    return fail("listen on " + shown + ": " + std::strerror(lastError));
}

} // namespace quib::quibd::http
