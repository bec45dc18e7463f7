#include "quibd/store/sql_store.hpp"

#include "quibd/store/connection_pool.hpp"
#include "quibd/store/fresh_id.hpp"
#include "quibd/store/schema.hpp"
#include "quibd/store/search_query.hpp"
#include "quibd/store/search_snippet.hpp"
#include "quibd/store/write_path.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <set>

namespace quib::quibd {

namespace {

// The last-used time of a token is kept to the minute, so that reading
// requests do not each turn into a durable write.
constexpr std::int64_t lastUsedResolution = 60'000'000;

using id = statementID;

tokenRecord tokenOf(const sqlRow& row) {
    tokenRecord t;
    t.id = row.text(0);
    t.login = row.text(1);
    t.name = row.text(2);
    t.createdMicros = row.integer(3);
    if (!row.isNull(4)) t.lastUsedMicros = row.integer(4);
    return t;
}

// Keeps the first row (id, body, created, updated) as a note.
rowVisitor keepNote(std::optional<storedNote>& note) {
    return [&note](const sqlRow& row) {
        note = storedNote{std::string(row.text(0)), std::string(row.text(1)), row.integer(2),
                          row.integer(3)};
        return false;
    };
}

class sqlStore final : public store {
  public:
    explicit sqlStore(std::unique_ptr<engine> db)
        : engine_(std::move(db)), pool_(*engine_),
          writes_(engine_->groupsCommits() ? groupCommit(pool_, indexPendingNotes)
                                           : transactionPerWrite(pool_)) {}

    // The notes a batch wrote go into SQLite's search index together, in the
    // transaction that wrote them.
    static status indexPendingNotes(connection& c) {
        for (const statementID indexing :
             {id::indexPendingNotes, id::markPendingTrigrams, id::indexPendingTrigrams})
            if (auto indexed = c.run(indexing, {}, "index notes for search"); !indexed)
                return std::unexpected(indexed.error());
        return withoutValue(c.run(id::forgetIndexedNotes, {}, "index notes for search"));
    }

    // Brings the schema up to date on a first connection, kept for later use.
    status open() {
        auto c = engine_->connect();
        if (!c) return std::unexpected(c.error());
        if (auto migrated = migrateSchema(*engine_, **c); !migrated) return migrated;
        pool_.adopt(std::move(*c));
        return {};
    }

    bool writesShareCommits() const override { return engine_->groupsCommits(); }
    bool inNextCommit(batchedWork work) override { return writes_->inNextCommit(std::move(work)); }
    bool waitsOnNetwork() const override { return engine_->overNetwork(); }
    void limitConnections(std::size_t most) override {
        if (engine_->overNetwork()) pool_.limit(most);
    }

    result<std::optional<account>> accountForToken(std::string_view hash,
                                                   std::int64_t now) override {
        std::optional<account> found;
        bool touch = false;
        auto looked =
            read(id::tokenAccount, {textValue(hash)}, "look up a token", [&](const sqlRow& row) {
                found = tokenAccountOf(row);
                touch = touchDue(row, now);
                return false;
            });
        if (!looked) return std::unexpected(looked.error());
        if (touch) touchToken(found->tokenID, now);
        return found;
    }

    result<std::optional<account>> notesOfToken(std::string_view hash, std::int64_t now,
                                                std::int64_t limit, std::int64_t bodyBudget,
                                                const noteVisitor& visit) override {
        // Two local reads cost less than the one that joins them.
        if (!engine_->overNetwork())
            return store::notesOfToken(hash, now, limit, bodyBudget, visit);
        std::optional<account> found;
        bool touch = false;
        auto looked = read(
            id::tokenAccountAndNotes,
            {textValue(hash), integerValue(limit), integerValue(bodyBudget)}, "list notes",
            [&](const sqlRow& row) {
                if (!found) {
                    found = tokenAccountOf(row);
                    touch = touchDue(row, now);
                }
                // A row without a note: the account has none.
                if (row.isNull(5)) return false;
                return visit(noteView{row.text(5), row.text(6), row.integer(7), row.integer(8)});
            });
        if (!looked) return std::unexpected(looked.error());
        if (touch) touchToken(found->tokenID, now);
        return found;
    }

