#pragma once
// Where the service keeps accounts, tokens and notes. One small interface,
// several engines; the engine is chosen once at start from --db. The store
// knows nothing of HTTP, and nothing outside it writes SQL.
//
// Errors of kind `unavailable` mean the database is busy or out of reach for
// now; `conflict` means a unique value (such as a new ID) is already taken;
// `noSpace` means its disk is full, and nothing of the call was kept.
// Every write is durable when its call returns successfully.

#include "common/error.hpp"
#include "common/note_json.hpp"
#include "quibd/store/batched_work.hpp"
#include "quibd/store/schema.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quib::quibd {

struct account {
    std::int64_t id = 0;
    std::string login;
    // The token it was found by, when it was: what its changes are kept as
    // made by (the token's name, or its ID when it has none).
    std::string tokenID{};
    std::string tokenName{};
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
    std::string name;
    std::int64_t createdMicros = 0;
    std::optional<std::int64_t> lastUsedMicros;
};

// A token to add: the store keeps its public ID, its hash and its name.
struct tokenEntry {
    std::string_view id;
    std::string_view hash;
    std::string_view name;
};

struct newTokenOutcome {
    bool accountCreated = false;
};

// What signing in needs of an account.
struct credentials {
    std::int64_t accountID = 0;
    std::optional<std::string> passwordHash; // none: the account cannot sign in
};

struct accountSummary {
    std::string login;
    std::int64_t createdMicros = 0;
    bool hasPassword = false;
    std::int64_t tokens = 0;
    std::int64_t notes = 0;
};

// Recent failed sign-ins under one key (a login from an address, or an address).
struct failureWindow {
    std::int64_t count = 0;
    std::int64_t oldestMicros = 0; // of those counted
};

// One sign-in attempt: the login it is for, where it comes from, and an ID of
// its own to find it by again.
struct signInAttempt {
    std::string_view login;
    std::string_view address;
    std::string_view id;
};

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

// What the store keeps of deletions and changes.
struct keptChanges {
    bool trash = true;                 // false: a deleted note is gone at once
    std::int64_t versionsPerNote = 50; // 0: no history
};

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

class store {
  public:
    virtual ~store() = default;

    // Whether writes made at the same time share a commit (one sync), so
    // that it pays to have many of them waiting together.
    virtual bool writesShareCommits() const = 0;
    // Queues work to run on the thread that makes the commits, inside its
    // next batch (see batchedWork); false when writes share no commits or
    // too many wait already.
    virtual bool inNextCommit(batchedWork work) = 0;
    // Whether its calls wait on the network (a database server): they then
    // step aside where the caller can (see waiting_place.hpp) instead of
    // holding the thread.
    virtual bool waitsOnNetwork() const { return false; }
    // The most connections to the database held open at once (where it has
    // a server): past it, calls wait for one to be given back.
    virtual void limitConnections(std::size_t most) { (void)most; }

    // The account whose token has this hash, or nothing for an unknown or
    // revoked token. Records when the token was last used (to the minute).
    virtual result<std::optional<account>> accountForToken(std::string_view hash,
                                                           std::int64_t now) = 0;

    // The most bytes one account's notes may take (0: no limit): a write
    // that would pass it, other than one that shrinks a note, fails as
    // `overQuota` and writes nothing.
    virtual void limitAccountBytes(std::int64_t bytes) = 0;
    virtual void keepChanges(const keptChanges& kept) = 0;

