#pragma once
// A plain TCP connection for tests that must send exactly what they choose:
// a partial request, a stalled one, a header too large.

#include <chrono>
#include <string>

namespace quibtest {

class rawConnection {
  public:
    // Connects to "host:port" (IPv4 or a bracketed IPv6 address), from the
    // local address `from` when one is given ("127.0.0.2": another client as
    // the server sees it); throws on failure.
    // With `receiveBuffer`, the socket's receive buffer is set that small
    // before connecting: a client that reads nothing then takes little of a
    // reply into the kernel, as a far one on a slow link would.
    explicit rawConnection(const std::string& hostPort, const std::string& from = "",
                           int receiveBuffer = 0);
    ~rawConnection();
    rawConnection(const rawConnection&) = delete;
    rawConnection& operator=(const rawConnection&) = delete;

    // False when the peer has closed or reset the connection.
    bool send(const std::string& bytes);

    // Reads until the peer closes or the time is up.
    struct received {
        std::string bytes;
        bool closed = false;
        std::chrono::milliseconds after{0}; // until closed, or the time spent waiting
    };
    received readUntilClosed(std::chrono::milliseconds limit);
    // Reads until `bytes` holds `marker` or the time is up.
    received readUntil(const std::string& marker, std::chrono::milliseconds limit);

  private:
    int fd_ = -1;
};

} // namespace quibtest