    void limitAccountBytes(std::int64_t bytes) override {
        accountBytes_ = bytes > 0 ? bytes : std::numeric_limits<std::int64_t>::max();
    }

    void keepChanges(const keptChanges& kept) override { kept_ = kept; }

    result<storedNote> createNote(std::int64_t accountID, std::string_view noteID,
                                  std::string_view body, std::int64_t now) override {
        auto inserted = change(id::insertNote,
                               {textValue(noteID), integerValue(accountID), bytesValue(body),
                                integerValue(now), integerValue(now), integerValue(accountBytes_)},
                               "save a note");
        if (!inserted) return std::unexpected(inserted.error());
        if (*inserted == 0) return overLimit();
        return storedNote{std::string(noteID), std::string(body), now, now};
    }

    result<storedNote> createNoteForForm(std::int64_t accountID, std::string_view noteID,
                                         std::string_view body, std::string_view formNonce,
                                         std::int64_t now) override {
        auto inserted =
            change(id::insertFormNote,
                   {textValue(noteID), integerValue(accountID), bytesValue(body), integerValue(now),
                    integerValue(accountBytes_), textValue(formNonce)},
                   "save a note");
        if (!inserted) return std::unexpected(inserted.error());
        if (*inserted > 0) return storedNote{std::string(noteID), std::string(body), now, now};
        std::optional<storedNote> made;
        auto looked = read(id::noteOfForm, {integerValue(accountID), textValue(formNonce)},
                           "read a note", keepNote(made));
        if (!looked) return std::unexpected(looked.error());
        if (made) return std::move(*made);
        return overLimit();
    }

    status listNotes(std::int64_t accountID, std::int64_t limit, std::int64_t bodyBudget,
                     const noteVisitor& visit) override {
        return read(
            id::listNotes, {integerValue(accountID), integerValue(limit), integerValue(bodyBudget)},
            "list notes", [&](const sqlRow& row) {
                return visit(noteView{row.text(0), row.text(1), row.integer(2), row.integer(3)});
            });
    }

    result<std::optional<storedNote>> updateNote(std::int64_t accountID, std::string_view noteID,
                                                 std::string_view body, std::int64_t now,
                                                 std::string_view author) override {
        return changeNote({accountID, noteID, body, now, author}, std::nullopt);
    }

    result<bool> deleteNote(std::int64_t accountID, std::string_view noteID,
                            std::int64_t now) override {
        if (!kept_.trash)
            return changedAny(change(id::deleteNote, {textValue(noteID), integerValue(accountID)},
                                     "delete a note"));
        return changedAny(change(id::trashNote,
                                 {textValue(noteID), integerValue(accountID), integerValue(now)},
                                 "delete a note"));
    }

    status trashOf(std::int64_t accountID, std::int64_t limit, std::int64_t previewBytes,
                   const trashVisitor& visit) override {
        return read(id::trashedNotes,
                    {integerValue(accountID), integerValue(limit), integerValue(previewBytes)},
                    "list the trash", [&](const sqlRow& row) {
                        return visit({row.text(0), row.text(1), row.integer(5), row.integer(2),
                                      row.integer(3), row.integer(4)});
                    });
    }

    result<std::optional<deletedNote>> trashedNoteOf(std::int64_t accountID,
                                                     std::string_view noteID) override {
        std::optional<deletedNote> found;
        auto looked = read(id::trashedNoteOf, {textValue(noteID), integerValue(accountID)},
                           "read a deleted note", [&](const sqlRow& row) {
                               found =
                                   deletedNote{{std::string(row.text(0)), std::string(row.text(1)),
                                                row.integer(2), row.integer(3)},
                                               row.integer(4)};
                               return false;
                           });
        if (!looked) return std::unexpected(looked.error());
        return found;
    }

    result<bool> restoreNote(std::int64_t accountID, std::string_view noteID) override {
        return changedAny(change(id::restoreNote, {textValue(noteID), integerValue(accountID)},
                                 "restore a note"));
    }

