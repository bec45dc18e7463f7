#pragma once
// Quib-If-Unchanged-Since: a note's update time as the client last saw it
// (RFC 3339). A change that carries it is made only while the note is still
// as seen, so that nothing written since is overwritten unseen.

#include "quibd/http/message.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

namespace quib::quibd::api {

inline constexpr std::string_view unchangedSinceHeader = "Quib-If-Unchanged-Since";

// The update time the request's change was made from, in microseconds since
// the epoch; nothing without the header (or with it empty); the 400 that
// refuses one that is not an RFC 3339 time.
std::expected<std::optional<std::int64_t>, http::httpResponse>
unchangedSince(const http::httpRequest& request);

} // namespace quib::quibd::api
