#pragma once
// The writes of a note that quib's API and the pages both make, made one way:
// a new note under a fresh ID, and a change made from a version seen.

#include "common/error.hpp"
#include "quibd/store/store.hpp"

#include <cstdint>
#include <string_view>

namespace quib::quibd::service {

// A new note under a fresh ID, drawn again on a clash. A page's form names
// itself by `formNonce`, so that one sent twice makes one note; "" for none.
result<store::storedNote> addNote(store::store& db, std::int64_t accountID, std::string_view text,
                                  std::int64_t now, std::string_view formNonce = "");

enum class updateOutcome : std::uint8_t {
    saved,
    changedSince, // changed after the version seen: nothing overwritten unseen
    gone,         // deleted, or never the account's
};

struct guardedUpdate {
    updateOutcome outcome;
    // saved: the note as saved; changedSince: the version there is now.
    store::storedNote note = {};
};

// The note's text replaced only while its update time is still `seenMicros`.
result<guardedUpdate> updateIfUnchanged(store::store& db, std::int64_t accountID,
                                        std::string_view id, std::string_view text,
                                        std::int64_t seenMicros, std::int64_t now,
                                        std::string_view author);

} // namespace quib::quibd::service