    result<bool> purgeNote(std::int64_t accountID, std::string_view noteID) override {
        return changedAny(change(id::purgeNote, {textValue(noteID), integerValue(accountID)},
                                 "delete a note for good"));
    }

    result<std::int64_t> emptyTrash(std::int64_t accountID) override {
        std::int64_t removed = 0;
        for (;;) {
            auto batch = change(id::emptyTrash, {integerValue(accountID), integerValue(purgeBatch)},
                                "empty the trash");
            if (!batch) return std::unexpected(batch.error());
            removed += *batch;
            if (*batch < purgeBatch) return removed;
        }
    }

    result<std::int64_t> purgeBefore(std::int64_t before, std::int64_t batch) override {
        auto notes =
            change(id::purgeTrash, {integerValue(before), integerValue(batch)}, "purge the trash");
        if (!notes) return std::unexpected(notes.error());
        auto versions = change(id::purgeVersions, {integerValue(before), integerValue(batch)},
                               "purge old versions");
        if (!versions) return std::unexpected(versions.error());
        return *notes + *versions;
    }

    result<std::vector<versionSummary>> versionsOf(std::int64_t accountID,
                                                   std::string_view noteID) override {
        std::vector<versionSummary> found;
        auto listed = read(id::noteVersions, {textValue(noteID), integerValue(accountID)},
                           "list a note's versions", [&](const sqlRow& row) {
                               found.push_back({row.integer(0), row.integer(1),
                                                std::string(row.text(2)), row.integer(3)});
                               return true;
                           });
        if (!listed) return std::unexpected(listed.error());
        return found;
    }

    result<std::optional<noteVersion>> versionOf(std::int64_t accountID, std::string_view noteID,
                                                 std::int64_t number) override {
        std::optional<noteVersion> found;
        auto looked = read(id::noteVersion,
                           {integerValue(number), textValue(noteID), integerValue(accountID)},
                           "read a version", [&](const sqlRow& row) {
                               found = noteVersion{row.integer(0), std::string(row.text(1)),
                                                   row.integer(2), std::string(row.text(3))};
                               return false;
                           });
        if (!looked) return std::unexpected(looked.error());
        return found;
    }

    // A batch at a time in the listing's order, each read from where the
    // last ended: the listing's index serves every batch from its place.
    status exportNotes(std::int64_t accountID, const noteVisitor& visit) override {
        std::optional<notePlace> after;
        for (bool more = true; more;) {
            std::int64_t seen = 0;
            bool stopped = false;
            auto page = listNotesFrom(accountID, after, listSide::older, exportBatch,
                                      [&](const placedNote& n) {
                                          ++seen;
                                          after = n.place;
                                          stopped = !visit(n.note);
                                          return !stopped;
                                      });
            if (!page) return page;
            more = !stopped && seen == exportBatch;
        }
        return {};
    }

    result<importOutcome> importNotes(std::int64_t accountID, const importSource& next,
                                      const std::function<std::string()>& freshID) override {
        importOutcome outcome;
        auto written = writes_->write([&](transaction& tx) -> status {
            outcome = {};
            for (;;) {
                auto note = next();
                if (!note) return std::unexpected(note.error());
                if (!*note) return {};
                auto placed = importOne(tx, accountID, **note, freshID, outcome);
                if (!placed) return placed;
            }
        });
        if (!written) return std::unexpected(written.error());
        return outcome;
    }

    result<std::optional<storedNote>> noteOf(std::int64_t accountID,
                                             std::string_view noteID) override {
        std::optional<storedNote> found;
        auto looked = read(id::noteOf, {textValue(noteID), integerValue(accountID)}, "read a note",
                           keepNote(found));
        if (!looked) return std::unexpected(looked.error());
        return found;
    }

    result<std::optional<storedNote>>
    updateUnchangedNote(std::int64_t accountID, std::string_view noteID, std::string_view body,
                        std::int64_t seenUpdated, std::int64_t now,
                        std::string_view author) override {
        return changeNote({accountID, noteID, body, now, author}, seenUpdated);
    }

