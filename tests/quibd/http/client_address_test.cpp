// Who a request comes from: trusted proxies' headers, and ranges.

#include "quibd/http/client_address.hpp"

#include <gtest/gtest.h>
#include <vector>

using namespace quib::quibd;
using namespace quib::quibd::http;

namespace {

// Takes value() unchecked, so the texts passed in must be valid ranges.
std::vector<addressRange> ranges(std::initializer_list<const char*> texts) {
    std::vector<addressRange> out;
    for (const char* t : texts)
        out.push_back(parseAddressRange(t).value());
    return out;
}

TEST(ClientAddress, RangesHoldWhatTheirPrefixSays) {
    struct Case {
        const char* range;
        const char* address;
        bool in;
    } cases[] = {
        {"127.0.0.1", "127.0.0.1", true},         {"127.0.0.1", "127.0.0.2", false},
        {"10.0.0.0/8", "10.255.1.2", true},       {"10.0.0.0/8", "11.0.0.1", false},
        {"10.1.2.3/8", "10.9.9.9", true},         {"192.168.4.0/22", "192.168.7.255", true},
        {"192.168.4.0/22", "192.168.8.0", false}, {"0.0.0.0/0", "203.0.113.1", true},
        {"0.0.0.0/0", "2001:db8::1", false},      {"2001:db8::/32", "2001:db8:ffff::1", true},
        {"2001:db8::/32", "2001:db9::1", false},  {"::1", "::1", true},
        {"127.0.0.1", "::ffff:127.0.0.1", true},  {"::/0", "192.0.2.1", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.range) + " " + c.address);
        EXPECT_EQ(inRange(parseAddress(c.address).value(), parseAddressRange(c.range).value()),
                  c.in);
    }
}

// Prefixes may not pass 32 for IPv4 or 128 for IPv6, nor be missing after the slash, negative or
// not a number. Host names, shortened IPv4 addresses and bracketed IPv6 ones are no ranges either.
TEST(ClientAddress, BadRangesAreRefused) {
    for (const char* bad : {"", "localhost", "10.0.0.0/33", "::/129", "10.0.0.0/", "10.0.0.0/x",
                            "10.0.0/8", "1.2.3.4/-1", "[::1]"}) {
        SCOPED_TRACE(bad);
        const auto got = parseAddressRange(bad);
        // Stops here on an unexpected success, since error() below needs a failed result.
        ASSERT_FALSE(got.has_value());
        EXPECT_TRUE(got.error().text.starts_with("--trusted-proxy takes an address or a CIDR"));
    }
}

TEST(ClientAddress, TheHeadersAreBelievedFromTrustedPeersOnly) {
    const auto trusted = ranges({"127.0.0.1", "10.0.0.0/8", "2001:db8::/32"});
    struct Case {
        const char* name;
        // In order: the peer's address, X-Forwarded-For, Forwarded. The last is used when the
        // second is empty.
        requestOrigin origin;
        const char* client;
    } cases[] = {
        {"no proxy in front", {"192.0.2.1", "", ""}, "192.0.2.1"},
        {"an untrusted peer's header is ignored", {"192.0.2.1", "198.51.100.7", ""}, "192.0.2.1"},
        {"an untrusted peer's Forwarded too", {"192.0.2.1", "", "for=198.51.100.7"}, "192.0.2.1"},
        {"the proxy names the client", {"127.0.0.1", "198.51.100.7", ""}, "198.51.100.7"},
        {"the rightmost untrusted address",
         {"127.0.0.1", "203.0.113.9, 198.51.100.7", ""},
         "198.51.100.7"},
        {"trusted hops are seen through",
         {"127.0.0.1", "198.51.100.7, 10.0.0.2, 10.0.0.3", ""},
         "198.51.100.7"},
        {"all trusted: the leftmost", {"127.0.0.1", "10.0.0.9, 10.0.0.2", ""}, "10.0.0.9"},
        {"the proxy without a header", {"127.0.0.1", "", ""}, "127.0.0.1"},
        {"garbage from the client stays on the left",
         {"127.0.0.1", "<x>, 198.51.100.7", ""},
         "198.51.100.7"},
        {"a relayed non-address: the last known hop",
         {"127.0.0.1", "198.51.100.7, unknown", ""},
         "127.0.0.1"},
        {"ports and brackets",
         {"127.0.0.1", "[2001:db9::5]:4711, 198.51.100.7:80", ""},
         "198.51.100.7"},
        {"IPv6 is written canonically", {"127.0.0.1", "2001:DB9:0:0::1", ""}, "2001:db9::1"},
        {"Forwarded when there is no X-Forwarded-For",
         {"127.0.0.1", "", R"(for=198.51.100.7;proto=https, For="[2001:db8::1]:80")"},
         "198.51.100.7"},
        {"X-Forwarded-For first",
         {"127.0.0.1", "198.51.100.1", "for=198.51.100.2"},
         "198.51.100.1"},
        {"a mapped peer address", {"::ffff:127.0.0.1", "198.51.100.7", ""}, "198.51.100.7"},
        {"an IPv6 proxy", {"2001:db8::10", "198.51.100.7", ""}, "198.51.100.7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Compared as text, so the spelling counts too: 2001:DB9:0:0::1 must come back as
        // 2001:db9::1.
        EXPECT_EQ(clientAddressOf(c.origin, trusted), c.client);
    }
    // Without trusted proxies nobody's header counts.
    EXPECT_EQ(clientAddressOf({"127.0.0.1", "198.51.100.7", ""}, {}), "127.0.0.1");
}

} // namespace
