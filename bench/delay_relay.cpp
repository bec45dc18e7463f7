// A TCP relay that holds every byte for a set time in each direction, so
// that a database on this machine answers as one on another machine would:
// 0.25 ms each way is a LAN's round trip of half a millisecond.
//
//   delay_relay LISTEN-PORT TARGET DELAY-MICROSECONDS
//
// TARGET is HOST:PORT or the path of a Unix socket (PostgreSQL's own).
// Prints "listening on PORT" once ready (LISTEN-PORT 0 picks one). Each
// connection gets two threads per direction: one reads and stamps what
// arrives, one sends each piece once its time has come, in order.

#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

struct piece {
    clock_type::time_point due;
    std::vector<char> bytes;
};

// One direction of one connection: read from `from`, send to `to`, each
// piece held until `delay` after it arrived.
struct direction {
    int from, to;
    std::chrono::microseconds delay;
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<piece> queue;
    bool ended = false;

    void read() {
        std::vector<char> buffer(64 * 1024);
        for (;;) {
            const ssize_t got = ::recv(from, buffer.data(), buffer.size(), 0);
            const auto now = clock_type::now();
            std::lock_guard lock(mutex);
            if (got <= 0) {
                ended = true;
                arrived.notify_one();
                return;
            }
            queue.push_back({now + delay, {buffer.begin(), buffer.begin() + got}});
            arrived.notify_one();
        }
    }

    void send() {
        for (;;) {
            piece next;
            {
                std::unique_lock lock(mutex);
                arrived.wait(lock, [&] { return !queue.empty() || ended; });
                if (queue.empty()) break;
                next = std::move(queue.front());
                queue.pop_front();
            }
            std::this_thread::sleep_until(next.due);
            for (std::size_t sent = 0; sent < next.bytes.size();) {
                const ssize_t put =
                    ::send(to, next.bytes.data() + sent, next.bytes.size() - sent, MSG_NOSIGNAL);
                if (put <= 0) {
                    ::shutdown(from, SHUT_RDWR);
                    return;
                }
                sent += static_cast<std::size_t>(put);
            }
        }
        ::shutdown(to, SHUT_WR);
    }
};

int connectTo(const std::string& target) {
    if (target.find('/') != std::string::npos) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, target.c_str(), sizeof address.sun_path - 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }
    const auto colon = target.rfind(':');
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(target.substr(0, colon).c_str(), target.substr(colon + 1).c_str(), &hints,
                      &found) != 0)
        return -1;
    const int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int ok = ::connect(fd, found->ai_addr, found->ai_addrlen);
    ::freeaddrinfo(found);
    if (ok != 0) {
        ::close(fd);
        return -1;
    }
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

void relay(int client, const std::string& target, std::chrono::microseconds delay) {
    const int server = connectTo(target);
    if (server < 0) {
        ::close(client);
        return;
    }
    direction up{client, server, delay, {}, {}, {}, false};
    direction down{server, client, delay, {}, {}, {}, false};
    std::thread threads[] = {std::thread([&] { up.read(); }), std::thread([&] { up.send(); }),
                             std::thread([&] { down.read(); }), std::thread([&] { down.send(); })};
    for (std::thread& t : threads)
        t.join();
    ::close(client);
    ::close(server);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: delay_relay LISTEN-PORT TARGET DELAY-MICROSECONDS\n");
        return 2;
    }
    const std::string target = argv[2];
    const std::chrono::microseconds delay(std::strtoll(argv[3], nullptr, 10));
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(std::atoi(argv[1])));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 128) != 0) {
        std::perror("delay_relay: listen");
        return 1;
    }
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    std::printf("listening on %d\n", ntohs(address.sin_port));
    std::fflush(stdout);
    for (;;) {
        const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        std::thread(relay, client, target, delay).detach();
    }
}
