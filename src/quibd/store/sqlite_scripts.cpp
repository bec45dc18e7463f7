/*
 * Gives SQLite a yes-or-no test of a text's characters, registered once per connection before
 * markPendingTrigrams, which calls it by name, can be prepared there.
 */
#include "quibd/store/sqlite_scripts.hpp"

#include "common/text.hpp"
#include "quibd/store/search_query.hpp"
#include "quibd/store/sqlite_db.hpp"

#include <string_view>

namespace quib::quibd::store {
namespace {

// Stops at the first match, so only a text without one is read to its end; NULL and empty text
// give 0.
void inSpacelessScriptSQL(sqlite3_context* out, int, sqlite3_value** values) {
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_value_text(values[0]));
    // The size is asked for after the text, which may first be converted to UTF-8.
    const std::string_view text(bytes != nullptr ? bytes : "",
                                static_cast<std::size_t>(sqlite3_value_bytes(values[0])));
    for (std::size_t at = 0; at < text.size();) {
        // Every such script lies past U+0800: one- and two-byte sequences
        // (Latin, Cyrillic, Greek, Arabic…) are passed over undecoded.
        if (static_cast<unsigned char>(text[at]) < 0xE0) {
            // Continuation bytes (0x80 to 0xBF) pass here too: "é", C3 A9, takes two steps.
            ++at;
            continue;
        }
        const rune r = decodeRune(text, at);
        if (inSpacelessScript(r.value)) {
            sqlite3_result_int(out, 1);
            return;
        }
        at += r.length;
    }
    sqlite3_result_int(out, 0);
}

} // namespace

status addSpacelessScriptTest(sqlite3* db) {
    const int code = sqlite3_create_function_v2(
        db, "quibd_in_spaceless_script", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
        nullptr, inSpacelessScriptSQL, nullptr, nullptr, nullptr);
    if (code != SQLITE_OK) return sqliteError(db, code, "add the test of scripts");
    return {};
}

} // namespace quib::quibd::store
