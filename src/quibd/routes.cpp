// The route table: every path the service answers below its base path.

#include "quibd/api/health.hpp"
#include "quibd/api/notes_api.hpp"
#include "quibd/pages/archive_pages.hpp"
#include "quibd/pages/assets.hpp"
#include "quibd/pages/history_page.hpp"
#include "quibd/pages/notes_page.hpp"
#include "quibd/pages/page_kit.hpp"
#include "quibd/pages/sign_in.hpp"
#include "quibd/pages/tokens_page.hpp"
#include "quibd/pages/trash_page.hpp"
#include "quibd/router.hpp"

#include <array>

namespace quib::quibd {

namespace {

using enum caller;
using enum http::lane;
using enum face;

// The token page's address: where the base URL, opened in a browser, and a
// page action's address opened directly (or reloaded after a redirect) go.
http::httpResponse toTokenPage(const routeCall& c) {
    return pages::seeTokenPage(c.s);
}

// A page's form, checked by the table before its handler runs; the import's
// form sends a file.
constexpr routeTerms smallForm{.bodyLimit = settings::smallFormLimit, .form = formCheck::form};
constexpr routeTerms editorForm{.form = formCheck::form};

constexpr auto table = std::to_array<route>({
    {"GET", "", anyone, loop, json, toTokenPage},
    {"GET", "/", anyone, loop, json, toTokenPage},
    {"GET", "/healthz", anyone, loop, json, [](const routeCall& c) { return api::health(c.s); }},

    // quib's API: a bearer token on every call.
    {"GET",
     "/cli/notes",
     tokenInRead,
     loop,
     json,
     [](const routeCall& c) { return api::listNotes(c.s, c.request); },
     {.bodyLimit = settings::smallFormLimit}},
    {"POST", "/cli/notes", token, write, json,
     [](const routeCall& c) { return api::createNote(c.s, *c.owner, c.request); }},
    {"PUT", "/cli/notes/{id}", token, write, json,
     [](const routeCall& c) { return api::updateNote(c.s, *c.owner, c.id, c.request); }},
    {"DELETE", "/cli/notes/{id}", token, write, json,
     [](const routeCall& c) { return api::deleteNote(c.s, *c.owner, c.id); }},
    {"GET", "/cli/whoami", token, loop, json,
     [](const routeCall& c) { return api::whoami(*c.owner); }},

    // The token page, and signing in and out.
    {"GET", "/tokens", sessionIfAny, loop, page,
     [](const routeCall& c) { return pages::showTokens(c.s, c.request, c.browser); }},
    {"GET", "/tokens/style.css", anyone, loop, page,
     [](const routeCall&) { return pages::stylesheetReply(); }},
    {"GET", "/tokens/copy.js", anyone, loop, page,
     [](const routeCall&) { return pages::scriptReply(); }},
    {"GET", "/tokens/sign-in", anyone, loop, page, toTokenPage},
    {"POST",
     "/tokens/sign-in",
     anyone,
     password,
     page,
     [](const routeCall& c) { return pages::signIn(c.s, c.request, *c.form); },
     {.bodyLimit = settings::smallFormLimit,
      .form = formCheck::signIn,
      .refusedForm =
          [](const routeCall& c) { return pages::signInExpiredForm(c.s, c.request, *c.form); }}},
    {"GET", "/tokens/sign-out", anyone, loop, page, toTokenPage},
    {"POST",
     "/tokens/sign-out",
     session,
     write,
     page,
     [](const routeCall& c) { return pages::signOut(c.s, *c.browser); },
     {.bodyLimit = settings::smallFormLimit,
      .form = formCheck::form,
      .refusedForm =
          [](const routeCall& c) { return pages::tokensExpiredForm(c.s, c.request, *c.browser); },
      .beyondWriteRate = true}},
    {"GET", "/tokens/create", anyone, loop, page, toTokenPage},
    {"POST",
     "/tokens/create",
     session,
     write,
     page,
     [](const routeCall& c) { return pages::createToken(c.s, c.request, *c.browser, *c.form); },
     {.bodyLimit = settings::smallFormLimit,
      .form = formCheck::form,
      .refusedForm =
          [](const routeCall& c) { return pages::tokensExpiredForm(c.s, c.request, *c.browser); }}},
    {"GET", "/tokens/revoke", anyone, loop, page, toTokenPage},
    {"POST",
     "/tokens/revoke",
     session,
     write,
     page,
     [](const routeCall& c) { return pages::revokeToken(c.s, c.request, *c.browser, *c.form); },
     {.bodyLimit = settings::smallFormLimit,
      .form = formCheck::form,
      .refusedForm =
          [](const routeCall& c) { return pages::tokensExpiredForm(c.s, c.request, *c.browser); }}},

    // The notes pages.
    // Searching and rendering can take long: off the loops, on a time budget.
    // A page of the listing is quick, and stays on the loop.
    {"GET",
     "/notes",
     session,
     loop,
     page,
     [](const routeCall& c) { return pages::notesIndex(c.s, c.request, *c.browser); },
     {.heavyWhen = pages::asksToSearch}},
    {"GET", "/notes/new", session, loop, page,
     [](const routeCall& c) { return pages::newNoteEditor(c.s, *c.browser); }},
    {"POST", "/notes/new", session, write, page,
     [](const routeCall& c) { return pages::createNoteFromForm(c.s, *c.form, *c.browser); },
     editorForm},
    // The trash, and moving notes in and out as archives. An export reads
    // every note, an import writes them: off the loops, on a pool of their own.
    {"GET", "/notes/trash", session, loop, page,
     [](const routeCall& c) { return pages::trashPage(c.s, c.request, *c.browser); }},
    {"POST", "/notes/trash/restore", session, write, page,
     [](const routeCall& c) { return pages::restoreFromTrash(c.s, *c.form, *c.browser); },
     smallForm},
    {"GET", "/notes/trash/empty", session, loop, page,
     [](const routeCall& c) { return pages::confirmEmptyTrash(c.s, *c.browser); }},
    {"POST", "/notes/trash/empty", session, write, page,
     [](const routeCall& c) { return pages::emptyTrashFromForm(c.s, *c.browser); }, smallForm},
    {"GET", "/notes/trash/{id}/delete", session, loop, page,
     [](const routeCall&
            c) { return pages::confirmDeleteForGood(c.s, c.request, *c.browser, c.id); }},
    {"POST", "/notes/trash/{id}/delete", session, write, page,
     [](const routeCall& c) { return pages::deleteForGoodFromForm(c.s, *c.browser, c.id); },
     smallForm},
    {"GET",
     "/notes/export",
     session,
     transfer,
     page,
     [](const routeCall& c) { return pages::exportDownload(c.s, *c.browser); },
     {.workBudget = settings::exportBudget}},
    {"GET", "/notes/import", session, loop, page,
     [](const routeCall& c) { return pages::importForm(c.s, *c.browser); }},
    // An import is written in slices, each taking its turn on the committing
    // thread: its handler waits for them off that thread, on the transfer pool.
    {"POST",
     "/notes/import",
     session,
     transfer,
     page,
     [](const routeCall& c) { return pages::importFromForm(c.s, *c.parts, *c.browser); },
     {.bodyLimit = settings::importUploadLimit,
      .bodyToFile = true,
      .form = formCheck::multipart,
      .refusedForm = [](const routeCall& c) { return pages::importExpiredForm(c.s, *c.browser); },
      .workBudget = settings::importBudget}},

    {"GET", "/notes/{id}", session, heavy, page,
     [](const routeCall& c) { return pages::showNote(c.s, c.request, *c.browser, c.id); }},
    {"GET", "/notes/{id}/edit", session, loop, page,
     [](const routeCall& c) { return pages::noteEditor(c.s, *c.browser, c.id); }},
    {"POST", "/notes/{id}/edit", session, write, page,
     [](const routeCall& c) { return pages::saveNoteFromForm(c.s, *c.form, *c.browser, c.id); },
     editorForm},
    {"GET", "/notes/{id}/delete", session, loop, page,
     [](const routeCall& c) { return pages::confirmDelete(c.s, *c.browser, c.id); }},
    {"POST", "/notes/{id}/delete", session, write, page,
     [](const routeCall& c) { return pages::deleteNoteFromForm(c.s, *c.browser, c.id); },
     smallForm},
    // A version is rendered and compared with the text now: off the loops.
    {"GET", "/notes/{id}/history", session, heavy, page,
     [](const routeCall& c) { return pages::historyPage(c.s, c.request, *c.browser, c.id); }},
    // A version whole, as text: one read, nothing rendered.
    {"GET", "/notes/{id}/history.txt", session, loop, page,
     [](const routeCall& c) { return pages::versionText(c.s, c.request, *c.browser, c.id); }},
    {"POST", "/notes/{id}/history", session, write, page,
     [](const routeCall&
            c) { return pages::restoreVersionFromForm(c.s, *c.form, *c.browser, c.id); },
     smallForm},
});

} // namespace

std::span<const route> routeTable() {
    return table;
}

} // namespace quib::quibd
