#pragma once
// The one way a reply tells its client when to come back.

#include "quibd/http/message.hpp"

#include <cstdint>
#include <string>

namespace quib::quibd::service {

inline void sayRetryAfter(http::httpResponse& reply, std::int64_t seconds) {
    reply.headers.emplace_back("Retry-After", std::to_string(seconds));
}

} // namespace quib::quibd::service
