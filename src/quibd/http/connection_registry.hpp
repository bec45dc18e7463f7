#pragma once
// The connections a server holds, by client address: how many each address
// has (a limit per address keeps one client from taking every connection),
// how long each has been sending its request head (a client that trickles a
// head byte by byte is cut off at a deadline, however often it sends), and
// how long each may go on waiting for its client (to send, or to take a
// reply). One watcher thread enforces every deadline, so that setting one
// costs a connection no system call.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <list>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unordered_map>

namespace quib::quibd::http {

// Which client a connection counts against: an IPv4 address, or an IPv6
// address's /64 (one subscriber's network), IPv4-mapped addresses as IPv4.
std::string addressKey(const sockaddr* address);

class connectionRegistry {
  public:
    struct entry; // one connection; owned by the registry until closed

    // A limit of 0 means none; the head deadline is counted from a
    // connection's start, or from the end of its previous request.
    connectionRegistry(std::size_t perAddressLimit, std::chrono::milliseconds headDeadline);
    ~connectionRegistry();
    connectionRegistry(const connectionRegistry&) = delete;
    connectionRegistry& operator=(const connectionRegistry&) = delete;

    // Whether a connection from this address may be accepted.
    bool admits(const sockaddr* address);
    // The descriptor stays the caller's, and open, until closed() returns.
    entry* opened(const sockaddr* address, int socket);
    void closed(entry* connection);
    void headArrived(entry* connection);
    void requestEnded(entry* connection);
    // The connection is cut if it is still waiting on its client at `until`;
    // waitOnServer() lifts that while the server itself is busy with a
    // request.
    void waitUntil(entry* connection, std::chrono::steady_clock::time_point until);
    void waitOnServer(entry* connection);

    std::size_t connectionsFrom(const sockaddr* address);

  private:
    void watch(const std::stop_token& stop);

    std::size_t perAddressLimit_;
    std::chrono::milliseconds headDeadline_;
    std::mutex mutex_;
    std::condition_variable_any tick_;
    std::unordered_map<std::string, std::size_t> perAddress_;
    std::list<entry> connections_;
    std::jthread watcher_; // last: started once the rest is ready
};

} // namespace quib::quibd::http
