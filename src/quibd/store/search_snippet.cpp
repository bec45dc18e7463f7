#include "quibd/store/search_snippet.hpp"

#include "common/text.hpp"

#include <algorithm>

namespace quib::quibd::store {
namespace {

// About a line of text before the first match and two after it, as FTS5's
// snippets of 16 words show.
constexpr std::size_t bytesBefore = 60;
constexpr std::size_t bytesShown = 240;

std::string asciiLower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

bool continuationByte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The nearest character boundary at or after `at`.
std::size_t boundaryFrom(std::string_view text, std::size_t at) {
    while (at < text.size() && continuationByte(text[at]))
        ++at;
    return at;
}

} // namespace

std::string substringSnippet(std::string_view body, const std::vector<searchTerm>& terms) {
    const std::string folded = asciiLower(body);
    std::vector<std::string> needles;
    for (const searchTerm& term : terms)
        if (!term.text.empty()) needles.push_back(asciiLower(term.text));
    // The longest first, so that a term inside another is marked as part of it.
    std::ranges::sort(needles, [](const auto& a, const auto& b) { return a.size() > b.size(); });

    std::size_t first = std::string::npos;
    for (const std::string& needle : needles)
        first = std::min(first, folded.find(needle));
    if (first == std::string::npos) first = 0;
    const std::size_t start = boundaryFrom(body, first > bytesBefore ? first - bytesBefore : 0);
    std::size_t end = start + bytesShown;
    end = end >= body.size() ? body.size() : boundaryFrom(body, end);

    std::string snippet = start > 0 ? "…" : "";
    for (std::size_t at = start; at < end;) {
        const auto found = std::ranges::find_if(needles, [&](const std::string& needle) {
            return std::string_view(folded).substr(at).starts_with(needle);
        });
        if (found != needles.end()) {
            snippet += '\x02';
            snippet.append(body.substr(at, found->size()));
            snippet += '\x03';
            at += found->size();
            continue;
        }
        const auto c = static_cast<unsigned char>(body[at]);
        snippet += c < 0x20 || c == 0x7F ? ' ' : body[at];
        ++at;
    }
    if (end < body.size()) snippet += "…";
    return snippet;
}

} // namespace quib::quibd::store
