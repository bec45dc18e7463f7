#pragma once
// A reply's head as written on the wire, and whether it ends the connection.

#include "quibd/http/message.hpp"

#include <cstddef>
#include <string>

namespace quib::quibd::http {

// The reply's head, written here: a status line and a few fields need no
// serializer.
std::string replyHead(const httpResponse& reply, std::size_t bodySize);

bool asksToClose(const httpResponse& reply);
// The reply, saying the connection closes after it.
httpResponse closing(httpResponse reply);

} // namespace quib::quibd::http
