/*
 * Creates a note or conditionally replaces one's text through the store, passing store errors on
 * as they are and turning an update that did not happen into its reason.
 */
#include "quibd/service/note_writes.hpp"

#include "quibd/auth/credentials.hpp"
#include "quibd/store/fresh_id.hpp"

namespace quib::quibd::service {

result<store::storedNote> addNote(store::store& db, std::int64_t accountID, std::string_view text,
                                  std::int64_t now, std::string_view formNonce) {
    // The ID is drawn inside the lambda, so each retry tries a new one instead of repeating the
    // clash.
    return store::retryOnIDClash([&] {
        return formNonce.empty()
                   ? db.createNote(accountID, auth::newNoteID(), text, now)
                   : db.createNoteForForm(accountID, auth::newNoteID(), text, formNonce, now);
    });
}

result<guardedUpdate> updateIfUnchanged(store::store& db, std::int64_t accountID,
                                        std::string_view id, std::string_view text,
                                        std::int64_t seenMicros, std::int64_t now,
                                        std::string_view author) {
    // The store compares `seenMicros` as part of the update; a read here followed by a plain write
    // would let another write slip in between.
    auto updated = db.updateUnchangedNote(accountID, id, text, seenMicros, now, author);
    if (!updated) return std::unexpected(updated.error());
    if (std::optional<store::storedNote>& note = *updated)
        return guardedUpdate{updateOutcome::saved, std::move(*note)};
    // Not saved: told apart by whether the note is there still.
    auto current = db.noteOf(accountID, id);
    if (!current) return std::unexpected(current.error());
    // This came from a second call, so it may be newer than the version that stopped the update.
    if (std::optional<store::storedNote>& other = *current)
        return guardedUpdate{updateOutcome::changedSince, std::move(*other)};
    return guardedUpdate{updateOutcome::gone};
}

} // namespace quib::quibd::service
