#pragma once
// The budgets quibd holds requests and work to that are not options: each
// named once here, for every place that enforces or states it.

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace quib::quibd::settings {

inline constexpr std::size_t kibibyte = 1024;
inline constexpr std::size_t mebibyte = kibibyte << 10;

// The largest request body read, unless its route takes less: a note's
// largest text, in JSON or a form.
inline constexpr std::size_t requestBodyLimit = mebibyte;

// A request head's most, its request line and headers together.
inline constexpr std::size_t requestHeadLimit = 32 * kibibyte;

// What a route that takes only a small form (a sign-in, a token's name, a
// confirmation) accepts: far more than its fields, far less than a note.
inline constexpr std::size_t smallFormLimit = 8 * kibibyte;

// The most an archive sent to the import page may take, with the form
// around it; larger ones go through `quibd import` on the server.
inline constexpr std::size_t importUploadLimit = 8 * mebibyte;

// How long the store may work on one request of the heavy lane
// (searching, rendering) before it is given up.
inline constexpr std::chrono::milliseconds heavyLaneBudget{2000};

// What one share (an account, or an anonymous client's address) holds of
// the heavy lane at once. Two running: a caller opening costly notes from
// many connections takes two of the pool's threads, and never more than two
// turns in a row of the Markdown parser, which renders one note at a time;
// its other requests wait their turn behind everyone else's. Eight waiting,
// an eighth of the pool's queue: one caller cannot fill it, and past that
// gets the pool's 503.
inline constexpr std::size_t heavyRunningPerShare = 2;
inline constexpr std::size_t heavyWaitingPerShare = 8;

// The rendered notes kept for their next view, in bytes: the HTML of a few
// dozen of the largest notes (128 KiB, rendering in up to ~75 ms), of
// thousands of common ones. Past it the least recently shown go first.
inline constexpr std::size_t renderedNotesBytes = 32 * mebibyte;

// An export reads every note of its account: it may take longer than a
// search, but a bounded time all the same.
inline constexpr std::chrono::seconds exportBudget{120};

// How long the start-up check for damage may read the database: a few GB
// of it, on a common disk; a larger file is checked in part.
inline constexpr std::chrono::seconds integrityBudget{10};

// What one note file of an archive may expand to: a note's largest text
// and room for its front matter.
inline constexpr std::int64_t archiveNoteFileBytes = std::int64_t{requestBodyLimit} + 4096;

// What an import takes from an archive, capped before and while reading.
struct importLimits {
    std::int64_t entries = 20'000;                     // entries of any kind, directories included
    std::int64_t entryBytes = archiveNoteFileBytes;    // one note file's expanded size
    std::int64_t totalBytes = std::int64_t{256} << 20; // all files' expanded sizes
};

// The import page's. An import is one transaction, and on SQLite every
// other write waits for it: at the 2,500-3,000 notes a second the search
// index allows (bench/kept.sh), 5,000 files hold the others up for about
// two seconds at most.
inline constexpr importLimits pageImportLimits{.entries = 5'000};

// An operator's `quibd import`: far more than the page's, still bounded.
inline constexpr importLimits commandImportLimits{.entries = 1'000'000,
                                                  .totalBytes = std::int64_t{16} << 30};

} // namespace quib::quibd::settings