    status listNotesFrom(std::int64_t accountID, const std::optional<notePlace>& from,
                         listSide side, std::int64_t limit,
                         const placedNoteVisitor& visit) override {
        constexpr std::int64_t last = std::numeric_limits<std::int64_t>::max();
        const notePlace at = from.value_or(
            side == listSide::older ? notePlace{last, last, last} : notePlace{-last, -last, -last});
        return read(side == listSide::older ? id::olderNotes : id::newerNotes,
                    {integerValue(accountID), integerValue(at.updatedMicros),
                     integerValue(at.createdMicros), integerValue(at.seq), integerValue(limit)},
                    "list notes", [&](const sqlRow& row) {
                        return visit({{row.text(0), row.text(1), row.integer(2), row.integer(3)},
                                      {row.integer(3), row.integer(2), row.integer(4)}});
                    });
    }

    status searchNotes(std::int64_t accountID, std::string_view typed, std::int64_t limit,
                       const searchVisitor& visit) override {
        if (!searchFits(typed)) return fail("search is too long");
        const std::vector<searchTerm> terms = searchTerms(typed);
        if (terms.empty()) return {};
        const searchPlan plan = planSearch(terms);
        if (plan.runs.empty() && plan.shortRuns.empty()) {
            const std::string fts5 = fts5Query(terms), ts = tsQuery(terms);
            return read(
                id::searchNotes,
                {integerValue(accountID), textValue(fts5), textValue(ts), integerValue(limit)},
                "search notes", [&](const sqlRow& row) {
                    return visit({row.text(0), row.text(1), row.integer(2)});
                });
        }
        return searchRuns(accountID, plan, limit, visit);
    }

    // A search with terms found inside runs of text (see searchRuns in
    // statements.cpp for what each value is).
    status searchRuns(std::int64_t accountID, const searchPlan& plan, std::int64_t limit,
                      const searchVisitor& visit) {
        std::vector<searchTerm> runs = plan.runs;
        runs.insert(runs.end(), plan.shortRuns.begin(), plan.shortRuns.end());
        const auto longest = std::ranges::max_element(
            plan.runs, {}, [](const searchTerm& term) { return term.text.size(); });
        const std::string words = fts5Query(plan.words), trigrams = trigramQuery(plan.runs),
                          shortJSON = termsJSON(plan.shortRuns), ts = tsQuery(plan.words),
                          pattern =
                              longest == plan.runs.end() ? "%%" : containsPattern(longest->text),
                          runsJSON = termsJSON(runs);
        const statementID statement =
            !plan.runs.empty()
                ? (plan.words.empty() ? id::searchRuns : id::searchRunsAndWords)
                : (plan.words.empty() ? id::searchShortRuns : id::searchWordsAndShortRuns);
        std::vector<searchTerm> marked = runs;
        marked.insert(marked.end(), plan.words.begin(), plan.words.end());
        return read(statement,
                    {integerValue(accountID), textValue(words), textValue(trigrams),
                     integerValue(limit), textValue(shortJSON), textValue(ts), textValue(pattern),
                     textValue(runsJSON)},
                    "search notes", [&](const sqlRow& row) {
                        const std::string snippet = substringSnippet(row.text(1), marked);
                        return visit({row.text(0), snippet, row.integer(2)});
                    });
    }

    result<newTokenOutcome> addToken(std::string_view login, const tokenEntry& token,
                                     std::int64_t now) override {
        newTokenOutcome outcome;
        auto written = writes_->write([&](transaction& tx) -> status {
            auto created = tx.run(id::insertAccount, {textValue(login), integerValue(now)},
                                  "create an account");
            if (!created) return std::unexpected(created.error());
            outcome.accountCreated = *created > 0;
            return withoutValue(tx.run(id::insertToken,
                                       {textValue(token.id), textValue(token.hash),
                                        textValue(token.name), integerValue(now), textValue(login)},
                                       "save a token"));
        });
        if (!written) return std::unexpected(written.error());
        return outcome;
    }

    result<bool> addTokenForForm(std::int64_t accountID, const tokenEntry& token,
                                 std::string_view formNonce, std::int64_t now) override {
        return changedAny(
            change(id::insertFormToken,
                   {textValue(token.id), integerValue(accountID), textValue(token.hash),
                    textValue(token.name), integerValue(now), textValue(formNonce)},
                   "save a token"));
    }

