#pragma once
// For load balancers and monitors: whether the database answers, with no
// token and nothing else.

#include "quibd/http/message.hpp"
#include "quibd/service/handler_context.hpp"

namespace quib::quibd::api {

// 200 {"status":"ok"}; 503 {"status":"unavailable"} with Retry-After; or
// 503 {"status":"damaged"} once a request found the database corrupt.
http::httpResponse health(const service::handlerContext& s);

} // namespace quib::quibd::api
