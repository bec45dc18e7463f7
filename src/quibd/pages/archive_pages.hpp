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

namespace quib::quibd::pages {

http::httpResponse exportDownload(const service::handlerContext& s, const auth::session& signedIn);
http::httpResponse importForm(const service::handlerContext& s, const auth::session& signedIn);
http::httpResponse importFromForm(const service::handlerContext& s,
                                  const std::vector<formPart>& parts,
                                  const auth::session& signedIn);
// The import's page for a form that did not come from it.
http::httpResponse importExpiredForm(const service::handlerContext& s,
                                     const auth::session& signedIn);

} // namespace quib::quibd::pages