    result<std::vector<tokenRecord>> listTokens() override {
        std::vector<tokenRecord> found;
        auto listed = read(id::listTokens, {}, "list tokens", [&](const sqlRow& row) {
            found.push_back(tokenOf(row));
            return true;
        });
        if (!listed) return std::unexpected(listed.error());
        return found;
    }

    result<std::vector<tokenRecord>> tokensOf(std::int64_t accountID) override {
        std::vector<tokenRecord> found;
        auto listed = read(id::accountTokens, {integerValue(accountID)}, "list tokens",
                           [&](const sqlRow& row) {
                               found.push_back(tokenOf(row));
                               return true;
                           });
        if (!listed) return std::unexpected(listed.error());
        return found;
    }

    result<bool> revokeToken(std::string_view tokenID) override {
        return changedAny(change(id::deleteToken, {textValue(tokenID)}, "revoke a token"));
    }

    result<bool> revokeTokenOf(std::int64_t accountID, std::string_view tokenID) override {
        return changedAny(change(id::deleteAccountToken,
                                 {textValue(tokenID), integerValue(accountID)}, "revoke a token"));
    }

    result<bool> createAccount(std::string_view login, std::string_view passwordHash,
                               std::int64_t now) override {
        return changedAny(change(id::insertPasswordAccount,
                                 {textValue(login), integerValue(now), textValue(passwordHash)},
                                 "create an account"));
    }

    result<bool> setPassword(std::string_view login, std::string_view passwordHash) override {
        bool found = false;
        auto written = writes_->write([&](transaction& tx) -> status {
            auto updated = tx.run(id::updatePassword, {textValue(passwordHash), textValue(login)},
                                  "set a password");
            if (!updated) return std::unexpected(updated.error());
            found = *updated > 0;
            return withoutValue(
                tx.run(id::deleteAccountSessions, {textValue(login)}, "end sessions"));
        });
        if (!written) return std::unexpected(written.error());
        return found;
    }

    result<std::optional<credentials>> credentialsFor(std::string_view login) override {
        std::optional<credentials> found;
        auto looked =
            read(id::credentials, {textValue(login)}, "look up an account", [&](const sqlRow& row) {
                found = credentials{row.integer(0), std::nullopt};
                if (!row.isNull(1)) found->passwordHash = std::string(row.text(1));
                return false;
            });
        if (!looked) return std::unexpected(looked.error());
        return found;
    }

    result<std::vector<accountSummary>> listAccounts() override {
        std::vector<accountSummary> accounts;
        auto listed = read(id::listAccounts, {}, "list accounts", [&](const sqlRow& row) {
            accounts.push_back({std::string(row.text(0)), row.integer(1), row.integer(2) != 0,
                                row.integer(3), row.integer(4)});
            return true;
        });
        if (!listed) return std::unexpected(listed.error());
        return accounts;
    }

    result<bool> removeAccount(std::string_view login) override {
        return changedAny(change(id::deleteAccount, {textValue(login)}, "remove an account"));
    }

    status startSession(std::string_view hash, std::int64_t accountID, std::int64_t now,
                        std::int64_t expires) override {
        return writes_->write([&](transaction& tx) -> status {
            auto expired =
                tx.run(id::deleteExpiredSessions, {integerValue(now)}, "forget expired sessions");
            if (!expired) return std::unexpected(expired.error());
            return withoutValue(tx.run(id::insertSession,
                                       {textValue(hash), integerValue(accountID), integerValue(now),
                                        integerValue(expires)},
                                       "start a session"));
        });
    }

    result<std::optional<account>> sessionAccount(std::string_view hash,
                                                  std::int64_t now) override {
        std::optional<account> found;
        auto looked = read(id::sessionAccount, {textValue(hash), integerValue(now)},
                           "look up a session", [&](const sqlRow& row) {
                               found = account{row.integer(0), std::string(row.text(1))};
                               return false;
                           });
        if (!looked) return std::unexpected(looked.error());
        return found;
    }

    status endSession(std::string_view hash) override {
        return withoutValue(change(id::deleteSession, {textValue(hash)}, "end a session"));
    }

