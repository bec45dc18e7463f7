#pragma once
// The JSON API quib speaks under <base>/cli: a note listed, created,
// updated and deleted, and whose token it is. Plain functions from a
// request, the token's account and the store to a reply; the route table
// has checked the token before a byte of the body was read.

#include "common/error.hpp"
#include "quibd/http/message.hpp"
#include "quibd/service/handler_context.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace quib::quibd::api {

// The most a list reply may hold: what quib reads of a reply.
inline constexpr std::size_t listReplyLimit = 4'194'304;

// The listing of the request's bearer token's account, the token looked up
// with it (the route's head checks only that one is given).
http::httpResponse listNotes(const service::handlerContext& s, const http::httpRequest& request);
http::httpResponse createNote(const service::handlerContext& s, const store::account& owner,
                              const http::httpRequest& request);
http::httpResponse updateNote(const service::handlerContext& s, const store::account& owner,
                              std::string_view id, const http::httpRequest& request);
http::httpResponse deleteNote(const service::handlerContext& s, const store::account& owner,
                              std::string_view id);
http::httpResponse whoami(const store::account& owner);

// The note text of a request body: a JSON object with a string member
// "body" (other members ignored) holding valid UTF-8 that is not only white
// space. The error says what is wrong, for the user.
result<std::string> noteText(std::string_view requestBody);

} // namespace quib::quibd::api
