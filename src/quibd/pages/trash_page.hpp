#pragma once
// <base>/notes/trash: the account's deleted notes, newest deletion first,
// each restored as it was or deleted for good; and emptying the trash.
// Deleting for good asks first.

#include "quibd/http/message.hpp"
#include "quibd/pages/form.hpp"
#include "quibd/pages/page_kit.hpp"
#include "quibd/service/handler_context.hpp"

#include <string_view>

namespace quib::quibd::pages {

http::httpResponse trashPage(const service::handlerContext& s, const http::httpRequest& request,
                             const auth::session& signedIn);
// POST <base>/notes/trash/restore, the note's ID in the form.
http::httpResponse restoreFromTrash(const service::handlerContext& s, const formFields& form,
                                    const auth::session& signedIn);
// <base>/notes/trash/<id>/delete: the question, and the answer.
http::httpResponse confirmDeleteForGood(const service::handlerContext& s,
                                        const http::httpRequest& request,
                                        const auth::session& signedIn, std::string_view id);
http::httpResponse deleteForGoodFromForm(const service::handlerContext& s,
                                         const auth::session& signedIn, std::string_view id);
// <base>/notes/trash/empty: the question, and the answer.
http::httpResponse confirmEmptyTrash(const service::handlerContext& s,
                                     const auth::session& signedIn);
http::httpResponse emptyTrashFromForm(const service::handlerContext& s,
                                      const auth::session& signedIn);

} // namespace quib::quibd::pages
