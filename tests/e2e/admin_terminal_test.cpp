// What quibd's admin commands print of stored free text: a token's name,
// chosen by whoever made the token, reaches neither a terminal nor a pipe
// with its control characters raw.

#include "quibd_process.hpp"
#include "run_quib.hpp"

#include <gtest/gtest.h>

using namespace quibtest;
namespace fs = std::filesystem;

namespace {

// The first control character left raw in the text (C0 other than tab and
// the line ends, DEL, or C1 as UTF-8), as an offset; npos when there is none.
std::size_t rawControlAt(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        if ((byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') || byte == 0x7F ||
            (byte == 0xC2 && next >= 0x80 && next <= 0x9F))
            return i;
    }
    return std::string_view::npos;
}

TEST(AdminTerminal, TokenNamesAreListedWithTheirControlsEscaped) {
    sandbox box;
    const fs::path db = box.root / "quibd.db";
    createDatabase(db);
    struct Case {
        std::string name;  // as given to token create
        std::string shown; // as token list prints it
    } cases[] = {
        // Sets the window title: ESC ] ... BEL.
        {"laptop \x1b]0;owned\x07", "laptop \\x1b]0;owned\\x07"},
        // Clears the screen through the one-byte C1 CSI (U+009B), then ESC [.
        {"\xc2\x9b"
         "2J\x1b[31mphone",
         "\\u009b2J\\x1b[31mphone"},
        // The ends of the C1 range, DEL and SOH.
        {"a\xc2\x80"
         "b\xc2\x9f"
         "c\x7f"
         "d\x01",
         "a\\u0080b\\u009fc\\x7fd\\x01"},
        // Printable characters beside them pass unchanged: U+00A0 and é.
        {"no\xc2\xa0"
         "break caf\xc3\xa9",
         "no\xc2\xa0"
         "break caf\xc3\xa9"},
    };
    for (const Case& c : cases) {
        runOptions create;
        create.args = {"token", "create", "alice", "--name", c.name, "--db", db.string()};
        const runResult made = runQuibd(create);
        ASSERT_EQ(made.exitCode, 0) << made.err;
    }

    // The same lines on a terminal and down a pipe: the listing escapes
    // always, not only when it sees a terminal.
    for (const bool onTerminal : {true, false}) {
        SCOPED_TRACE(onTerminal ? "terminal" : "pipe");
        runOptions list;
        list.args = {"token", "list", "--db", db.string()};
        list.stdoutTerminal = onTerminal;
        const runResult listed = runQuibd(list);
        ASSERT_EQ(listed.exitCode, 0) << listed.err;
        const std::string& shown = onTerminal ? listed.terminal : listed.out;
        const std::string lineEnd = onTerminal ? "\r\n" : "\n";
        EXPECT_EQ(shown.find('\x1b'), std::string::npos) << shown;
        EXPECT_EQ(shown.find("\xc2\x9b"), std::string::npos) << shown;
        EXPECT_EQ(rawControlAt(shown), std::string::npos) << shown;
        for (const Case& c : cases)
            EXPECT_NE(shown.find("  " + c.shown + lineEnd), std::string::npos)
                << c.shown << " in:\n"
                << shown;
    }
}

} // namespace
