#include "quibd/store/sqlite_rank.hpp"

#include "quibd/store/sqlite_db.hpp"

#include <vector>

namespace quib::quibd::store {
namespace {

// BM25's saturation of repeated terms and its length normalisation, with a
// fixed typical length in place of the index's average, and every term
// weighted alike in place of its rarity across the index.
constexpr double saturation = 1.2;    // k1
constexpr double lengthWeight = 0.75; // b
constexpr double typicalTokens = 100.0;

// quibd_rank(typical): a typical length other than a word index's, for an
// index of trigrams (a token a character).
void ownNoteRank(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* out, int arguments,
                 sqlite3_value** values) {
    const int phrases = api->xPhraseCount(fts);
    int instances = 0;
    int tokens = 0;
    int code = api->xInstCount(fts, &instances);
    if (code == SQLITE_OK) code = api->xColumnSize(fts, -1, &tokens);
    if (code != SQLITE_OK) {
        sqlite3_result_error_code(out, code);
        return;
    }
    std::vector<int> counts(static_cast<std::size_t>(phrases > 0 ? phrases : 0), 0);
    for (int i = 0; i < instances; ++i) {
        int phrase = 0, column = 0, offset = 0;
        if (api->xInst(fts, i, &phrase, &column, &offset) != SQLITE_OK) continue;
        if (phrase >= 0 && phrase < phrases) ++counts[static_cast<std::size_t>(phrase)];
    }
    const double typical = arguments > 0 ? sqlite3_value_double(values[0]) : typicalTokens;
    const double length = 1.0 - lengthWeight +
                          lengthWeight * static_cast<double>(tokens) / (typical > 0 ? typical : 1);
    double score = 0;
    for (const int count : counts) {
        const double tf = count;
        score += tf * (saturation + 1.0) / (tf + saturation * length);
    }
    sqlite3_result_double(out, -score); // the rank column sorts best first when lowest
}

// FTS5 hands out its API through a pointer bound to "SELECT fts5(?)".
fts5_api* fts5Of(sqlite3* db) {
    fts5_api* api = nullptr;
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &raw, nullptr) != SQLITE_OK) return nullptr;
    const statementHandle statement(raw);
    sqlite3_bind_pointer(raw, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
    (void)sqlite3_step(raw);
    return api;
}

} // namespace

status addOwnNoteRank(sqlite3* db) {
    fts5_api* api = fts5Of(db);
    if (api == nullptr || api->iVersion < 2) return fail("this SQLite has no usable FTS5");
    const int code = api->xCreateFunction(api, "quibd_rank", nullptr, ownNoteRank, nullptr);
    if (code != SQLITE_OK) return sqliteError(db, code, "add the search rank");
    return {};
}

} // namespace quib::quibd::store
