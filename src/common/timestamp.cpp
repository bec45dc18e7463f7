/*
 * Converts between RFC 3339 text and instants. Parsing walks one cursor through the text with
 * small readers that move it only on success, then subtracts the written offset to reach UTC.
 * Formatting goes the other way from microseconds, filling a fixed buffer field by field, and
 * always writes UTC.
 */
#include "common/timestamp.hpp"

#include "common/text.hpp"

#include <algorithm>
#include <array>
#include <chrono>

namespace quib {

namespace {

// Reads exactly `count` ASCII digits at `at`, advancing it.
bool digits(std::string_view text, std::size_t& at, std::size_t count, int& value) {
    // A short text fails before `value` is touched; a non-digit fails with `value` partly built,
    // so callers use it only after success.
    if (at + count > text.size()) return false;
    value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const char c = text[at + i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    at += count;
    return true;
}

// Reads the separator `one` (or `other`) at `at`, advancing it.
bool expect(std::string_view text, std::size_t& at, char one, char other = '\0') {
    if (at >= text.size() || (text[at] != one && (other == '\0' || text[at] != other)))
        return false;
    ++at;
    return true;
}

// Writes `value` as exactly `width` decimal digits, zero-padded.
char* putDigits(char* at, std::int64_t value, int width) {
    // Fills from the right, so 7 in width 2 gives "07". Digits beyond the width are lost and a
    // negative value would not give digits; callers pass values that fit.
    for (int i = width - 1; i >= 0; --i, value /= 10)
        at[i] = static_cast<char>('0' + value % 10);
    return at + width;
}

} // namespace

result<timestamp> parseRFC3339(std::string_view text) {
    auto bad = [&] { return fail(quote(text) + " is not an RFC 3339 time"); };
    std::size_t at = 0;
    int year, month, day, hour, minute, second;
    // The chain stops at the first mismatch, so the fields are read only once all six are set.
    if (!digits(text, at, 4, year) || !expect(text, at, '-') || !digits(text, at, 2, month) ||
        !expect(text, at, '-') || !digits(text, at, 2, day) || !expect(text, at, 'T', 't') ||
        !digits(text, at, 2, hour) || !expect(text, at, ':') || !digits(text, at, 2, minute) ||
        !expect(text, at, ':') || !digits(text, at, 2, second))
        return bad();
    using namespace std::chrono;
    const year_month_day date{std::chrono::year{year},
                              std::chrono::month(static_cast<unsigned>(month)),
                              std::chrono::day(static_cast<unsigned>(day))};
    // ok() knows month lengths and leap years, so February 30 fails here. Second 60 is refused
    // too.
    if (!date.ok() || hour > 23 || minute > 59 || second > 59) return bad();

    std::int32_t nanos = 0;
    if (at < text.size() && text[at] == '.') {
        ++at;
        std::size_t count = 0;
        // Digits past the ninth are consumed but dropped, which truncates rather than rounds.
        for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, ++count)
            if (count < 9) nanos = nanos * 10 + (text[at] - '0');
        if (count == 0) return bad();
        // Scales a short fraction to nanoseconds: ".5" reads as 5 and eight more steps make it
        // 500000000.
        for (; count < 9; ++count)
            nanos *= 10;
    }

    std::int32_t offset = 0;
    if (at < text.size() && (text[at] == 'Z' || text[at] == 'z')) {
        ++at;
    } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        const int sign = text[at++] == '-' ? -1 : 1;
        int offsetHours, offsetMinutes;
        if (!digits(text, at, 2, offsetHours) || !expect(text, at, ':') ||
            !digits(text, at, 2, offsetMinutes) || offsetHours > 23 || offsetMinutes > 59)
            return bad();
        offset = sign * (offsetHours * 3600 + offsetMinutes * 60);
    } else {
        return bad();
    }
    if (at != text.size()) return bad();

    // Widening before the multiplication matters, since seconds for distant years exceed 32 bits.
    // The offset is then taken away: 10:30+02:00 is the instant 08:30Z.
    const std::int64_t local = std::int64_t{sys_days(date).time_since_epoch().count()} * 86400 +
                               std::int64_t{hour} * 3600 + std::int64_t{minute} * 60 + second;
    return timestamp{true, local - offset, nanos, offset};
}

std::string formatTimestamp(std::int64_t unixMicros) {
    using namespace std::chrono;
    // RFC 3339 has four-digit years; an instant outside them saturates.
    constexpr std::int64_t first = -62'167'219'200'000'000; // 0000-01-01T00:00:00Z
    constexpr std::int64_t last = 253'402'300'799'999'999;  // 9999-12-31T23:59:59.999999Z
    const sys_time<microseconds> instant{microseconds(std::clamp(unixMicros, first, last))};
    // floor, not truncation, keeps the time of day non-negative before 1970: -1 microsecond
    // becomes 1969-12-31 at 23:59:59.999999.
    const sys_days day = floor<days>(instant);
    const year_month_day date{day};
    const hh_mm_ss time{instant - day};

    // The finished text takes 27 bytes, because the clamp above holds the year to four digits.
    std::array<char, 32> text{};
    char* at = text.data();
    at = putDigits(at, static_cast<int>(date.year()), 4);
    *at++ = '-';
    at = putDigits(at, static_cast<unsigned>(date.month()), 2);
    *at++ = '-';
    at = putDigits(at, static_cast<unsigned>(date.day()), 2);
    *at++ = 'T';
    at = putDigits(at, time.hours().count(), 2);
    *at++ = ':';
    at = putDigits(at, time.minutes().count(), 2);
    *at++ = ':';
    at = putDigits(at, time.seconds().count(), 2);
    *at++ = '.';
    at = putDigits(at, time.subseconds().count(), 6);
    *at++ = 'Z';
    return std::string(text.data(), at);
}

} // namespace quib
