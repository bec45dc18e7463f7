#include "quibd/store/sql_transfer.hpp"

#include "quibd/store/fresh_id.hpp"

#include <string>
#include <utility>

namespace quib::quibd::store {

namespace {

using id = statementID;

// Notes read at a time for an export.
constexpr std::int64_t exportBatch = 1000;

// Whose note has an ID, of any account's, and its text.
struct noteHolder {
    std::int64_t accountID = 0;
    std::string body;
};

// Nothing when no note has this ID.
result<std::optional<noteHolder>> holderOf(transaction& tx, std::string_view noteID) {
    std::optional<noteHolder> holder;
    auto looked =
        tx.run(id::noteByID, {textValue(noteID)}, "look up a note", [&](const sqlRow& row) {
            holder = noteHolder{row.integer(0), std::string(row.text(1))};
            return false;
        });
    if (!looked) return std::unexpected(looked.error());
    return holder;
}

// One imported note: skipped when the account holds it already (by its
// ID, or as imported before under a new one), added with its own ID when
// that is free, else with a new one.
status importOne(const sqlCore& core, transaction& tx, std::int64_t accountID,
                 const noteToImport& note, const std::function<std::string()>& freshID,
                 importOutcome& outcome) {
    std::string noteID;
    bool renamed = false;
    if (note.id) {
        auto held = holderOf(tx, *note.id);
        if (!held) return std::unexpected(held.error());
        const std::optional<noteHolder>& holder = *held;
        if (!holder.has_value()) {
            noteID = *note.id;
        } else if (holder->accountID == accountID && holder->body == note.body) {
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
            auto held = holderOf(tx, candidate);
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
    auto inserted = tx.run(id::insertNote,
                           {textValue(noteID), integerValue(accountID), bytesValue(note.body),
                            integerValue(note.createdMicros), integerValue(note.updatedMicros),
                            integerValue(core.accountBytes)},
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

result<importOutcome> sqlTransfer::importNotes(std::int64_t accountID, const importSource& next,
                                               const std::function<std::string()>& freshID) {
    importOutcome outcome;
    auto written = core_.writes->write([&](transaction& tx) -> status {
        outcome = {};
        for (;;) {
            auto note = next();
            if (!note) return std::unexpected(note.error());
            if (!*note) return {};
            auto placed = importOne(core_, tx, accountID, **note, freshID, outcome);
            if (!placed) return placed;
        }
    });
    if (!written) return std::unexpected(written.error());
    return outcome;
}

} // namespace quib::quibd::store
