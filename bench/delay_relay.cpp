// A TCP relay that holds every byte for a set time in each direction, so
// that a database on this machine answers as one on another machine would:
// 0.25 ms each way is a LAN's round trip of half a millisecond.
//
//   delay_relay LISTEN-PORT TARGET DELAY-MICROSECONDS
//
// TARGET is HOST:PORT or the path of a Unix socket (PostgreSQL's own).
// Prints "listening on PORT" once ready (LISTEN-PORT 0 picks one).
//
// A few threads relay every connection, each with an epoll loop and one
// timer: what arrives is stamped and queued, and sent once its time has
// come. Every piece a thread holds waits the same time, so its queue is in
// the order the pieces fall due. (A thread, or four, for each connection
// would spend more on waking threads than the relay is meant to add, and
// cap the rate of everything measured through it.)

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock; // CLOCK_MONOTONIC, as the timer's

struct link;

// One direction of one connection: what is due to be sent on, and whether
// its reading side has ended.
struct direction {
    int from = -1, to = -1;
    std::string unsent;    // due, not yet taken by the socket
    bool readDone = false; // its reading side has ended
    bool ended = false;    // and that end has fallen due: shut the sending side once sent
};

struct endpoint {
    link* owner;
    bool client; // the client's socket, else the server's
};

struct link {
    direction up, down; // client to server, server to client
    endpoint clientSide{this, true}, serverSide{this, false};
    std::weak_ptr<link> self;
    bool closed = false;
};

