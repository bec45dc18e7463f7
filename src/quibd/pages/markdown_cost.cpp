#include "quibd/pages/markdown_cost.hpp"

#include <algorithm>
#include <cstddef>

namespace quib::quibd::pages {

namespace {

// Measured on the development machine, the costliest notes of each kind
// within these bounds render in 100 ms or less.
constexpr std::size_t maxRenderedNote = std::size_t{128} * 1024;
constexpr std::size_t maxBrackets = 8000;
constexpr std::size_t maxQuoteDepth = 32;
// Each row of a table has as many cells as its header, however few it was
// written with, at about 2.5 µs a cell.
constexpr std::size_t maxTableCells = 24'000;
// Splitting a row into cells takes time with the square of its pipes.
constexpr std::size_t maxRowWork = std::size_t{16} << 20;
// An autolink scans to the end of its word from each place one could start
// ("www.", ':', '@') and again from each ')' at its end, up to 6 ns a
// character.
constexpr std::size_t maxLinkScan = std::size_t{8} << 20;
// Each email address found splits its text in two, copying the rest of it;
// cmark-gfm stops after a thousand in one text.
constexpr std::size_t maxEmailSplits = std::size_t{64} << 20;
constexpr std::size_t emailsLinkedPerText = 1000;

bool quotesShallow(std::string_view text) {
    // Each '>' at the start of a line, spaces between them allowed, opens
    // one more quote.
    std::size_t depth = 0;
    bool lineStart = true;
    for (const char c : text) {
        if (c == '\n') {
            depth = 0;
            lineStart = true;
        } else if (lineStart && c == '>') {
            if (++depth > maxQuoteDepth) return false;
        } else if (c != ' ' && c != '\t') {
            lineStart = false;
        }
    }
    return true;
}

// Calls `each` with every line, as cmark-gfm ends them: \n, \r or \r\n.
template <typename F>
void forEachLine(std::string_view text, F each) {
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find_first_of("\r\n", at), text.size());
        each(text.substr(at, end - at));
        at = end + (text.substr(end).starts_with("\r\n") ? 2 : 1);
    }
}

bool blank(std::string_view line) {
    return line.find_first_not_of(" \t") == std::string_view::npos;
}

// A line that could be a table's delimiter row ("|:--|--:|"), seen through
// the quotes and indentation it may sit in; its cells if so, else 0.
std::size_t delimiterCells(std::string_view line) {
    const std::size_t start = line.find_first_not_of(" \t>");
    if (start == std::string_view::npos) return 0;
    line.remove_prefix(start);
    if (line.find_first_not_of("|-: \t\v\f") != std::string_view::npos ||
        line.find('-') == std::string_view::npos)
        return 0;
    // A cell of the row is a stretch between pipes with a '-' in it.
    std::size_t cells = 0;
    bool counted = false;
    for (const char c : line) {
        if (c == '|') counted = false;
        if (c == '-' && !counted) {
            ++cells;
            counted = true;
        }
    }
    return cells;
}

// A table runs from its header to the next blank line, every row as wide as
// its delimiter row: a stretch of lines without a blank one bounds the cells
// of the tables in it by its widest delimiter row times its lines.
bool tablesSmall(std::string_view text) {
    std::size_t cells = 0, rowWork = 0;
    std::size_t lines = 0, widest = 0, work = 0;
    auto stretchEnds = [&] {
        if (widest > 0) {
            cells += widest * lines;
            rowWork += work;
        }
        lines = widest = work = 0;
    };
    forEachLine(text, [&](std::string_view line) {
        if (blank(line)) return stretchEnds();
        ++lines;
        widest = std::max(widest, delimiterCells(line));
        const auto pipes = static_cast<std::size_t>(std::ranges::count(line, '|')) + 1;
        work += pipes * pipes;
    });
    stretchEnds();
    return cells <= maxTableCells && rowWork <= maxRowWork;
}

bool autolinksCheap(std::string_view text) {
    std::size_t scan = 0, splits = 0;
    forEachLine(text, [&](std::string_view line) {
        const auto emails = static_cast<std::size_t>(std::ranges::count(line, '@'));
        splits += std::min(emails, emailsLinkedPerText) * line.size();
        while (!line.empty()) {
            const std::size_t start = std::min(line.find_first_not_of(" \t\v\f"), line.size());
            line.remove_prefix(start);
            const std::size_t end = std::min(line.find_first_of(" \t\v\f"), line.size());
            const std::string_view word = line.substr(0, end);
            line.remove_prefix(end);
            std::size_t starts = 0, closing = 0;
            for (std::size_t i = 0; i < word.size(); ++i) {
                const char c = word[i];
                if (c == ':' || c == '@') ++starts;
                if (c == ')') ++closing;
                if ((c | 0x20) == 'w' && i + 4 <= word.size() && (word[i + 1] | 0x20) == 'w' &&
                    (word[i + 2] | 0x20) == 'w' && word[i + 3] == '.')
                    ++starts;
            }
            if (starts > 0) scan += word.size() * (starts + closing);
        }
    });
    return scan <= maxLinkScan && splits <= maxEmailSplits;
}

} // namespace

bool quickToRender(std::string_view text) {
    if (text.size() > maxRenderedNote) return false;
    if (static_cast<std::size_t>(std::ranges::count(text, '[')) > maxBrackets) return false;
    return quotesShallow(text) && tablesSmall(text) && autolinksCheap(text);
}

} // namespace quib::quibd::pages
