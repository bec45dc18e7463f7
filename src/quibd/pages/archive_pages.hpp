#pragma once
// <base>/notes/export: every note of the account as one zip of Markdown
// files; <base>/notes/import: such an archive (or any zip or tar of
// Markdown files) brought in, all of it or nothing.

#include "quibd/http/message.hpp"
#include "quibd/pages/multipart.hpp"
#include "quibd/pages/page_kit.hpp"
#include "quibd/service/handler_context.hpp"
#include "quibd/settings/budgets.hpp"

#include <cstddef>
#include <vector>

namespace quib::quibd {

httpResponse exportDownload(const handlerContext& s, const session& signedIn);
httpResponse importForm(const handlerContext& s, const session& signedIn);
httpResponse importFromForm(const handlerContext& s, const std::vector<formPart>& parts,
                            const session& signedIn);
// The import's page for a form that did not come from it.
httpResponse importExpiredForm(const handlerContext& s, const session& signedIn);

} // namespace quib::quibd
