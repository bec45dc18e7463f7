#pragma once
// The notes import: notes read one at a time from a zip or tar (plain or
// gzip) archive, ours or any folder of Markdown files. The archive is
// hostile input: its names are never used as paths, and what it may expand
// to is capped before and while reading.

#include "common/error.hpp"
#include "quibd/settings/budgets.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quib::quibd::archive {

struct importedNote {
    std::optional<std::string> id; // from our front matter; none for a plain Markdown file
    std::string body;              // valid UTF-8
    std::int64_t createdMicros = 0;
    std::int64_t updatedMicros = 0;
    std::string name; // the entry's name, safe to show
};

// What an archive's entries declare, read from their heads alone before
// any note is taken: a zip's central directory, a tar's headers in a pass
// of their own. A declared size may lie; the real ones are checked again as
// the notes are read.
struct declaredSizes {
    std::int64_t entries = 0;   // of any kind
    std::int64_t notes = 0;     // note files
    std::int64_t noteBytes = 0; // their declared sizes together
    // What their texts take at least: each file's size less the longest
    // front matter it may start with.
    std::int64_t textBytes = 0;
};

// Notes are the regular files named *.md or *.markdown (any case), except
// under __MACOSX/ and those whose name starts with '.'; every other entry is
// passed over but counts toward `limits.entries`. A file starting with our
// front matter (see front_matter.hpp) gives its id and times and the rest
// as the body; any other file is all body, dated by its modification time
// (`nowMicros` when it has none). Opening one reads every entry's head
// first: an archive whose heads pass a cap is refused there.
class archiveReader {
  public:
    // Reads `bytes` in place: the caller keeps them alive while this lives.
    static result<archiveReader> fromMemory(std::string_view bytes, settings::importLimits limits,
                                            std::int64_t nowMicros);
    static result<archiveReader> fromFile(const std::string& path, settings::importLimits limits,
                                          std::int64_t nowMicros);

    archiveReader(archiveReader&&) noexcept;
    archiveReader& operator=(archiveReader&&) noexcept;
    ~archiveReader();

    // The next note, or nothing at the end of the archive. After an error
    // every later call gives the same error: the archive is refused whole.
    result<std::optional<importedNote>> next();

    // What the entries declared, read when the archive was opened.
    const declaredSizes& declared() const;

    struct state; // what it reads with, and how far

  private:
    explicit archiveReader(std::unique_ptr<state> s);
    std::unique_ptr<state> state_;
};

} // namespace quib::quibd::archive
