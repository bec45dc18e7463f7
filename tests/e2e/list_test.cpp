/*
 * Runs quib's `ls` and `list` against a fake HTTP service and compares the exit code, the output
 * and the request sent with fixed expectations. A test describes its notes as plain structs,
 * notesJSON turns them into the reply, and the fixture's options() builds an environment whose
 * QUIB_URL points at the service. The reply has to be set before quib runs, and the recorded
 * requests are read after it.
 */
#include "fake_service.hpp"
#include "run_quib.hpp"

#include <ctime>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace quibtest;

namespace {

struct wireNote {
    std::string id, body, updatedAt; // updatedAt empty: member left out
};

// Each note gets the same created_at in 2020, so a later date in the expected output can only come
// from updated_at.
std::string notesJSON(const std::vector<wireNote>& notes) {
    std::string out = "[";
    for (const wireNote& n : notes) {
        if (out.size() > 1) out += ',';
        out += R"({"id":)" + jsonString(n.id) + R"(,"body":)" + jsonString(n.body) +
               R"(,"created_at":"2020-01-01T00:00:00Z")";
        if (!n.updatedAt.empty()) out += R"(,"updated_at":)" + jsonString(n.updatedAt);
        out += "}";
    }
    return out + "]";
}

// Works in UTC whatever zone the test process runs in. The result must fit in 63 characters; the
// longest format used here gives 20.
std::string utcText(std::time_t t, const char* format) {
    std::tm fields{};
    ::gmtime_r(&t, &fields);
    char text[64];
    std::strftime(text, sizeof text, format, &fields);
    return text;
}

struct Listing : ::testing::Test {
    fakeService service;
    sandbox box;

    runOptions options(std::vector<std::string> args) {
        runOptions o;
        o.args = std::move(args);
        o.env = box.env;
        o.env["QUIB_URL"] = service.url();
        o.env["QUIB_TOKEN"] = "tok-123";
        return o;
    }
    runResult quib(std::vector<std::string> args) { return runQuib(options(std::move(args))); }