    result<std::optional<failureWindow>> beginSignIn(const signInAttempt& attempt, std::int64_t now,
                                                     std::int64_t since,
                                                     std::int64_t limit) override {
        // Housekeeping, apart from the counting: a failure cannot go back into the window.
        if (auto forgotten =
                change(id::forgetFailures, {integerValue(since)}, "forget old sign-in failures");
            !forgotten)
            return std::unexpected(forgotten.error());
        const std::string addressKey = "address:" + std::string(attempt.address);
        const std::string pairKey =
            "login:" + std::string(attempt.login) + " from " + std::string(attempt.address);
        // Locked in one order everywhere, so that two attempts never deadlock.
        const std::array<const std::string*, 2> keys = addressKey < pairKey
                                                           ? std::array{&addressKey, &pairKey}
                                                           : std::array{&pairKey, &addressKey};
        std::optional<failureWindow> refused;
        auto written = writes_->write([&](transaction& tx) -> status {
            refused.reset();
            for (const std::string* key : keys)
                if (auto locked = tx.run(id::lockSignInKey, {textValue(*key)}, "count a sign-in");
                    !locked)
                    return std::unexpected(locked.error());
            for (const std::string* key : keys) {
                failureWindow window;
                auto counted = tx.run(id::countFailures, {textValue(*key), integerValue(since)},
                                      "count sign-in failures", [&](const sqlRow& row) {
                                          window = {row.integer(0), row.integer(1)};
                                          return false;
                                      });
                if (!counted) return std::unexpected(counted.error());
                // Of two full windows, the one that stays full longer.
                if (window.count >= limit &&
                    (!refused || window.oldestMicros > refused->oldestMicros))
                    refused = window;
            }
            if (refused) return {};
            for (const std::string* key : keys)
                if (auto inserted = tx.run(id::insertFailure,
                                           {textValue(*key), integerValue(now),
                                            textValue(attempt.login), textValue(attempt.id)},
                                           "count a sign-in");
                    !inserted)
                    return std::unexpected(inserted.error());
            return {};
        });
        if (!written) return std::unexpected(written.error());
        return refused;
    }

    status signInSucceeded(const signInAttempt& attempt) override {
        const std::string pairKey =
            "login:" + std::string(attempt.login) + " from " + std::string(attempt.address);
        return writes_->write([&](transaction& tx) -> status {
            auto undone = tx.run(id::deleteAttempt, {textValue(attempt.id)}, "record a sign-in");
            if (!undone) return std::unexpected(undone.error());
            return withoutValue(
                tx.run(id::clearFailures, {textValue(pairKey)}, "clear sign-in failures"));
        });
    }

    result<std::int64_t> forgetSignInFailures(std::string_view login) override {
        // Each attempt was counted under two keys.
        std::set<std::string> attempts;
        auto forgotten = change(id::forgetLoginFailures, {textValue(login)},
                                "clear sign-in failures", [&](const sqlRow& row) {
                                    attempts.emplace(row.text(0));
                                    return true;
                                });
        if (!forgotten) return std::unexpected(forgotten.error());
        return static_cast<std::int64_t>(attempts.size());
    }

    status ping() override {
        // A file found damaged stays so: the one statement that answers
        // here says nothing of the pages the others read.
        if (engine_->damageSeen())
            return fail(engine_->where() + ": the database is damaged (a statement found it so)",
                        errorKind::damaged);
        return read(id::ping, {}, "reach the database", {});
    }

    result<bool> checkIntegrity(std::chrono::steady_clock::duration budget) override {
        return engine_->checkIntegrity(budget);
    }

  private:
    // A token's account from the first columns of tokenAccount's row.
    static account tokenAccountOf(const sqlRow& row) {
        return account{row.integer(1), std::string(row.text(2)), std::string(row.text(0)),
                       std::string(row.text(4))};
    }

    static bool touchDue(const sqlRow& row, std::int64_t now) {
        return row.isNull(3) || now - row.integer(3) >= lastUsedResolution;
    }

    // Bookkeeping only: a request is not failed because this could not be written.
    void touchToken(const std::string& tokenID, std::int64_t now) {
        (void)change(id::touchToken, {integerValue(now), textValue(tokenID)},
                     "record a token's use");
    }

