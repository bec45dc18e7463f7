#pragma once
// The token page, <base>/tokens: an account's tokens for quib, made, listed
// and revoked. Server-rendered HTML; every form is a POST carrying the
// session's CSRF token, and GET changes nothing.

#include "quibd/http/message.hpp"
#include "quibd/pages/page_kit.hpp"
#include "quibd/service/handler_context.hpp"

#include <cstdint>

namespace quib::quibd {

// The token page for a signed-in browser; the sign-in form for any other
// (`signedIn` null).
httpResponse showTokens(const handlerContext& s, const httpRequest& request,
                        const session* signedIn);

enum class tokenAction : std::uint8_t { signOut, create, revoke };

// One of the page's forms, posted.
httpResponse tokenPageAction(const handlerContext& s, const httpRequest& request,
                             const session& signedIn, tokenAction action);

} // namespace quib::quibd
