/*
 * Lets one test body run against several store engines, and lets a test stand between a store and
 * its caller. The fixture takes an engine as its parameter, makes a scratch directory, opens the
 * engine's store there and creates the first account, in that order, because each step uses the
 * one before. Later notes take their times from the fixture's own clock, not the system's. A
 * forwarding store can be wrapped around an open store, and a subclass then replaces single calls
 * while the others still reach the real one.
 */
#pragma once
// Every store engine the service can run on, for tests that run the same
// cases against each: a fresh, empty store per test.

#include "quibd/store/store.hpp"
#include "reply.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace quibtest {

// The opener is a plain function pointer, so an engine copies freely as a test parameter and holds
// no open store. Each call of it makes a store that the caller owns.
struct storeEngine {
    std::string name;
    // Opens a new empty store; `dir` is a scratch directory of the test's.
    std::unique_ptr<quib::quibd::store::store> (*open)(const std::filesystem::path& dir);
};

// Throws when libsodium cannot be set up. It opens no store itself; that waits until a test calls
// an engine's open.
std::vector<storeEngine> storeEngines();

// How test names show an engine.
inline void PrintTo(const storeEngine& engine, std::ostream* out) {
    *out << engine.name;
}

// Sets libsodium up, as quibd's main does, for random IDs and tokens; true
// when it is ready. storeEngines() does it too.
bool setUpSodium();

// A store that hands every call to another; tests override the calls they
// want to fail or watch.
struct forwardingStore : quib::quibd::store::store {
    // Only calls made through this object can be overridden. Calls that the inner store makes on
    // itself stay inside it, so replacing createNote here changes nothing about how the inner
    // store carries out its other methods.
    explicit forwardingStore(quib::quibd::store::store& inner) : inner(inner) {}
    // Borrowed, not owned: the wrapped store must outlive this object, and both act on the same
    // data.
    quib::quibd::store::store& inner;

    using noteView = quib::noteView;
    // A result separates failure from an answer, so an override can return an error to play a
    // broken store, or a value to play a working one that has that answer.
    template <class T>
    using result = quib::result<T>;
    using status = quib::status;
    using account = quib::quibd::store::account;

    bool writesShareCommits() const override { return inner.writesShareCommits(); }
    // The work arrives by value and is moved on, so nothing of it is left here after the call. An
    // override that wants to look at it must do so before forwarding.
    bool inNextCommit(quib::quibd::store::batchedWork work) override {
        return inner.inNextCommit(std::move(work));
    }
    // With no return value, an override has no error to hand back here; it can watch the call,
    // drop it or throw. The same goes for settleSideWrites and keepChanges.
    void limitAccountBytes(std::int64_t bytes) override { inner.limitAccountBytes(bytes); }
    bool countsWrites() const override { return inner.countsWrites(); }
    result<quib::quibd::store::bucketState> takeWrite(std::int64_t accountID,
                                                      const quib::quibd::store::writeBucket& bucket,
                                                      std::int64_t now) override {
        return inner.takeWrite(accountID, bucket, now);
    }
    void settleSideWrites() override { inner.settleSideWrites(); }

