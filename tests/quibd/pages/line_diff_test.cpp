#include "quibd/pages/line_diff.hpp"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

using namespace quib::quibd;
using namespace quib::quibd::pages;

namespace {

// A text's lines, split here on its own so that the diff is checked against
// the rules rather than against itself.
std::vector<std::string_view> linesOf(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] == '\n') {
            out.push_back(text.substr(start, at - start));
            start = at + 1;
        }
    }
    if (start < text.size()) out.push_back(text.substr(start));
    return out;
}

bool inside(std::string_view part, std::string_view whole) {
    const std::less_equal<const char*> before;
    return before(whole.data(), part.data()) &&
           before(part.data() + part.size(), whole.data() + whole.size());
}

// What a diff says about its two sides.
struct replayed {
    std::vector<std::string_view> before, after;
    std::size_t changed = 0;
    std::size_t changeRuns = 0;
    bool removedFirst = true; // no removed line after an added one in a run
    bool viewsInside = true;  // every text points into the side it came from
};

replayed replay(const std::vector<diffLine>& diff, std::string_view before,
                std::string_view after) {
    replayed r;
    lineChange last = lineChange::same;
    for (const diffLine& line : diff) {
        if (line.change != lineChange::added) r.before.push_back(line.text);
        if (line.change != lineChange::removed) r.after.push_back(line.text);
        if (line.change != lineChange::same) {
            ++r.changed;
            if (last == lineChange::same) ++r.changeRuns;
        }
        if (line.change == lineChange::removed && last == lineChange::added) r.removedFirst = false;
        const bool fromBefore = line.change != lineChange::added;
        if (!inside(line.text, fromBefore ? before : after)) r.viewsInside = false;
        last = line.change;
    }
    return r;
}

void expectBothSides(const replayed& r, std::string_view before, std::string_view after) {
    EXPECT_EQ(r.before, linesOf(before));
    EXPECT_EQ(r.after, linesOf(after));
    EXPECT_TRUE(r.removedFirst);
    EXPECT_TRUE(r.viewsInside);
}

TEST(LineDiff, SplitsLinesOnNewlineOnly) {
    struct Case {
        std::string text;
        std::vector<std::string> want;
    } cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\n", {"a"}},
        {"\n", {""}},
        {"a\n\nb", {"a", "", "b"}},
        {"a\n\n", {"a", ""}},
        {"a\r\nb\r\n", {"a\r", "b\r"}},
        {std::string("a\0b\n\0", 5), {std::string("a\0b", 3), std::string("\0", 1)}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> got;
        for (const diffLine& line : lineDiff(c.text, "")) {
            EXPECT_EQ(line.change, lineChange::removed);
            got.emplace_back(line.text);
        }
        EXPECT_EQ(got, c.want) << c.text;
    }
}

TEST(LineDiff, GivesAShortestScriptThatReproducesBothSides) {
    struct Case {
        std::string before, after;
        std::size_t changed;
        std::size_t maxEdits = 2000;
    } cases[] = {
        {"", "", 0},
        {"", "a\nb\n", 2},
        {"a\nb\n", "", 2},
        {"a\nb\nc\n", "a\nb\nc\n", 0},
        {"a\nb\nc\n", "a\nx\nc\n", 2},
        {"b\nc\n", "a\nb\nc\n", 1},
        {"a\nb\n", "a\nb\nc\nd\n", 2},
        {"a\nb\nc\n", "a\nx\ny\nb\nc\n", 2},
        {"a\nb", "a\nb\n", 0},
        {"a\n", "a\n\n", 1},
        {"a\nb", "a\nc\n", 2},
        {"a\r\nb\r\n", "a\nb\r\n", 2},
        {"a\r\n", "a\r\n", 0},
        {std::string("x\na\0b\n", 6), "x\na\n", 2},
        {std::string("a\0b\nc\n", 6), std::string("a\0c\nc\n", 6), 2},
        {"a\nb\n", "b\na\n", 2},
        {"x\nx\nx\n", "x\nx\n", 1},
        {"a\nb\nc\na\nb\nb\na\n", "c\nb\na\nb\na\nc\n", 5},
        // Keeping "m" takes four changes: found within four, not within three.
        {"a\nm\nb\n", "c\nm\nd\n", 4, 4},
        {"a\nm\nb\n", "c\nm\nd\n", 6, 3},
        {"a\nb\n", "c\nd\n", 4, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << c.before << "\" -> \"" << c.after << '"');
        const replayed r = replay(lineDiff(c.before, c.after, c.maxEdits), c.before, c.after);
        expectBothSides(r, c.before, c.after);
        EXPECT_EQ(r.changed, c.changed);
    }
}

