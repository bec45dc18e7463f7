#include "quibd/store/sql_transfer.hpp"

#include "quibd/settings/budgets.hpp"
#include "quibd/store/fresh_id.hpp"

#include <chrono>
#include <deque>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace quib::quibd::store {

namespace {

using id = statementID;

// Notes read at a time for an export.
constexpr std::int64_t exportBatch = 1000;

// Notes removed at a time from a dropped import, within a slice's time:
// each costs its search index entries.
constexpr std::int64_t dropStep = 8;

// Whose note has an ID, of any account's, and its text; `elsewhere` when
// another import is staging it (it may yet be dropped).
struct noteHolder {
    std::int64_t accountID = 0;
    std::string body;
    bool elsewhere = false;
};

// Nothing when no note has this ID.
result<std::optional<noteHolder>> holderOf(transaction& tx, std::string_view noteID,
                                           std::int64_t importID) {
    std::optional<noteHolder> holder;
    auto looked = tx.run(
        id::importHolder, {textValue(noteID), integerValue(importID)}, "look up a note",
        [&](const sqlRow& row) {
            holder = noteHolder{row.integer(0), std::string(row.text(1)), row.integer(2) != 0};
            return false;
        });
    if (!looked) return std::unexpected(looked.error());
    return holder;
}

std::int64_t microsNow() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// One imported note, staged in its import: skipped when the account holds
// it already (by its ID, or as imported before under a new one), added
// with its own ID when that is free, else with a new one.
status importOne(const sqlCore& core, transaction& tx, std::int64_t accountID,
                 std::int64_t importID, const noteToImport& note,
                 const std::function<std::string()>& freshID, importOutcome& outcome) {
    std::string noteID;
    bool renamed = false;
    if (note.id) {
        auto held = holderOf(tx, *note.id, importID);
        if (!held) return std::unexpected(held.error());
        const std::optional<noteHolder>& holder = *held;
        if (!holder.has_value()) {
            noteID = *note.id;
        } else if (holder->accountID == accountID && holder->body == note.body &&
                   !holder->elsewhere) {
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
                              integerValue(note.createdMicros), bytesValue(note.body),
                              integerValue(importID)},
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
            auto held = holderOf(tx, candidate, importID);
            if (!held) return std::unexpected(held.error());
            if (held->has_value()) return fail("note ID taken", errorKind::conflict);
            return candidate;
        });
        // Every draw taken is no clash the caller could retry: the
        // import's transaction is given up as a failure.
        if (!drawn && drawn.error().kind == errorKind::conflict)
            return fail("could not find a free note ID");
        if (!drawn) return std::unexpected(drawn.error());
        noteID = std::move(*drawn);
    }
    auto inserted = tx.run(id::insertStagedNote,
                           {textValue(noteID), integerValue(accountID), bytesValue(note.body),
                            integerValue(note.createdMicros), integerValue(note.updatedMicros),
                            integerValue(core.accountBytes), integerValue(importID)},
                           "import a note");
    if (!inserted) return std::unexpected(inserted.error());
    if (*inserted == 0) return core.overLimit();
    ++(renamed ? outcome.renamed : outcome.added);
    return {};
}

} // namespace

// A batch at a time in the listing's order, each read from where the
// last ended: the listing's index serves every batch from its place. The
// batches share one read transaction, so a note changed meanwhile (and so
// moved to the listing's start) is read as it was, where it was.
status sqlTransfer::exportNotes(std::int64_t accountID, const noteVisitor& visit) {
    return core_.readTogether([&](const queryRunner& query) -> status {
        std::optional<notePlace> after;
        for (bool more = true; more;) {
            std::int64_t seen = 0;
            bool stopped = false;
            auto page = sqlNotes::listNotesFrom(query, accountID, after, listSide::older,
                                                exportBatch, [&](const placedNote& n) {
                                                    ++seen;
                                                    after = n.place;
                                                    stopped = !visit(n.note);
                                                    return !stopped;
                                                });
            if (!page) return page;
            more = !stopped && seen == exportBatch;
        }
        return {};
    });
}

