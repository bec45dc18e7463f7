/*
 * Counts open connections by client key and shuts down those that overrun a deadline. opened()
 * adds an entry and raises its key's count, closed() undoes both, and each holds mutex_, as the
 * watcher does while it scans. In between, a connection reports its progress through its entry's
 * atomics alone. An entry pointer is good from opened() until closed(), which takes it once.
 */
#include "quibd/http/connection_registry.hpp"

#include <algorithm>
#include <atomic>
#include <netinet/in.h>

namespace quib::quibd::http {

// Set by the connection's own thread on every request, read by the watcher:
// atomics, so that requests never wait on the registry's lock.
struct connectionRegistry::entry {
    std::string key;
    int socket = -1;
    std::atomic<std::chrono::steady_clock::rep> headSince{0};
    std::atomic<bool> inRequest{false}; // a head has arrived; its request is not over yet
    std::atomic<std::chrono::steady_clock::rep> waitingUntil{0}; // 0: not waiting on the client
    // Touched by the watcher alone, under mutex_, so it needs no atomic.
    bool cut = false;
    std::list<entry>::iterator self;
};

namespace {
std::chrono::steady_clock::rep ticksNow() {
    return std::chrono::steady_clock::now().time_since_epoch().count();
}
} // namespace

// The leading digit keeps the families apart: "4" and 4 bytes, or "6" and the first 8 of 16. A
// null address or another family gives an empty key, so all such connections share one count.
std::string addressKey(const sockaddr* address) {
    if (address == nullptr) return {};
    if (address->sa_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in*>(address)->sin_addr;
        return std::string("4") + std::string(reinterpret_cast<const char*>(&v4), sizeof v4);
    }
    if (address->sa_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
        const auto* bytes = reinterpret_cast<const char*>(v6.s6_addr);
        if (IN6_IS_ADDR_V4MAPPED(&v6)) return std::string("4") + std::string(bytes + 12, 4);
        return std::string("6") + std::string(bytes, 8);
    }
    return {};
}

connectionRegistry::connectionRegistry(std::size_t perAddressLimit,
                                       std::chrono::milliseconds headDeadline)
    : perAddressLimit_(perAddressLimit), headDeadline_(headDeadline),
      watcher_([this](const std::stop_token& stop) { watch(stop); }) {}

// watcher_ is destroyed first, being declared last, and its destructor joins the thread while the
// mutex and the list still exist.
connectionRegistry::~connectionRegistry() {
    watcher_.request_stop();
    tick_.notify_all();
}

// Only looks: the count rises in opened(). With a limit of 2, counts 0 and 1 are admitted and 2 is
// refused.
bool connectionRegistry::admits(const sockaddr* address) {
    if (perAddressLimit_ == 0) return true;
    const std::string key = addressKey(address);
    std::lock_guard lock(mutex_);
    const auto found = perAddress_.find(key);
    return found == perAddress_.end() || found->second < perAddressLimit_;
}

connectionRegistry::entry* connectionRegistry::opened(const sockaddr* address, int socket) {
    std::lock_guard lock(mutex_);
    // A list never moves its elements, so the pointer handed out stays good as others come and go.
    entry& added = connections_.emplace_back();
    added.key = addressKey(address);
    added.socket = socket;
    added.headSince = ticksNow();
    added.self = std::prev(connections_.end());
    ++perAddress_[added.key];
    return &added;
}

void connectionRegistry::closed(entry* connection) {
    if (connection == nullptr) return;
    std::lock_guard lock(mutex_);
    const auto count = perAddress_.find(connection->key);
    // A key goes with its last connection, or the map would grow with every client ever seen.
    if (count != perAddress_.end() && --count->second == 0) perAddress_.erase(count);
    connections_.erase(connection->self);
}

void connectionRegistry::headArrived(entry* connection) {
    if (connection != nullptr) connection->inRequest = true;
}

void connectionRegistry::requestEnded(entry* connection) {
    if (connection == nullptr) return;
    // The new start time must be stored before the flag drops: in the other order the watcher
    // could pair a cleared flag with the old time and cut a connection that had just been
    // answered.
    connection->headSince = ticksNow();
    connection->inRequest = false;
}

void connectionRegistry::waitUntil(entry* connection, std::chrono::steady_clock::time_point until) {
    if (connection != nullptr) connection->waitingUntil = until.time_since_epoch().count();
}

void connectionRegistry::waitOnServer(entry* connection) {
    if (connection != nullptr) connection->waitingUntil = 0;
}

std::size_t connectionRegistry::connectionsFrom(const sockaddr* address) {
    const std::string key = addressKey(address);
    std::lock_guard lock(mutex_);
    const auto found = perAddress_.find(key);
    return found == perAddress_.end() ? 0 : found->second;
}

// A connection past its deadline is shut down, not closed: its descriptor
// stays valid (and cannot be reused by another connection) until the server
// sees the end of the stream and closes it through closed().
void connectionRegistry::watch(const std::stop_token& stop) {
    // A deadline of 400 ms is checked every 100 ms, one of 10 s every 250 ms.
    const auto period =
        std::min<std::chrono::milliseconds>(headDeadline_ / 4, std::chrono::milliseconds(250));
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested()) {
        // The predicate is never true, so only the period or a stop ends the wait; mutex_ is free
        // meanwhile.
        tick_.wait_for(lock, stop, period, [] { return false; });
        const auto now = std::chrono::steady_clock::now();
        const auto overdue = (now - headDeadline_).time_since_epoch().count();
        for (entry& connection : connections_) {
            if (connection.cut) continue;
            // Read once: waitOnServer() may store 0 between two reads, and 0 would pass for a time
            // long gone.
            const auto waitingUntil = connection.waitingUntil.load();
            const bool headLate = !connection.inRequest && connection.headSince <= overdue;
            const bool waitedTooLong =
                waitingUntil != 0 && waitingUntil <= now.time_since_epoch().count();
            if (!headLate && !waitedTooLong) continue;
            ::shutdown(connection.socket, SHUT_RDWR);
            connection.cut = true;
        }
    }
}

} // namespace quib::quibd::http
