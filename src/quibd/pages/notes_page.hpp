#pragma once
// The notes pages under <base>/notes, for a signed-in browser: the
// account's notes listed (50 a page, newest change first) or searched, one
// note rendered from Markdown, and the forms that write, edit and delete
// one. GET changes nothing; every change is a POST carrying the session's
// CSRF token (checked by the route table before a handler runs), and
// everything works without script.

#include "quibd/http/message.hpp"
#include "quibd/pages/form.hpp"
#include "quibd/pages/page_kit.hpp"
#include "quibd/service/handler_context.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace quib::quibd::pages {

inline constexpr std::int64_t notesPerPage = 50;

// What a change made on the pages is kept as made by.
inline constexpr std::string_view browserAuthor = "browser";

// <base>/notes: the list, or the search for ?q=.
// Whether a request for the notes index asks for a search.
bool asksToSearch(const http::httpRequest& request);

http::httpResponse notesIndex(const service::handlerContext& s, const http::httpRequest& request,
                              const auth::session& signedIn);
// <base>/notes/new: the editor, and the new note it posts.
http::httpResponse newNoteEditor(const service::handlerContext& s, const auth::session& signedIn);
http::httpResponse createNoteFromForm(const service::handlerContext& s, const formFields& form,
                                      const auth::session& signedIn);
// <base>/notes/<id>: the note.
http::httpResponse showNote(const service::handlerContext& s, const http::httpRequest& request,
                            const auth::session& signedIn, std::string_view id);
// <base>/notes/<id>/edit: the editor, and the text it posts.
http::httpResponse noteEditor(const service::handlerContext& s, const auth::session& signedIn,
                              std::string_view id);
http::httpResponse saveNoteFromForm(const service::handlerContext& s, const formFields& form,
                                    const auth::session& signedIn, std::string_view id);
// <base>/notes/<id>/delete: the question, and the answer.
http::httpResponse confirmDelete(const service::handlerContext& s, const auth::session& signedIn,
                                 std::string_view id);
http::httpResponse deleteNoteFromForm(const service::handlerContext& s,
                                      const auth::session& signedIn, std::string_view id);

// A note's address as browsers see it.
std::string notePath(const service::handlerContext& s, std::string_view id);

// A note's text as a page shows it: rendered from Markdown, or, where
// rendering could take long or grow far past the note, as written with a
// line that says why. Kept rendered for the account's next view of the same
// text (rendered_cache.hpp).
std::string noteHTML(std::int64_t account, std::string_view body);

// The account's note an ID names, or the page that says there is none.
std::expected<store::storedNote, http::httpResponse>
ownNote(const service::handlerContext& s, const auth::session& signedIn, std::string_view id);

// A search snippet as HTML: the text escaped, the matches (between the
// bytes 0x02 and 0x03) marked, control characters dropped.
std::string snippetHTML(std::string_view snippet);

} // namespace quib::quibd::pages
