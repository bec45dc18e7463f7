/*
 * Declares the part of the store that answers for deleted notes and kept versions, as one
 * implementation of keptChangeStore. It holds nothing but a reference to the shared core, through
 * which its reads and writes run.
 */
#pragma once
// The trash and notes' earlier texts, over the shared SQL core.

#include "quibd/store/kept_change_store.hpp"
#include "quibd/store/sql_core.hpp"

namespace quib::quibd::store {

// The base is virtual, so a class that joins this part with others deriving virtually from the
// same interface has a single keptChangeStore in it.
class sqlKeptChanges : public virtual keptChangeStore {
  public:
    explicit sqlKeptChanges(sqlCore& core) : core_(core) {}

    status trashOf(std::int64_t accountID, std::int64_t limit, std::int64_t previewBytes,
                   const trashVisitor& visit) override;
    result<std::optional<deletedNote>> trashedNoteOf(std::int64_t accountID,
                                                     std::string_view noteID) override;
    result<bool> restoreNote(std::int64_t accountID, std::string_view noteID) override;
    result<bool> purgeNote(std::int64_t accountID, std::string_view noteID) override;
    result<std::int64_t> emptyTrash(std::int64_t accountID) override;
    result<std::int64_t> purgeBefore(std::int64_t before, std::int64_t batch) override;
    result<std::vector<versionSummary>> versionsOf(std::int64_t accountID,
                                                   std::string_view noteID) override;
    result<std::optional<noteVersion>> versionOf(std::int64_t accountID, std::string_view noteID,
                                                 std::int64_t number) override;

  private:
    // Borrowed, not owned: the core must outlive this object.
    sqlCore& core_;
};

} // namespace quib::quibd::store
