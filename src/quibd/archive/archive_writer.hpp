#pragma once
// The notes export: every note of an account as one zip archive, written as
// it goes, so that its size in memory does not grow with the notes.

#include "common/error.hpp"

#include <cstdint>
#include <memory>
#include <string_view>

namespace quib::quibd::archive {

// One note as it goes into the archive. The views need live only during add().
struct archivedNote {
    std::string_view id;   // 32 lower-case hex digits
    std::string_view body; // any bytes
    std::int64_t createdMicros;
    std::int64_t updatedMicros;
};

// Each note becomes "<created date>-<short ID>-<title slug>.md" holding a
// front matter block (id, created, updated) and then the body, byte for byte;
// the last entry, index.json, lists every note in the order added. Notes are
// not kept: only their 8-character short IDs, to keep names apart.
class archiveWriter {
  public:
    // Writes a deflated zip to `fd`, a blocking descriptor the caller keeps
    // open (and closes) itself.
    static result<archiveWriter> toFile(int fd);

    archiveWriter(archiveWriter&&) noexcept;
    archiveWriter& operator=(archiveWriter&&) noexcept;
    // Without finish() the output is left cut short, so that an abandoned
    // export never passes for a whole one.
    ~archiveWriter();

    // Refuses an id that is not a note ID: it becomes part of a file name.
    status add(const archivedNote& note);
    // Writes index.json and ends the archive; nothing may be added after.
    status finish();

  private:
    struct state;
    explicit archiveWriter(std::unique_ptr<state> s);
    std::unique_ptr<state> state_;
};

} // namespace quib::quibd::archive
