#pragma once
// A line diff between two versions of a note, for the note-history pages.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace quib::quibd::pages {

enum class lineChange : std::uint8_t { same, removed, added };

// text: one line without its "\n", a view into the inputs.
struct diffLine {
    lineChange change;
    std::string_view text;
};

// The lines of `before` and `after` as one list, a shortest edit script:
// lines only in before are `removed`, lines only in after are `added`,
// removed ones before added ones within a change.
//
// Lines end at "\n"; a last line without one is still a line, a text ending
// in "\n" has no empty line after it and "" has no lines. "\r" and any other
// byte, NUL included, stay part of a line.
//
// Bounded work: past `maxEdits` differing lines, or past `maxSteps` steps of
// the search (a diagonal tried or a line compared), it gives up finding the
// shortest and returns the common leading and trailing lines as `same` and
// everything between as removed then added. Memory is O(N+M+maxEdits²) and
// time O(N+M+maxSteps): two texts of 1 MiB, half a million lines each, took
// about 80 MB and 100 ms with these defaults; the steps bound cuts the rarer
// inputs whose search would run to O((N+M)·maxEdits).
std::vector<diffLine> lineDiff(std::string_view before, std::string_view after,
                               std::size_t maxEdits = 2000, std::size_t maxSteps = 20'000'000);

} // namespace quib::quibd::pages
