/*
 * Prints the notes listing, one line per note with short ID, time column and preview. The command
 * reads its count from the words, fetches the notes through the client and hands them to the
 * writer, which builds each line from the stamp and preview helpers. The current time and whether
 * output is a terminal are passed in, so the writer itself asks the system for neither.
 */
#include "notes/list.hpp"

#include "core/text.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <unistd.h>

namespace quib {

namespace {

constexpr std::int64_t defaultCount = 20;
constexpr std::size_t previewLimit = 100;
constexpr std::string_view ellipsis = "\u2026";
// Used as a set of characters, not a prefix: "> - x" is stripped to "x".
constexpr std::string_view markers = "#-*> ";

struct civilDate {
    std::int64_t year;
    int month; // 1..12
    int day;   // 1..31
};

// The proleptic Gregorian date of a day counted from 1970-01-01 (Howard
// Hinnant's algorithm), so the service's own offset needs no C library zone.
civilDate civilFromDays(std::int64_t days) {
    // Moves day zero to 0000-03-01. With years starting in March the leap day comes last, so month
    // lengths need no leap-year case. Day 0 becomes 719468, which works out as era 4, year 369 of
    // the era and day 306, giving 1970-01-01.
    days += 719468;
    // Division truncates toward zero, so negative days are shifted first to land in the era below.
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto doe = static_cast<unsigned>(days - era * 146097);
    // The corrections take out leap days before dividing: day 1460, the last of a four-year run,
    // gives year 3 and not 4.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned day = doy - (153 * mp + 2) / 5 + 1;
    const unsigned month = mp < 10 ? mp + 3 : mp - 9;
    // January and February close the March-based year, so they belong to the next calendar year.
    return {static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2), static_cast<int>(month),
            static_cast<int>(day)};
}

// Rounds toward minus infinity: -1 second over 86400 is day -1, where plain division would say day
// 0.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

void appendTwoDigits(std::string& out, int value, char pad) {
    out += value >= 10 ? static_cast<char>('0' + value / 10) : pad;
    out += static_cast<char>('0' + value % 10);
}

} // namespace

std::optional<std::int64_t> parseDecimal(std::string_view text) {
    // from_chars takes a minus sign but no plus sign.
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.starts_with('-')) return std::nullopt;
    }
    std::int64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, code] = std::from_chars(text.data(), end, value);
    // The whole text must be used, so "12x", an empty text and an overflowing number all give
    // nothing.
    if (code != std::errc{} || stop != end) return std::nullopt;
    return value;
}

// The last valid "-n" wins, and a bad value leaves the earlier count in place. The word after "-n"
// is consumed either way, so "-n -n 5" keeps the default.
std::int64_t listCount(std::span<const std::string> words) {
    std::int64_t count = defaultCount;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (words[i] != "-n" || i + 1 == words.size()) continue;
        if (const auto value = parseDecimal(words[++i])) count = *value;
    }
    return count;
}

// The result is always nine columns wide, blank when there is no time to show, so the previews
// line up: "14:05" plus four spaces, or "Mar  3" plus three.
std::string stamp(const timestamp& t, std::time_t now) {
    if (!t.isSet) return std::string(9, ' ');

    static constexpr std::array<std::string_view, 12> months{
        "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

    // "Today" is judged by the date the service wrote, in its own offset.
    const civilDate written = civilFromDays(floorDiv(t.unixSeconds + t.offsetSeconds, 86400));
    std::tm today{};
    std::tm local{};
    const auto instant = static_cast<std::time_t>(t.unixSeconds);
    // Conversion fails when the year does not fit the calendar fields; the column then stays
    // blank.
    if (::localtime_r(&now, &today) == nullptr || ::localtime_r(&instant, &local) == nullptr)
        return std::string(9, ' ');
    const bool isToday = written.year == std::int64_t{today.tm_year} + 1900 &&
                         written.month == today.tm_mon + 1 && written.day == today.tm_mday;

    std::string column;
    column.reserve(9);
    if (isToday) {
        appendTwoDigits(column, local.tm_hour, '0');
        column += ':';
        appendTwoDigits(column, local.tm_min, '0');
        column += "    ";
    } else {
        column += months[static_cast<std::size_t>(local.tm_mon)];
        column += ' ';
        appendTwoDigits(column, local.tm_mday, ' ');
        column += "   ";
    }
    return column;
}

// The first non-blank line decides the result even if it holds markers only: "---" gives an empty
// text, while a wholly blank body gives "(empty)".
std::string preview(std::string_view body) {
    for (std::size_t start = 0;;) {
        const std::size_t end = body.find('\n', start);
        const std::string_view line =
            trim(body.substr(start, end == std::string_view::npos ? end : end - start));
        if (!line.empty()) {
            const std::size_t kept = line.find_first_not_of(markers);
            // substr would throw on npos, so a line of markers alone needs its own case.
            const std::string_view text =
                kept == std::string_view::npos ? std::string_view() : line.substr(kept);
            std::string out(text.substr(0, previewLimit));
            if (text.size() > previewLimit) out += ellipsis;
            // Trimming first means blank lines around the text do not count as more: "Title\n\n"
            // gets no mark, "Title\nmore" does.
            if (trim(body).find('\n') != std::string_view::npos) {
                out += ' ';
                out += ellipsis;
            }
            return out;
        }
        if (end == std::string_view::npos) return "(empty)";
        start = end + 1;
    }
}

void writeListing(std::FILE* out, std::span<const note> notes, std::int64_t count, std::time_t now,
                  bool forTerminal) {
    // Depends on the notes, not the count: with notes present, a count of 0 prints nothing at all.
    if (notes.empty()) {
        (void)std::fputs("(no notes)\n", out);
        return;
    }
    // A count of zero or less is settled before the cast, which would turn a negative into a huge
    // number.
    const std::size_t shown =
        count <= 0 ? 0 : std::min(notes.size(), static_cast<std::size_t>(count));
    // Line by line through stdio's buffer: a list near the reply limit would
    // otherwise be held a second time as one big string.
    std::string line;
    for (const note& n : notes.first(shown)) {
        // IDs and bodies come from the network: on a terminal they must not be
        // able to send escape sequences.
        line.assign(forTerminal ? escapeControls(shortID(n.ID)) : shortID(n.ID));
        line += "  ";
        line += stamp(n.UpdatedAt, now);
        line += "  ";
        line += forTerminal ? escapeControls(preview(n.Body)) : preview(n.Body);
        line += '\n';
        (void)std::fwrite(line.data(), 1, line.size(), out);
    }
}

status cmdList(client& c, std::span<const std::string> words) {
    const std::int64_t count = listCount(words);
    const auto notes = c.list();
    if (!notes) return std::unexpected(notes.error());
    // Control characters are written out only when stdout is a terminal; a pipe or file gets the
    // bytes as they came.
    writeListing(stdout, *notes, count, std::time(nullptr), ::isatty(STDOUT_FILENO) == 1);
    return {};
}

} // namespace quib
