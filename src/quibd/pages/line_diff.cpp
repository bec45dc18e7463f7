#include "quibd/pages/line_diff.hpp"

#include <algorithm>
#include <functional>
#include <limits>
#include <span>

namespace quib::quibd::pages {

namespace {

using lines = std::span<const std::string_view>;

// Half the size of std::ptrdiff_t, which matters for the table of furthest
// points; the middle's line counts are checked against its range first.
using coord = std::int32_t;

std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            out.push_back(text.substr(start));
            break;
        }
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// Numbers the lines, equal ones alike, so that the search compares integers
// rather than bytes: equal long lines would otherwise be compared again on
// every diagonal. An open-addressed table at most half full keeps probes
// short and, unlike a node-based map, allocates nothing per line.
void numberLines(lines a, lines b, std::vector<std::uint32_t>& aIds,
                 std::vector<std::uint32_t>& bIds) {
    std::size_t size = 1;
    while (size < 2 * (a.size() + b.size()))
        size *= 2;
    std::vector<std::uint32_t> slots(size, 0); // a line's number + 1, or 0 when free
    std::vector<std::string_view> numbered;    // the text of each number
    numbered.reserve(a.size() + b.size());
    const auto numberOf = [&](std::string_view line) {
        for (std::size_t at = std::hash<std::string_view>{}(line) & (size - 1);;
             at = (at + 1) & (size - 1)) {
            if (slots[at] == 0) {
                numbered.push_back(line);
                slots[at] = static_cast<std::uint32_t>(numbered.size());
                return slots[at] - 1;
            }
            if (numbered[slots[at] - 1] == line) return slots[at] - 1;
        }
    };
    aIds.reserve(a.size());
    for (const std::string_view line : a)
        aIds.push_back(numberOf(line));
    bIds.reserve(b.size());
    for (const std::string_view line : b)
        bIds.push_back(numberOf(line));
}

// Row d holds the furthest x on diagonals k = -d, -d+2, ..., d (at index
// (k+d)/2), the only ones a path with d edits can end on: memory follows the
// edits made, O(d²), not the texts' lengths. Each row is its own vector so
// that growing the table never copies it.
using furthest = std::vector<std::vector<coord>>;

// Whether the best path onto entry i of row d comes down from diagonal k+1
// (adding a line of b), entry i of the row before, rather than across from
// k-1 (removing a line of a), entry i-1.
bool comesDown(const std::vector<coord>& before, coord d, coord i) {
    return i == 0 || (i != d && before[static_cast<std::size_t>(i - 1)] <
                                    before[static_cast<std::size_t>(i)]);
}

// Myers' greedy search over a and b, which share no first or last line.
// Appends the shortest script in reverse order and returns true, or returns
// false once more than maxEdits lines would differ, or once the search has
// taken more than maxSteps steps (a diagonal tried, or a line compared).
bool shortestScriptReversed(lines a, lines b, std::size_t maxEdits, std::size_t maxSteps,
                            std::vector<diffLine>& out) {
    constexpr auto room = static_cast<std::size_t>(std::numeric_limits<coord>::max() / 2);
    if (a.size() + b.size() > room) return false;
    std::vector<std::uint32_t> aIds, bIds;
    numberLines(a, b, aIds, bIds);
    const auto n = static_cast<coord>(a.size());
    const auto m = static_cast<coord>(b.size());
    const auto limit = static_cast<coord>(std::min(maxEdits, a.size() + b.size()));

    furthest rows;
    bool found = false;
    std::size_t steps = 0;
    for (coord d = 0; d <= limit && !found; ++d) {
        rows.emplace_back(static_cast<std::size_t>(d) + 1);
        for (coord i = 0; i <= d; ++i) {
            if (++steps > maxSteps) return false;
            const coord k = 2 * i - d;
            coord x = 0;
            if (d > 0) {
                const std::vector<coord>& before = rows[static_cast<std::size_t>(d) - 1];
                x = comesDown(before, d, i) ? before[static_cast<std::size_t>(i)]
                                            : before[static_cast<std::size_t>(i - 1)] + 1;
            }
            coord y = x - k;
            const coord snakeFrom = x;
            while (x < n && y < m &&
                   aIds[static_cast<std::size_t>(x)] == bIds[static_cast<std::size_t>(y)]) {
                ++x;
                ++y;
            }
            steps += static_cast<std::size_t>(x - snakeFrom);
            rows.back()[static_cast<std::size_t>(i)] = x;
            // The first path to reach the corner's diagonal this far ends at
            // the corner itself: one that overshot would have needed fewer
            // edits, and been found at an earlier step.
            if (x >= n && y >= m) {
                found = true;
                break;
            }
        }
    }
    if (!found) return false;

    // Walk back from the corner: each step is a snake of equal lines, then
    // the one edit that led onto its diagonal.
    coord x = n;
    coord y = m;
    for (auto d = static_cast<coord>(rows.size()) - 1; d > 0; --d) {
        const std::vector<coord>& before = rows[static_cast<std::size_t>(d) - 1];
        const coord i = (x - y + d) / 2;
        const bool down = comesDown(before, d, i);
        const coord fromI = down ? i : i - 1;
        const coord fromX = before[static_cast<std::size_t>(fromI)];
        const coord fromY = fromX - (2 * fromI - (d - 1));
        const coord snakeX = down ? fromX : fromX + 1;
        while (x > snakeX) {
            --x;
            --y;
            out.push_back({lineChange::same, a[static_cast<std::size_t>(x)]});
        }
        if (down)
            out.push_back({lineChange::added, b[static_cast<std::size_t>(fromY)]});
        else
            out.push_back({lineChange::removed, a[static_cast<std::size_t>(fromX)]});
        x = fromX;
        y = fromY;
    }
    while (x > 0) {
        --x;
        out.push_back({lineChange::same, a[static_cast<std::size_t>(x)]});
    }
    return true;
}

// Appends a script that is in reverse order, turned forward and with each
// run of changes put as its removed lines then its added ones; the count of
// changes, and so the script's length, stays as it was.
void appendForward(std::span<const diffLine> reversed, std::vector<diffLine>& out) {
    std::size_t end = reversed.size();
    while (end > 0) {
        if (reversed[end - 1].change == lineChange::same) {
            out.push_back(reversed[--end]);
            continue;
        }
        std::size_t start = end;
        while (start > 0 && reversed[start - 1].change != lineChange::same)
            --start;
        for (const lineChange wanted : {lineChange::removed, lineChange::added})
            for (std::size_t at = end; at > start; --at)
                if (reversed[at - 1].change == wanted) out.push_back(reversed[at - 1]);
        end = start;
    }
}

} // namespace

