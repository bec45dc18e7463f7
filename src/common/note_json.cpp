#include "common/note_json.hpp"

#include "common/json.hpp"

#include <algorithm>
#include <array>
#include <chrono>

namespace quib {

namespace {

// Writes `value` as exactly `width` decimal digits, zero-padded.
char* putDigits(char* at, std::int64_t value, int width) {
    for (int i = width - 1; i >= 0; --i, value /= 10)
        at[i] = static_cast<char>('0' + value % 10);
    return at + width;
}

} // namespace

std::string formatTimestamp(std::int64_t unixMicros) {
    using namespace std::chrono;
    // RFC 3339 has four-digit years; an instant outside them saturates.
    constexpr std::int64_t first = -62'167'219'200'000'000; // 0000-01-01T00:00:00Z
    constexpr std::int64_t last = 253'402'300'799'999'999;  // 9999-12-31T23:59:59.999999Z
    const sys_time<microseconds> instant{microseconds(std::clamp(unixMicros, first, last))};
    const sys_days day = floor<days>(instant);
    const year_month_day date{day};
    const hh_mm_ss time{instant - day};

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

void appendNoteJSON(std::string& out, const noteView& note) {
    out += R"({"id":)";
    appendJSONString(out, note.id);
    out += R"(,"body":)";
    appendJSONString(out, note.body);
    out += R"(,"created_at":")";
    out += formatTimestamp(note.createdMicros);
    out += R"(","updated_at":")";
    out += formatTimestamp(note.updatedMicros);
    out += R"(","expires_at":null})";
}

} // namespace quib
