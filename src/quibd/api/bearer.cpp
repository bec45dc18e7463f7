/*
 * Turns a request's Authorization header into the account behind it, or into a finished refusal.
 * The header's form is checked first, so a missing or malformed token costs no store call, and the
 * store is given the token's hash, not the token.
 */
#include "quibd/api/bearer.hpp"

#include "quibd/api/json_reply.hpp"
#include "quibd/auth/credentials.hpp"

namespace quib::quibd {

namespace {

std::unexpected<httpResponse> refuse(std::string_view message, bool tokenGiven) {
    httpResponse reply = errorResponse(401, message);
    // A request with no Authorization value gets the bare challenge, without an error code, as RFC
    // 6750 advises.
    reply.headers.emplace_back("WWW-Authenticate",
                               tokenGiven ? R"(Bearer realm="quib", error="invalid_token")"
                                          : R"(Bearer realm="quib")");
    return std::unexpected(std::move(reply));
}

} // namespace

std::expected<std::string, httpResponse> givenTokenHash(const httpRequest& request) {
    if (request.authorization.empty()) return refuse("missing bearer token", false);
    const auto token = bearerToken(request.authorization);
    if (!token || !wellFormedToken(*token)) return refuse("invalid or revoked token", true);
    return tokenHash(*token);
}

httpResponse unknownToken() {
    return refuse("invalid or revoked token", true).error();
}

std::expected<account, httpResponse> tokenAccount(const handlerContext& s,
                                                  const httpRequest& request) {
    const auto hash = givenTokenHash(request);
    if (!hash) return std::unexpected(hash.error());
    auto found = s.db.accountForToken(*hash, s.now());
    // A failing store is not answered with 401, or a client could take an outage for a revoked
    // token.
    if (!found) return std::unexpected(storeFailureReply(found.error()));
    std::optional<account>& owner = *found;
    if (!owner) return std::unexpected(unknownToken());
    return std::move(*owner);
}

} // namespace quib::quibd
