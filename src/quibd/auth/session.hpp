#pragma once
// A signed-in browser: who it is, the cookie that says so, and the look-up
// of that cookie; and the cookie of a browser not signed in, whose secret its
// sign-in form's CSRF token is made from.

#include "common/error.hpp"
#include "quibd/http/message.hpp"
#include "quibd/store/store.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quib::quibd::auth {

inline constexpr std::string_view sessionCookie = "quib_session";
inline constexpr std::string_view signInCookie = "quib_signin";

// A signed-in browser: its account and its session's secret.
struct session {
    store::account owner;
    std::string secret;
};

// The value of the named cookie in a Cookie header ("a=1; b=2"), or nothing.
std::optional<std::string_view> cookieValue(std::string_view header, std::string_view name);

// The browser's session, when it has one that has not ended by `now`.
result<std::optional<session>> currentSession(store::store& db, const http::httpRequest& request,
                                              std::int64_t now);

} // namespace quib::quibd::auth
