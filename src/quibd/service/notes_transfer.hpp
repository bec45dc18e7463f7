#pragma once
// An account's notes out of the store as one archive, and an archive's notes
// into it: the store and the archive format joined, for the pages and the
// admin commands alike.

#include "common/error.hpp"
#include "common/io.hpp"
#include "quibd/archive/archive_reader.hpp"
#include "quibd/store/transfer_store.hpp"

#include <cstdint>
#include <string>

namespace quib::quibd::service {

// A file of its own for a download: already removed from its directory, so
// that nothing is left behind however the process ends.
result<fileDescriptor> unnamedFile();

// Writes every note of the account to `fd` as an archive; how many.
result<std::int64_t> exportAccount(store::transferStore& db, std::int64_t accountID, int fd);

// Adds the archive's notes to the account, all of them or, when anything in
// it is refused (an error of kind `refused`, saying why), none.
result<store::importOutcome> importArchive(store::transferStore& db, std::int64_t accountID,
                                           archive::archiveReader& archive);

// What an import did, as a sentence: "Imported 3 notes; 1 was here already."
std::string importReport(const store::importOutcome& outcome);

} // namespace quib::quibd::service