// Lines changed in a shortest script, by the textbook table of common
// subsequences, for texts small enough to afford it.
std::size_t changesByTable(const std::vector<std::string_view>& a,
                           const std::vector<std::string_view>& b) {
    std::vector<std::vector<std::size_t>> common(a.size() + 1,
                                                 std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = a.size(); i-- > 0;)
        for (std::size_t j = b.size(); j-- > 0;)
            common[i][j] = a[i] == b[j] ? common[i + 1][j + 1] + 1
                                        : std::max(common[i + 1][j], common[i][j + 1]);
    return a.size() + b.size() - 2 * common[0][0];
}

TEST(LineDiff, MatchesTheTableOnSmallRandomTexts) {
    std::mt19937 random(7);
    const auto text = [&random] {
        std::string out;
        for (auto lines = random() % 12; lines > 0; --lines)
            out += std::string(1, static_cast<char>('a' + random() % 3)) + "\n";
        return out;
    };
    for (int round = 0; round < 2000; ++round) {
        const std::string before = text(), after = text();
        SCOPED_TRACE(testing::Message() << '"' << before << "\" -> \"" << after << '"');
        const replayed r = replay(lineDiff(before, after), before, after);
        expectBothSides(r, before, after);
        EXPECT_EQ(r.changed, changesByTable(linesOf(before), linesOf(after)));
    }
}

// `count` numbered lines; with `every`, the middle one of each `every` lines
// is marked as changed.
std::string numberedLines(std::string_view word, int count, int every = 0) {
    std::string out;
    for (int i = 0; i < count; ++i) {
        out += "line " + std::to_string(i) + " of the " + std::string(word);
        if (every > 0 && i % every == every / 2) out += ", changed";
        out += '\n';
    }
    return out;
}

TEST(LineDiff, GivesUpPastMaxEditsOrMaxStepsWithBothSidesWhole) {
    constexpr std::size_t anySteps = SIZE_MAX;
    struct Case {
        const char* name;
        std::string before, after;
        std::size_t maxEdits;
        std::size_t changed, changeRuns;
        std::size_t maxSteps = anySteps;
    } cases[] = {
        {"unrelated", "head\n" + numberedLines("old text", 20'000) + "tail\n",
         "head\n" + numberedLines("new text", 20'000) + "tail\n", 100, 40'000, 1},
        // 200 lines changed, the first at line 50 and the last 49 lines from
        // the end: 400 changes when found, all between them when capped.
        {"far apart, capped", numberedLines("text", 20'000), numberedLines("text", 20'000, 100),
         100, 2 * (20'000 - 50 - 49), 1},
        {"far apart, in reach", numberedLines("text", 20'000), numberedLines("text", 20'000, 100),
         400, 400, 200},
        // The same in reach of the edits, but its search walks every equal
        // line between them: past a step bound below that, given up.
        {"far apart, out of steps", numberedLines("text", 20'000),
         numberedLines("text", 20'000, 100), 400, 2 * (20'000 - 50 - 49), 1, 19'000},
        {"far apart, within steps", numberedLines("text", 20'000),
         numberedLines("text", 20'000, 100), 400, 400, 200, 10'000'000},
        // About 1 MiB in 50,000 lines, 2,500 of them changed: past the
        // default cap.
        {"large, default cap", numberedLines("text", 50'000), numberedLines("text", 50'000, 20),
         2000, 2 * (50'000 - 10 - 9), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto diff = lineDiff(c.before, c.after, c.maxEdits, c.maxSteps);
        const replayed r = replay(diff, c.before, c.after);
        expectBothSides(r, c.before, c.after);
        EXPECT_EQ(r.changed, c.changed);
        EXPECT_EQ(r.changeRuns, c.changeRuns);
    }
}

} // namespace
