/*
 * Checks the formats that quib and its service exchange: timestamps, JSON replies, the JSON
 * request body and IDs in URL paths. Decoding fills a caller's object and reports failure through
 * its result, while the encoders return or extend a string. The last test joins both sides by
 * writing a note with the service's encoder and reading it back with the client's decoder.
 */
#include "common/note_json.hpp"
#include "common/text.hpp"
#include "quib/client.hpp"
#include "quib/wire.hpp"

#include <gtest/gtest.h>
#include <simdjson.h>

using namespace quib;

TEST(RFC3339, ParsesInstantAndKeepsOffset) {
    // The instant is the local time less the offset: 00:10:23 at -05:00 is 05:10:23 UTC, with
    // -18000 kept beside it. A fraction is scaled to nanoseconds, so ".5" becomes 500000000, and
    // of twelve digits nine are kept.
    struct Case {
        std::string in;
        std::int64_t unixSeconds;
        std::int32_t nanos, offsetSeconds;
    } cases[] = {
        {"1970-01-01T00:00:00Z", 0, 0, 0},
        {"2026-12-15T05:10:23Z", 1797311423, 0, 0},
        {"2026-12-15T00:10:23-05:00", 1797311423, 0, -18000},
        {"2026-12-15T10:40:23.5+05:30", 1797311423, 500000000, 19800},
        {"2024-02-29T23:59:59.123456789123z", 1709251199, 123456789, 0},
        {"2026-12-15t05:10:23+00:00", 1797311423, 0, 0},
        {"1969-12-31T23:59:59Z", -1, 0, 0},
    };
    for (const auto& c : cases) {
        auto got = parseRFC3339(c.in);
        ASSERT_TRUE(got.has_value()) << c.in << ": " << got.error().text;
        EXPECT_TRUE(got->isSet);
        EXPECT_EQ(got->unixSeconds, c.unixSeconds) << c.in;
        EXPECT_EQ(got->nanos, c.nanos) << c.in;
        EXPECT_EQ(got->offsetSeconds, c.offsetSeconds) << c.in;
    }
}

TEST(RFC3339, RejectsAnythingElse) {
    // Dates are checked against the calendar: 29 February is refused for 2025 but accepted for
    // 2024 above. The entire string must match, so one trailing space is enough to fail.
    for (const char* in :
         {"", "2026-12-15", "2026-12-15T05:10:23", "2026-12-15 05:10:23Z", "2026-12-15T05:10Z",
          "2026-13-01T00:00:00Z", "2025-02-29T00:00:00Z", "2026-12-15T24:00:00Z",
          "2026-12-15T05:60:00Z", "2026-12-15T05:10:61Z", "2026-12-15T05:10:23.Z",
          "2026-12-15T05:10:23+0500", "2026-12-15T05:10:23+24:00", "2026-12-15T05:10:23Z ",
          "26-12-15T05:10:23Z", "2026-1-15T05:10:23Z", "now"})
        EXPECT_FALSE(parseRFC3339(in).has_value()) << in;
}

TEST(Decode, NoteMembersMatchExactlyThenWithoutCase) {
    note n;
    // "ID" comes first, yet "id" supplies the value, so an exact name beats a folded one whatever
    // their order. The unknown member is skipped with its nested contents.
    ASSERT_TRUE(
        decodeJSON(R"({"ID":"upper","id":"exact","BODY":"b","Updated_At":"2026-12-15T05:10:23Z",
                                "extra":[1,{"x":2}],"created_at":null})",
                   n));
    EXPECT_EQ(n.ID, "exact");
    EXPECT_EQ(n.Body, "b");
    EXPECT_TRUE(n.UpdatedAt.isSet);
    EXPECT_FALSE(n.CreatedAt.isSet);
    EXPECT_FALSE(n.ExpiresAt.isSet);

    note caseOnly;
    ASSERT_TRUE(decodeJSON(R"({"Id":"folded"})", caseOnly));
    EXPECT_EQ(caseOnly.ID, "folded");
}

TEST(Decode, NullAndMissingLeaveZeroValues) {
    note n;
    ASSERT_TRUE(decodeJSON("null", n));
    ASSERT_TRUE(decodeJSON(R"({"id":null,"body":null,"updated_at":null})", n));
    EXPECT_EQ(n.ID, "");
    EXPECT_FALSE(n.UpdatedAt.isSet);

    std::vector<note> notes;
    ASSERT_TRUE(decodeJSON("null", notes));
    EXPECT_TRUE(notes.empty());
    // A null element still takes its place as a note with zero values, so later notes keep their
    // positions.
    ASSERT_TRUE(decodeJSON(R"([{"id":"a"},null,{"id":"c"}])", notes));
    ASSERT_EQ(notes.size(), 3u);
    EXPECT_EQ(notes[0].ID, "a");
    EXPECT_EQ(notes[1].ID, "");
    EXPECT_EQ(notes[2].ID, "c");

    whoamiReply who;
    // Decoding succeeds without a login, so success alone does not show that the reply named one.
    ASSERT_TRUE(decodeJSON("{}", who));
    EXPECT_EQ(who.Login, "");
    ASSERT_TRUE(decodeJSON(R"({"LOGIN":"ada"})", who));
    EXPECT_EQ(who.Login, "ada");
}

