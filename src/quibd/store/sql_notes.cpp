/*
 * Creates, changes, deletes, lists and searches an account's notes. A text change runs as one
 * transaction in changeNote, which keeps the replaced text as a version, trims old versions and
 * then updates; single-statement writes go through core_.change. The account's byte limit is bound
 * into the inserts and updates, so a refusal shows up as no row changed, and the code after the
 * write works out what that means. Searches are split by planSearch: plain words take one query
 * here, and terms inside runs of text go to searchRuns.
 */
#include "quibd/store/sql_notes.hpp"

#include "quibd/store/search_query.hpp"
#include "quibd/store/search_snippet.hpp"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

namespace quib::quibd::store {

namespace {

using id = statementID;

// What one text change needs, as views and not copies: the caller's strings have to stay alive
// until changeNote returns.
struct noteChange {
    std::int64_t accountID;
    std::string_view noteID;
    std::string_view body;
    std::int64_t now;
    std::string_view author;
};

// An empty optional means no such note in this account; an error means the read failed.
result<std::optional<storedNote>> readNote(sqlCore& core, std::int64_t accountID,
                                           std::string_view noteID) {
    std::optional<storedNote> found;
    auto looked = core.read(id::noteOf, {textValue(noteID), integerValue(accountID)}, "read a note",
                            keepNote(found));
    if (!looked) return std::unexpected(looked.error());
    return found;
}

// An update that changed nothing: the note is gone (or, with `seen`,
// changed since), or it stands as it was and the limit held it back.
result<std::optional<storedNote>> unchangedBecause(sqlCore& core, std::int64_t accountID,
                                                   std::string_view noteID,
                                                   std::optional<std::int64_t> seen) {
    // With no limit set, the limit cannot be the reason, so the second read is spared and the note
    // counts as gone or changed.
    if (core.accountBytes == std::numeric_limits<std::int64_t>::max()) return std::nullopt;
    auto found = readNote(core, accountID, noteID);
    if (!found) return std::unexpected(found.error());
    const std::optional<storedNote>& note = *found;
    // With `seen` 100, a note still at 100 could have been updated, so the limit must have refused
    // it; a note now at 120 was changed by someone else and gives an empty optional. Without
    // `seen`, the note being there is enough to blame the limit.
    if (note.has_value() && (!seen.has_value() || note->updatedMicros == seen.value()))
        return core.overLimit();
    return std::nullopt;
}

// The sizes a statement returns, added up.
rowVisitor addSizes(std::int64_t& bytes) {
    // Captures `bytes` by reference and adds to it, so the caller must set it to 0 first and keep
    // it alive while the statement runs.
    return [&bytes](const sqlRow& row) {
        bytes += row.integer(0);
        return true;
    };
}

// Runs `update` (which fills `updated` when it changed the note) in the
// transaction, the text it replaces kept first as a version and the note's
// oldest versions past the bound dropped, so that the update's check of the
// account's bytes sees the whole write: `update` is given what those added.
// An update that changes nothing takes its version back: the transaction
// fails, and `nothingChanged` says that was why.
template <class Update>
status changeKeepingVersion(const sqlCore& core, transaction& tx, const noteChange& c,
                            std::optional<storedNote>& updated, bool& nothingChanged,
                            Update update) {
    // Both results live outside the transaction, so they are cleared first: nothing left by an
    // earlier run of the same work can pass for this run's outcome.
    updated.reset();
    nothingChanged = false;
    std::int64_t keptBytes = 0, droppedBytes = 0;
    bool kept = false;
    // With a bound of 0 no version is kept, both sums stay 0 and the update is given 0 added
    // bytes.
    if (core.kept.versionsPerNote > 0) {
        auto inserted = tx.run(id::keepVersion,
                               {textValue(c.noteID), integerValue(c.accountID), bytesValue(c.body),
                                integerValue(c.now), textValue(c.author)},
                               "keep a version", addSizes(keptBytes));
        if (!inserted) return std::unexpected(inserted.error());
        // The statement may insert nothing without failing. Then there is no version to trim or to
        // take back, and an update that changes nothing ends as a plain success.
        kept = *inserted > 0;
    }
    if (kept) {
        auto dropped =
            tx.run(id::trimVersions, {textValue(c.noteID), integerValue(core.kept.versionsPerNote)},
                   "drop old versions", addSizes(droppedBytes));
        if (!dropped) return std::unexpected(dropped.error());
    }
    // The update gets the net growth: a kept version of 40 bytes and dropped ones of 25 make 15.
    // The figure is negative when more was dropped than kept.
    auto ran = update(tx, keptBytes - droppedBytes);
    if (!ran) return std::unexpected(ran.error());
    // Returning success here would commit a version for a change that did not happen, so a failure
    // is returned to undo it. The flag lets changeNote tell this from a real error.
    if (!updated && kept) {
        nothingChanged = true;
        return fail("the note did not change");
    }
    return {};
}

// A change of a note's text, or, with `seen`, only while its update
// time is still that.
result<std::optional<storedNote>> changeNote(sqlCore& core, const noteChange& c,
                                             std::optional<std::int64_t> seen) {
    // Filled by keepNote from the row the update returns, so it doubles as the sign that the note
    // was changed.
    std::optional<storedNote> updated;
    bool nothingChanged = false;
    auto written = core.writes->write([&](transaction& tx) -> status {
        return changeKeepingVersion(
            core, tx, c, updated, nothingChanged, [&](transaction& t, std::int64_t addedBefore) {
                // The two statements differ in the update time bound after the account. Checking
                // it inside the update leaves no gap between comparing and writing, as a separate
                // read beforehand would.
                if (seen)
                    return t.run(id::updateUnchangedNote,
                                 {bytesValue(c.body), integerValue(c.now), textValue(c.noteID),
                                  integerValue(c.accountID), integerValue(*seen),
                                  integerValue(core.accountBytes), integerValue(addedBefore)},
                                 "update a note", keepNote(updated));
                return t.run(id::updateNote,
                             {bytesValue(c.body), integerValue(c.now), textValue(c.noteID),
                              integerValue(c.accountID), integerValue(core.accountBytes),
                              integerValue(addedBefore)},
                             "update a note", keepNote(updated));
            });
    });
    // A failure made on purpose by changeKeepingVersion is let through. `updated` is then empty,
    // so the next line asks unchangedBecause for the reason, outside the transaction that was
    // rolled back.
    if (!written && !nothingChanged) return std::unexpected(written.error());
    if (!updated) return unchangedBecause(core, c.accountID, c.noteID, seen);
    return updated;
}

// A search with terms found inside runs of text (see searchRuns in
// statements.cpp for what each value is).
status searchRuns(sqlCore& core, std::int64_t accountID, const searchPlan& plan, std::int64_t limit,
                  const searchVisitor& visit) {
    // Long runs first, then short ones: the statement gets them together as `runsJSON`, besides
    // each kind on its own.
    std::vector<searchTerm> runs = plan.runs;
    runs.insert(runs.end(), plan.shortRuns.begin(), plan.shortRuns.end());
    // Only the long runs are compared, by size in bytes, and the first wins a tie: of "abcd" and
    // "xyz", "abcd" makes the pattern. With no long runs this is the end iterator, which must not
    // be dereferenced, hence the fallback pattern "%%".
    const auto longest = std::ranges::max_element(
        plan.runs, {}, [](const searchTerm& term) { return term.text.size(); });
    const std::string words = fts5Query(plan.words), trigrams = trigramQuery(plan.runs),
                      shortJSON = termsJSON(plan.shortRuns), ts = tsQuery(plan.words),
                      pattern = longest == plan.runs.end() ? "%%" : containsPattern(longest->text),
                      runsJSON = termsJSON(runs);
    // Long runs decide first, then whether there are words. Long runs alone take searchRuns, and a
    // word beside nothing but short runs takes searchWordsAndShortRuns. Short runs that come with
    // long ones do not change the choice, but are still bound. The four statements are given the
    // same eight values in the same order, so a change to that list touches them all.
    const statementID statement =
        !plan.runs.empty()
            ? (plan.words.empty() ? id::searchRuns : id::searchRunsAndWords)
            : (plan.words.empty() ? id::searchShortRuns : id::searchWordsAndShortRuns);
    // Words are added for marking alone: the snippet shows them as well as the runs, while
    // `runsJSON` was built without them.
    std::vector<searchTerm> marked = runs;
    marked.insert(marked.end(), plan.words.begin(), plan.words.end());
    return core.read(statement,
                     {integerValue(accountID), textValue(words), textValue(trigrams),
                      integerValue(limit), textValue(shortJSON), textValue(ts), textValue(pattern),
                      textValue(runsJSON)},
                     "search notes", [&](const sqlRow& row) {
                         // The snippet is made here from the row's text and lives only until
                         // `visit` returns.
                         const std::string snippet = substringSnippet(row.text(1), marked);
                         return visit({row.text(0), snippet, row.integer(2)});
                     });
}

} // namespace

// The limit is checked by the inserting statement itself, so an insert that succeeds with 0 rows
// is reported as over the limit. `now` serves as both the creation and the update time.
result<storedNote> sqlNotes::createNote(std::int64_t accountID, std::string_view noteID,
                                        std::string_view body, std::int64_t now) {
    auto inserted =
        core_.change(id::insertNote,
                     {textValue(noteID), integerValue(accountID), bytesValue(body),
                      integerValue(now), integerValue(now), integerValue(core_.accountBytes)},
                     "save a note");
    if (!inserted) return std::unexpected(inserted.error());
    if (*inserted == 0) return core_.overLimit();
    return storedNote{std::string(noteID), std::string(body), now, now};
}

// Makes at most one note for a form that is sent twice. The second send inserts nothing, finds the
// first note by the nonce and returns it, with that note's own id and text, not the ones passed in
// now.
result<storedNote> sqlNotes::createNoteForForm(std::int64_t accountID, std::string_view noteID,
                                               std::string_view body, std::string_view formNonce,
                                               std::int64_t now) {
    auto inserted =
        core_.change(id::insertFormNote,
                     {textValue(noteID), integerValue(accountID), bytesValue(body),
                      integerValue(now), integerValue(core_.accountBytes), textValue(formNonce)},
                     "save a note");
    if (!inserted) return std::unexpected(inserted.error());
    if (*inserted > 0) return storedNote{std::string(noteID), std::string(body), now, now};
    // No row inserted has two possible reasons. A note already made for this nonce is looked for
    // first; if there is none, the limit is what held the insert back.
    std::optional<storedNote> made;
    auto looked = core_.read(id::noteOfForm, {integerValue(accountID), textValue(formNonce)},
                             "read a note", keepNote(made));
    if (!looked) return std::unexpected(looked.error());
    if (made) return std::move(*made);
    return core_.overLimit();
}

status sqlNotes::listNotes(std::int64_t accountID, std::int64_t limit, std::int64_t bodyBudget,
                           const noteVisitor& visit) {
    return core_.read(
        id::listNotes, {integerValue(accountID), integerValue(limit), integerValue(bodyBudget)},
        "list notes", [&](const sqlRow& row) {
            return visit(noteView{row.text(0), row.text(1), row.integer(2), row.integer(3)});
        });
}

result<std::optional<storedNote>> sqlNotes::updateNote(std::int64_t accountID,
                                                       std::string_view noteID,
                                                       std::string_view body, std::int64_t now,
                                                       std::string_view author) {
    return changeNote(core_, {accountID, noteID, body, now, author}, std::nullopt);
}

// Whether the note goes to the trash or is removed at once depends on the core's settings. Only
// the first needs `now`, as the time of deletion. False means no row matched.
result<bool> sqlNotes::deleteNote(std::int64_t accountID, std::string_view noteID,
                                  std::int64_t now) {
    if (!core_.kept.trash)
        return changedAny(core_.change(id::deleteNote, {textValue(noteID), integerValue(accountID)},
                                       "delete a note"));
    return changedAny(core_.change(id::trashNote,
                                   {textValue(noteID), integerValue(accountID), integerValue(now)},
                                   "delete a note"));
}

result<std::optional<storedNote>> sqlNotes::noteOf(std::int64_t accountID,
                                                   std::string_view noteID) {
    return readNote(core_, accountID, noteID);
}

result<std::optional<storedNote>>
sqlNotes::updateUnchangedNote(std::int64_t accountID, std::string_view noteID,
                              std::string_view body, std::int64_t seenUpdated, std::int64_t now,
                              std::string_view author) {
    return changeNote(core_, {accountID, noteID, body, now, author}, seenUpdated);
}

status sqlNotes::listNotesFrom(std::int64_t accountID, const std::optional<notePlace>& from,
                               listSide side, std::int64_t limit, const placedNoteVisitor& visit) {
    return listNotesFrom(
        [this](statementID statement, sqlValues values, std::string_view doing,
               const rowVisitor& row) { return core_.read(statement, values, doing, row); },
        accountID, from, side, limit, visit);
}

status sqlNotes::listNotesFrom(const queryRunner& query, std::int64_t accountID,
                               const std::optional<notePlace>& from, listSide side,
                               std::int64_t limit, const placedNoteVisitor& visit) {
    // Without a place to start from, listing starts beyond either end: older notes from the
    // largest value, newer ones from its negative, so that any ordinary time lies on the wanted
    // side.
    constexpr std::int64_t last = std::numeric_limits<std::int64_t>::max();
    const notePlace at = from.value_or(side == listSide::older ? notePlace{last, last, last}
                                                               : notePlace{-last, -last, -last});
    // The place is three values, not just the update time, so that notes sharing a time can still
    // be told apart at the edge of a page.
    return query(side == listSide::older ? id::olderNotes : id::newerNotes,
                 {integerValue(accountID), integerValue(at.updatedMicros),
                  integerValue(at.createdMicros), integerValue(at.seq), integerValue(limit)},
                 "list notes", [&](const sqlRow& row) {
                     // The note takes columns 2 and 3 in that order and the place takes them
                     // swapped, then column 4. The visitor can hand that place back as the next
                     // `from`.
                     return visit({{row.text(0), row.text(1), row.integer(2), row.integer(3)},
                                   {row.integer(3), row.integer(2), row.integer(4)}});
                 });
}

// Text that is too long fails before it is parsed, while text that yields no terms succeeds with
// no hits and no query.
status sqlNotes::searchNotes(std::int64_t accountID, std::string_view typed, std::int64_t limit,
                             const searchVisitor& visit) {
    if (!searchFits(typed)) return fail("search is too long");
    const std::vector<searchTerm> terms = searchTerms(typed);
    if (terms.empty()) return {};
    const searchPlan plan = planSearch(terms);
    // With no runs the terms are all words, and the row's second column is passed on as it comes,
    // without substringSnippet.
    if (plan.runs.empty() && plan.shortRuns.empty()) {
        const std::string fts5 = fts5Query(terms), ts = tsQuery(terms);
        return core_.read(
            id::searchNotes,
            {integerValue(accountID), textValue(fts5), textValue(ts), integerValue(limit)},
            "search notes", [&](const sqlRow& row) {
                return visit({row.text(0), row.text(1), row.integer(2)});
            });
    }
    return searchRuns(core_, accountID, plan, limit, visit);
}

} // namespace quib::quibd::store
