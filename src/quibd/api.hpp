#pragma once
// The service's routes: /cli/... for quib (bearer tokens, JSON) and the
// /tokens page, under the base path. Plain functions from a parsed request
// and the store to a reply; nothing here sees the HTTP library or SQL.

#include "common/error.hpp"
#include "quibd/handler_context.hpp"
#include "quibd/http.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quib::quibd {

// The most a list reply may hold: what quib reads of a reply.
inline constexpr std::size_t listReplyLimit = 4'194'304;
// The largest request body read.
inline constexpr std::size_t requestBodyLimit = 1 << 20;

httpResponse handleRequest(const handlerContext& s, const httpRequest& request);

// Checked on the head alone, before a byte of the body is read: the reply
// for a request whose body would never be used (an unknown address, a
// missing or unknown token), or nothing.
std::optional<httpResponse> checkRequestHead(const handlerContext& s, const httpRequest& request);

// Whether the request's handler checks a password (a sign-in): it is slow
// by design, and runs apart from everything else.
bool checksPassword(const handlerContext& s, const httpRequest& request);

// {"error": message} with the status.
httpResponse errorResponse(int status, std::string_view message);

// The note text of a request body: a JSON object with a string member
// "body" (other members ignored) holding valid UTF-8 that is not only white
// space. The error says what is wrong, for the user.
result<std::string> noteText(std::string_view requestBody);

} // namespace quib::quibd
