/*
 * Turns JSON replies from the service into structs, and a note body into JSON. A decodeJSON
 * overload passes its text to decodeDocument, which parses it and hands the root to a callback.
 * For an object, a table pairs member names with pointers into the output struct, and decodeObject
 * walks the members, finds the entry for a name and stores the value through assign, with times
 * going through parseRFC3339. Unknown members are skipped and null leaves its target as it was,
 * while a wrong type or malformed time ends the decoding with an error, possibly with the output
 * partly filled.
 */
#include "service/wire.hpp"

#include "core/json.hpp"
#include "core/text.hpp"

#include <array>
#include <simdjson.h>
#include <span>
#include <variant>

namespace quib {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's algorithm).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // January and February count toward the year before, which puts the leap day at the end of a
    // year. 1970-01-01 thus has year 1969: era 4, yoe 369, doy 306 and doe 135080, and 4 * 146097
    // + 135080 - 719468 is 0.
    y -= m <= 2;
    // Subtracting 399 makes the truncating division round down for negative years: January of year
    // 0 becomes year -1, era -1, yoe 399, so yoe stays within 0 to 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool leapYear(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// `m` must be 1 to 12 because it indexes the table; parseRFC3339 tests the month before calling
// this.
int daysInMonth(int y, int m) {
    static constexpr std::array<int, 12> days{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leapYear(y) ? 29 : days[m - 1];
}

// Reads exactly `count` ASCII digits at `at`, advancing it.
bool digits(std::string_view text, std::size_t& at, std::size_t count, int& value) {
    if (at + count > text.size()) return false;
    value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const char c = text[at + i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    // `at` moves only once all digits have matched; after a failure `value` may hold part of the
    // number.
    at += count;
    return true;
}

// Consumes one character if it is among `choices`, so "Tt" takes either case; on failure `at`
// stays where it was.
bool expect(std::string_view text, std::size_t& at, std::string_view choices) {
    if (at >= text.size() || choices.find(text[at]) == std::string_view::npos) return false;
    ++at;
    return true;
}

} // namespace

result<timestamp> parseRFC3339(std::string_view text) {
    auto bad = [&] { return fail(quote(text) + " is not an RFC 3339 time"); };
    std::size_t at = 0;
    int year, month, day, hour, minute, second;
    if (!digits(text, at, 4, year) || !expect(text, at, "-") || !digits(text, at, 2, month) ||
        !expect(text, at, "-") || !digits(text, at, 2, day) || !expect(text, at, "Tt") ||
        !digits(text, at, 2, hour) || !expect(text, at, ":") || !digits(text, at, 2, minute) ||
        !expect(text, at, ":") || !digits(text, at, 2, second))
        return bad();
    // The month test must come before daysInMonth. A second of 60, as in a leap second, is
    // refused.
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 ||
        minute > 59 || second > 59)
        return bad();

    std::int32_t nanos = 0;
    if (at < text.size() && text[at] == '.') {
        ++at;
        // The fraction is scaled to nanoseconds: ".5" reads 5 and is multiplied by ten eight times
        // to 500000000. Digits after the ninth are consumed but dropped, so the value is truncated
        // and cannot overflow.
        std::size_t count = 0;
        for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, ++count)
            if (count < 9) nanos = nanos * 10 + (text[at] - '0');
        if (count == 0) return bad();
        for (; count < 9; ++count)
            nanos *= 10;
    }

    std::int32_t offset = 0;
    if (at < text.size() && (text[at] == 'Z' || text[at] == 'z')) {
        ++at;
    } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        const int sign = text[at++] == '-' ? -1 : 1;
        int offsetHours, offsetMinutes;
        if (!digits(text, at, 2, offsetHours) || !expect(text, at, ":") ||
            !digits(text, at, 2, offsetMinutes) || offsetHours > 23 || offsetMinutes > 59)
            return bad();
        offset = sign * (offsetHours * 3600 + offsetMinutes * 60);
    } else {
        return bad();
    }
    // Nothing may follow the zone, not even a space.
    if (at != text.size()) return bad();

    const std::int64_t local =
        daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
        std::int64_t{hour} * 3600 + std::int64_t{minute} * 60 + second;
    // The clock reading is local to the written offset, so subtracting the offset gives UTC:
    // 1970-01-01T02:00:00+02:00 has local 7200 and offset 7200, hence 0.
    return timestamp{true, local - offset, nanos, offset};
}

std::string encodeJSON(const bodyObject& in) {
    std::string out = R"({"body":)";
    appendJSONString(out, in.body);
    out += '}';
    return out;
}

namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

// Ties a JSON member name to the place its value goes; the pointer type held in `target` decides
// whether the string is copied or parsed as a time. The pointers are borrowed, so the output
// struct must outlive the table.
struct field {
    std::string_view key;
    std::variant<std::string*, timestamp*> target;
};

