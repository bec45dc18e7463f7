#pragma once
// A snippet for a search whose terms are found inside the text rather than
// as words: FTS5's snippet() marks tokens, and a trigram index's tokens are
// three characters each, PostgreSQL's ts_headline marks lexemes only.

#include "quibd/store/search_query.hpp"

#include <string>
#include <string_view>

namespace quib::quibd::store {

// The part of the body around the first place any term occurs (all of a
// short body), each occurrence of a term marked by the bytes 2 and 3, a cut
// end shown as "…". Terms match as typed, ASCII letters in either case.
// Control bytes read as spaces, so none can pass for a mark; the cuts fall
// between characters.
std::string substringSnippet(std::string_view body, const std::vector<searchTerm>& terms);

} // namespace quib::quibd::store
