#pragma once
// Where the service keeps accounts, tokens and notes. One small interface,
// several engines; the engine is chosen once at start from --db. The store
// knows nothing of HTTP, and nothing outside it writes SQL.
//
// Errors of kind `unavailable` mean the database is busy or out of reach for
// now; `conflict` means a unique value (such as a new ID) is already taken.
// Every write is durable when its call returns successfully.

#include "core/error.hpp"
#include "core/note_json.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quib::server {

struct account {
    std::int64_t id = 0;
    std::string login;
};

struct storedNote {
    std::string id;
    std::string body;
    std::int64_t createdMicros = 0;
    std::int64_t updatedMicros = 0;
};

inline noteView viewOf(const storedNote& note) {
    return {note.id, note.body, note.createdMicros, note.updatedMicros};
}

struct tokenRecord {
    std::string id; // the public token ID, never the token
    std::string login;
    std::int64_t createdMicros = 0;
    std::optional<std::int64_t> lastUsedMicros;
};

struct newTokenOutcome {
    bool accountCreated = false;
};

// Called for each listed note in order; returning false stops the listing.
// The views are valid only during the call.
using noteVisitor = std::function<bool(const noteView&)>;

class store {
  public:
    virtual ~store() = default;

    // The account whose token has this hash, or nothing for an unknown or
    // revoked token. Records when the token was last used (to the minute).
    virtual result<std::optional<account>> accountForToken(std::string_view hash,
                                                           std::int64_t now) = 0;

    virtual result<storedNote> createNote(std::int64_t accountID, std::string_view noteID,
                                          std::string_view body, std::int64_t now) = 0;
    // The account's notes, most recently updated first (ties: most recently
    // created first, then most recently added), at most `limit` of them.
    virtual status listNotes(std::int64_t accountID, std::int64_t limit,
                             const noteVisitor& visit) = 0;
    // Nothing when the account has no note with this ID. The update time
    // always moves forward, even when the clock does not.
    virtual result<std::optional<storedNote>> updateNote(std::int64_t accountID,
                                                         std::string_view noteID,
                                                         std::string_view body,
                                                         std::int64_t now) = 0;
    // False when the account has no note with this ID.
    virtual result<bool> deleteNote(std::int64_t accountID, std::string_view noteID) = 0;

    // Adds a token for the login, creating the account when it is new.
    virtual result<newTokenOutcome> addToken(std::string_view login, std::string_view tokenID,
                                             std::string_view hash, std::int64_t now) = 0;
    // Every token, by login and then by creation.
    virtual result<std::vector<tokenRecord>> listTokens() = 0;
    // False when there is no token with this ID.
    virtual result<bool> revokeToken(std::string_view tokenID) = 0;
};

// Opens the store at `location` (a file path: SQLite), creating or migrating
// its schema. A new database file is created readable by its owner only.
result<std::unique_ptr<store>> openStore(const std::string& location);

} // namespace quib::server