    // Deleted notes and old versions are removed this many at a time, each
    // batch a write of its own, so that other writes never wait long.
    static constexpr std::int64_t purgeBatch = 500;
    // Notes read at a time for an export.
    static constexpr std::int64_t exportBatch = 1000;

    struct noteChange {
        std::int64_t accountID;
        std::string_view noteID;
        std::string_view body;
        std::int64_t now;
        std::string_view author;
    };

    // A change of a note's text, or, with `seen`, only while its update
    // time is still that.
    result<std::optional<storedNote>> changeNote(const noteChange& c,
                                                 std::optional<std::int64_t> seen) {
        std::optional<storedNote> updated;
        bool nothingChanged = false;
        auto written = writes_->write([&](transaction& tx) -> status {
            return changeKeepingVersion(tx, c, updated, nothingChanged, [&](transaction& t) {
                if (seen)
                    return t.run(id::updateUnchangedNote,
                                 {bytesValue(c.body), integerValue(c.now), textValue(c.noteID),
                                  integerValue(c.accountID), integerValue(*seen),
                                  integerValue(accountBytes_)},
                                 "update a note", keepNote(updated));
                return t.run(id::updateNote,
                             {bytesValue(c.body), integerValue(c.now), textValue(c.noteID),
                              integerValue(c.accountID), integerValue(accountBytes_)},
                             "update a note", keepNote(updated));
            });
        });
        if (!written && !nothingChanged) return std::unexpected(written.error());
        if (!updated) return unchangedBecause(c.accountID, c.noteID, seen);
        return updated;
    }

    // Runs `update` (which fills `updated` when it changed the note) in the
    // transaction, the text it replaces kept first as a version (counted
    // toward the account's bytes before the update's check of them), the
    // note's oldest versions past the bound dropped. An update that changes
    // nothing takes its version back: the transaction fails, and
    // `nothingChanged` says that was why.
    template <class Update>
    status changeKeepingVersion(transaction& tx, const noteChange& c,
                                std::optional<storedNote>& updated, bool& nothingChanged,
                                Update update) {
        updated.reset();
        nothingChanged = false;
        bool kept = false;
        if (kept_.versionsPerNote > 0) {
            auto inserted = tx.run(id::keepVersion,
                                   {textValue(c.noteID), integerValue(c.accountID),
                                    bytesValue(c.body), integerValue(c.now), textValue(c.author)},
                                   "keep a version");
            if (!inserted) return std::unexpected(inserted.error());
            kept = *inserted > 0;
        }
        auto ran = update(tx);
        if (!ran) return std::unexpected(ran.error());
        if (!updated) {
            if (!kept) return {};
            nothingChanged = true;
            return fail("the note did not change");
        }
        if (!kept) return {};
        return withoutValue(tx.run(id::trimVersions,
                                   {textValue(c.noteID), integerValue(kept_.versionsPerNote)},
                                   "drop old versions"));
    }

    // Whether any account's note has this ID; `holder` says whose, and its text.
    result<bool> noteWithID(transaction& tx, std::string_view noteID,
                            std::optional<std::pair<std::int64_t, std::string>>& holder) {
        holder.reset();
        auto looked =
            tx.run(id::noteByID, {textValue(noteID)}, "look up a note", [&](const sqlRow& row) {
                holder.emplace(row.integer(0), std::string(row.text(1)));
                return false;
            });
        if (!looked) return std::unexpected(looked.error());
        return holder.has_value();
    }

