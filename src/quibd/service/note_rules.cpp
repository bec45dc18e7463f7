/*
 * Decides whether a text can be a note, encoding before blankness, and cleans up the line ends of
 * form text.
 */
#include "quibd/service/note_rules.hpp"

#include "common/text.hpp"

namespace quib::quibd::service {

std::optional<noteFault> noteFaultOf(std::string_view text) {
    if (!validUTF8(text)) return noteFault::notText;
    if (blankText(text)) return noteFault::blank;
    return std::nullopt;
}

std::string fromFormLineEnds(std::string_view given) {
    std::string text;
    text.reserve(given.size());
    // Only a CR right before an LF is dropped: "a\r\nb\rc" becomes "a\nb\rc".
    for (std::size_t at = 0; at < given.size(); ++at)
        if (!(given[at] == '\r' && at + 1 < given.size() && given[at + 1] == '\n'))
            text += given[at];
    return std::string(stripTrailingNewlines(text));
}

} // namespace quib::quibd::service
