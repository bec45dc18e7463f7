/*
 * Lists, restores and purges deleted notes, and reads back the versions kept of a note's text.
 * Reads go through core_.read, whose visitor fills a local result or, in trashOf, hands the row
 * straight on; writes go through core_.change, and the number of rows changed becomes the answer.
 * Nothing is remembered here between calls. Work on a user's notes binds the account's id too,
 * while purgeBefore takes no account and goes by time alone.
 */
#include "quibd/store/sql_kept_changes.hpp"

#include <string>
#include <vector>

namespace quib::quibd::store {

namespace {

using id = statementID;

// Deleted notes are removed this many at a time, each batch a write of its
// own, so that other writes never wait long.
constexpr std::int64_t purgeBatch = 500;

} // namespace

// Rows are handed on one by one instead of being gathered, and what `visit` returns goes back to
// the query as the visitor's own answer. The preview size is bound into the statement, so nothing
// is cut here.
status sqlKeptChanges::trashOf(std::int64_t accountID, std::int64_t limit,
                               std::int64_t previewBytes, const trashVisitor& visit) {
    return core_.read(id::trashedNotes,
                      {integerValue(accountID), integerValue(limit), integerValue(previewBytes)},
                      "list the trash", [&](const sqlRow& row) {
                          // Column 5 is passed third, ahead of columns 2 to 4, so a change to the
                          // statement's column order has to be matched here.
                          return visit({row.text(0), row.text(1), row.integer(5), row.integer(2),
                                        row.integer(3), row.integer(4)});
                      });
}

result<std::optional<deletedNote>> sqlKeptChanges::trashedNoteOf(std::int64_t accountID,
                                                                 std::string_view noteID) {
    std::optional<deletedNote> found;
    auto looked =
        core_.read(id::trashedNoteOf, {textValue(noteID), integerValue(accountID)},
                   "read a deleted note", [&](const sqlRow& row) {
                       // The texts are copied into strings because the result outlives the row it
                       // was read from.
                       found = deletedNote{{std::string(row.text(0)), std::string(row.text(1)),
                                            row.integer(2), row.integer(3)},
                                           row.integer(4)};
                       // One row is enough. If none came, `found` stays empty and the caller gets
                       // an empty optional, not an error.
                       return false;
                   });
    if (!looked) return std::unexpected(looked.error());
    return found;
}

// False means that no row changed, for instance because the id matched nothing; an error means the
// write itself failed.
result<bool> sqlKeptChanges::restoreNote(std::int64_t accountID, std::string_view noteID) {
    return changedAny(core_.change(id::restoreNote, {textValue(noteID), integerValue(accountID)},
                                   "restore a note"));
}

result<bool> sqlKeptChanges::purgeNote(std::int64_t accountID, std::string_view noteID) {
    return changedAny(core_.change(id::purgeNote, {textValue(noteID), integerValue(accountID)},
                                   "delete a note for good"));
}

// Each batch is durable before the next begins. If a later one fails, the caller gets the error
// alone, though the notes removed by earlier batches stay removed; calling again goes on from
// there.
result<std::int64_t> sqlKeptChanges::emptyTrash(std::int64_t accountID) {
    std::int64_t removed = 0;
    for (;;) {
        auto batch = core_.change(
            id::emptyTrash, {integerValue(accountID), integerValue(purgeBatch)}, "empty the trash");
        if (!batch) return std::unexpected(batch.error());
        removed += *batch;
        // A batch that is not full was the last: 1200 notes go as 500, 500 and 200, and 1200 is
        // returned. With exactly 1000, a third batch removes 0 and ends the loop.
        if (*batch < purgeBatch) return removed;
    }
}

// Notes and versions are two separate writes, with `batch` bound to each. With a batch of 100, 100
// notes and 20 versions give 120, so the sum can exceed `batch`. If the second write fails, the
// first still stands.
result<std::int64_t> sqlKeptChanges::purgeBefore(std::int64_t before, std::int64_t batch) {
    auto notes = core_.change(id::purgeTrash, {integerValue(before), integerValue(batch)},
                              "purge the trash");
    if (!notes) return std::unexpected(notes.error());
    auto versions = core_.change(id::purgeVersions, {integerValue(before), integerValue(batch)},
                                 "purge old versions");
    if (!versions) return std::unexpected(versions.error());
    return *notes + *versions;
}

result<std::vector<versionSummary>> sqlKeptChanges::versionsOf(std::int64_t accountID,
                                                               std::string_view noteID) {
    std::vector<versionSummary> found;
    auto listed = core_.read(id::noteVersions, {textValue(noteID), integerValue(accountID)},
                             "list a note's versions", [&](const sqlRow& row) {
                                 found.push_back({row.integer(0), row.integer(1),
                                                  std::string(row.text(2)), row.integer(3)});
                                 return true;
                             });
    if (!listed) return std::unexpected(listed.error());
    return found;
}

result<std::optional<noteVersion>>
sqlKeptChanges::versionOf(std::int64_t accountID, std::string_view noteID, std::int64_t number) {
    // Stays empty when the number, the note and the account together match no row, which is
    // returned as success.
    std::optional<noteVersion> found;
    auto looked = core_.read(id::noteVersion,
                             {integerValue(number), textValue(noteID), integerValue(accountID)},
                             "read a version", [&](const sqlRow& row) {
                                 found = noteVersion{row.integer(0), std::string(row.text(1)),
                                                     row.integer(2), std::string(row.text(3))};
                                 return false;
                             });
    if (!looked) return std::unexpected(looked.error());
    return found;
}

} // namespace quib::quibd::store
