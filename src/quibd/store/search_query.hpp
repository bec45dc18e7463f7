#pragma once
// What a person types into the search box, as the query each engine reads.
// Words must all match, the last one as a prefix; "quoted phrases" match as
// phrases. A term in a script written without spaces between its words
// (Han, kana, Thai…) is looked for anywhere inside the text instead. Every
// term is quoted for the engine's own syntax, so no typed text is read as
// an operator, and any text gives a query that runs.

#include <string>
#include <string_view>
#include <vector>

namespace quib::quibd::store {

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

// Whether the character belongs to a script written without spaces
// between words, where a word index sees a whole run as one word.
bool inSpacelessScript(char32_t c);

// The terms by how each is looked for. A word index keeps a run of such a
// script as one word, so its terms are substrings: those of three
// characters or more through a trigram index, shorter ones (two-character
// Han words are common) by reading the candidate notes themselves, within
// the search's time like any other.
struct searchPlan {
    std::vector<searchTerm> words;     // the word index: prefix, folded accents
    std::vector<searchTerm> runs;      // substrings of 3 characters or more
    std::vector<searchTerm> shortRuns; // substrings of 1 or 2 characters
};
searchPlan planSearch(std::vector<searchTerm> terms);

// An FTS5 MATCH expression for a trigram index: each term a quoted string,
// never a prefix.
std::string trigramQuery(const std::vector<searchTerm>& terms);

// The terms' texts as a JSON array of strings, for json_each and jsonb.
std::string termsJSON(const std::vector<searchTerm>& terms);

// A LIKE pattern finding the text anywhere, a backslash escaping '%', '_'
// and itself.
std::string containsPattern(std::string_view text);

// A to_tsquery text: each term a quoted lexeme (a phrase where it holds
// several words), joined by &, the prefix marked :*.
std::string tsQuery(const std::vector<searchTerm>& terms);

} // namespace quib::quibd::store
