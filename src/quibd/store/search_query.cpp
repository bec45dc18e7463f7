/*
 * Parses typed search text into terms and writes them out in the syntaxes that FTS5, PostgreSQL's
 * to_tsquery, LIKE and JSON read. searchTerms does the parsing, and planSearch then sorts its
 * terms by whether a word index can find them or they must be matched as substrings. The remaining
 * builders each take terms or a text and escape what their target syntax would read as special. No
 * state is kept between calls, so the order matters only in that each step takes the one before's
 * result.
 */
#include "quibd/store/search_query.hpp"

#include "common/json.hpp"
#include "common/text.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace quib::quibd::store {

std::vector<searchTerm> searchTerms(std::string_view typed) {
    std::vector<searchTerm> terms;
    std::string word;
    auto endWord = [&] {
        if (!word.empty()) terms.push_back({std::move(word), false, false});
        // A moved-from string has unspecified content, so it is cleared before the next word is
        // gathered in it.
        word.clear();
    };
    for (std::size_t at = 0; at < typed.size();) {
        if (typed[at] == '"') {
            endWord();
            const std::size_t close = typed.find('"', at + 1);
            const std::string_view inside =
                typed.substr(at + 1, close == std::string_view::npos ? close : close - at - 1);
            std::string phrase;
            // The cast keeps UTF-8 bytes from 0x80 up from comparing as negative, and so as
            // control characters, where char is signed. A phrase of nothing but control characters
            // turns into spaces and is dropped below.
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
    // Read before endWord empties the word. "foo ba" marks ba as a prefix; "foo " and a closing
    // quote leave nothing marked, since the last word is then finished.
    const bool endsInWord = !word.empty();
    endWord();
    if (endsInWord) terms.back().prefix = true;
    // The same term again adds nothing to what matches, only to the work.
    std::vector<searchTerm> distinct;
    for (searchTerm& term : terms) {
        // All three fields must agree: "cat cat" keeps both terms, as the second is a prefix and
        // matches differently.
        const bool seen = std::ranges::any_of(distinct, [&](const searchTerm& kept) {
            return kept.text == term.text && kept.phrase == term.phrase &&
                   kept.prefix == term.prefix;
        });
        if (!seen) distinct.push_back(std::move(term));
    }
    return distinct;
}

bool searchFits(std::string_view typed) {
    // The length is tested first, so an overlong text is not parsed. Repeated terms count once
    // toward the limit.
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
        // The star stands outside the quotes, as inside them it would be part of the text: foo and
        // the prefix ba give "foo" "ba"*, the space meaning AND.
        if (term.prefix) query += '*';
    }
    return query;
}

bool inSpacelessScript(char32_t c) {
    // Thai, Lao, Tibetan, Myanmar, Khmer, Tai Le / New Tai Lue, Balinese,
    // Javanese, Tai Viet, Myanmar extensions, Yi; Hiragana, Katakana and
    // the Han ideographs with the marks written inside their words (々 〆 〇).
    static constexpr std::array<std::pair<char32_t, char32_t>, 23> ranges{{
        {0x0E00, 0x0EFF},   {0x0F00, 0x0FFF},   {0x1000, 0x109F},   {0x1780, 0x17FF},
        {0x1950, 0x19DF},   {0x19E0, 0x19FF},   {0x1B00, 0x1B7F},   {0x3005, 0x3007},
        {0x3021, 0x3029},   {0x3040, 0x30FF},   {0x31F0, 0x31FF},   {0x3400, 0x4DBF},
        {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},   {0xA980, 0xA9DF},   {0xA9E0, 0xA9FF},
        {0xAA60, 0xAA7F},   {0xAA80, 0xAADF},   {0xF900, 0xFAFF},   {0xFF66, 0xFF9F},
        {0x20000, 0x2FA1F}, {0x30000, 0x3134F}, {0x1B000, 0x1B16F},
    }};
    // The ranges are not in ascending order at the end, so a binary search would not do here.
    return std::ranges::any_of(ranges,
                               [c](const auto& r) { return c >= r.first && c <= r.second; });
}

// One spaceless character sends the whole term to the substrings, counted in code points, not
// bytes: 東京 goes to shortRuns, 東京都 and abc東 to runs, cat to words.
searchPlan planSearch(std::vector<searchTerm> terms) {
    searchPlan plan;
    for (searchTerm& term : terms) {
        bool spaceless = false;
        std::size_t characters = 0;
        for (std::size_t at = 0; at < term.text.size(); ++characters) {
            const rune r = decodeRune(term.text, at);
            spaceless = spaceless || inSpacelessScript(r.value);
            at += r.length;
        }
        if (!spaceless) {
            plan.words.push_back(std::move(term));
            continue;
        }
        term.prefix = false; // found anywhere, so at a run's start too
        (characters >= 3 ? plan.runs : plan.shortRuns).push_back(std::move(term));
    }
    return plan;
}

std::string trigramQuery(const std::vector<searchTerm>& terms) {
    std::vector<searchTerm> whole = terms;
    for (searchTerm& term : whole)
        term.prefix = false;
    return fts5Query(whole);
}

std::string termsJSON(const std::vector<searchTerm>& terms) {
    std::string json = "[";
    for (const searchTerm& term : terms) {
        if (json.size() > 1) json += ',';
        appendJSONString(json, term.text);
    }
    return json + ']';
}

std::string containsPattern(std::string_view text) {
    std::string pattern = "%";
    for (const char c : text) {
        // For example, 50%_a becomes %50\%\_a%. An empty text gives %%, which matches any string.
        if (c == '%' || c == '_' || c == '\\') pattern += '\\';
        pattern += c;
    }
    return pattern + '%';
}

std::string tsQuery(const std::vector<searchTerm>& terms) {
    std::string query;
    for (const searchTerm& term : terms) {
        if (!query.empty()) query += " & ";
        query += '\'';
        for (const char c : term.text) {
            // Both characters are special inside a quoted lexeme: it's is written 'it\'s', so the
            // quote does not end the term early.
            if (c == '\'' || c == '\\') query += '\\';
            query += c;
        }
        query += '\'';
        if (term.prefix) query += ":*";
    }
    return query;
}

} // namespace quib::quibd::store
