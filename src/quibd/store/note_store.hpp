#pragma once
// An account's notes as they stand: made, read, listed, searched, changed
// and deleted.

#include "common/error.hpp"
#include "common/note_json.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quib::quibd::store {

struct storedNote {
    std::string id;
    std::string body;
    std::int64_t createdMicros = 0;
    std::int64_t updatedMicros = 0;
};

inline noteView viewOf(const storedNote& note) {
    return {note.id, note.body, note.createdMicros, note.updatedMicros};
}

// Called for each listed note in order; returning false stops the listing.
// The views are valid only during the call.
using noteVisitor = std::function<bool(const noteView&)>;

// A note's place in the listing order.
struct notePlace {
    std::int64_t updatedMicros = 0;
    std::int64_t createdMicros = 0;
    std::int64_t seq = 0;
};

struct placedNote {
    noteView note;
    notePlace place;
};
using placedNoteVisitor = std::function<bool(const placedNote&)>;

enum class listSide : std::uint8_t { older, newer };

// A note that matches a search, with a snippet of its text around the
// matched words, each of which stands between the bytes 0x02 and 0x03.
struct searchHit {
    std::string_view id;
    std::string_view snippet;
    std::int64_t updatedMicros = 0;
};
using searchVisitor = std::function<bool(const searchHit&)>;

// Notes in the trash are no longer the account's notes here: none of these
// finds, lists or changes them.
struct noteStore {
    virtual ~noteStore() = default;

    // The new note; `overQuota` when it would pass the account's limit. A
    // taken ID fails as `conflict`.
    virtual result<storedNote> createNote(std::int64_t accountID, std::string_view noteID,
                                          std::string_view body, std::int64_t now) = 0;
    // As createNote, for the page form that carries `formNonce`: a form sent
    // again gets the note it made the first time, and nothing is added.
    virtual result<storedNote> createNoteForForm(std::int64_t accountID, std::string_view noteID,
                                                 std::string_view body, std::string_view formNonce,
                                                 std::int64_t now) = 0;
    // Nothing when the account has no note with this ID.
    virtual result<std::optional<storedNote>> noteOf(std::int64_t accountID,
                                                     std::string_view noteID) = 0;
    // The account's notes, most recently updated first (ties: most recently
    // created first, then most recently added), at most `limit` of them. A
    // note whose predecessors' bodies add up to more than `bodyBudget` bytes
    // may be left out, with all after it: the caller would not use them.
    virtual status listNotes(std::int64_t accountID, std::int64_t limit, std::int64_t bodyBudget,
                             const noteVisitor& visit) = 0;
    // Up to `limit` notes of the listing after `from` (older), in its order,
    // or before it (newer), nearest first; without `from`, from its start.
    virtual status listNotesFrom(std::int64_t accountID, const std::optional<notePlace>& from,
                                 listSide side, std::int64_t limit,
                                 const placedNoteVisitor& visit) = 0;
    // The account's notes that match typed search text (see search_query.hpp;
    // text past its bounds is refused, "search is too long"),
    // best first, at most `limit`. Text with no terms matches nothing.
    virtual status searchNotes(std::int64_t accountID, std::string_view typed, std::int64_t limit,
                               const searchVisitor& visit) = 0;
    // Nothing when the account has no note with this ID. The update time
    // always moves forward, even when the clock does not. The text it
    // replaces, when it differs, is kept as a version made by `author`.
    // `overQuota` when the account (its notes, trash and versions) would
    // take more than its limit after the change and the version it keeps,
    // unless that leaves the account no larger than before.
    virtual result<std::optional<storedNote>> updateNote(std::int64_t accountID,
                                                         std::string_view noteID,
                                                         std::string_view body, std::int64_t now,
                                                         std::string_view author) = 0;
    // As updateNote, but only while the note's update time is still
    // `seenUpdated`: nothing when it has changed since, or is gone.
    virtual result<std::optional<storedNote>>
    updateUnchangedNote(std::int64_t accountID, std::string_view noteID, std::string_view body,
                        std::int64_t seenUpdated, std::int64_t now, std::string_view author) = 0;
    // Moves the note to the trash (or, with the trash off, removes it).
    // False when the account has no note with this ID outside the trash.
    virtual result<bool> deleteNote(std::int64_t accountID, std::string_view noteID,
                                    std::int64_t now) = 0;
};

} // namespace quib::quibd::store
