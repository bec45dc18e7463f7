#pragma once
// The browser pages under <base>/notes, on the token page's sign-in: the
// account's notes listed (50 a page, newest change first) or searched, one
// note rendered from Markdown, and the forms that write, edit and delete
// one. GET changes nothing; every change is a POST carrying the session's
// CSRF token, and everything works without script.

#include "quibd/handler_context.hpp"
#include "quibd/http.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quib::quibd {

inline constexpr std::int64_t notesPerPage = 50;

// The cookie the page's script sets: the browser's offset from UTC in
// minutes, so that times read as the viewer's clock shows them.
inline constexpr std::string_view zoneCookie = "quib_tz";

// The reply for a path below the base path that is "/notes" or starts with
// "/notes/", or nothing when no page has that path.
std::optional<httpResponse> handleNotesPage(const handlerContext& s, const httpRequest& request,
                                            std::string_view path);

// A note's time as its viewer reads it, `offsetSeconds` east of UTC: "14:05"
// for today, "Mar 3" for this year, "2025-11-02" for an earlier one.
std::string viewerTime(std::int64_t micros, std::int64_t nowMicros, std::int64_t offsetSeconds);

// A search snippet as HTML: the text escaped, the matches (between the
// bytes 0x02 and 0x03) marked, control characters dropped.
std::string snippetHTML(std::string_view snippet);

} // namespace quib::quibd
