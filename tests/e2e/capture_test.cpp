/*
 * Runs quib against a fake HTTP service and checks both ends of a captured note: what the user
 * gets (exit code, output, error text) and what the service receives. The fixture's quib() turns
 * arguments and a stdin source into one run pointed at the service, and lastPosted() reads back
 * the text of the newest request. Requests pile up in the service for the length of a test, so the
 * table-driven tests look at the last request or compare counts taken before and after a run.
 */
#include "fake_service.hpp"
#include "run_quib.hpp"

#include <gtest/gtest.h>

using namespace quibtest;

namespace {

struct Capture : ::testing::Test {
    fakeService service;
    sandbox box;

    // The id has sixteen characters while the tests expect "01234567", its first eight. The body
    // in the reply differs from the notes sent, so a run that echoed it would be noticed.
    Capture() { service.reply({201, R"({"id":"0123456789abcdef","body":"ignored"})"}); }

    runResult quib(std::vector<std::string> args, stdinKind mode = stdinKind::devnull,
                   std::string input = {}) {
        runOptions options;
        options.args = std::move(args);
        options.env = box.env;
        // Set after box.env is copied, so the fake service's address and token win over entries of
        // the same name in the sandbox.
        options.env["QUIB_URL"] = service.url();
        options.env["QUIB_TOKEN"] = "tok-123";
        options.stdinMode = mode;
        options.input = std::move(input);
        return runQuib(options);
    }

    // The text of the latest note posted.
    std::string lastPosted() {
        const auto seen = service.requests();
        // The placeholder avoids back() on an empty list and makes a failed comparison say that no
        // request arrived.
        return seen.empty() ? "<nothing posted>" : bodyMember(seen.back().body);
    }
};

TEST_F(Capture, OneLinerIsPostedAndShortIDPrinted) {
    const runResult r = quib({"buy milk"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "01234567\n");
    EXPECT_EQ(r.err, "");
    const auto seen = service.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].target, "/cli/notes");
    EXPECT_EQ(seen[0].body, R"({"body":"buy milk"})");
    EXPECT_EQ(seen[0].header("Authorization"), "Bearer tok-123");
    EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
}

TEST_F(Capture, WordsAreJoinedAndTrimmedWithoutReadingStdin) {
    // Words are joined with one space and then only the outer ends are trimmed: "buy " and "milk"
    // give "buy  milk" with two spaces, and an empty word between "a" and "b" also leaves two.
    struct Case {
        std::vector<std::string> args;
        std::string want;
    } cases[] = {
        {{"buy", "milk"}, "buy milk"},
        {{"n", "buy", "milk"}, "buy milk"},
        {{"note", "  buy", "milk  "}, "buy milk"},
        {{"buy ", "milk"}, "buy  milk"},
        {{"a", "", "b"}, "a  b"},
        {{"-", "x"}, "- x"},
        {{"LS"}, "LS"},            // command words are case-sensitive
        {{"x", "help"}, "x help"}, // help only counts before the first word
        {{"x", "--url", "y"}, "x --url y"},
        {{"caf\xc3\xa9\xff"}, "caf\xc3\xa9\xef\xbf\xbd"}, // invalid UTF-8 travels as U+FFFD
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        // Text waits in the pipe, so a run that mixed stdin into the note would fail the body
        // comparison.
        const runResult r = quib(c.args, stdinKind::pipe, "stdin must not be read");
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, "01234567\n");
        EXPECT_EQ(lastPosted(), c.want);
    }
}

TEST_F(Capture, StdinIsReadWhenWordsGiveNothing) {
    // Only line feeds are cut from the end of stdin text: "hello\r\n" keeps its carriage return
    // and "a\n \n" keeps the space on its last line. Leading spaces stay too, unlike those of
    // words. A "-" argument selects stdin even with spaces around it, but a "-" read from stdin is
    // ordinary text.
    struct Case {
        std::vector<std::string> args;
        stdinKind mode;
        std::string input, want;
    } cases[] = {
        {{}, stdinKind::pipe, "buy milk\n", "buy milk"},
        {{}, stdinKind::file, "from a file\n", "from a file"},
        {{"-"}, stdinKind::pipe, "hello\n\n\n", "hello"},
        {{" - "}, stdinKind::pipe, "dash\n", "dash"},
        {{"", "-"}, stdinKind::pipe, "x", "x"},
        {{"n"}, stdinKind::pipe, "hello\r\n", "hello\r"},
        {{"note", "", " "}, stdinKind::pipe, "  indented\n", "  indented"},
        {{"-"}, stdinKind::pipe, "a\n \n", "a\n "},
        {{"-"}, stdinKind::pipe, "-\n", "-"},
        {{"-"}, stdinKind::devnull, "", ""}, // the null device reads as empty
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const std::size_t before = service.requests().size();
        const runResult r = quib(c.args, c.mode, c.input);
        // An empty want marks input that must be refused; the unchanged count proves that no
        // request went out.
        if (c.want.empty()) {
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_EQ(r.err, "quib: nothing to save\n");
            EXPECT_EQ(service.requests().size(), before);
            continue;
        }
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, "01234567\n");
        EXPECT_EQ(service.requests().size(), before + 1);
        EXPECT_EQ(lastPosted(), c.want);
    }
}

TEST_F(Capture, NothingToSaveMakesNoRequest) {
    // Blankness is judged over all white space, although only line feeds are stripped from a note
    // that is kept, so " \t\n \n" is refused as well.
    for (const char* input : {"", "\n\n", " \t\n \n", "\r\n"}) {
        SCOPED_TRACE(jsonString(input));
        const runResult r = quib({"-"}, stdinKind::pipe, input);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "quib: nothing to save\n");
    }
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(Capture, LargePipedNoteArrivesWhole) {
    // The text comes to 208890 bytes, more than the 64 KiB a Linux pipe holds by default, so quib
    // has to keep reading until end of file.
    std::string text;
    for (int i = 0; i < 20000; ++i)
        text += "line " + std::to_string(i) + "\n";
    const runResult r = quib({}, stdinKind::pipe, text);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // quib drops the final newline, so the expected text must lose it too.
    text.pop_back();
    ASSERT_EQ(service.requests().size(), 1u);
    const std::string sent = lastPosted();
    EXPECT_EQ(sent.size(), text.size());
    // Compared as a plain boolean so that a mismatch does not print two texts of some 200 KB.
    EXPECT_TRUE(sent == text);
}

// A missing id is no error, since the note was accepted; an id of the wrong type is one, as the
// {"id":7} case of the next test shows.
TEST_F(Capture, ReplyWithoutIDPrintsAnEmptyLine) {
    service.reply({201, "{}"});
    const runResult r = quib({"x"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "\n");
}

TEST_F(Capture, FailuresPrintOneErrorLineAndNothingElse) {
    // An empty wantErr means that the message is checked only by its prefix and its single line,
    // because the rest of it is not fixed here.
    struct Case {
        fakeReply reply;
        std::string wantErr;
    } cases[] = {
        {{401, R"({"error":"bad token"})"}, "quib: unauthorized (run `quib auth login`)\n"},
        {{422, R"({"error":"note too long"})"}, "quib: note too long\n"},
        {{500, "oops"}, "quib: HTTP 500\n"},
        {{201, R"({"id":7})"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply.body);
        service.reply(c.reply);
        const runResult r = quib({"x"});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, "");
        if (!c.wantErr.empty()) {
            EXPECT_EQ(r.err, c.wantErr);
        } else {
            EXPECT_TRUE(r.err.starts_with("quib: invalid reply")) << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
        }
    }
}

} // namespace
