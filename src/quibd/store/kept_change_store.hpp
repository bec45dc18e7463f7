#pragma once
// What the store keeps of deletions and changes: the trash, and each note's
// earlier texts.

#include "common/error.hpp"
#include "quibd/store/note_store.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quib::quibd::store {

// A deleted note in the trash: the start of its body (a listing shows a
// preview) and its whole size. The views are valid only during the call.
struct trashedNote {
    std::string_view id;
    std::string_view bodyStart;
    std::int64_t bodyBytes = 0;
    std::int64_t createdMicros = 0;
    std::int64_t updatedMicros = 0;
    std::int64_t deletedMicros = 0;
};
using trashVisitor = std::function<bool(const trashedNote&)>;

struct deletedNote {
    storedNote note;
    std::int64_t deletedMicros = 0;
};

// A text a change of its note replaced, known by its number.
struct versionSummary {
    std::int64_t number = 0;
    std::int64_t replacedMicros = 0;
    std::string author;
    std::int64_t bytes = 0;
};

struct noteVersion {
    std::int64_t number = 0;
    std::string body;
    std::int64_t replacedMicros = 0;
    std::string author;
};

struct keptChangeStore {
    virtual ~keptChangeStore() = default;

    // The account's trash, most recently deleted first, at most `limit`,
    // each body cut to `previewBytes`.
    virtual status trashOf(std::int64_t accountID, std::int64_t limit, std::int64_t previewBytes,
                           const trashVisitor& visit) = 0;
    // Nothing when the account has no note with this ID in the trash.
    virtual result<std::optional<deletedNote>> trashedNoteOf(std::int64_t accountID,
                                                             std::string_view noteID) = 0;
    // Puts a deleted note back as it was; false when it is not in the trash.
    virtual result<bool> restoreNote(std::int64_t accountID, std::string_view noteID) = 0;
    // Removes a deleted note for good, with its versions; false when it is
    // not in the trash.
    virtual result<bool> purgeNote(std::int64_t accountID, std::string_view noteID) = 0;
    // Removes every deleted note of the account for good, a batch at a time;
    // how many.
    virtual result<std::int64_t> emptyTrash(std::int64_t accountID) = 0;
    // Removes for good up to `batch` notes deleted before `before`, and up to
    // `batch` versions replaced before it; how many of both.
    virtual result<std::int64_t> purgeBefore(std::int64_t before, std::int64_t batch) = 0;

    // The note's versions, newest first; none for a note the account does
    // not have.
    virtual result<std::vector<versionSummary>> versionsOf(std::int64_t accountID,
                                                           std::string_view noteID) = 0;
    // Nothing when the note has no version of this number (or is not the
    // account's).
    virtual result<std::optional<noteVersion>>
    versionOf(std::int64_t accountID, std::string_view noteID, std::int64_t number) = 0;
};

} // namespace quib::quibd::store
