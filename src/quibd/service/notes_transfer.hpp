#pragma once
// An account's notes out of the store as one archive, and an archive's notes
// into it: the store and the archive format joined, for the pages and the
// admin commands alike.

#include "common/error.hpp"
#include "common/io.hpp"
#include "quibd/archive/archive_reader.hpp"
#include "quibd/store/store.hpp"

#include <cstdint>
#include <string>

namespace quib::quibd::service {

// Writes every note of the account to `fd` as an archive; how many.
result<std::int64_t> exportAccount(store::transferStore& db, std::int64_t accountID, int fd);

// Adds the archive's notes to the account, all of them or, when anything in
// it is refused (an error of kind `refused`, saying why), none. An archive
// whose entries declare more text than the account has room for is refused
// (`overQuota`) before a row is written; the real sizes are checked again
// as the notes go in.
result<store::importOutcome> importArchive(store::store& db, std::int64_t accountID,
                                           archive::archiveReader& archive);

// What an import did, as a sentence: "Imported 3 notes; 1 was here already."
std::string importReport(const store::importOutcome& outcome);

} // namespace quib::quibd::service
