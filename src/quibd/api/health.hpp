#pragma once
// For load balancers and monitors: whether the database answers, with no
// token and nothing else.

#include "quibd/http/message.hpp"
#include "quibd/service/handler_context.hpp"

namespace quib::quibd {

// 200 {"status":"ok"}; 503 {"status":"unavailable"} with Retry-After; or
// 503 {"status":"damaged"} once a request found the database corrupt.
httpResponse health(const handlerContext& s);

} // namespace quib::quibd
