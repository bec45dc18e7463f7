#pragma once
// Times as the pages show them: to the minute in UTC, or as the viewer's
// own clock reads them.

#include "quibd/http/message.hpp"
#include "quibd/service/handler_context.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace quib::quibd::pages {

// The cookie the page's script sets: the browser's offset from UTC in
// minutes, so that times read as the viewer's clock shows them.
inline constexpr std::string_view zoneCookie = "quib_tz";

// A note's time as its viewer reads it, `offsetSeconds` east of UTC: "14:05"
// for today, "Mar 3" for this year, "2025-11-02" for an earlier one.
std::string viewerTime(std::int64_t micros, std::int64_t nowMicros, std::int64_t offsetSeconds);

// The viewer's offset from the zone cookie, in seconds; UTC without one.
std::int64_t viewerOffset(const http::httpRequest& request);

// A <time> element: the viewer's time, the exact instant for machines and
// the UTC minute on hover.
std::string timeHTML(const service::handlerContext& s, const http::httpRequest& request,
                     std::int64_t micros);

} // namespace quib::quibd::pages