TEST(Decode, MalformedOrMistypedRepliesFailWhole) {
    // A string where a time belongs must parse: "" is an error, unlike null, which leaves the time
    // unset. Input after the first complete value is refused too.
    struct Case {
        const char* json;
    } noteCases[] = {
        {" "},
        {"\n\t"},
        {"{"},
        {R"({"id":"a"} x)"},
        {"[]"},
        {R"("text")"},
        {R"({"id":42})"},
        {R"({"body":true})"},
        {R"({"id":"a","body":{"x":1}})"},
        {R"({"updated_at":""})"},
        {R"({"updated_at":"yesterday"})"},
        {R"({"created_at":1700000000})"},
    };
    for (const auto& c : noteCases) {
        note n;
        EXPECT_FALSE(decodeJSON(c.json, n).has_value()) << c.json;
    }
    // One bad element fails the list as a whole instead of being left out.
    std::vector<note> notes;
    for (const char* json : {"{}", R"([{"id":1}])", R"([1])", R"([{"id":"a"}] [])", " "})
        EXPECT_FALSE(decodeJSON(json, notes).has_value()) << json;
}

TEST(Encode, BodyObjectIsCompactJSONWithInvalidBytesReplaced) {
    // Each byte that fits no valid sequence becomes its own U+FFFD, so the three bytes of the
    // surrogate give three. The literal "a\xff" is closed before "b" because b is a hex digit and
    // would be read as part of the escape.
    struct Case {
        std::string body, want;
    } cases[] = {
        {"buy milk", R"({"body":"buy milk"})"},
        {"", R"({"body":""})"},
        {"a\"b\\c\n\t\r\x01", R"({"body":"a\"b\\c\n\t\r\u0001"})"},
        {"caf\u00e9 \u2014 \U0001F600", "{\"body\":\"caf\u00e9 \u2014 \U0001F600\"}"},
        {"a\xff"
         "b\xc3",
         "{\"body\":\"a\uFFFDb\uFFFD\"}"},
        {"\xed\xa0\x80", "{\"body\":\"\uFFFD\uFFFD\uFFFD\"}"}, // an encoded surrogate
        {"\xc0\xaf", "{\"body\":\"\uFFFD\uFFFD\"}"},           // an overlong slash
    };
    for (const auto& c : cases) {
        const std::string json = encodeJSON({c.body});
        EXPECT_EQ(json, c.want) << quote(c.body);
        // Parsing the output again checks that it is valid JSON in its own right, beyond matching
        // the expected text.
        simdjson::dom::parser parser;
        EXPECT_EQ(parser.parse(json).error(), simdjson::SUCCESS) << json;
    }
}

TEST(PathSegment, OnlyUnreservedBytesPassUnchanged) {
    // Dots normally pass, but a segment that is just "." or ".." has a meaning as a path step and
    // is escaped. In "../admin" the escaped slash already keeps it one segment. A percent sign
    // becomes %25, so text that looks escaped is not taken as such.
    struct Case {
        std::string id, want;
    } cases[] = {
        {"0123456789abcdef", "0123456789abcdef"},
        {"A-z_0.9~", "A-z_0.9~"},
        {"a/b", "a%2Fb"},
        {"../admin", "..%2Fadmin"},
        {".", "%2E"},
        {"..", "%2E%2E"},
        {"...", "..."},
        {"a b?c#d%e", "a%20b%3Fc%23d%25e"},
        {"\xc3\xa9\n", "%C3%A9%0A"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(encodePathSegment(c.id), c.want) << quote(c.id);
}

TEST(NoteWire, TimestampsAreUTCWithMicroseconds) {
    // The second is rounded down, not towards zero: -1 is second -1 with 999999 microseconds.
    // Values outside the years 0000 to 9999 are held at the nearest end, which keeps the year at
    // four digits.
    struct Case {
        std::int64_t micros;
        std::string want;
    } cases[] = {
        {0, "1970-01-01T00:00:00.000000Z"},
        {1'797'311'423'000'001, "2026-12-15T05:10:23.000001Z"},
        {1'709'251'199'999'999, "2024-02-29T23:59:59.999999Z"},
        {-1, "1969-12-31T23:59:59.999999Z"},
        {253'402'300'799'999'999, "9999-12-31T23:59:59.999999Z"},
        {253'402'300'800'000'000, "9999-12-31T23:59:59.999999Z"}, // saturates
        {-62'167'219'200'000'001, "0000-01-01T00:00:00.000000Z"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatTimestamp(c.micros), c.want) << c.micros;
}

// What the service writes, quib reads back field for field.
TEST(NoteWire, ServiceEncodingDecodesToTheSameNote) {
    const std::string body = "line \"one\"\n\ttab \\ back\x01 caf\xc3\xa9 \xf0\x9f\x98\x80";
    const noteView written{"0123456789abcdef0123456789abcdef", body, 1'797'311'423'123'456,
                           1'797'311'999'000'007};
    std::string json;
    appendNoteJSON(json, written);

    note read;
    ASSERT_TRUE(decodeJSON(json, read).has_value()) << json;
    EXPECT_EQ(read.ID, written.id);
    EXPECT_EQ(read.Body, body);
    // 1,797,311,423,123,456 microseconds split into 1,797,311,423 seconds and 123,456
    // microseconds, which are 123,456,000 nanoseconds. The offset is 0 because the service writes
    // UTC.
    EXPECT_EQ(read.CreatedAt, (timestamp{true, 1'797'311'423, 123'456'000, 0}));
    EXPECT_EQ(read.UpdatedAt, (timestamp{true, 1'797'311'999, 7'000, 0}));
    EXPECT_FALSE(read.ExpiresAt.isSet);

    std::vector<note> list;
    // The same note twice stays two elements; decoding does not merge equal IDs.
    ASSERT_TRUE(decodeJSON("[" + json + "," + json + "]", list).has_value());
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].Body, body);
}
