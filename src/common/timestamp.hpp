#pragma once
// Times on the wire: RFC 3339, written by the service and read by the
// client, one beside the other so that both sides agree.

#include "common/error.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace quib {

// An instant together with the UTC offset the service wrote it in. The zero
// value stands for a timestamp that the reply did not carry.
struct timestamp {
    bool isSet = false;
    std::int64_t unixSeconds = 0; // the instant, seconds since 1970-01-01T00:00:00Z
    std::int32_t nanos = 0;
    std::int32_t offsetSeconds = 0; // east of UTC, as written
    friend bool operator==(const timestamp&, const timestamp&) = default;
};

// "YYYY-MM-DDTHH:MM:SS[.frac](Z|+hh:mm|-hh:mm)"; fails on anything else.
result<timestamp> parseRFC3339(std::string_view text);

// RFC 3339 in UTC with exactly six fractional digits: "2026-12-15T08:30:12.123456Z".
std::string formatTimestamp(std::int64_t unixMicros);

} // namespace quib