std::string_view typeName(element_type type) {
    switch (type) {
    case element_type::ARRAY:
        return "an array";
    case element_type::OBJECT:
        return "an object";
    case element_type::INT64:
    case element_type::UINT64:
    case element_type::DOUBLE:
        return "a number";
    case element_type::STRING:
        return "a string";
    case element_type::BOOL:
        return "a boolean";
    case element_type::NULL_VALUE:
        return "null";
    }
    return "a value";
}

std::unexpected<error> invalid(std::string_view what) {
    return fail("invalid reply: " + std::string(what));
}

// Folds ASCII letters only; other bytes must match exactly.
bool equalFold(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// An exact match anywhere in the table wins over one that differs in case. The result points into
// the caller's table, and is null for an unknown name.
const field* findField(std::span<const field> fields, std::string_view key) {
    for (const field& f : fields)
        if (f.key == key) return &f;
    for (const field& f : fields)
        if (equalFold(f.key, key)) return &f;
    return nullptr;
}

status assign(const field& f, element value) {
    if (value.is_null()) return {};
    // A view into the parser's memory, so the string must be copied out before the parser goes.
    std::string_view text;
    if (value.get_string().get(text) != simdjson::SUCCESS)
        return invalid("member " + quote(f.key) + " is " + std::string(typeName(value.type())) +
                       ", not a string");
    if (auto* s = std::get_if<std::string*>(&f.target)) {
        (*s)->assign(text);
        return {};
    }
    auto time = parseRFC3339(text);
    if (!time) return invalid("member " + quote(f.key) + ": " + time.error().text);
    *std::get<timestamp*>(f.target) = *time;
    return {};
}

status decodeObject(element value, std::span<const field> fields) {
    if (value.is_null()) return {};
    simdjson::dom::object object;
    if (value.get_object().get(object) != simdjson::SUCCESS)
        return invalid("expected an object, got " + std::string(typeName(value.type())));
    // Members are taken in document order, so the last non-null duplicate wins. An error stops the
    // walk and keeps what was already stored.
    for (const auto member : object) {
        const field* f = findField(fields, member.key);
        if (f == nullptr) continue;
        if (auto assigned = assign(*f, member.value); !assigned) return assigned;
    }
    return {};
}

status decodeNote(element value, note& out) {
    const std::array<field, 5> fields{{
        {"id", &out.ID},
        {"body", &out.Body},
        {"created_at", &out.CreatedAt},
        {"updated_at", &out.UpdatedAt},
        {"expires_at", &out.ExpiresAt},
    }};
    return decodeObject(value, fields);
}

// Lets a caller that leaves decodePadding spare bytes after its text avoid the copy in
// decodeDocument.
static_assert(decodePadding >= simdjson::SIMDJSON_PADDING);

// Parses a whole document and hands its root to `decode`.
template <class Decode>
status decodeDocument(std::string_view json, std::size_t spare, Decode&& decode) {
    simdjson::dom::parser parser;
    element root;
    // The parser may read up to SIMDJSON_PADDING bytes past the end of the text; with less room
    // than that it must work on its own padded copy.
    const bool copy = spare < simdjson::SIMDJSON_PADDING;
    if (auto code = parser.parse(json.data(), json.size(), copy).get(root);
        code != simdjson::SUCCESS)
        return invalid(simdjson::error_message(code));
    // `root` refers to memory owned by `parser`, so decoding has to finish before this function
    // returns.
    return decode(root);
}

} // namespace

status decodeJSON(std::string_view json, note& out, std::size_t spare) {
    return decodeDocument(json, spare, [&](element root) { return decodeNote(root, out); });
}

status decodeJSON(std::string_view json, std::vector<note>& out, std::size_t spare) {
    return decodeDocument(json, spare, [&](element root) -> status {
        if (root.is_null()) return {};
        simdjson::dom::array array;
        if (root.get_array().get(array) != simdjson::SUCCESS)
            return invalid("expected an array, got " + std::string(typeName(root.type())));
        // Old contents go only once the root is known to be an array. A null item still adds a
        // default note, and a failing item stays in `out` behind those decoded before it.
        out.clear();
        out.reserve(array.size());
        for (const element item : array)
            if (auto decoded = decodeNote(item, out.emplace_back()); !decoded) return decoded;
        return {};
    });
}

status decodeJSON(std::string_view json, whoamiReply& out, std::size_t spare) {
    return decodeDocument(json, spare, [&](element root) {
        const std::array<field, 1> fields{{{"login", &out.Login}}};
        return decodeObject(root, fields);
    });
}

status decodeJSON(std::string_view json, errorReply& out, std::size_t spare) {
    return decodeDocument(json, spare, [&](element root) {
        const std::array<field, 1> fields{{{"error", &out.Error}}};
        return decodeObject(root, fields);
    });
}

} // namespace quib