// Off the committing thread, the notes of a slice are read from the
// archive (up to its bytes); on it, they are written until the slice's time
// is past, the rest left for the next slice, which queues behind whatever
// the other accounts have waiting. The import stays staged, its notes
// counted toward the account's limit but shown nowhere, until the one step
// that finishes it; a failure drops what it staged.
result<importOutcome> sqlTransfer::importNotes(std::int64_t accountID, const importSource& next,
                                               const std::function<std::string()>& freshID) {
    // The same key as a request of the account takes (http::admitted::share).
    const std::string share = "account:" + std::to_string(accountID);
    std::int64_t importID = 0;
    auto begun = core_.writes->writeFor(
        [&](transaction& tx) -> status {
            return withoutValue(tx.run(id::beginImport,
                                       {integerValue(accountID), integerValue(microsNow())},
                                       "begin an import", [&](const sqlRow& row) {
                                           importID = row.integer(0);
                                           return false;
                                       }));
        },
        share);
    if (!begun) return std::unexpected(begun.error());
    importOutcome outcome;
    std::deque<noteToImport> waiting;
    std::int64_t waitingBytes = 0;
    bool ended = false;
    status failed;
    while (failed) {
        while (!ended && (waiting.empty() || waitingBytes < settings::importSliceBytes)) {
            auto note = next();
            if (!note) {
                failed = std::unexpected(note.error());
                break;
            }
            if (!*note) {
                ended = true;
                break;
            }
            waitingBytes += static_cast<std::int64_t>((*note)->body.size());
            waiting.push_back(std::move(**note));
        }
        if (!failed || waiting.empty()) break;
        importOutcome slice;
        std::size_t taken = 0;
        failed = core_.writes->writeAlone(
            [&](transaction& tx) -> status {
                slice = {};
                taken = 0;
                const auto until = std::chrono::steady_clock::now() + settings::importSliceTime;
                // The search index of what the slice wrote is built inside
                // it, a few hundred KiB at a time, so that the slice's time
                // counts it: left to the batch's end, indexing 8 MiB of
                // notes held everyone's commit for a tenth of a second.
                const bool indexHere = core_.db->groupsCommits();
                std::size_t unindexed = 0;
                for (const noteToImport& note : waiting) {
                    if (auto placed =
                            importOne(core_, tx, accountID, importID, note, freshID, slice);
                        !placed)
                        return placed;
                    ++taken;
                    unindexed += note.body.size();
                    if (indexHere && unindexed >= settings::importIndexStepBytes) {
                        if (auto indexed = indexPendingNotes(tx); !indexed) return indexed;
                        unindexed = 0;
                    }
                    if (std::chrono::steady_clock::now() >= until) break;
                }
                if (indexHere && unindexed > 0)
                    if (auto indexed = indexPendingNotes(tx); !indexed) return indexed;
                return withoutValue(tx.run(id::heartbeatImport,
                                           {integerValue(importID), integerValue(microsNow())},
                                           "import notes"));
            },
            share);
        if (!failed) break;
        outcome.added += slice.added;
        outcome.renamed += slice.renamed;
        outcome.skipped += slice.skipped;
        for (; taken > 0; --taken) {
            waitingBytes -= static_cast<std::int64_t>(waiting.front().body.size());
            waiting.pop_front();
        }
    }
    if (!failed) {
        (void)dropImport(importID);
        return std::unexpected(failed.error());
    }
    auto finished = core_.writes->writeFor(
        [&](transaction& tx) -> status {
            return withoutValue(
                tx.run(id::finishImport, {integerValue(importID)}, "finish an import"));
        },
        share);
    if (!finished) {
        (void)dropImport(importID);
        return std::unexpected(finished.error());
    }
    return outcome;
}

// In slices of the import's own time, then the import itself: until that
// last step its notes stay hidden, whatever happens meanwhile.
status sqlTransfer::dropImport(std::int64_t importID) {
    for (bool more = true; more;) {
        auto dropped = core_.writes->writeAlone(
            [&](transaction& tx) -> status {
                const auto until = std::chrono::steady_clock::now() + settings::importSliceTime;
                do {
                    auto gone = tx.run(id::dropStagedNotes,
                                       {integerValue(importID), integerValue(dropStep)},
                                       "drop an unfinished import");
                    if (!gone) return std::unexpected(gone.error());
                    more = *gone == dropStep;
                } while (more && std::chrono::steady_clock::now() < until);
                if (!more)
                    return withoutValue(tx.run(id::finishImport, {integerValue(importID)},
                                               "drop an unfinished import"));
                return {};
            },
            "");
        if (!dropped) return dropped;
    }
    return {};
}

status sqlTransfer::dropStaleImports() {
    // One process serves an SQLite database: whatever it finds unfinished
    // at its start died with an earlier one.
    const std::int64_t before =
        core_.db->overNetwork()
            ? microsNow() -
                  std::chrono::duration_cast<std::chrono::microseconds>(settings::staleImportAge)
                      .count()
            : std::numeric_limits<std::int64_t>::max();
    std::vector<std::int64_t> stale;
    if (auto read = core_.read(id::staleImports, {integerValue(before)}, "find unfinished imports",
                               [&](const sqlRow& row) {
                                   stale.push_back(row.integer(0));
                                   return true;
                               });
        !read)
        return read;
    for (const std::int64_t importID : stale)
        if (auto dropped = dropImport(importID); !dropped) return dropped;
    return {};
}

} // namespace quib::quibd::store
