#pragma once
// Who sends an API request: the account of its bearer token, looked up from
// the head alone, before any body is read.

#include "quibd/http/message.hpp"
#include "quibd/service/handler_context.hpp"

#include <expected>

namespace quib::quibd::api {

// The account behind the request's bearer token, or the reply that refuses
// it: 401 for a missing, malformed or unknown token, the store's failure
// otherwise.
std::expected<store::account, http::httpResponse> tokenAccount(const service::handlerContext& s,
                                                               const http::httpRequest& request);

// The hash of the request's bearer token, or the 401 that refuses a missing
// or malformed one; whether the token is known is for the store to say.
std::expected<std::string, http::httpResponse> givenTokenHash(const http::httpRequest& request);
// The 401 for a token the store does not know (or no longer).
http::httpResponse unknownToken();

} // namespace quib::quibd::api