struct piece {
    clock_type::time_point due;
    std::shared_ptr<link> owner;
    bool up;
    std::string bytes; // empty: the end of that direction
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

class worker {
  public:
    explicit worker(std::chrono::microseconds delay)
        : delay_(delay), epoll_(::epoll_create1(EPOLL_CLOEXEC)),
          timer_(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)),
          wake_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
        watch(timer_, EPOLLIN, &timer_);
        watch(wake_, EPOLLIN, &wake_);
        thread_ = std::thread([this] { run(); });
        thread_.detach();
    }

    // Takes a connection and its server's socket (from another thread).
    void adopt(int client, int server) {
        {
            const std::lock_guard lock(mutex_);
            arriving_.emplace_back(client, server);
        }
        const std::uint64_t one = 1;
        (void)!::write(wake_, &one, sizeof one);
    }

  private:
    void watch(int fd, std::uint32_t events, void* tag, int op = EPOLL_CTL_ADD) {
        epoll_event e{};
        e.events = events;
        e.data.ptr = tag;
        ::epoll_ctl(epoll_, op, fd, &e);
    }

    void run() {
        ::prctl(PR_SET_TIMERSLACK, 1UL); // the delay to the microsecond, not 50
        epoll_event events[256];
        for (;;) {
            const int ready = ::epoll_wait(epoll_, events, 256, -1);
            for (int i = 0; i < ready; ++i) {
                void* tag = events[i].data.ptr;
                if (tag == &wake_)
                    takeArrivals();
                else if (tag == &timer_)
                    sendDue();
                else
                    onSocket(*static_cast<endpoint*>(tag), events[i].events);
            }
        }
    }

    void takeArrivals() {
        std::uint64_t count = 0;
        (void)!::read(wake_, &count, sizeof count);
        std::vector<std::pair<int, int>> taken;
        {
            const std::lock_guard lock(mutex_);
            taken.swap(arriving_);
        }
        for (const auto& [client, server] : taken) {
            auto l = std::make_shared<link>();
            l->up = {client, server, {}, false, false};
            l->down = {server, client, {}, false, false};
            l->self = l;
            links_.push_back(l);
            watch(client, EPOLLIN, &l->clientSide);
            watch(server, EPOLLIN, &l->serverSide);
        }
    }

    void onSocket(endpoint& at, std::uint32_t events) {
        link& l = *at.owner;
        if (l.closed) return;
        direction& reading = at.client ? l.up : l.down;
        direction& writing = at.client ? l.down : l.up;
        if ((events & EPOLLOUT) != 0) flush(l, writing);
        if ((events & (EPOLLIN | EPOLLHUP | EPOLLERR)) == 0) return;
        char buffer[64 * 1024];
        const ssize_t got = ::recv(reading.from, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;
        const auto due = clock_type::now() + delay_;
        const bool wasEmpty = queue_.empty();
        if (got <= 0) {
            // The end travels as the bytes do; nothing more is read from it.
            reading.readDone = true;
            rewatch(l, reading.from);
            queue_.push_back({due, l.self.lock(), at.client, {}});
        } else {
            queue_.push_back({due, l.self.lock(), at.client, std::string(buffer, got)});
        }
        if (wasEmpty) arm();
    }

    void arm() {
        itimerspec when{};
        const auto since = queue_.front().due.time_since_epoch();
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
        when.it_value.tv_sec = seconds.count();
        when.it_value.tv_nsec = std::chrono::nanoseconds(since - seconds).count();
        if (when.it_value.tv_sec == 0 && when.it_value.tv_nsec == 0) when.it_value.tv_nsec = 1;
        ::timerfd_settime(timer_, TFD_TIMER_ABSTIME, &when, nullptr);
    }

    void sendDue() {
        std::uint64_t expirations = 0;
        (void)!::read(timer_, &expirations, sizeof expirations);
        const auto now = clock_type::now();
        while (!queue_.empty() && queue_.front().due <= now) {
            piece next = std::move(queue_.front());
            queue_.pop_front();
            link& l = *next.owner;
            if (l.closed) continue;
            direction& d = next.up ? l.up : l.down;
            if (next.bytes.empty())
                d.ended = true;
            else
                d.unsent += next.bytes;
            flush(l, d);
        }
        if (!queue_.empty()) arm();
    }

    // Sends what is due in one direction, as much as the socket takes.
    void flush(link& l, direction& d) {
        while (!d.unsent.empty()) {
            const ssize_t put =
                ::send(d.to, d.unsent.data(), d.unsent.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (put < 0 && (errno == EAGAIN || errno == EINTR)) break;
            if (put <= 0) {
                close(l);
                return;
            }
            d.unsent.erase(0, static_cast<std::size_t>(put));
        }
        rewatch(l, d.to);
        if (d.unsent.empty() && d.ended) {
            ::shutdown(d.to, SHUT_WR);
            if (l.up.ended && l.down.ended && l.up.unsent.empty() && l.down.unsent.empty())
                close(l);
        }
    }

    // A socket is read from until its end, and watched for room while what
    // is due to it is not all sent.
    void rewatch(link& l, int fd) {
        const bool client = fd == l.up.from;
        const direction& readFrom = client ? l.up : l.down;
        const direction& writeTo = client ? l.down : l.up;
        const std::uint32_t events =
            (readFrom.readDone ? 0U : EPOLLIN) | (writeTo.unsent.empty() ? 0U : EPOLLOUT);
        watch(fd, events, client ? &l.clientSide : &l.serverSide, EPOLL_CTL_MOD);
    }

    void close(link& l) {
        if (l.closed) return;
        l.closed = true;
        ::close(l.up.from);
        ::close(l.down.from);
        std::erase_if(links_, [&](const std::shared_ptr<link>& held) { return held.get() == &l; });
    }

    std::chrono::microseconds delay_;
    int epoll_, timer_, wake_;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::pair<int, int>> arriving_;
    std::vector<std::shared_ptr<link>> links_;
    std::deque<piece> queue_;
};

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
        ::listen(listener, 512) != 0) {
        std::perror("delay_relay: listen");
        return 1;
    }
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    std::printf("listening on %d\n", ntohs(address.sin_port));
    std::fflush(stdout);
    // Four threads: enough for the rates measured, few beside the rest.
    std::vector<std::unique_ptr<worker>> workers;
    for (int i = 0; i < 4; ++i)
        workers.push_back(std::make_unique<worker>(delay));
    for (std::size_t next = 0;; next = (next + 1) % workers.size()) {
        const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        const int server = connectTo(target);
        if (server < 0) {
            ::close(client);
            continue;
        }
        workers[next]->adopt(client, server);
    }
}
