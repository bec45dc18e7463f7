#pragma once
// Who sends an API request: the account of its bearer token, looked up from
// the head alone, before any body is read.

#include "quibd/http/message.hpp"
#include "quibd/service/handler_context.hpp"

#include <expected>

namespace quib::quibd {

// The account behind the request's bearer token, or the reply that refuses
// it: 401 for a missing, malformed or unknown token, the store's failure
// otherwise.
std::expected<account, httpResponse> tokenAccount(const handlerContext& s,
                                                  const httpRequest& request);

} // namespace quib::quibd
