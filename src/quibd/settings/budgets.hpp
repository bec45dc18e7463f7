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

// Replies smaller than this are sent without counting them against their
// client's share of the reply budget: most fit in the socket's buffer at
// once, and every connection holds at most one. Anything larger (a body, or
// the piece of a file being sent) is counted until the client has taken it.
inline constexpr std::size_t countedReplyBytes = 64 * kibibyte;

// The most of a version page's diff shown, in bytes of its HTML: a note's
// largest text compared with another can make several times that; the rest
// is left out, said so, and the whole version is a link away as text.
inline constexpr std::size_t versionDiffHTMLBytes = mebibyte;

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

// Exports and imports at once, on a pool of their own: each takes a thread
// for as long as it runs (an import mostly waiting for its slices' turns on
// the committing thread), so a handful of accounts moving their notes never
// hold the heavy pool that every note view and search waits for. One of
// each share's at a time, one more waiting; past either, or past the
// waiting room, 503 and Retry-After.
inline constexpr unsigned transfersAtOnce = 4;
inline constexpr std::size_t transfersWaiting = 16;
inline constexpr std::size_t transfersPerShare = 1;

// The rendered notes kept for their next view, in bytes: the HTML of a few
// dozen of the largest notes (128 KiB, rendering in up to ~75 ms), of
// thousands of common ones. Past it the least recently shown go first.
inline constexpr std::size_t renderedNotesBytes = 32 * mebibyte;

// An export reads every note of its account: it may take longer than a
// search, but a bounded time all the same.
inline constexpr std::chrono::seconds exportBudget{120};

// An import reads the whole archive: as long as an export, and more.
inline constexpr std::chrono::seconds importBudget{600};

// An import is written in slices, each one entry of its account's queue on
// the committing thread and committed alone: a slice is at least one note,
// then ends once past this time (or once the notes read ahead for it pass
// importSliceBytes). Another account's write waits for at most one slice
// and its commit: measured on a 250 MiB import of 1 MiB notes, their POST
// p99 89-109 ms against 17 ms alone, one such note with its index taking
// about 40 ms (bench/shares.sh (j)).
inline constexpr std::chrono::milliseconds importSliceTime{25};
inline constexpr std::int64_t importSliceBytes = std::int64_t{8} << 20;
// A slice indexes its notes for search each time this much text is written:
// enough that small notes share a flush of the index, little enough that a
// slice's time holds its indexing.
inline constexpr std::size_t importIndexStepBytes = 256 * kibibyte;

// On PostgreSQL several instances share the database: an unfinished import
// not heard of (a slice written) for this long is taken as dead, and its
// notes removed. On SQLite one process serves: every unfinished one at its
// start is dead.
inline constexpr std::chrono::minutes staleImportAge{5};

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

// The import page's: as many entries as an export of a large account (an
// import is written in slices, staged until its end, so its size holds no
// other account's writes up).
inline constexpr importLimits pageImportLimits{.entries = 120'000};

// What an archive takes for each file beside the file's own bytes, at most:
// a zip's headers (local, central, zip64) and index.json's line, or a tar's
// header and padding, with a name as long as an export writes.
inline constexpr std::size_t archiveEntryOverhead = 2 * kibibyte;

// The most an archive sent to the import page may take, with the form
// around it: as much as the page's caps let an import expand to (an export
// of the largest account they take, stored uncompressed), so anything
// larger would be refused by them anyway. It goes to a file as it arrives
// (see spooledUploadsLimit), never to memory.
inline constexpr std::size_t importUploadLimit =
    static_cast<std::size_t>(pageImportLimits.totalBytes) +
    static_cast<std::size_t>(pageImportLimits.entries) * archiveEntryOverhead + smallFormLimit;

// The disk that uploads going to files may take at once, all of them
// together: four of the largest. Past it an upload gets 503 and
// Retry-After, as a body past the memory budget does; one client holds at
// most a quarter of it.
inline constexpr std::size_t spooledUploadsLimit = 4 * importUploadLimit;

// An operator's `quibd import`: far more than the page's, still bounded.
inline constexpr importLimits commandImportLimits{.entries = 1'000'000,
                                                  .totalBytes = std::int64_t{16} << 30};

} // namespace quib::quibd::settings
