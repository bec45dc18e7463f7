// Text from the service shown on a terminal: short IDs, login names and error
// messages have their control characters escaped there, and pass unchanged to
// pipes.

#include "fake_service.hpp"
#include "run_quib.hpp"

#include <gtest/gtest.h>

using namespace quibtest;

namespace {

// An ID whose first 8 bytes hold an escape sequence (set the window title)
// and a C1 control, and a message that would clear the screen.
const std::string hostileID = std::string("\x1b]0;x\x07\xc2\x9b") + "rest-of-id";
// Eight bytes, not characters: ESC, "]", "0", ";", "x", BEL and the two bytes of U+009B. The cut
// falls right after that last character, so it is not split.
const std::string hostileShort = hostileID.substr(0, 8);
const std::string shownShort = "\\x1b]0;x\\x07\\u009b";
// ESC followed by "[2J" is the sequence that clears a screen.
const std::string hostileError = "\x1b[2Jgone";

// Each test gets a service whose one note has the hostile ID. The list and the creation of a note
// have their own replies; the general reply covers the PUT of edit and the DELETE of rm. The
// replies are fixed, so a note "deleted" in one run is still listed in the next.
struct Terminal : ::testing::Test {
    fakeService service;
    sandbox box;

    Terminal() {
        const std::string note = "{\"id\":" + jsonString(hostileID) +
                                 R"(,"body":"text","updated_at":"2026-12-15T08:00:00Z"})";
        service.on("POST", "/cli/notes", {201, note});
        service.on("GET", "/cli/notes", {200, "[" + note + "]"});
        service.reply({200, note});
        // EDITOR is set without options, so $1 is the file. The new text differs from the stored
        // "text", which makes edit send an update and print the short ID.
        box.script("stub-editor", "printf 'changed' > \"$1\"\n");
        // Does nothing and succeeds, so a command that calls xdg-open in these tests opens no real
        // program.
        box.script("xdg-open", "true\n");
    }

    // Both output streams go to a terminal or both to pipes. The tests read the first kind of run
    // from the result's terminal field and the second from out and err.
    runResult quib(std::vector<std::string> args, bool onTerminal,
                   stdinKind mode = stdinKind::devnull, std::string input = {}) {
        runOptions options;
        options.args = std::move(args);
        options.env = box.env;
        options.env["QUIB_URL"] = service.url();
        options.env["QUIB_TOKEN"] = "tok";
        options.env["EDITOR"] = "stub-editor";
        options.stdinMode = mode;
        options.input = std::move(input);
        options.stdoutTerminal = onTerminal;
        options.stderrTerminal = onTerminal;
        return runQuib(options);
    }
};

// Runs the same command both ways: the terminal must show the escaped form, and the pipe must
// carry the raw bytes so that scripts can use the ID again.
TEST_F(Terminal, ShortIDsAreEscapedOnATerminalOnly) {
    struct Case {
        std::string name;
        std::vector<std::string> args;
        stdinKind mode;
        // What the command prints before the short ID; only rm has such a word.
        std::string prefix;
    } cases[] = {
        {"capture", {"a note"}, stdinKind::devnull, ""},
        {"compose", {}, stdinKind::tty, ""},
        {"rm", {"rm", hostileShort}, stdinKind::devnull, "deleted "},
        {"edit", {"edit", hostileShort}, stdinKind::devnull, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const runResult shown = quib(c.args, true, c.mode);
        EXPECT_EQ(shown.exitCode, 0) << shown.err << shown.terminal;
        EXPECT_NE(shown.terminal.find(c.prefix + shownShort), std::string::npos) << shown.terminal;
        // Covers all the run printed, not just the ID, so no escape sequence of any origin may
        // appear.
        EXPECT_EQ(shown.terminal.find('\x1b'), std::string::npos);
        EXPECT_EQ(shown.terminal.find("\xc2\x9b"), std::string::npos);

        if (c.mode == stdinKind::tty) continue; // compose needs a terminal
        const runResult piped = quib(c.args, false, c.mode);
        EXPECT_EQ(piped.exitCode, 0) << piped.err;
        EXPECT_EQ(piped.out, c.prefix + hostileShort + "\n");
    }
}

TEST_F(Terminal, ServiceErrorsAreEscapedOnATerminalOnly) {
    // Takes the place of the list reply set by the fixture.
    service.on("GET", "/cli/notes", {500, "{\"error\":" + jsonString(hostileError) + "}"});
    const runResult shown = quib({"ls"}, true);
    EXPECT_EQ(shown.exitCode, 1);
    EXPECT_NE(shown.terminal.find("quib: \\x1b[2Jgone"), std::string::npos) << shown.terminal;
    EXPECT_EQ(shown.terminal.find('\x1b'), std::string::npos);

    const runResult piped = quib({"ls"}, false);
    EXPECT_EQ(piped.exitCode, 1);
    EXPECT_EQ(piped.err, "quib: " + hostileError + "\n");
}

// A login name that would set the window title, clear the screen and start a
// C1 control sequence, as status and login print it.
TEST_F(Terminal, LoginNamesAreEscapedOnATerminalOnly) {
    // The literal is split because a hex escape takes in every hex digit that follows: joined,
    // \x9b would swallow the "31".
    const std::string login = "\x1b]0;owned\x07\x1b[2J\xc2\x9b"
                              "31mmallory";
    const std::string shown = "\\x1b]0;owned\\x07\\x1b[2J\\u009b31mmallory";
    service.on("GET", "/cli/whoami", {200, "{\"login\":" + jsonString(login) + "}"});
    const std::string tokenFile = (box.home / ".config/quib/token").string();
    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::string after; // what follows the login name in the line printed
    } cases[] = {
        {"status", {"status"}, " (token: " + tokenFile + ")"},
        {"login", {"login"}, ". Token saved to " + tokenFile},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both commands get the same input, a token on one line.
        const runResult onTerminal = quib(c.args, true, stdinKind::pipe, "tok\n");
        EXPECT_EQ(onTerminal.exitCode, 0) << onTerminal.terminal;
        // Name and following text are matched as one string, so nothing may stand between them.
        EXPECT_NE(onTerminal.terminal.find("Logged in as " + shown + c.after), std::string::npos)
            << onTerminal.terminal;
        EXPECT_EQ(onTerminal.terminal.find('\x1b'), std::string::npos);
        EXPECT_EQ(onTerminal.terminal.find("\xc2\x9b"), std::string::npos);
        // BEL ends the window-title sequence and must be escaped like the rest.
        EXPECT_EQ(onTerminal.terminal.find('\x07'), std::string::npos);

        const runResult piped = quib(c.args, false, stdinKind::pipe, "tok\n");
        EXPECT_EQ(piped.exitCode, 0) << piped.err;
        EXPECT_EQ(piped.out, "Logged in as " + login + c.after + "\n");
    }
}

} // namespace
