#pragma once
// An account's notes taken out whole, and notes brought in from elsewhere.

#include "common/error.hpp"
#include "quibd/store/note_store.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace quib::quibd::store {

// A note brought in from elsewhere: with the ID it had there, or none.
struct noteToImport {
    std::optional<std::string> id;
    std::string body;
    std::int64_t createdMicros = 0;
    std::int64_t updatedMicros = 0;
};
// The next note to import, or nothing at the end; an error ends the import
// with nothing of it kept.
using importSource = std::function<result<std::optional<noteToImport>>()>;

struct importOutcome {
    std::int64_t added = 0;   // with the ID they had
    std::int64_t renamed = 0; // their ID was taken by another text: added with a new one
    std::int64_t skipped = 0; // the account holds them already, text and ID
};

struct transferStore {
    virtual ~transferStore() = default;

    // Each of the account's notes, in the listing's order, read a batch at a
    // time, all of them as they stood when it began (what is written while
    // `visit` runs is not seen); none for an unknown account.
    virtual status exportNotes(std::int64_t accountID, const noteVisitor& visit) = 0;
    // Adds what `next` gives, all of it or nothing; IDs
    // for notes that need one come from `freshID`. `overQuota` when the
    // notes would pass the account's limit.
    // The notes are written in slices, staged: shown nowhere (listings,
    // search, reading, trash, versions, export) until the import's one small
    // last step, yet counted toward the account's limit from the first.
    virtual result<importOutcome> importNotes(std::int64_t accountID, const importSource& next,
                                              const std::function<std::string()>& freshID) = 0;
    // Removes what dead unfinished imports staged (an earlier process's, cut
    // off by its end): on SQLite every one left, so only a service at its
    // start may ask; on PostgreSQL those not heard of for staleImportAge.
    virtual status dropStaleImports() = 0;
};

} // namespace quib::quibd::store
