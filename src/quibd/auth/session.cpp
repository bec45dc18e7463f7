/*
 * Finds out which account a request's cookie stands for. cookieValue() picks the secret out of the
 * header, and currentSession() checks its shape, hashes it and asks the store by that hash. An
 * empty optional means not signed in, while an error means the store could not answer.
 */
#include "quibd/auth/session.hpp"

#include "quibd/auth/credentials.hpp"

#include <algorithm>

namespace quib::quibd::auth {

std::optional<std::string_view> cookieValue(std::string_view header, std::string_view name) {
    while (!header.empty()) {
        // Without a ";" find() gives npos, and min() makes the last pair run to the end of the
        // header.
        const std::size_t end = std::min(header.find(';'), header.size());
        std::string_view pair = header.substr(0, end);
        header.remove_prefix(std::min(end + 1, header.size()));
        while (!pair.empty() && (pair.front() == ' ' || pair.front() == '\t'))
            pair.remove_prefix(1);
        const std::size_t equals = pair.find('=');
        // The name must match exactly, case included, and the first match wins.
        if (equals == std::string_view::npos || pair.substr(0, equals) != name) continue;
        std::string_view value = pair.substr(equals + 1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
            value.remove_suffix(1);
        return value;
    }
    return std::nullopt;
}

result<std::optional<session>> currentSession(store::store& db, const http::httpRequest& request,
                                              std::int64_t now) {
    const auto secret = cookieValue(request.cookie, sessionCookie);
    // A cookie of the wrong shape ends here without a query to the store.
    if (!secret || !wellFormedBrowserSecret(*secret)) return std::optional<session>();
    auto owner = db.sessionAccount(tokenHash(*secret), now);
    if (!owner) return std::unexpected(owner.error());
    std::optional<store::account>& found = *owner;
    if (!found) return std::optional<session>();
    return std::optional(session{std::move(*found), std::string(*secret)});
}

} // namespace quib::quibd::auth