std::vector<diffLine> lineDiff(std::string_view before, std::string_view after,
                               std::size_t maxEdits, std::size_t maxSteps) {
    const std::vector<std::string_view> a = splitLines(before);
    const std::vector<std::string_view> b = splitLines(after);

    std::size_t prefix = 0;
    while (prefix < a.size() && prefix < b.size() && a[prefix] == b[prefix])
        ++prefix;
    std::size_t suffix = 0;
    while (suffix < a.size() - prefix && suffix < b.size() - prefix &&
           a[a.size() - 1 - suffix] == b[b.size() - 1 - suffix])
        ++suffix;
    const lines middleA = lines(a).subspan(prefix, a.size() - prefix - suffix);
    const lines middleB = lines(b).subspan(prefix, b.size() - prefix - suffix);

    std::vector<diffLine> out;
    out.reserve(prefix + suffix + middleA.size() + middleB.size());
    for (std::size_t at = 0; at < prefix; ++at)
        out.push_back({lineChange::same, a[at]});

    // With one side's middle empty, all of the other side's is the shortest
    // script already.
    std::vector<diffLine> reversed;
    if (!middleA.empty() && !middleB.empty() &&
        shortestScriptReversed(middleA, middleB, maxEdits, maxSteps, reversed)) {
        appendForward(reversed, out);
    } else {
        for (const std::string_view line : middleA)
            out.push_back({lineChange::removed, line});
        for (const std::string_view line : middleB)
            out.push_back({lineChange::added, line});
    }

    for (std::size_t at = a.size() - suffix; at < a.size(); ++at)
        out.push_back({lineChange::same, a[at]});
    return out;
}

} // namespace quib::quibd::pages
