#pragma once
// The token page, <base>/tokens: an account's tokens for quib, made, listed
// and revoked. Server-rendered HTML; every form is a POST carrying the
// session's CSRF token (checked by the route table), and GET changes nothing.

#include "quibd/http/message.hpp"
#include "quibd/pages/form.hpp"
#include "quibd/pages/page_kit.hpp"
#include "quibd/service/handler_context.hpp"

namespace quib::quibd::pages {

// The token page for a signed-in browser; the sign-in form for any other
// (`signedIn` null).
http::httpResponse showTokens(const service::handlerContext& s, const http::httpRequest& request,
                              const auth::session* signedIn);

// The page's forms, posted: a token made (and shown this once), one revoked.
http::httpResponse createToken(const service::handlerContext& s, const http::httpRequest& request,
                               const auth::session& signedIn, const formFields& form);
http::httpResponse revokeToken(const service::handlerContext& s, const http::httpRequest& request,
                               const auth::session& signedIn, const formFields& form);

// The token page for a form that did not come from it.
http::httpResponse tokensExpiredForm(const service::handlerContext& s,
                                     const http::httpRequest& request,
                                     const auth::session& signedIn);

} // namespace quib::quibd::pages
