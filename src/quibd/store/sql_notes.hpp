/*
 * Declares the note part of the store, an implementation of noteStore that works through a
 * borrowed sqlCore. Changes and lookups return results by value, while listings and searches push
 * rows to a visitor and report just a status. Outcomes that are no failure, such as a missing
 * note, come back as an empty optional or false.
 */
#pragma once
// An account's notes, over the shared SQL core.

#include "quibd/store/note_store.hpp"
#include "quibd/store/sql_core.hpp"

namespace quib::quibd::store {

// Virtual inheritance lets a class combine this with other parts that derive virtually from
// noteStore and still hold one such base.
class sqlNotes : public virtual noteStore {
  public:
    explicit sqlNotes(sqlCore& core) : core_(core) {}

    result<storedNote> createNote(std::int64_t accountID, std::string_view noteID,
                                  std::string_view body, std::int64_t now) override;
    // Safe to repeat with the same `formNonce`: the note already made is returned instead of a
    // second one.
    result<storedNote> createNoteForForm(std::int64_t accountID, std::string_view noteID,
                                         std::string_view body, std::string_view formNonce,
                                         std::int64_t now) override;
    status listNotes(std::int64_t accountID, std::int64_t limit, std::int64_t bodyBudget,
                     const noteVisitor& visit) override;
    result<std::optional<storedNote>> updateNote(std::int64_t accountID, std::string_view noteID,
                                                 std::string_view body, std::int64_t now,
                                                 std::string_view author) override;
    result<bool> deleteNote(std::int64_t accountID, std::string_view noteID,
                            std::int64_t now) override;
    result<std::optional<storedNote>> noteOf(std::int64_t accountID,
                                             std::string_view noteID) override;
    // An empty optional means the note is gone or its update time is no longer `seenUpdated`; the
    // caller must read it again to know which. A refusal by the limit is an error.
    result<std::optional<storedNote>>
    updateUnchangedNote(std::int64_t accountID, std::string_view noteID, std::string_view body,
                        std::int64_t seenUpdated, std::int64_t now,
                        std::string_view author) override;
    status listNotesFrom(std::int64_t accountID, const std::optional<notePlace>& from,
                         listSide side, std::int64_t limit,
                         const placedNoteVisitor& visit) override;
    // The same, its query run by `query` (a snapshot's, say).
    static status listNotesFrom(const queryRunner& query, std::int64_t accountID,
                                const std::optional<notePlace>& from, listSide side,
                                std::int64_t limit, const placedNoteVisitor& visit);
    status searchNotes(std::int64_t accountID, std::string_view typed, std::int64_t limit,
                       const searchVisitor& visit) override;

  private:
    // Not owned, and used by nearly every call, so it must outlive this object.
    sqlCore& core_;
};

} // namespace quib::quibd::store