    // There are three outcomes to tell apart: an error, success with an empty optional, and
    // success with an account. A test that fakes an unknown token returns the empty optional, not
    // an error.
    result<std::optional<account>> accountForToken(std::string_view hash,
                                                   std::int64_t now) override {
        return inner.accountForToken(hash, now);
    }
    // Notes also come in through createNoteForForm and importNotes, which forward separately. A
    // test that wants every way of adding a note to fail must override all three.
    result<quib::quibd::store::storedNote> createNote(std::int64_t accountID,
                                                      std::string_view noteID,
                                                      std::string_view body,
                                                      std::int64_t now) override {
        return inner.createNote(accountID, noteID, body, now);
    }
    result<quib::quibd::store::storedNote>
    createNoteForForm(std::int64_t accountID, std::string_view noteID, std::string_view body,
                      std::string_view formNonce, std::int64_t now) override {
        return inner.createNoteForForm(accountID, noteID, body, formNonce, now);
    }
    // The visitor is passed straight to the inner store, so notes do not pass through this class
    // one by one. To watch or stop a listing midway, an override has to forward a visitor of its
    // own that wraps this one.
    status listNotes(std::int64_t accountID, std::int64_t limit, std::int64_t bodyBudget,
                     const quib::quibd::store::noteVisitor& visit) override {
        return inner.listNotes(accountID, limit, bodyBudget, visit);
    }
    void keepChanges(const quib::quibd::store::keptChanges& kept) override {
        inner.keepChanges(kept);
    }
    result<std::optional<quib::quibd::store::storedNote>>
    updateNote(std::int64_t accountID, std::string_view noteID, std::string_view body,
               std::int64_t now, std::string_view author) override {
        return inner.updateNote(accountID, noteID, body, now, author);
    }
    result<bool> deleteNote(std::int64_t accountID, std::string_view noteID,
                            std::int64_t now) override {
        return inner.deleteNote(accountID, noteID, now);
    }
    status trashOf(std::int64_t accountID, std::int64_t limit, std::int64_t previewBytes,
                   const quib::quibd::store::trashVisitor& visit) override {
        return inner.trashOf(accountID, limit, previewBytes, visit);
    }
    result<std::optional<quib::quibd::store::deletedNote>>
    trashedNoteOf(std::int64_t accountID, std::string_view noteID) override {
        return inner.trashedNoteOf(accountID, noteID);
    }
    result<bool> restoreNote(std::int64_t accountID, std::string_view noteID) override {
        return inner.restoreNote(accountID, noteID);
    }
    result<bool> purgeNote(std::int64_t accountID, std::string_view noteID) override {
        return inner.purgeNote(accountID, noteID);
    }
    result<std::int64_t> emptyTrash(std::int64_t accountID) override {
        return inner.emptyTrash(accountID);
    }
    result<std::int64_t> purgeBefore(std::int64_t before, std::int64_t batch) override {
        return inner.purgeBefore(before, batch);
    }
    result<std::vector<quib::quibd::store::versionSummary>>
    versionsOf(std::int64_t accountID, std::string_view noteID) override {
        return inner.versionsOf(accountID, noteID);
    }
    result<std::optional<quib::quibd::store::noteVersion>>
    versionOf(std::int64_t accountID, std::string_view noteID, std::int64_t number) override {
        return inner.versionOf(accountID, noteID, number);
    }
    status exportNotes(std::int64_t accountID,
                       const quib::quibd::store::noteVisitor& visit) override {
        return inner.exportNotes(accountID, visit);
    }
    // Both callbacks are handed on uncalled, so the inner store decides when to pull the next note
    // and when to ask for a new ID.
    result<quib::quibd::store::importOutcome>
    importNotes(std::int64_t accountID, const quib::quibd::store::importSource& next,
                const std::function<std::string()>& freshID) override {
        return inner.importNotes(accountID, next, freshID);
    }
    status dropStaleImports() override { return inner.dropStaleImports(); }
    result<std::optional<quib::quibd::store::storedNote>> noteOf(std::int64_t accountID,
                                                                 std::string_view noteID) override {
        return inner.noteOf(accountID, noteID);
    }
    // seenUpdated comes before now and both are plain 64-bit integers, so swapping them would
    // still compile. Keep the order when overriding.
    result<std::optional<quib::quibd::store::storedNote>>
    updateUnchangedNote(std::int64_t accountID, std::string_view noteID, std::string_view body,
                        std::int64_t seenUpdated, std::int64_t now,
                        std::string_view author) override {
        return inner.updateUnchangedNote(accountID, noteID, body, seenUpdated, now, author);
    }
    status listNotesFrom(std::int64_t accountID,
                         const std::optional<quib::quibd::store::notePlace>& from,
                         quib::quibd::store::listSide side, std::int64_t limit,
                         const quib::quibd::store::placedNoteVisitor& visit) override {
        return inner.listNotesFrom(accountID, from, side, limit, visit);
    }
    status searchNotes(std::int64_t accountID, std::string_view typed, std::int64_t limit,
                       const quib::quibd::store::searchVisitor& visit) override {
        return inner.searchNotes(accountID, typed, limit, visit);
    }
    // This one names the account by login, while addTokenForForm takes its ID and a form nonce.
    // They forward separately, so an override of one leaves the other working.
    result<quib::quibd::store::newTokenOutcome>
    addToken(std::string_view login, const quib::quibd::store::tokenEntry& token,
             std::int64_t now) override {
        return inner.addToken(login, token, now);
    }
    result<bool> addTokenForForm(std::int64_t accountID,
                                 const quib::quibd::store::tokenEntry& token,
                                 std::string_view formNonce, std::int64_t now) override {
        return inner.addTokenForForm(accountID, token, formNonce, now);
    }
    result<std::vector<quib::quibd::store::tokenRecord>> listTokens() override {
        return inner.listTokens();
    }
    result<std::vector<quib::quibd::store::tokenRecord>> tokensOf(std::int64_t accountID) override {
        return inner.tokensOf(accountID);
    }
    // Takes the token's ID alone; revokeTokenOf also carries the account. Overriding one does not
    // affect the other.
    result<bool> revokeToken(std::string_view tokenID) override {
        return inner.revokeToken(tokenID);
    }
    result<bool> revokeTokenOf(std::int64_t accountID, std::string_view tokenID) override {
        return inner.revokeTokenOf(accountID, tokenID);
    }
    result<bool> createAccount(std::string_view login, std::string_view passwordHash,
                               std::int64_t now) override {
        return inner.createAccount(login, passwordHash, now);
    }
    result<bool> setPassword(std::string_view login, std::string_view passwordHash) override {
        return inner.setPassword(login, passwordHash);
    }
    result<std::optional<quib::quibd::store::credentials>>
    credentialsFor(std::string_view login) override {
        return inner.credentialsFor(login);
    }
    result<std::vector<quib::quibd::store::accountSummary>> listAccounts() override {
        return inner.listAccounts();
    }
    result<bool> removeAccount(std::string_view login) override {
        return inner.removeAccount(login);
    }
    status roomFor(std::int64_t accountID, std::int64_t bytes) override {
        return inner.roomFor(accountID, bytes);
    }
    // The last three arguments share one type: account, then the present time, then the expiry.
    // The compiler will not notice a mix-up.
    status startSession(std::string_view hash, std::int64_t accountID, std::int64_t now,
                        std::int64_t expires) override {
        return inner.startSession(hash, accountID, now, expires);
    }
    result<std::optional<account>> sessionAccount(std::string_view hash,
                                                  std::int64_t now) override {
        return inner.sessionAccount(hash, now);
    }
    status endSession(std::string_view hash) override { return inner.endSession(hash); }
    // Three integers follow the attempt, in the order now, since, limit; an override must forward
    // them in that order.
    result<std::optional<quib::quibd::store::failureWindow>>
    beginSignIn(const quib::quibd::store::signInAttempt& attempt, std::int64_t now,
                std::int64_t since, std::int64_t limit) override {
        return inner.beginSignIn(attempt, now, since, limit);
    }
    status signInSucceeded(const quib::quibd::store::signInAttempt& attempt) override {
        return inner.signInSucceeded(attempt);
    }
    result<std::int64_t> forgetSignInFailures(std::string_view login) override {
        return inner.forgetSignInFailures(login);
    }
    status ping() override { return inner.ping(); }
    // The budget is a length of time, not a deadline, so time an override spends before forwarding
    // is not taken off it.
    result<bool> checkIntegrity(std::chrono::steady_clock::duration budget) override {
        return inner.checkIntegrity(budget);
    }
};