    // One imported note: skipped when the account holds it already (by its
    // ID, or as imported before under a new one), added with its own ID when
    // that is free, else with a new one.
    status importOne(transaction& tx, std::int64_t accountID, const noteToImport& note,
                     const std::function<std::string()>& freshID, importOutcome& outcome) {
        std::optional<std::pair<std::int64_t, std::string>> holder;
        std::string noteID;
        bool renamed = false;
        if (note.id) {
            auto taken = noteWithID(tx, *note.id, holder);
            if (!taken) return std::unexpected(taken.error());
            if (!*taken) {
                noteID = *note.id;
            } else if (holder->first == accountID && holder->second == note.body) {
                ++outcome.skipped;
                return {};
            } else {
                renamed = true;
            }
        }
        if (noteID.empty()) {
            // Brought in before under a new ID: the same text at the same times.
            bool held = false;
            auto looked = tx.run(id::sameNoteHeld,
                                 {integerValue(accountID), integerValue(note.updatedMicros),
                                  integerValue(note.createdMicros), bytesValue(note.body)},
                                 "look up a note", [&](const sqlRow&) {
                                     held = true;
                                     return false;
                                 });
            if (!looked) return std::unexpected(looked.error());
            if (held) {
                ++outcome.skipped;
                return {};
            }
        }
        if (noteID.empty()) {
            auto drawn = retryOnIDClash([&]() -> result<std::string> {
                std::string candidate = freshID();
                auto taken = noteWithID(tx, candidate, holder);
                if (!taken) return std::unexpected(taken.error());
                if (*taken) return fail("note ID taken", errorKind::conflict);
                return candidate;
            });
            // Every draw taken is no clash the caller could retry: the
            // import's transaction is given up as a failure.
            if (!drawn && drawn.error().kind == errorKind::conflict)
                return fail("could not find a free note ID");
            if (!drawn) return std::unexpected(drawn.error());
            noteID = std::move(*drawn);
        }
        auto inserted = tx.run(id::insertNote,
                               {textValue(noteID), integerValue(accountID), bytesValue(note.body),
                                integerValue(note.createdMicros), integerValue(note.updatedMicros),
                                integerValue(accountBytes_)},
                               "import a note");
        if (!inserted) return std::unexpected(inserted.error());
        if (*inserted == 0) return overLimit();
        ++(renamed ? outcome.renamed : outcome.added);
        return {};
    }

    // A query outside any write transaction (unless it is asked by work in
    // a batch of writes, which reads what the batch wrote).
    status read(statementID statement, sqlValues values, std::string_view doing,
                const rowVisitor& row) {
        if (auto inBatch = writes_->readInBatch(statement, values, doing, row)) return *inBatch;
        auto c = pool_.acquire();
        if (!c) return std::unexpected(c.error());
        return withoutValue((*c)->run(statement, values, doing, row));
    }

    // One writing statement, durable on return; the number of rows it changed.
    std::unexpected<error> overLimit() const {
        return fail("this account's notes would take more than " +
                        std::to_string(accountBytes_ >> 20) +
                        " MiB, the service's limit per account; nothing was saved",
                    errorKind::overQuota);
    }

    // An update that changed nothing: the note is gone (or, with `seen`,
    // changed since), or it stands as it was and the limit held it back.
    result<std::optional<storedNote>> unchangedBecause(std::int64_t accountID,
                                                       std::string_view noteID,
                                                       std::optional<std::int64_t> seen) {
        if (accountBytes_ == std::numeric_limits<std::int64_t>::max()) return std::nullopt;
        auto found = noteOf(accountID, noteID);
        if (!found) return std::unexpected(found.error());
        const std::optional<storedNote>& note = *found;
        if (note.has_value() && (!seen.has_value() || note->updatedMicros == seen.value()))
            return overLimit();
        return std::nullopt;
    }

    result<std::int64_t> change(statementID statement, sqlValues values, std::string_view doing,
                                const rowVisitor& row = {}) {
        return writes_->writeOne(statement, values, doing, row);
    }

    static result<bool> changedAny(result<std::int64_t> changed) {
        if (!changed) return std::unexpected(changed.error());
        return *changed > 0;
    }

    std::int64_t accountBytes_ = std::numeric_limits<std::int64_t>::max();
    keptChanges kept_;
    std::unique_ptr<engine> engine_;
    connectionPool pool_;
    std::unique_ptr<writePath> writes_;
};

} // namespace

result<std::unique_ptr<store>> openSQLStore(std::unique_ptr<engine> db) {
    auto opened = std::make_unique<sqlStore>(std::move(db));
    if (auto ready = opened->open(); !ready) return std::unexpected(ready.error());
    return opened;
}

} // namespace quib::quibd
