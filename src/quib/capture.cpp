/*
 * Sends one note, taken from the command's words or, when they come to nothing or to a lone "-",
 * from standard input, and prints the new note's short ID; blank text ends in an error before any
 * request is made.
 */
#include "quib/capture.hpp"

#include "common/io.hpp"
#include "common/text.hpp"

#include <cerrno>
#include <cstdio>
#include <unistd.h>

namespace quib {

std::string joinWords(std::span<const std::string> words) {
    std::string joined;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) joined += ' ';
        joined += words[i];
    }
    return std::string(trim(joined));
}

std::string readAllStdin() {
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got > 0) {
            text.append(buffer, static_cast<std::size_t>(got));
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else {
            return text; // end of input, or an error that ends it
        }
    }
}

status cmdNote(client& c, std::span<const std::string> words) {
    std::string text = joinWords(words);
    if (text.empty() || text == "-") text = std::string(stripTrailingNewlines(readAllStdin()));
    // Trimming here only tests for blank input: the text sent on keeps the leading spaces it was
    // read with.
    if (trim(text).empty()) return fail("nothing to save");

    auto created = c.create(text);
    if (!created) return std::unexpected(created.error());
    writeLine(stdout, terminalSafe(stdout, shortID(created->ID)));
    return {};
}

} // namespace quib
