#pragma once
// Owning handles around libarchive's C API, shared by the archive's reader
// and writer. Only this wing's own files include it.

#include <archive.h>
#include <archive_entry.h>
#include <memory>
#include <string>

namespace quib::quibd::archive {

struct archiveReadFree {
    void operator()(struct archive* a) const { archive_read_free(a); }
};
using archiveReadHandle = std::unique_ptr<struct archive, archiveReadFree>;

struct archiveWriteFree {
    void operator()(struct archive* a) const { archive_write_free(a); }
};
using archiveWriteHandle = std::unique_ptr<struct archive, archiveWriteFree>;

struct archiveEntryFree {
    void operator()(struct archive_entry* e) const { archive_entry_free(e); }
};
using archiveEntryHandle = std::unique_ptr<struct archive_entry, archiveEntryFree>;

// libarchive's words for the last failure on `a`, never empty.
std::string archiveMessage(struct archive* a);

} // namespace quib::quibd::archive