    // The one request of a listing run, checked.
    void expectOneListRequest(const std::string& context) {
        // The ASSERT guards seen[0] but leaves only this helper, not the calling test.
        const auto seen = service.requests();
        ASSERT_EQ(seen.size(), 1u) << context;
        EXPECT_EQ(seen[0].method, "GET") << context;
        EXPECT_EQ(seen[0].target, "/cli/notes") << context;
        EXPECT_EQ(seen[0].header("Authorization"), "Bearer tok-123") << context;
        EXPECT_FALSE(seen[0].hasHeader("Content-Type")) << context;
        EXPECT_EQ(seen[0].body, "") << context;
    }
};

TEST_F(Listing, PrintsTheHeadOfTheListInServiceOrder) {
    std::vector<wireNote> notes;
    std::vector<std::string> lines;
    // Numbers run down from 90 to 66 while the days cycle through 10 to 19. For i = 12 the note is
    // `id78-long-tail` of 2021-03-12, and its line is `id78-lon  Mar 12     note 78`: the ID is
    // cut to eight characters.
    for (int i = 0; i < 25; ++i) {
        // Not sorted by ID or time: the service's order is what counts.
        const std::string number = std::to_string(90 - i);
        notes.push_back({"id" + number + "-long-tail", "note " + number,
                         "2021-03-" + std::to_string(10 + i % 10) + "T10:00:00Z"});
        lines.push_back("id" + number + "-lon  Mar " + std::to_string(10 + i % 10) + "     note " +
                        number + "\n");
    }
    // `shown` is the number of lines expected. Zero and negative counts print nothing, a count
    // above 25 prints all 25, and a value that is no number or overflows 64 bits leaves the
    // default of 20. A bad later value keeps an earlier good one. None of these is an error: the
    // exit code stays 0.
    struct Case {
        std::vector<std::string> args;
        std::size_t shown;
    } cases[] = {
        {{"ls"}, 20},
        {{"list"}, 20},
        {{"ls", "-n", "3"}, 3},
        {{"ls", "-n", "+007"}, 7},
        {{"ls", "-n", "100"}, 25},
        {{"ls", "-n", "0"}, 0},
        {{"ls", "-n", "-2"}, 0},
        {{"ls", "-n", "x"}, 20},
        {{"ls", "-n", "99999999999999999999"}, 20},
        {{"ls", "-n", "3", "-n", "bad"}, 3},
        {{"ls", "-n", "-n", "5"}, 20},
        {{"ls", "-n5"}, 20},
        {{"ls", "-n"}, 20},
    };
    for (const auto& c : cases) {
        // A fresh service per case keeps the request list at this run's single entry. It shadows
        // the fixture's, so QUIB_URL is set again below.
        fakeService service;
        service.reply({200, notesJSON(notes)});
        runOptions o = options(c.args);
        o.env["QUIB_URL"] = service.url();
        const runResult r = runQuib(o);

        std::string context;
        for (const auto& a : c.args)
            context += a + " ";
        std::string want;
        for (std::size_t i = 0; i < c.shown; ++i)
            want += lines[i];
        EXPECT_EQ(r.exitCode, 0) << context;
        EXPECT_EQ(r.out, want) << context;
        EXPECT_EQ(r.err, "") << context;
        // The count limits the printing, never the fetching.
        const auto seen = service.requests();
        ASSERT_EQ(seen.size(), 1u) << context;
        EXPECT_EQ(seen[0].target, "/cli/notes") << context;
    }
}

TEST_F(Listing, SendsAPlainAuthorizedGet) {
    service.reply({200, notesJSON({{"abc", "x", ""}})});
    const runResult r = quib({"ls"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "abc             x\n");
    expectOneListRequest("ls");
}

TEST_F(Listing, ALargeListArrivesWholeAndInOrder) {
    // Many network reads and a reply far past any single buffer.
    std::vector<wireNote> notes;
    std::string want;
    // IDs such as `100000-id` lose their last character, the `## ` marker is dropped, and the
    // second line shows only as an ellipsis. Noon at +02:00 is 10:00 UTC, so the day stays the
    // same.
    for (int i = 0; i < 6000; ++i) {
        const std::string number = std::to_string(100000 + i);
        notes.push_back({number + "-id", "## line " + number + "\n" + std::string(120, 'b'),
                         "2021-06-0" + std::to_string(1 + i % 9) + "T12:00:00+02:00"});
        want += (number + "-id").substr(0, 8) + "  Jun  " + std::to_string(1 + i % 9) +
                "     line " + number + " \u2026\n";
    }
    service.reply({200, notesJSON(notes)});
    const runResult r = quib({"ls", "-n", "100000"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.out == want) << "got " << r.out.size() << " bytes, want " << want.size();
}

// A count of 0 or below prints nothing for a list with notes, yet here the message must still
// appear.
TEST_F(Listing, EmptyListSaysNoNotesWhateverTheCount) {
    for (const std::string body : {"[]", "null", ""}) {
        fakeService empty;
        empty.reply({200, body});
        for (const auto& args : std::vector<std::vector<std::string>>{
                 {"ls"}, {"ls", "-n", "0"}, {"list", "-n", "-1"}}) {
            runOptions o = options(args);
            o.env["QUIB_URL"] = empty.url();
            const runResult r = runQuib(o);
            EXPECT_EQ(r.exitCode, 0) << body;
            EXPECT_EQ(r.out, "(no notes)\n") << body;
            EXPECT_EQ(r.err, "") << body;
        }
    }
}

TEST_F(Listing, ErrorsArePassedUpBeforeAnythingIsPrinted) {
    // A 500's own error text is shown, a 401 gives fixed advice in place of the service's text,
    // and a body that is not JSON falls back to the status code.
    struct Case {
        fakeReply reply;
        std::string err;
    } cases[] = {
        {{500, R"({"error":"the store is down"})"}, "quib: the store is down\n"},
        {{401, R"({"error":"ignored"})"}, "quib: unauthorized (run `quib auth login`)\n"},
        {{404, "not json"}, "quib: HTTP 404\n"},
    };
    for (const auto& c : cases) {
        fakeService failing;
        failing.reply(c.reply);
        runOptions o = options({"ls"});
        o.env["QUIB_URL"] = failing.url();
        const runResult r = runQuib(o);
        EXPECT_EQ(r.exitCode, 1) << c.err;
        EXPECT_EQ(r.out, "") << c.err;
        EXPECT_EQ(r.err, c.err);
    }

    service.reply({200, R"([{"id":"abc","body":"x","updated_at":"yesterday"}])"});
    const runResult bad = quib({"ls"});
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_EQ(bad.out, "");
    EXPECT_TRUE(bad.err.starts_with("quib: ")) << bad.err;
}

TEST_F(Listing, WithoutATokenNothingIsRequested) {
    runOptions o = options({"ls"});
    o.env.erase("QUIB_TOKEN");
    const runResult r = runQuib(o);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "quib: not logged in \u2014 run `quib auth login`\n");
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(Listing, LineColumnsInTheLocalZone) {
    // EST5 is five hours behind UTC with no summer time. 02:00Z on 4 March is 21:00 on the 3rd,
    // and 23:30 at -08:00 on 20 November is 02:30 on the 21st. Blank lines around `- one line` are
    // skipped and earn no ellipsis, and a body of spaces prints `(empty)`.
    service.reply(
        {200, notesJSON({
                  {"0123456789abcdef", "# Groceries\n- milk\n- eggs\n", "2021-03-04T02:00:00Z"},
                  {"short", "\n\n  - one line  \n\n", "2021-11-20T23:30:00-08:00"},
                  {"no-time-at-all", "   ", ""},
              })});
    runOptions o = options({"ls"});
    o.env["TZ"] = "EST5";
    const runResult r = runQuib(o);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "01234567  Mar  3     Groceries \u2026\n"
                     "short  Nov 21     one line\n"
                     "no-time-" +
                         std::string(13, ' ') + "(empty)\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(Listing, ANoteChangedTodayShowsItsTime) {
    const std::time_t before = std::time(nullptr);
    service.reply(
        {200, notesJSON({{"today-note", "fresh", utcText(before, "%Y-%m-%dT%H:%M:%SZ")}})});
    const runResult r = quib({"ls"}); // TZ=UTC in the sandbox
    // If midnight passed during the run, quib may rightly have printed a date, so this check comes
    // before the expectations.
    if (utcText(before, "%F") != utcText(std::time(nullptr), "%F"))
        GTEST_SKIP() << "the date changed during the run";
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "today-no  " + utcText(before, "%H:%M") + "      fresh\n");
}

TEST_F(Listing, ControlCharactersPassThroughAPipeButAreEscapedOnATerminal) {
    // The literal is split after `\x9B` because a hex escape takes all the hex digits that follow
    // and would swallow the `31`. `\xC2\x9B` is U+009B in UTF-8, one control character in two
    // bytes.
    const std::string body = "\x1b]0;owned\x07\x1b[2J\xC2\x9B"
                             "31mred\ttab\x7f\nsecond line";
    service.reply({200, notesJSON({{"abcdef0123", body, ""}})});
    const std::string blank(13, ' '); // separators around an empty time column

    const runResult piped = quib({"ls"});
    EXPECT_EQ(piped.exitCode, 0);
    EXPECT_EQ(piped.out, "abcdef01" + blank +
                             "\x1b]0;owned\x07\x1b[2J\xC2\x9B"
                             "31mred\ttab\x7f \u2026\n");

    // With a terminal as standard output the text arrives in `terminal`. U+009B is spelled out as
    // one character, not two bytes, and the tab stays as it is.
    runOptions o = options({"ls"});
    o.stdoutTerminal = true;
    const runResult shown = runQuib(o);
    EXPECT_EQ(shown.exitCode, 0);
    EXPECT_EQ(shown.out, "");
    // The terminal turns the line's newline into CR LF on output.
    EXPECT_EQ(shown.terminal,
              "abcdef01" + blank + "\\x1b]0;owned\\x07\\x1b[2J\\u009b31mred\ttab\\x7f \u2026\r\n");
}

} // namespace
