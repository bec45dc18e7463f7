#pragma once
// Signing in to the pages with a password, and out again. A sign-in's
// failures are counted before its password is checked, so that a burst of
// guesses gets no more checks than the throttle allows.

#include "quibd/http/message.hpp"
#include "quibd/pages/form.hpp"
#include "quibd/pages/page_kit.hpp"
#include "quibd/service/handler_context.hpp"

#include <cstdint>
#include <string_view>

namespace quib::quibd::pages {

// How long a browser session lasts, and the sign-in throttle: after
// `maxSignInFailures` failures for a login from one client address, or from
// one client address, within `signInWindow`, sign-ins for it are refused
// until the window has passed.
inline constexpr std::int64_t sessionLifetime = 12LL * 3600 * 1'000'000;
inline constexpr std::int64_t signInWindow = 15LL * 60 * 1'000'000;
inline constexpr std::int64_t maxSignInFailures = 5;

// The sign-in page for a browser that may not have its sign-in secret yet;
// once signed in, it goes on to `next` (see returnablePath), if given.
http::httpResponse freshSignInPage(const service::handlerContext& s,
                                   const http::httpRequest& request, int status,
                                   std::string_view message, std::string_view login,
                                   std::string_view next = "", http::headerList extra = {});

// POST <base>/tokens/sign-in: the form's login and password checked; a
// session started and its cookie set when they match. The route table has
// checked the form's CSRF token against the browser's sign-in cookie.
http::httpResponse signIn(const service::handlerContext& s, const http::httpRequest& request,
                          const formFields& form);
// The sign-in page again for a form that did not come from it.
http::httpResponse signInExpiredForm(const service::handlerContext& s,
                                     const http::httpRequest& request, const formFields& form);

// Ends the browser's session and clears its cookie.
http::httpResponse signOut(const service::handlerContext& s, const auth::session& signedIn);

} // namespace quib::quibd::pages
