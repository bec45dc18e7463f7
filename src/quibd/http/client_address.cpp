/*
 * Turns address text into one 16-byte form, tests it against CIDR ranges and works out which
 * client a request counts as. Text goes through parseAddress or parseAddressRange into numeric,
 * and comparisons then work on bytes alone, so the spelling of an address doesn't matter.
 * clientAddressOf builds on these to walk the proxy headers back from the connection's peer, and
 * clientKey reduces an address to the text that limits are counted under. Nothing here keeps state
 * between calls; text that doesn't parse is reported, handed back unchanged or treated as
 * untrusted, depending on the function.
 */
#include "quibd/http/client_address.hpp"

#include "common/text.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <charconv>
#include <cstring>
#include <ranges>
#include <strings.h>
#include <vector>

namespace quib::quibd::http {

namespace {

std::optional<ipAddress> numeric(std::string_view text) {
    // No valid address is this long, so oversized header text is turned away before it is copied.
    // The copy is needed because inet_pton wants a terminating NUL, which a string_view doesn't
    // promise.
    if (text.empty() || text.size() >= INET6_ADDRSTRLEN) return std::nullopt;
    const std::string copy(text);
    ipAddress out{};
    if (text.find(':') == std::string_view::npos) {
        std::array<std::uint8_t, 4> v4{};
        if (::inet_pton(AF_INET, copy.c_str(), v4.data()) != 1) return std::nullopt;
        out[10] = out[11] = 0xFF;
        std::ranges::copy(v4, out.begin() + 12);
        return out;
    }
    if (::inet_pton(AF_INET6, copy.c_str(), out.data()) != 1) return std::nullopt;
    return out;
}

bool mappedIPv4(const ipAddress& a) {
    return std::all_of(a.begin(), a.begin() + 10, [](std::uint8_t b) { return b == 0; }) &&
           a[10] == 0xFF && a[11] == 0xFF;
}

// The address as text: dotted for IPv4 (mapped or not), RFC 5952 for IPv6.
std::string addressText(const ipAddress& address) {
    std::array<char, INET6_ADDRSTRLEN> text{};
    if (mappedIPv4(address))
        ::inet_ntop(AF_INET, address.data() + 12, text.data(), text.size());
    else
        ::inet_ntop(AF_INET6, address.data(), text.data(), text.size());
    return text.data();
}

// With an empty list this is false for every address, so forwarding headers are then ignored.
bool trustedAddress(const ipAddress& a, std::span<const addressRange> trusted) {
    return std::ranges::any_of(trusted, [&](const addressRange& r) { return inRange(a, r); });
}

// The comma-separated members of a header, trimmed.
std::vector<std::string_view> members(std::string_view header) {
    std::vector<std::string_view> out;
    // Running up to and including size() keeps empty members: "a,,b" gives "a", "", "b", and a
    // trailing comma gives a last "". An empty hop is no address, so it ends the walk in
    // clientAddressOf instead of being skipped.
    for (std::size_t at = 0; at <= header.size();) {
        const std::size_t comma = std::min(header.find(',', at), header.size());
        out.push_back(trim(header.substr(at, comma - at)));
        at = comma + 1;
    }
    return out;
}

// The for= value of one Forwarded element, unquoted; "" without one.
std::string_view forwardedFor(std::string_view element) {
    for (std::size_t at = 0; at <= element.size();) {
        const std::size_t semicolon = std::min(element.find(';', at), element.size());
        const std::string_view pair = trim(element.substr(at, semicolon - at));
        at = semicolon + 1;
        // The size test comes first because strncasecmp could otherwise read past the end of the
        // view.
        if (pair.size() < 4 || ::strncasecmp(pair.data(), "for=", 4) != 0) continue;
        std::string_view value = pair.substr(4);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        return value;
    }
    return {};
}

} // namespace

result<addressRange> parseAddressRange(std::string_view text) {
    auto bad = [&] {
        return fail("--trusted-proxy takes an address or a CIDR range, such as 127.0.0.1 or "
                    "10.0.0.0/8, not " +
                    std::string(text));
    };
    const std::size_t slash = text.find('/');
    const std::string_view host = text.substr(0, slash);
    const auto address = numeric(host);
    if (!address) return bad();
    const bool v4 = host.find(':') == std::string_view::npos;
    // Stays at the full width when there is no slash, so a bare address is a range of one.
    int bits = v4 ? 32 : 128;
    if (slash != std::string_view::npos) {
        const std::string_view prefix = text.substr(slash + 1);
        const auto [end, ec] = std::from_chars(prefix.data(), prefix.data() + prefix.size(), bits);
        if (prefix.empty() || ec != std::errc() || end != prefix.data() + prefix.size() ||
            bits < 0 || bits > (v4 ? 32 : 128))
            return bad();
    }
    addressRange range{*address, v4 ? bits + 96 : bits};
    // The bits past the prefix are not part of the network.
    for (int bit = range.prefixBits; bit < 128; ++bit)
        range.network[static_cast<std::size_t>(bit / 8)] &=
            static_cast<std::uint8_t>(~(0x80u >> (bit % 8)));
    return range;
}

std::optional<ipAddress> parseAddress(std::string_view text) {
    if (text.starts_with('[')) {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        const std::string_view rest = text.substr(close + 1);
        if (!rest.empty() && !rest.starts_with(':')) return std::nullopt;
        return numeric(text.substr(1, close - 1));
    }
    // One colon: IPv4 with a port. More: IPv6 without brackets, no port.
    const std::size_t colon = text.find(':');
    if (colon != std::string_view::npos && text.find(':', colon + 1) == std::string_view::npos)
        text = text.substr(0, colon);
    return numeric(text);
}

// Compares bit by bit from the top of each byte; prefixBits must not exceed 128, and 0 matches
// everything.
bool inRange(const ipAddress& address, const addressRange& range) {
    for (int bit = 0; bit < range.prefixBits; ++bit) {
        const auto byte = static_cast<std::size_t>(bit / 8);
        const unsigned mask = 0x80u >> (bit % 8);
        if ((address[byte] & mask) != (range.network[byte] & mask)) return false;
    }
    return true;
}

std::string clientKey(std::string_view address) {
    auto parsed = parseAddress(address);
    if (!parsed) return std::string(address);
    // Must come before the /64 cut: mapped addresses all start with eight zero bytes, so every
    // IPv4 client would otherwise share the key "::/64".
    if (mappedIPv4(*parsed)) return addressText(*parsed);
    std::fill(parsed->begin() + 8, parsed->end(), std::uint8_t{0});
    // The suffix keeps the key from parsing as an address, so passing a key through clientKey
    // again returns it unchanged.
    return addressText(*parsed) + "/64";
}

bool trustedPeer(std::string_view peer, std::span<const addressRange> trusted) {
    const auto parsed = parseAddress(peer);
    return parsed && trustedAddress(*parsed, trusted);
}

std::string clientAddressOf(const requestOrigin& origin, std::span<const addressRange> trusted) {
    const auto peer = parseAddress(origin.peer);
    if (!peer) return std::string(origin.peer);
    if (!trustedAddress(*peer, trusted)) return addressText(*peer);

    std::vector<std::string_view> hops;
    if (!trim(origin.forwardedFor).empty()) {
        hops = members(origin.forwardedFor);
    } else if (!trim(origin.forwarded).empty()) {
        for (const std::string_view element : members(origin.forwarded))
            hops.push_back(forwardedFor(element));
    }
    ipAddress client = *peer;
    for (const std::string_view hop : std::ranges::reverse_view(hops)) {
        const auto address = parseAddress(hop);
        // A trusted proxy relayed something that is not an address: it is
        // the last hop known.
        if (!address) break;
        // Set before the trust test, so the first untrusted hop is itself the result, and the
        // leftmost hop remains if all are trusted.
        client = *address;
        if (!trustedAddress(client, trusted)) break;
    }
    return addressText(client);
}

} // namespace quib::quibd::http