// A scratch directory, removed afterwards.
struct scratchDir {
    // Throws when the directory cannot be made; the destructor then does not run, so there is
    // nothing to remove.
    scratchDir();
    // Removes the whole tree and ignores errors, so a failed removal leaves files behind without
    // failing the test.
    ~scratchDir();
    // Two copies would share one directory, and the first to end would delete it under the other.
    // Declaring this also rules out moving.
    scratchDir(const scratchDir&) = delete;
    scratchDir& operator=(const scratchDir&) = delete;
    // The destructor deletes whatever this names at the end, so a test must not point it
    // elsewhere.
    std::filesystem::path path;
};

// A test run on each engine: a fresh store with the account alice (`owner`),
// and a clock the test moves.
class storeTest : public ::testing::TestWithParam<storeEngine> {
  protected:
    // The order of these members matters. They are built from the top down, and destroyed from the
    // bottom up, so the store closes before its directory is removed.
    scratchDir dir;
    // GoogleTest sets the parameter before it builds the fixture, so GetParam() already works in
    // an initializer. If opening throws, the directory made above is still removed.
    std::unique_ptr<quib::quibd::store::store> db = GetParam().open(dir.path);
    // Calls a member function while the fixture is still being built, which works because db is
    // already open. accountOf() must not read owner or clock, which have no value yet; it stamps
    // the account with t0 instead.
    std::int64_t owner = accountOf("alice");
    // Starts at the time alice was created. A test may push it forward to leave a gap, and the
    // next add() counts on from there.
    std::int64_t clock = t0;

    // The account made for the login.
    std::int64_t accountOf(const std::string& login);
    // A new note of the account (0: alice), a millisecond after the last; its ID.
    std::string add(const std::string& body, std::int64_t account = 0);
};

} // namespace quibtest