    virtual result<storedNote> createNote(std::int64_t accountID, std::string_view noteID,
                                          std::string_view body, std::int64_t now) = 0;
    // As createNote, for the page form that carries `formNonce`: a form sent
    // again gets the note it made the first time, and nothing is added.
    virtual result<storedNote> createNoteForForm(std::int64_t accountID, std::string_view noteID,
                                                 std::string_view body, std::string_view formNonce,
                                                 std::int64_t now) = 0;
    // The account's notes, most recently updated first (ties: most recently
    // created first, then most recently added), at most `limit` of them. A
    // note whose predecessors' bodies add up to more than `bodyBudget` bytes
    // may be left out, with all after it: the caller would not use them.
    virtual status listNotes(std::int64_t accountID, std::int64_t limit, std::int64_t bodyBudget,
                             const noteVisitor& visit) = 0;
    // The account of a token's hash (as accountForToken) and its notes (as
    // listNotes), read together: across a network, in one round trip.
    // Nothing, and no note visited, for an unknown or revoked token.
    virtual result<std::optional<account>> notesOfToken(std::string_view hash, std::int64_t now,
                                                        std::int64_t limit, std::int64_t bodyBudget,
                                                        const noteVisitor& visit) {
        auto owner = accountForToken(hash, now);
        if (!owner) return owner;
        const std::optional<account>& found = *owner;
        if (!found.has_value()) return owner;
        if (auto listed = listNotes(found->id, limit, bodyBudget, visit); !listed)
            return std::unexpected(listed.error());
        return owner;
    }
    // Nothing when the account has no note with this ID. The update time
    // always moves forward, even when the clock does not. The text it
    // replaces, when it differs, is kept as a version made by `author`.
    virtual result<std::optional<storedNote>> updateNote(std::int64_t accountID,
                                                         std::string_view noteID,
                                                         std::string_view body, std::int64_t now,
                                                         std::string_view author) = 0;
    // Moves the note to the trash (or, with the trash off, removes it).
    // False when the account has no note with this ID outside the trash.
    virtual result<bool> deleteNote(std::int64_t accountID, std::string_view noteID,
                                    std::int64_t now) = 0;

    // The account's trash, most recently deleted first, at most `limit`,
    // each body cut to `previewBytes`.
    virtual status trashOf(std::int64_t accountID, std::int64_t limit, std::int64_t previewBytes,
                           const trashVisitor& visit) = 0;
    virtual result<std::optional<deletedNote>> trashedNoteOf(std::int64_t accountID,
                                                             std::string_view noteID) = 0;
    // Puts a deleted note back as it was; false when it is not in the trash.
    virtual result<bool> restoreNote(std::int64_t accountID, std::string_view noteID) = 0;
    // Removes a deleted note for good, with its versions.
    virtual result<bool> purgeNote(std::int64_t accountID, std::string_view noteID) = 0;
    // Removes every deleted note of the account for good, a batch at a time;
    // how many.
    virtual result<std::int64_t> emptyTrash(std::int64_t accountID) = 0;
    // Removes for good up to `batch` notes deleted before `before`, and up to
    // `batch` versions replaced before it; how many of both.
    virtual result<std::int64_t> purgeBefore(std::int64_t before, std::int64_t batch) = 0;

    // The note's versions, newest first.
    virtual result<std::vector<versionSummary>> versionsOf(std::int64_t accountID,
                                                           std::string_view noteID) = 0;
    virtual result<std::optional<noteVersion>>
    versionOf(std::int64_t accountID, std::string_view noteID, std::int64_t number) = 0;

    // Each of the account's notes, in the listing's order, read a batch at a
    // time.
    virtual status exportNotes(std::int64_t accountID, const noteVisitor& visit) = 0;
    // Adds what `next` gives, all of it in one transaction or nothing; IDs
    // for notes that need one come from `freshID`.
    virtual result<importOutcome> importNotes(std::int64_t accountID, const importSource& next,
                                              const std::function<std::string()>& freshID) = 0;

    virtual result<std::optional<storedNote>> noteOf(std::int64_t accountID,
                                                     std::string_view noteID) = 0;
    // As updateNote, but only while the note's update time is still
    // `seenUpdated`: nothing when it has changed since, or is gone.
    virtual result<std::optional<storedNote>>
    updateUnchangedNote(std::int64_t accountID, std::string_view noteID, std::string_view body,
                        std::int64_t seenUpdated, std::int64_t now, std::string_view author) = 0;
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

