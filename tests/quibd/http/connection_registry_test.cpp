/*
 * Checks how open connections are counted per client address and how those that overstay a
 * deadline are cut off. What opened() returns stands for the connection in later calls, until
 * closed() gives it back. The deadline tests register one end of a socket pair and watch the other
 * for end of stream, in real time, so their waits are chosen around the registry's limits.
 */
#include "quibd/http/connection_registry.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace quib::quibd;
using namespace quib::quibd::http;
using namespace std::chrono_literals;

namespace {

// sockaddr_storage has room for either family, and a colon in the text picks IPv6. A bad text
// fails the test but still returns an address.
sockaddr_storage address(const std::string& text) {
    sockaddr_storage out{};
    if (text.find(':') == std::string::npos) {
        auto& v4 = reinterpret_cast<sockaddr_in&>(out);
        v4.sin_family = AF_INET;
        EXPECT_EQ(::inet_pton(AF_INET, text.c_str(), &v4.sin_addr), 1) << text;
    } else {
        auto& v6 = reinterpret_cast<sockaddr_in6&>(out);
        v6.sin6_family = AF_INET6;
        EXPECT_EQ(::inet_pton(AF_INET6, text.c_str(), &v6.sin6_addr), 1) << text;
    }
    return out;
}

std::string keyOf(const std::string& text) {
    const sockaddr_storage a = address(text);
    return addressKey(reinterpret_cast<const sockaddr*>(&a));
}

// An IPv6 client is known by its first 64 bits, so 2001:db8:1:2::1 and 2001:db8:1:3::1 differ.
// Mapped IPv4 addresses must be reduced to IPv4 first: their first 64 bits are all zero, and they
// would otherwise count as one client.
TEST(ConnectionRegistry, AddressesCountAsOneClientByIPv4AddressOrIPv6Slash64) {
    const struct {
        const char *a, *b;
        bool same;
    } cases[] = {
        {"192.0.2.1", "192.0.2.1", true},
        {"192.0.2.1", "192.0.2.2", false},
        {"2001:db8:1:2::1", "2001:db8:1:2:ffff:ffff:ffff:ffff", true},
        {"2001:db8:1:2::1", "2001:db8:1:3::1", false},
        {"::ffff:192.0.2.1", "192.0.2.1", true}, // IPv4 seen through an IPv6 socket
        {"::ffff:192.0.2.1", "::ffff:192.0.2.2", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(keyOf(c.a) == keyOf(c.b), c.same) << c.a << " / " << c.b;
}

TEST(ConnectionRegistry, AdmitsUpToTheLimitPerAddressAndCountsClosesBack) {
    // Two connections per address. No socket is behind these entries, hence -1, and the 10 s
    // deadline lies far beyond the test's length.
    connectionRegistry registry(2, 10s);
    const sockaddr_storage one = address("192.0.2.1"), other = address("2001:db8::1");
    const auto* a = reinterpret_cast<const sockaddr*>(&one);
    const auto* b = reinterpret_cast<const sockaddr*>(&other);
    auto* first = registry.opened(a, -1);
    // admits() asks about one more connection; it is opened() that counts. One open of two leaves
    // room, two do not.
    EXPECT_TRUE(registry.admits(a));
    auto* second = registry.opened(a, -1);
    EXPECT_FALSE(registry.admits(a));
    EXPECT_TRUE(registry.admits(b));
    registry.closed(first);
    EXPECT_TRUE(registry.admits(a));
    EXPECT_EQ(registry.connectionsFrom(a), 1u);
    registry.closed(second);
    EXPECT_EQ(registry.connectionsFrom(a), 0u);
}

// Whether the peer of `socket` has been shut down within the time.
bool endedWithin(int socket, std::chrono::milliseconds limit) {
    pollfd p{socket, POLLIN, 0};
    // Zero is a timeout and a negative value a failure; neither counts as ended.
    if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
    char byte = 0;
    // recv gives 0 at end of stream; waiting data or an error gives something else.
    return ::recv(socket, &byte, 1, MSG_DONTWAIT) == 0;
}

TEST(ConnectionRegistry, CutsOffAHeadPastItsDeadlineButNotARequestUnderWay) {
    connectionRegistry registry(0, 400ms);
    int slow[2], busy[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, slow), 0);
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, busy), 0);
    const sockaddr_storage where = address("192.0.2.1");
    const auto* a = reinterpret_cast<const sockaddr*>(&where);
    auto* waiting = registry.opened(a, slow[0]);
    auto* working = registry.opened(a, busy[0]);
    // Ends the wait for this connection's head, so the 400 ms deadline now runs for the other one
    // alone.
    registry.headArrived(working);
    EXPECT_FALSE(endedWithin(slow[1], 200ms));
    EXPECT_TRUE(endedWithin(slow[1], 2s));
    // By now the first 400 ms are over, and a further 600 ms would show a deadline still running.
    EXPECT_FALSE(endedWithin(busy[1], 600ms));
    // Its request over, the next head has a deadline of its own.
    registry.requestEnded(working);
    EXPECT_TRUE(endedWithin(busy[1], 2s));
    // The entries go before the descriptors are closed, so the registry can't act on a number the
    // system has since reused.
    registry.closed(waiting);
    registry.closed(working);
    for (int fd : {slow[0], slow[1], busy[0], busy[1]})
        ::close(fd);
}

TEST(ConnectionRegistry, CutsOffAConnectionThatKeepsTheServerWaitingPastItsTime) {
    // A head deadline of 10 s keeps it out of the way: a cut seen below comes from waitUntil().
    connectionRegistry registry(0, 10s);
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    const sockaddr_storage where = address("192.0.2.1");
    auto* connection = registry.opened(reinterpret_cast<const sockaddr*>(&where), pair[0]);
    registry.headArrived(connection);
    // While the server works on its request, the connection waits on no one.
    registry.waitUntil(connection, std::chrono::steady_clock::now() + 100ms);
    // Lifts the 100 ms limit just set, which would otherwise run out well within the 600 ms
    // watched next.
    registry.waitOnServer(connection);
    EXPECT_FALSE(endedWithin(pair[1], 600ms));
    // Waiting on the client again, it is cut once its time is up.
    registry.waitUntil(connection, std::chrono::steady_clock::now() + 300ms);
    // 100 ms is short of the 300 ms limit, so a cut here would be too early.
    EXPECT_FALSE(endedWithin(pair[1], 100ms));
    EXPECT_TRUE(endedWithin(pair[1], 2s));
    registry.closed(connection);
    for (int fd : pair)
        ::close(fd);
}

} // namespace
