#pragma once
// How well a note matches a search, from that note alone. FTS5's own bm25()
// weighs each term by statistics of every row in the index, every account's
// notes included: the order of one person's results would then move with
// what others write, and tell them something of it. This rank reads only the
// matched note's own term counts and length.

#include "common/error.hpp"

#include <sqlite3.h>

namespace quib::quibd::store {

// Registers the auxiliary function quibd_rank() on the connection, for
// FTS5's rank column: lower is better, as FTS5 sorts it.
status addOwnNoteRank(sqlite3* db);

} // namespace quib::quibd::store
