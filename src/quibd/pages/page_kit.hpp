#pragma once
// What every browser page shares: HTML escaping and templates, the layout,
// the headers every page carries, cookies, the one redirect policy, the
// pages for a failure, a bad form and a method not used.

#include "common/error.hpp"
#include "quibd/auth/session.hpp"
#include "quibd/http/message.hpp"
#include "quibd/service/handler_context.hpp"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace quib::quibd::pages {

inline constexpr std::string_view expiredForm =
    "This form has expired or did not come from this page. Reload the page and try again.";

// Escapes text for HTML element content and attribute values.
std::string escapeHTML(std::string_view text);

// The template with each "{}" replaced by the next value, in order. Values
// are put in as they are: whatever comes from a person is escaped first.
std::string fill(std::string_view templ, std::initializer_list<std::string_view> values);

// The token page's address, where signing in and out happens, and the
// notes list's.
std::string pagesPath(const service::handlerContext& s);
std::string notesPath(const service::handlerContext& s);

// A cookie for the pages' path: not readable by scripts, not sent along
// from other sites, and over HTTPS only when the service is HTTPS.
std::string cookie(const service::handlerContext& s, std::string_view name, std::string_view value,
                   std::optional<std::int64_t> maxAgeSeconds);
std::string expiredCookie(const service::handlerContext& s, std::string_view name);

// An HTML page with the headers every page carries (its CSP among them).
http::httpResponse page(int status, std::string html, http::headerList extra = {});

// Text shown as it is (text/plain, UTF-8), with the headers every page carries.
http::httpResponse plainText(int status, std::string text, http::headerList extra = {});
// 303 to a page, `below` the service's path ("/tokens", "/notes/<id>"):
// behind a proxy whose public URL is known, the whole of that URL.
http::httpResponse seeOther(const service::handlerContext& s, std::string_view below,
                            http::headerList extra = {});
// 303 to the token page.
http::httpResponse seeTokenPage(const service::handlerContext& s, http::headerList extra = {});

std::string layout(const service::handlerContext& s, std::string_view title,
                   std::string_view headerRight, std::string_view body);
// The header's links and sign-out form for a signed-in page.
std::string signedInHeader(const service::handlerContext& s, const auth::session& signedIn);
// A page for a signed-in browser; the title is text, escaped here.
http::httpResponse signedInPage(const service::handlerContext& s, const auth::session& signedIn,
                                int status, std::string_view title, std::string_view body);
// Text from a note shown inline: escaped, and isolated from the text around
// it so that direction overrides in it stay inside it.
std::string inlineText(std::string_view text);
// A problem, and news of something done.
std::string messageHTML(std::string_view message);
std::string noticeHTML(std::string_view notice);
std::string hidden(std::string_view name, std::string_view value);

// Whether a sign-in may go on to `path` (below the service's path, with its
// query): a page of this service, never one of another site.
bool returnablePath(std::string_view path);

// For a page that needs a session when the browser has none: off to sign
// in, and from there back to the page asked for (a form's page, for a form). A form posted with an
// ended session's cookie also clears it; one posted from another site carries none, and must not
// sign anybody out.
http::httpResponse signInFirst(const service::handlerContext& s, const http::httpRequest& request);

http::httpResponse storeFailurePage(const service::handlerContext& s, const error& e);
http::httpResponse methodNotAllowedPage(const service::handlerContext& s, std::string_view allow);
http::httpResponse internalErrorPage(const service::handlerContext& s);
// 404 for a path below the service's that is no page: it names the pages.
http::httpResponse noSuchPage(const service::handlerContext& s);
// A form that could not be read, with the signed-in header when there is a
// session (`signedIn` not null).
http::httpResponse badFormPage(const service::handlerContext& s, const auth::session* signedIn);
// A form that did not come from the page (its CSRF token wrong or missing):
// nothing was done, which `heading` says.
http::httpResponse expiredFormPage(const service::handlerContext& s, const auth::session& signedIn,
                                   std::string_view heading = "Not saved");
// 429 for an account writing faster than `perMinute`; it may again in `wait` s.
http::httpResponse tooManyWritesPage(const service::handlerContext& s, std::int64_t perMinute,
                                     std::int64_t wait);
// 413 for a small form's route sent a body past its limit.
http::httpResponse formTooLargePage(const service::handlerContext& s);
// 413 for a file sent to a page past the page's limit (in bytes).
http::httpResponse uploadTooLargePage(const service::handlerContext& s, std::size_t limit);

} // namespace quib::quibd::pages
