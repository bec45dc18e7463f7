/*
 * Reads the optional precondition header into the microseconds that updateNote passes to
 * updateIfUnchanged, or builds the 400 that refuses it.
 */
#include "quibd/api/unchanged_since.hpp"

#include "common/timestamp.hpp"
#include "quibd/api/json_reply.hpp"

#include <string>

namespace quib::quibd::api {

std::expected<std::optional<std::int64_t>, http::httpResponse>
unchangedSince(const http::httpRequest& request) {
    const std::string_view given = http::headerValue(request, unchangedSinceHeader);
    if (given.empty()) return std::nullopt;
    auto seen = parseRFC3339(given);
    if (!seen)
        return std::unexpected(api::errorResponse(400, std::string(unchangedSinceHeader) +
                                                           " must be an RFC 3339 time"));
    // Digits below a microsecond are dropped: 1 s and 1,500 ns give 1,000,001.
    return seen->unixSeconds * 1'000'000 + seen->nanos / 1000;
}

} // namespace quib::quibd::api
