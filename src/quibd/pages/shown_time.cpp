/*
 * Turns a stored instant in microseconds into the text a viewer reads, using the offset from the
 * zone cookie. timeHTML joins the parts: viewerOffset reads the cookie and viewerTime picks the
 * format.
 */
#include "quibd/pages/shown_time.hpp"

#include "common/note_json.hpp"
#include "common/time_column.hpp"
#include "quibd/auth/session.hpp"
#include "quibd/pages/form.hpp"
#include "quibd/pages/page_kit.hpp"

#include <array>
#include <charconv>
#include <cstdio>
#include <ctime>

namespace quib::quibd::pages {

namespace {

std::tm calendarAt(std::int64_t unixSeconds) {
    std::tm fields{};
    const auto instant = static_cast<std::time_t>(unixSeconds);
    (void)::gmtime_r(&instant, &fields);
    return fields;
}

// Division truncates toward zero, so negative remainders need one less: -1 microsecond gives
// second -1, not 0.
std::int64_t floorSeconds(std::int64_t micros) {
    return micros / 1'000'000 - (micros % 1'000'000 < 0 ? 1 : 0);
}

// "2026-12-15 05:10 UTC".
std::string utcMinute(std::int64_t micros) {
    const std::string t = formatTimestamp(micros);
    return t.substr(0, 10) + " " + t.substr(11, 5) + " UTC";
}

} // namespace

// Both instants are shifted before their dates are compared, so "today" is the viewer's day. At
// 00:30 UTC on January 1 with an offset of -3600, a note from 22:00 the evening before still shows
// a clock time.
std::string viewerTime(std::int64_t micros, std::int64_t nowMicros, std::int64_t offsetSeconds) {
    const std::tm at = calendarAt(floorSeconds(micros) + offsetSeconds);
    const std::tm today = calendarAt(floorSeconds(nowMicros) + offsetSeconds);
    if (at.tm_year == today.tm_year && at.tm_yday == today.tm_yday) return clockTime(at);
    if (at.tm_year == today.tm_year) return monthDay(at, 0);
    std::array<char, 32> date{};
    (void)std::snprintf(date.data(), date.size(), "%04d-%02d-%02d", at.tm_year + 1900,
                        at.tm_mon + 1, at.tm_mday);
    return date.data();
}

std::int64_t viewerOffset(const http::httpRequest& request) {
    const auto text = auth::cookieValue(request.cookie, zoneCookie);
    if (!text) return 0;
    int minutes = 0;
    const auto [end, code] = std::from_chars(text->data(), text->data() + text->size(), minutes);
    // The whole value must be a number within 18 hours either way: "120" gives 7200, while "120x"
    // falls back to UTC.
    if (code != std::errc() || end != text->data() + text->size() || minutes < -18 * 60 ||
        minutes > 18 * 60)
        return 0;
    return std::int64_t{minutes} * 60;
}

std::string timeHTML(const service::handlerContext& s, const http::httpRequest& request,
                     std::int64_t micros) {
    return fill(R"(<time datetime="{}" title="{}">{}</time>)",
                {formatTimestamp(micros), utcMinute(micros),
                 viewerTime(micros, s.now(), viewerOffset(request))});
}

} // namespace quib::quibd::pages
