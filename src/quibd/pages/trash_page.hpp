#pragma once
// <base>/notes/trash: the account's deleted notes, newest deletion first,
// each restored as it was or deleted for good; and emptying the trash.
// Deleting for good asks first.

#include "quibd/http/message.hpp"
#include "quibd/pages/form.hpp"
#include "quibd/pages/page_kit.hpp"
#include "quibd/service/handler_context.hpp"

#include <string_view>

namespace quib::quibd {

httpResponse trashPage(const handlerContext& s, const httpRequest& request,
                       const session& signedIn);
// POST <base>/notes/trash/restore, the note's ID in the form.
httpResponse restoreFromTrash(const handlerContext& s, const formFields& form,
                              const session& signedIn);
// <base>/notes/trash/<id>/delete: the question, and the answer.
httpResponse confirmDeleteForGood(const handlerContext& s, const httpRequest& request,
                                  const session& signedIn, std::string_view id);
httpResponse deleteForGoodFromForm(const handlerContext& s, const session& signedIn,
                                   std::string_view id);
// <base>/notes/trash/empty: the question, and the answer.
httpResponse confirmEmptyTrash(const handlerContext& s, const session& signedIn);
httpResponse emptyTrashFromForm(const handlerContext& s, const session& signedIn);

} // namespace quib::quibd
