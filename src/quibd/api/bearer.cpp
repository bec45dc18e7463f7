/*
 * Turns the Authorization header into an account, or into a finished 401 that callers return as it
 * is. The header is parsed, checked for form and hashed before the store is asked, so a missing or
 * malformed token costs no store call.
 */
#include "quibd/api/bearer.hpp"

#include "quibd/api/json_reply.hpp"
#include "quibd/auth/credentials.hpp"

namespace quib::quibd::api {

namespace {

// The challenge carries error="invalid_token" only when a token was sent; a request without one
// gets the bare realm.
std::unexpected<http::httpResponse> refuse(std::string_view message, bool tokenGiven) {
    http::httpResponse reply = errorResponse(401, message);
    reply.headers.emplace_back("WWW-Authenticate",
                               tokenGiven ? R"(Bearer realm="quib", error="invalid_token")"
                                          : R"(Bearer realm="quib")");
    return std::unexpected(std::move(reply));
}

} // namespace

std::expected<std::string, http::httpResponse> givenTokenHash(const http::httpRequest& request) {
    if (request.authorization.empty()) return refuse("missing bearer token", false);
    const auto token = auth::bearerToken(request.authorization);
    // Same words as unknownToken(), so the reply doesn't tell a malformed token from an unknown
    // one.
    if (!token || !auth::wellFormedToken(*token)) return refuse("invalid or revoked token", true);
    return auth::tokenHash(*token);
}

http::httpResponse unknownToken() {
    return refuse("invalid or revoked token", true).error();
}

std::expected<store::account, http::httpResponse> tokenAccount(const service::handlerContext& s,
                                                               const http::httpRequest& request) {
    const auto hash = givenTokenHash(request);
    if (!hash) return std::unexpected(hash.error());
    auto found = s.db.accountForToken(*hash, s.now());
    if (!found) return std::unexpected(api::storeFailureReply(found.error()));
    // Two layers: the outer result failed above if the store did; an empty optional here means no
    // account has this token.
    std::optional<store::account>& owner = *found;
    if (!owner) return std::unexpected(api::unknownToken());
    return std::move(*owner);
}

} // namespace quib::quibd::api
