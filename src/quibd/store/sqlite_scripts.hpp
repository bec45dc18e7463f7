#pragma once
// Which notes the trigram index is worth: only those with a character of a
// script written without spaces, where a word index sees a whole run as one
// word. Told by quibd itself, since SQLite has no quick way to ask.

#include "common/error.hpp"

#include <sqlite3.h>

namespace quib::quibd::store {

// Registers quibd_in_spaceless_script(text) on the connection: 1 when the
// text holds such a character (inSpacelessScript), else 0.
status addSpacelessScriptTest(sqlite3* db);

} // namespace quib::quibd::store
