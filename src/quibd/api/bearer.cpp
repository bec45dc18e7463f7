#include "quibd/api/bearer.hpp"

#include "quibd/api/json_reply.hpp"
#include "quibd/auth/credentials.hpp"

namespace quib::quibd {

std::expected<account, httpResponse> tokenAccount(const handlerContext& s,
                                                  const httpRequest& request) {
    auto refuse = [](std::string_view message, bool tokenGiven) {
        httpResponse reply = errorResponse(401, message);
        reply.headers.emplace_back("WWW-Authenticate",
                                   tokenGiven ? R"(Bearer realm="quib", error="invalid_token")"
                                              : R"(Bearer realm="quib")");
        return std::unexpected(std::move(reply));
    };
    if (request.authorization.empty()) return refuse("missing bearer token", false);
    const auto token = bearerToken(request.authorization);
    if (!token || !wellFormedToken(*token)) return refuse("invalid or revoked token", true);
    auto found = s.db.accountForToken(tokenHash(*token), s.now());
    if (!found) return std::unexpected(storeFailureReply(found.error()));
    std::optional<account>& owner = *found;
    if (!owner) return refuse("invalid or revoked token", true);
    return std::move(*owner);
}

} // namespace quib::quibd
