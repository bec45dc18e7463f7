/*
 * Checks how a list of notes is printed, from reading the count off the command line to the
 * finished lines. Most tests are tables that feed one function and compare its exact bytes; the
 * Listing tests then run preview, stamp and escaping together through writeListing. Times do not
 * depend on the machine: "now" is passed in, and a zone object fixes TZ, which has to be in place
 * before a stamp is made and live until it is done. Text passed to at() and clock() must be valid
 * RFC 3339.
 */
#include "common/text.hpp"
#include "quib/list.hpp"
#include "quib/wire.hpp"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace quib;
using namespace std::string_literals;

namespace {

// Sets TZ for one test and puts the previous value back afterwards.
struct zone {
    // The old value is copied before setenv, which may invalidate the pointer getenv returned.
    // tzset makes the C library take up the new zone, since not every conversion function rereads
    // TZ by itself.
    explicit zone(const char* tz) {
        if (const char* old = std::getenv("TZ")) saved = old;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    ~zone() {
        if (saved)
            ::setenv("TZ", saved->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    // A copy would restore TZ a second time, possibly while another zone is still in use.
    zone(const zone&) = delete;
    zone& operator=(const zone&) = delete;

    std::optional<std::string> saved;
};

// Text that does not parse is reported as a failure, but the test goes on with the zero time.
timestamp at(const std::string& rfc3339) {
    const auto parsed = parseRFC3339(rfc3339);
    EXPECT_TRUE(parsed.has_value()) << rfc3339;
    return parsed.value_or(timestamp{});
}

// What writeListing prints, caught in a memory stream.
std::string listing(std::span<const note> notes, std::int64_t count, std::time_t now,
                    bool forTerminal) {
    // The stream allocates this buffer and the caller has to free it. Pointer and size are only
    // settled by fclose, so they must not be read before it.
    char* data = nullptr;
    std::size_t size = 0;
    std::FILE* out = ::open_memstream(&data, &size);
    if (out == nullptr) {
        ADD_FAILURE() << "open_memstream failed";
        return {};
    }
    writeListing(out, notes, count, now, forTerminal);
    std::fclose(out);
    // Owning the buffer before the copy frees it even if building the string throws. The explicit
    // size keeps any NUL bytes in the output.
    const std::unique_ptr<char, decltype(&std::free)> owned(data, &std::free);
    return std::string(data, size);
}

std::time_t clock(const std::string& rfc3339) {
    return static_cast<std::time_t>(at(rfc3339).unixSeconds);
}

} // namespace

// The count starts at 20 and the last value that parses wins. The word after -n is always taken as
// its value, even another -n: in "-n -n 5" the second -n is a bad value and 5 is a stray word, so
// 20 stays. A value is one optional sign and ASCII digits; one that does not fit 64 bits is
// ignored, not clamped.
TEST(ListCount, WalksTheWordsForDashN) {
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    constexpr auto min = std::numeric_limits<std::int64_t>::min();
    struct Case {
        std::vector<std::string> words;
        std::int64_t want;
    } cases[] = {
        {{}, 20},
        {{"-n", "5"}, 5},
        {{"-n", "+5"}, 5},
        {{"-n", "007"}, 7},
        {{"-n", "-007"}, -7},
        {{"-n", "0"}, 0},
        {{"-n", "-3"}, -3},
        {{"-n", "9223372036854775807"}, max},
        {{"-n", "+9223372036854775807"}, max},
        {{"-n", "-9223372036854775808"}, min},
        // Values that do not parse leave the count alone.
        {{"-n", "9223372036854775808"}, 20},
        {{"-n", "-9223372036854775809"}, 20},
        {{"-n", "abc"}, 20},
        {{"-n", "5x"}, 20},
        {{"-n", " 5"}, 20},
        {{"-n", "5 "}, 20},
        {{"-n", ""}, 20},
        {{"-n", "+"}, 20},
        {{"-n", "-"}, 20},
        {{"-n", "+-5"}, 20},
        {{"-n", "-+5"}, 20},
        {{"-n", "++5"}, 20},
        {{"-n", "--5"}, 20},
        {{"-n", "0x10"}, 20},
        {{"-n", "1_000"}, 20},
        {{"-n", "1,000"}, 20},
        {{"-n", "1e3"}, 20},
        {{"-n", "\uFF15"}, 20}, // a full-width digit is no ASCII digit
        // The walk itself.
        {{"-n", "3", "-n", "7"}, 7},
        {{"-n", "3", "-n", "bad"}, 3},
        {{"-n", "bad", "-n", "4"}, 4},
        {{"-n", "-n", "5"}, 20},
        {{"-n", "3", "-n", "-n", "5"}, 3},
        {{"-n"}, 20},
        {{"-n", "3", "-n"}, 3},
        {{"5", "-n"}, 20},
        {{"-n5"}, 20},
        {{"--n", "5"}, 20},
        {{"-N", "5"}, 20},
        {{"x", "-n", "2", "y"}, 2},
        {{"-n", "2", "9"}, 2},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& w : c.words)
            shown += quote(w) + " ";
        EXPECT_EQ(listCount(c.words), c.want) << shown;
    }
}

// The first line that is not blank is trimmed, then leading #, -, *, > and spaces are removed.
// More than 100 bytes are cut to 100 and marked with an ellipsis; a space and an ellipsis follow
// when a later line is not blank. A line made only of markers becomes empty and is not replaced by
// the next one, so "---\nmore" shows just the mark.
TEST(Preview, FollowsTheLineAndByteRules) {
    const std::string x100(100, 'x');
    struct Case {
        std::string body, want;
    } cases[] = {
        {"", "(empty)"},
        {" \t\n \r\n\u3000\n\u00A0", "(empty)"},
        {"plain", "plain"},
        {"# Heading\nbody text", "Heading \u2026"},
        {"### Deep heading", "Deep heading"},
        {"- item", "item"},
        {"* item", "item"},
        {"> quoted", "quoted"},
        {"#-* >mixed", "mixed"},
        {"# a # b", "a # b"},            // markers further in stay
        {"-\tafter tab", "\tafter tab"}, // a tab is no marker
        {"#  \u00A0x", "\u00A0x"},       // not trimmed again after the markers
        {"---", ""},
        {"---\nmore", " \u2026"},
        {"###\n\nreal text", " \u2026"},
        {"\n\n   hello  \n\n\n", "hello"},
        {"  \n\t\nsolo", "solo"},
        {"line one\r\nline two\r\n", "line one \u2026"},
        {"a\rb", "a\rb"}, // a carriage return alone does not end a line
        {"  first  \nsecond", "first \u2026"},
        {x100, x100},
        {"# " + x100, x100},
        {x100 + "y", x100 + "\u2026"},
        {x100 + "yz\nmore", x100 + "\u2026 \u2026"},
        // The cut is in bytes, even inside a character.
        {std::string(99, 'x') + "\u00E9", std::string(99, 'x') + "\xC3\u2026"},
        {std::string(98, 'x') + "\u00E9", std::string(98, 'x') + "\u00E9"},
        {"\x1b[31mred\x07", "\x1b[31mred\x07"}, // preview itself passes bytes through
    };
    for (const auto& c : cases) {
        const std::string got = preview(c.body);
        EXPECT_EQ(got, c.want) << quote(c.body);
        // The longest possible result is 100 bytes of text, 3 for the ellipsis of the cut, and 1 +
        // 3 for the mark of further lines: 107.
        EXPECT_LE(got.size(), 107u) << quote(c.body);
    }
}

// Pages show the same summary, but must stay well-formed UTF-8; a title
// has no mark for more lines.
TEST(Preview, OnAPageCutsBetweenCharacters) {
    // With 99 bytes in place, a two-byte character would end at byte 101, so it is dropped whole;
    // after 98 bytes it ends at exactly 100 and stays. An incomplete character at the end of the
    // body is dropped without an ellipsis, since nothing was cut for length.
    const std::string x98(98, 'x'), x99(99, 'x');
    struct Case {
        std::string body, page, title;
    };
    const Case cases[] = {
        {x99 + "\u00E9", x99 + "\u2026", x99 + "\u2026"},
        {x98 + "\u00E9", x98 + "\u00E9", x98 + "\u00E9"},
        {x98 + "\u20AC", x98 + "\u2026", x98 + "\u2026"}, // three bytes, two left
        {x98 + "\U0001F600tail", x98 + "\u2026", x98 + "\u2026"},
        {"first\nsecond", "first \u2026", "first"},
        {"cut short \xE5\xA4", "cut short ", "cut short "}, // a body read only in part
        {"\n\n", "(empty)", "(empty)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pagePreview(c.body), c.page) << quote(c.body);
        EXPECT_EQ(titleLine(c.body), c.title) << quote(c.body);
        EXPECT_TRUE(validUTF8(pagePreview(c.body))) << quote(c.body);
    }
}

// A note without a time still fills the nine columns, so the text after it stays aligned.
TEST(Stamp, ZeroTimeIsNineSpaces) {
    zone z("UTC");
    EXPECT_EQ(stamp(timestamp{}, clock("2024-03-10T12:00:00Z")), "         ");
}

// Two dates are compared: the one written in the note's own offset and today's in the local zone.
// If they are equal the local time is shown, otherwise the local month and day. With now at 20:00Z
// on 10 March, a note written 01:00+09:00 on the 11th shows "Mar 10", although it is only four
// hours old. Times are padded with four blanks and dates with three, both to nine columns.
TEST(Stamp, TodayByTheWrittenDateOtherwiseMonthAndDay) {
    struct Case {
        const char* tz;
        std::string now, written, want;
    } cases[] = {
        // Five hours west: 08:00 local, changed 21:00 local yesterday = 02:00 UTC today.
        {"EST5", "2024-03-10T13:00:00Z", "2024-03-10T02:00:00Z", "21:00    "},
        {"America/New_York", "2024-01-10T13:00:00Z", "2024-01-10T02:00:00Z", "21:00    "},
        // 20:00 local, changed 19:30 local today = 00:30 UTC tomorrow.
        {"EST5", "2024-03-11T01:00:00Z", "2024-03-11T00:30:00Z", "Mar 10   "},
        {"America/New_York", "2024-01-11T01:00:00Z", "2024-01-11T00:30:00Z", "Jan 10   "},
        // Summer time is the zone's business: 08:00 EDT, changed 21:00 EDT yesterday.
        {"America/New_York", "2024-07-04T12:00:00Z", "2024-07-04T01:00:00Z", "21:00    "},
        // Same month and day of an earlier year.
        {"UTC", "2024-03-10T12:00:00Z", "2023-03-10T11:00:00Z", "Mar 10   "},
        {"UTC", "2024-03-10T12:00:00Z", "2024-03-10T03:07:00Z", "03:07    "},
        {"UTC", "2024-03-10T12:00:00Z", "2024-03-09T23:59:59Z", "Mar  9   "},
        {"UTC", "2024-03-10T12:00:00Z", "2024-02-05T10:00:00Z", "Feb  5   "},
        {"UTC", "2024-03-10T12:00:00Z", "2024-03-31T10:00:00Z", "Mar 31   "},
        // The date is the one in the offset the service wrote, not the local one.
        {"UTC", "2024-03-10T20:00:00Z", "2024-03-11T01:00:00+09:00", "Mar 10   "},
        {"UTC", "2024-03-10T01:00:00Z", "2024-03-10T10:00:00+12:00", "22:00    "},
        {"UTC", "2024-03-10T20:00:00Z", "2024-03-10T23:30:00+09:00", "14:30    "},
        {"UTC-9", "2024-03-10T20:00:00Z", "2024-03-10T20:30:00Z", "Mar 11   "},
        // Before 1970: the written date still counts days correctly.
        {"UTC", "1969-12-31T20:00:00Z", "1969-12-31T22:00:00-05:00", "03:00    "},
        {"UTC", "2024-03-10T12:00:00Z", "1969-12-31T23:59:59Z", "Dec 31   "},
    };
    // The 22:00-05:00 case lies at -7200 seconds in its own offset, which has to round down to the
    // day before 1970 began; rounding toward zero would give 1 January.
    for (const auto& c : cases) {
        zone z(c.tz);
        EXPECT_EQ(stamp(at(c.written), clock(c.now)), c.want)
            << c.tz << " now " << c.now << " written " << c.written;
    }
}

TEST(Stamp, EnglishMonthAbbreviations) {
    zone z("UTC");
    const char* names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // A year after the notes below, so none of them counts as today and each takes the month form.
    // The day 7 is padded to two columns, giving "Jan  7   ".
    const std::time_t now = clock("2030-06-15T12:00:00Z");
    for (int month = 1; month <= 12; ++month) {
        const std::string written =
            "2029-" + std::string(month < 10 ? "0" : "") + std::to_string(month) + "-07T12:00:00Z";
        EXPECT_EQ(stamp(at(written), now), std::string(names[month - 1]) + "  7   ") << written;
    }
}

TEST(EscapeControls, WritesControlsVisibly) {
    struct Case {
        std::string in, want;
    } cases[] = {
        {"plain text", "plain text"},
        {"", ""},
        {"a\tb", "a\tb"},
        {"\x1b[31mred", "\\x1b[31mred"},
        {"bell\x07", "bell\\x07"},
        {"a\rb", "a\\x0db"},
        {"nul\0x"s, "nul\\x00x"},
        {"\x1f\x20", "\\x1f "},
        {"del\x7f", "del\\x7f"},
        {"\xC2\x9B"
         "31m",
         "\\u009b31m"},
        {"\xC2\x80\xC2\x9F", "\\u0080\\u009f"},
        {"\u00A0\u00E9\u2026", "\u00A0\u00E9\u2026"}, // printable non-ASCII stays
        {"\xC2", "\xC2"},
        {"\xC2\x41", "\xC2\x41"},
        {"\xC2\xC2\x85", "\xC2\\u0085"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(escapeControls(c.in), c.want) << quote(c.in);
}

TEST(Listing, EmptyListSaysSoWhateverTheCount) {
    for (const std::int64_t count : {20, 0, -1})
        for (const bool terminal : {false, true})
            EXPECT_EQ(listing({}, count, 0, terminal), "(no notes)\n") << count;
}

TEST(Listing, PrintsAtMostCountLinesInListOrder) {
    zone z("UTC");
    const std::time_t now = clock("2024-03-10T12:00:00Z");
    const std::vector<note> notes{
        {"0123456789abcdef", "# first\nmore", {}, at("2024-03-10T09:05:00Z"), {}},
        {"abc", "", {}, {}, {}},
        {"fedcba9876543210", "- third", {}, at("2023-12-01T00:00:00Z"), {}},
    };
    // An ID is cut to eight bytes but a shorter one is not padded. After "abc" come 2 separating
    // blanks, 9 for the missing time and 2 more, which makes 13. The notes appear in the order
    // given, not sorted by time.
    const std::string lines[] = {
        "01234567  09:05      first \u2026\n",
        "abc" + std::string(13, ' ') + "(empty)\n",
        "fedcba98  Dec  1     third\n",
    };
    // Zero or a negative count prints nothing at all; "(no notes)" is reserved for an empty list.
    // The extreme values check that comparing the signed count with the list's size does not wrap.
    struct Case {
        std::int64_t count;
        std::size_t shown;
    } cases[] = {
        {std::numeric_limits<std::int64_t>::min(), 0},
        {-1, 0},
        {0, 0},
        {1, 1},
        {2, 2},
        {3, 3},
        {20, 3},
        {std::numeric_limits<std::int64_t>::max(), 3},
    };
    for (const auto& c : cases) {
        std::string want;
        for (std::size_t i = 0; i < c.shown; ++i)
            want += lines[i];
        EXPECT_EQ(listing(notes, c.count, now, false), want) << c.count;
    }
}

TEST(Listing, EscapesServiceTextOnlyForATerminal) {
    zone z("UTC");
    const std::time_t now = clock("2024-03-10T12:00:00Z");
    const std::string blank = "  " + std::string(9, ' ') + "  "; // separators around a zero time
    // The second ID is 7 bytes long and its escaped form 10. It appears complete in both outputs,
    // so the cut to eight has to be made before escaping.
    const std::vector<note> notes{
        {"abcdef0123",
         "\x1b]0;title\x07\xC2\x9B"
         "2J\tok\rx\n",
         {},
         {},
         {}},
        {"\x1b[2Jxyz", "plain", {}, {}, {}}, // the ID comes from the service too
    };
    // Output that is not for a terminal keeps the bytes as they came, so a file or pipe receives
    // the real text. For a terminal they are escaped, because the sequences could otherwise set
    // its title or clear it; the tab stays in both.
    EXPECT_EQ(listing(notes, 20, now, false), "abcdef01" + blank +
                                                  "\x1b]0;title\x07\xC2\x9B"
                                                  "2J\tok\rx\n"
                                                  "\x1b[2Jxyz" +
                                                  blank + "plain\n");
    EXPECT_EQ(listing(notes, 20, now, true), "abcdef01" + blank +
                                                 "\\x1b]0;title\\x07\\u009b2J\tok\\x0dx\n"
                                                 "\\x1b[2Jxyz" +
                                                 blank + "plain\n");
}
