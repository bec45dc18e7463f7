#pragma once
// The token page, <base>/tokens: an account's tokens for quib, made, listed
// and revoked. Server-rendered HTML; every form is a POST carrying the
// session's CSRF token (checked by the route table), and GET changes nothing.

#include "quibd/http/message.hpp"
#include "quibd/pages/form.hpp"
#include "quibd/pages/page_kit.hpp"
#include "quibd/service/handler_context.hpp"

namespace quib::quibd {

// The token page for a signed-in browser; the sign-in form for any other
// (`signedIn` null).
httpResponse showTokens(const handlerContext& s, const httpRequest& request,
                        const session* signedIn);

// The page's forms, posted: a token made (and shown this once), one revoked.
httpResponse createToken(const handlerContext& s, const httpRequest& request,
                         const session& signedIn, const formFields& form);
httpResponse revokeToken(const handlerContext& s, const httpRequest& request,
                         const session& signedIn, const formFields& form);

// The token page for a form that did not come from it.
httpResponse tokensExpiredForm(const handlerContext& s, const httpRequest& request,
                               const session& signedIn);

} // namespace quib::quibd
