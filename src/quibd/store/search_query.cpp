#include "quibd/store/search_query.hpp"

#include "common/text.hpp"

#include <algorithm>

namespace quib::quibd {

std::vector<searchTerm> searchTerms(std::string_view typed) {
    std::vector<searchTerm> terms;
    std::string word;
    auto endWord = [&] {
        if (!word.empty()) terms.push_back({std::move(word), false, false});
        word.clear();
    };
    for (std::size_t at = 0; at < typed.size();) {
        if (typed[at] == '"') {
            endWord();
            const std::size_t close = typed.find('"', at + 1);
            const std::string_view inside =
                typed.substr(at + 1, close == std::string_view::npos ? close : close - at - 1);
            std::string phrase;
            for (const char c : trim(inside))
                phrase += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? ' ' : c;
            if (!trim(phrase).empty()) terms.push_back({std::string(trim(phrase)), true, false});
            if (close == std::string_view::npos) break;
            at = close + 1;
            continue;
        }
        const rune r = decodeRune(typed, at);
        // Control characters and invalid bytes part words too: PostgreSQL
        // takes neither in text.
        if (!r.valid || isUnicodeSpace(r.value) || r.value < 0x20 || r.value == 0x7F)
            endWord();
        else
            word.append(typed.substr(at, r.length));
        at += r.length;
    }
    const bool endsInWord = !word.empty();
    endWord();
    if (endsInWord) terms.back().prefix = true;
    // The same term again adds nothing to what matches, only to the work.
    std::vector<searchTerm> distinct;
    for (searchTerm& term : terms) {
        const bool seen = std::ranges::any_of(distinct, [&](const searchTerm& kept) {
            return kept.text == term.text && kept.phrase == term.phrase &&
                   kept.prefix == term.prefix;
        });
        if (!seen) distinct.push_back(std::move(term));
    }
    return distinct;
}

bool searchFits(std::string_view typed) {
    return typed.size() <= maxSearchBytes && searchTerms(typed).size() <= maxSearchTerms;
}

std::string fts5Query(const std::vector<searchTerm>& terms) {
    std::string query;
    for (const searchTerm& term : terms) {
        if (!query.empty()) query += ' ';
        query += '"';
        for (const char c : term.text)
            query += c == '"' ? std::string_view("\"\"") : std::string_view(&c, 1);
        query += '"';
        if (term.prefix) query += '*';
    }
    return query;
}

std::string tsQuery(const std::vector<searchTerm>& terms) {
    std::string query;
    for (const searchTerm& term : terms) {
        if (!query.empty()) query += " & ";
        query += '\'';
        for (const char c : term.text) {
            if (c == '\'' || c == '\\') query += '\\';
            query += c;
        }
        query += '\'';
        if (term.prefix) query += ":*";
    }
    return query;
}

} // namespace quib::quibd
