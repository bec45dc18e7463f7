#include "quib/list.hpp"

#include "common/text.hpp"
#include "common/time_column.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <unistd.h>

namespace quib {

namespace {

constexpr std::int64_t defaultCount = 20;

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
    if (code != std::errc{} || stop != end) return std::nullopt;
    return value;
}

std::int64_t listCount(std::span<const std::string> words) {
    std::int64_t count = defaultCount;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (words[i] != "-n" || i + 1 == words.size()) continue;
        if (const auto value = parseDecimal(words[++i])) count = *value;
    }
    return count;
}

namespace {

// The time column, with "today" (as local calendar fields) worked out by the
// caller: a listing works it out once, not once per note.
std::string stampOn(const timestamp& t, const std::tm& today) {
    if (!t.isSet) return std::string(9, ' ');

    // "Today" is judged by the date the service wrote, in its own offset.
    using namespace std::chrono;
    const year_month_day written{
        floor<days>(sys_seconds(seconds(t.unixSeconds + t.offsetSeconds)))};
    std::tm local{};
    const auto instant = static_cast<std::time_t>(t.unixSeconds);
    if (::localtime_r(&instant, &local) == nullptr) return std::string(9, ' ');
    const bool isToday =
        written == year_month_day{std::chrono::year(today.tm_year + 1900),
                                  std::chrono::month(static_cast<unsigned>(today.tm_mon + 1)),
                                  std::chrono::day(static_cast<unsigned>(today.tm_mday))};

    std::string column = isToday ? clockTime(local) : monthDay(local, ' ');
    column.resize(9, ' ');
    return column;
}

// Today's local calendar date, or nothing when the clock cannot be read.
std::optional<std::tm> localDay(std::time_t now) {
    std::tm today{};
    if (::localtime_r(&now, &today) == nullptr) return std::nullopt;
    return today;
}

} // namespace

std::string stamp(const timestamp& t, std::time_t now) {
    const auto today = localDay(now);
    if (!today) return std::string(9, ' ');
    return stampOn(t, *today);
}

namespace {

// One line of the listing.
void appendLine(std::string& line, std::string_view id, std::string_view updated,
                std::string_view body, bool forTerminal) {
    // IDs and bodies come from the network: on a terminal they must not be
    // able to send escape sequences.
    line.append(forTerminal ? escapeControls(shortID(id)) : shortID(id));
    line += "  ";
    line += updated;
    line += "  ";
    line += forTerminal ? escapeControls(preview(body)) : preview(body);
    line += '\n';
}

std::size_t shownCount(std::size_t listed, std::int64_t count) {
    return count <= 0 ? 0 : std::min(listed, static_cast<std::size_t>(count));
}

} // namespace

void writeListing(std::FILE* out, std::span<const note> notes, std::int64_t count, std::time_t now,
                  bool forTerminal) {
    if (notes.empty()) {
        (void)std::fputs("(no notes)\n", out);
        return;
    }
    const std::tm today = localDay(now).value_or(std::tm{});
    // Line by line through stdio's buffer: a list near the reply limit would
    // otherwise be held a second time as one big string.
    std::string line;
    for (const note& n : notes.first(shownCount(notes.size(), count))) {
        line.clear();
        appendLine(line, n.ID, stampOn(n.UpdatedAt, today), n.Body, forTerminal);
        (void)std::fwrite(line.data(), 1, line.size(), out);
    }
}

void writeListing(std::FILE* out, noteListView& listed, std::int64_t count, std::time_t now,
                  bool forTerminal) {
    if (listed.notes.empty()) {
        (void)std::fputs("(no notes)\n", out);
        return;
    }
    const std::tm today = localDay(now).value_or(std::tm{});
    std::string line, id;
    for (const listedNote& n :
         std::span(listed.notes).first(shownCount(listed.notes.size(), count))) {
        // text() reuses one buffer: the ID is kept before the body is read.
        id = shortID(listed.text(n.ID));
        line.clear();
        appendLine(line, id, stampOn(n.UpdatedAt.whole(), today), listed.text(n.Body), forTerminal);
        (void)std::fwrite(line.data(), 1, line.size(), out);
    }
}

status cmdList(client& c, std::span<const std::string> words) {
    const std::int64_t count = listCount(words);
    // The texts are printed from the reply itself, never copied.
    auto listed = c.listView();
    if (!listed) return std::unexpected(listed.error());
    const bool forTerminal = ::isatty(STDOUT_FILENO) == 1;
    // A long listing to a pipe or file goes out in large writes (measured:
    // 2 ms less system time for 10,000 notes). Nothing has been written yet,
    // and the buffer outlives the stream's last use.
    static std::array<char, 65536> buffer;
    if (!forTerminal && listed->view.notes.size() > 100)
        (void)std::setvbuf(stdout, buffer.data(), _IOFBF, buffer.size());
    writeListing(stdout, listed->view, count, std::time(nullptr), forTerminal);
    return {};
}

} // namespace quib
