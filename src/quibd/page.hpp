#pragma once
// The browser pages under <base>/tokens: signing in with a password, and an
// account's tokens (made, listed, revoked). Server-rendered HTML; every form
// is a POST carrying the browser's CSRF token, and GET changes nothing.

#include "quibd/handler_context.hpp"
#include "quibd/http.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace quib::quibd {

// How long a browser session lasts, and the sign-in throttle: after
// `maxSignInFailures` failures for a login from one client address, or from
// one client address, within `signInWindow`, sign-ins for it are refused
// until the window has passed.
inline constexpr std::int64_t sessionLifetime = 12LL * 3600 * 1'000'000;
inline constexpr std::int64_t signInWindow = 15LL * 60 * 1'000'000;
inline constexpr std::int64_t maxSignInFailures = 5;

inline constexpr std::string_view sessionCookie = "quib_session";
inline constexpr std::string_view signInCookie = "quib_signin";

// The reply for a path below the base path that starts with "/tokens", or
// nothing when no page has that path.
std::optional<httpResponse> handlePage(const handlerContext& s, const httpRequest& request,
                                       std::string_view path);

// A 303 to the token page (for the base path itself).
httpResponse redirectToPage(const handlerContext& s);

// Escapes text for HTML element content and attribute values.
std::string escapeHTML(std::string_view text);

} // namespace quib::quibd
