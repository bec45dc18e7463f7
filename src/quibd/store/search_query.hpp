#pragma once
// What a person types into the search box, as the query each engine reads.
// Words must all match, the last one as a prefix; "quoted phrases" match as
// phrases. Every term is quoted for the engine's own syntax, so no typed
// text is read as an operator, and any text gives a query that runs.

#include <string>
#include <string_view>
#include <vector>

namespace quib::quibd {

struct searchTerm {
    std::string text;
    bool phrase = false;
    bool prefix = false; // the last word typed
};

// The terms of typed text: phrases between double quotes (an unclosed one
// runs to the end), words between white space elsewhere; a term typed again
// is kept once.
std::vector<searchTerm> searchTerms(std::string_view typed);

// The most one search may ask for: each term costs the engines a walk of
// its postings, so past these a search is refused rather than run.
inline constexpr std::size_t maxSearchTerms = 32;
inline constexpr std::size_t maxSearchBytes = 1024;

// Whether typed text is within those bounds.
bool searchFits(std::string_view typed);

// An FTS5 MATCH expression: each term a quoted string, the prefix starred.
std::string fts5Query(const std::vector<searchTerm>& terms);

// A to_tsquery text: each term a quoted lexeme (a phrase where it holds
// several words), joined by &, the prefix marked :*.
std::string tsQuery(const std::vector<searchTerm>& terms);

} // namespace quib::quibd
