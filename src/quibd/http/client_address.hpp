#pragma once
// Who a request comes from. Behind a reverse proxy every connection comes from
// the proxy, which names the client in X-Forwarded-For or Forwarded; those
// headers are believed only from peers the operator trusts (--trusted-proxy),
// since anyone else can write them.

#include "common/error.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quib::quibd::http {

// An IP address, IPv4 kept as IPv4-mapped IPv6 so that both compare alike.
using ipAddress = std::array<std::uint8_t, 16>;

// A CIDR range: "10.0.0.0/8", "2001:db8::/32", or one address ("127.0.0.1").
struct addressRange {
    ipAddress network{};
    int prefixBits = 128; // of the 128, IPv4 ranges counted from the mapped prefix
};

result<addressRange> parseAddressRange(std::string_view text);

// A numeric address, IPv6 with or without brackets, a port after it allowed
// ("192.0.2.1:443", "[2001:db8::1]:443"); nothing for anything else.
std::optional<ipAddress> parseAddress(std::string_view text);

bool inRange(const ipAddress& address, const addressRange& range);

// Which client an address counts as, for limits and throttles: an IPv4
// address as it is, an IPv6 address by its /64 (one subscriber's network),
// as "2001:db8:1:2::/64"; text that is not an address, as it is.
std::string clientKey(std::string_view address);

// Whether a connection's peer is one of the trusted proxies.
bool trustedPeer(std::string_view peer, std::span<const addressRange> trusted);

// What a request says about where it came from.
struct requestOrigin {
    std::string_view peer;         // the connection's address
    std::string_view forwardedFor; // X-Forwarded-For, every line joined by ", "
    std::string_view forwarded;    // Forwarded (RFC 7239), likewise
};

// The client's address. From a trusted peer: the rightmost address of
// X-Forwarded-For (or, without it, of Forwarded's for= values) that is not
// itself trusted; the leftmost when all are; the last trusted hop when one
// it relayed is not an address. From anyone else: the peer, whatever the
// headers say.
std::string clientAddressOf(const requestOrigin& origin, std::span<const addressRange> trusted);

} // namespace quib::quibd::http
