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

namespace quib::quibd {

httpResponse historyPage(const handlerContext& s, const httpRequest& request,
                         const session& signedIn, std::string_view id);
// POST: the version in the form becomes the note's text.
httpResponse restoreVersionFromForm(const handlerContext& s, const formFields& form,
                                    const session& signedIn, std::string_view id);

} // namespace quib::quibd
