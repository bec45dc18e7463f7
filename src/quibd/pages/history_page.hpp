#pragma once
// <base>/notes/<id>/history: the texts a note's changes replaced, newest
// first, by when and by what (a token's name, or "browser"); one of them
// (?version=N) shown rendered and as a line diff against the text now, and
// made the current text again, itself a change that can be undone.

#include "quibd/http/message.hpp"
#include "quibd/pages/form.hpp"
#include "quibd/pages/page_kit.hpp"
#include "quibd/service/handler_context.hpp"

#include <string_view>

namespace quib::quibd::pages {

http::httpResponse historyPage(const service::handlerContext& s, const http::httpRequest& request,
                               const auth::session& signedIn, std::string_view id);
// GET <id>/history.txt?version=N: that version, whole and byte for byte, as
// plain text (a version page shows a bounded part of its diff).
http::httpResponse versionText(const service::handlerContext& s, const http::httpRequest& request,
                               const auth::session& signedIn, std::string_view id);
// POST: the version in the form becomes the note's text.
http::httpResponse restoreVersionFromForm(const service::handlerContext& s, const formFields& form,
                                          const auth::session& signedIn, std::string_view id);

} // namespace quib::quibd::pages
