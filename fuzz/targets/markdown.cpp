// A note's Markdown as the notes page shows it: whatever the note, the HTML
// holds only the elements and attributes cmark-gfm makes of Markdown, none
// that runs or loads something, and no link to a scheme that could.

#include "quibd/pages/markdown.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

// Renders the input as Markdown, then walks the HTML from one '<' to the next and hands what lies
// before the following '>' to checkTag. That traps on an element or attribute missing from these
// two lists, on a value not in double quotes, and on an href with a refused scheme. Input for
// which markdownHTML gives no HTML passes.
constexpr std::string_view elements[] = {
    "a",   "blockquote", "br",    "code",  "del", "em",    "h1", "h2",  "h3",      "h4",
    "h5",  "h6",         "hr",    "input", "li",  "ol",    "p",  "pre", "section", "strong",
    "sup", "table",      "tbody", "td",    "th",  "thead", "tr", "ul"};
// One list serves all elements, and names are compared exactly, so upper case traps.
constexpr std::string_view attributes[] = {"align",
                                           "aria-label",
                                           "checked",
                                           "class",
                                           "data-footnote-backref",
                                           "data-footnote-ref",
                                           "data-footnotes",
                                           "disabled",
                                           "href",
                                           "id",
                                           "start",
                                           "title",
                                           "type"};

bool among(std::string_view word, const auto& words) {
    return std::ranges::find(words, word) != std::end(words);
}

// ASCII letters only, whatever the locale, so that "JavaScript:" still matches a lower-case
// scheme.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return out;
}

// Traps unless the tag (between '<' and '>') is one Markdown makes, and safe.
void checkTag(std::string_view tag) {
    if (tag.starts_with('/')) tag.remove_prefix(1);
    // For "br /" this leaves "br ", whose last space the loop below skips.
    if (tag.ends_with('/')) tag.remove_suffix(1);
    // Without a space, find gives npos, which min turns into the tag's length.
    std::size_t at = std::min(tag.find(' '), tag.size());
    if (!among(tag.substr(0, at), elements)) __builtin_trap();
    while (at < tag.size()) {
        at = tag.find_first_not_of(' ', at);
        if (at == std::string_view::npos) break;
        const std::size_t nameEnd = std::min(tag.find_first_of("= ", at), tag.size());
        const std::string_view name = tag.substr(at, nameEnd - at);
        if (!among(name, attributes)) __builtin_trap();
        at = nameEnd;
        // An attribute without '=' has no value to check.
        if (at < tag.size() && tag[at] == '=') {
            if (at + 1 >= tag.size() || tag[at + 1] != '"') __builtin_trap();
            const std::size_t valueEnd = tag.find('"', at + 2);
            if (valueEnd == std::string_view::npos) __builtin_trap();
            const std::string value = lower(tag.substr(at + 2, valueEnd - at - 2));
            if (name == "href")
                for (const std::string_view scheme : {"javascript:", "vbscript:", "file:", "data:"})
                    if (value.starts_with(scheme)) __builtin_trap();
            at = valueEnd + 1;
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto html = quib::quibd::pages::markdownHTML(text);
    if (!html) return 0;
    // Every '<' opens a tag: the text's own are escaped.
    for (std::size_t at = html->find('<'); at != std::string::npos; at = html->find('<', at)) {
        // The first '>' ends the tag even inside a quoted value. Such a value would lose its
        // closing quote and trap in checkTag, so a '>' there has to be escaped.
        const std::size_t end = html->find('>', at);
        if (end == std::string::npos) __builtin_trap();
        checkTag(std::string_view(*html).substr(at + 1, end - at - 1));
        at = end;
    }
    return 0;
}