    // Adds a token for the login, creating the account when it is new.
    virtual result<newTokenOutcome> addToken(std::string_view login, const tokenEntry& token,
                                             std::int64_t now) = 0;
    // Adds a token to an account for a form that carries `formNonce`; false,
    // adding nothing, when a token was already made for that same form.
    virtual result<bool> addTokenForForm(std::int64_t accountID, const tokenEntry& token,
                                         std::string_view formNonce, std::int64_t now) = 0;
    // Every token, by login and then by creation.
    virtual result<std::vector<tokenRecord>> listTokens() = 0;
    // The account's tokens, oldest first.
    virtual result<std::vector<tokenRecord>> tokensOf(std::int64_t accountID) = 0;
    // False when there is no token with this ID.
    virtual result<bool> revokeToken(std::string_view tokenID) = 0;
    // False when the account has no token with this ID.
    virtual result<bool> revokeTokenOf(std::int64_t accountID, std::string_view tokenID) = 0;

    // False when the login is taken.
    virtual result<bool> createAccount(std::string_view login, std::string_view passwordHash,
                                       std::int64_t now) = 0;
    // False when there is no such account. Ends the account's sessions.
    virtual result<bool> setPassword(std::string_view login, std::string_view passwordHash) = 0;
    virtual result<std::optional<credentials>> credentialsFor(std::string_view login) = 0;
    // Every account, by login.
    virtual result<std::vector<accountSummary>> listAccounts() = 0;
    // Removes the account with its tokens, sessions and notes; false when there is none.
    virtual result<bool> removeAccount(std::string_view login) = 0;

    // Sessions are known by the hash of their secret. Starting one also
    // forgets every session that has expired.
    virtual status startSession(std::string_view hash, std::int64_t accountID, std::int64_t now,
                                std::int64_t expires) = 0;
    // The account of a session that has not expired, or nothing.
    virtual result<std::optional<account>> sessionAccount(std::string_view hash,
                                                          std::int64_t now) = 0;
    virtual status endSession(std::string_view hash) = 0;

    // Counts a sign-in attempt as a failure, before its password is checked,
    // against its login from its address and against its address: unless
    // either has `limit` failures after `since` already, and then nothing is
    // counted and the window that refused it is returned. Counting and
    // checking are one step, so concurrent attempts never get past the
    // limit. Failures from before `since` are forgotten.
    virtual result<std::optional<failureWindow>> beginSignIn(const signInAttempt& attempt,
                                                             std::int64_t now, std::int64_t since,
                                                             std::int64_t limit) = 0;
    // The attempt's password was right: it was no failure, and the login's
    // failures from that address are forgotten.
    virtual status signInSucceeded(const signInAttempt& attempt) = 0;
    // Forgets every failure counted for the login, from any address; how many.
    virtual result<std::int64_t> forgetSignInFailures(std::string_view login) = 0;

    // Whether the database answers a query, and has shown no damage to
    // any statement (errorKind::damaged once one found some).
    virtual status ping() = 0;

    // Looks through the database for damaged pages, for at most `budget`
    // (a large file is checked in part): false when the time ran out first,
    // an error of errorKind::damaged for damage found.
    virtual result<bool> checkIntegrity(std::chrono::steady_clock::duration budget) = 0;
};

// Whether `location` names a PostgreSQL database ("postgresql://…" or
// "postgres://…") rather than a SQLite file.
bool isPostgresURI(std::string_view location);

// Whether opening a SQLite file may create it. Only the service makes a new
// database; the commands that manage one refuse a path where there is none.
enum class whenMissing : std::uint8_t { create, refuse };

// Opens the store at `location`: a PostgreSQL connection URI, or a file path
// (SQLite, a new file created readable by its owner only). Its schema is
// created or migrated.
result<std::unique_ptr<store>> openStore(const std::string& location, whenMissing missing);

} // namespace quib::quibd
