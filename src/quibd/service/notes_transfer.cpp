/*
 * Moves notes between the store and an archive one at a time, through callbacks that the store
 * calls. An export pushes each note into the archive writer, while an import lets the store pull
 * notes from the reader until it runs out. Reader errors during an import become `refused`; the
 * store's errors keep their own kind.
 */
#include "quibd/service/notes_transfer.hpp"

#include "quibd/archive/archive_writer.hpp"
#include "quibd/auth/credentials.hpp"

namespace quib::quibd::service {

namespace {

std::string counted(std::int64_t n, std::string_view one, std::string_view many) {
    return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

// The archive's own fault, told apart from the store's.
std::unexpected<error> refusal(error e) {
    e.kind = errorKind::refused;
    return std::unexpected(std::move(e));
}

} // namespace

result<std::int64_t> exportAccount(store::transferStore& db, std::int64_t accountID, int fd) {
    auto writer = archive::archiveWriter::toFile(fd);
    if (!writer) return std::unexpected(writer.error());
    std::int64_t notes = 0;
    // Starts as success, so an account without notes still gets a finished archive and a count of
    // 0.
    status added;
    auto read = db.exportNotes(accountID, [&](const noteView& note) {
        added = writer->add({note.id, note.body, note.createdMicros, note.updatedMicros});
        ++notes;
        return added.has_value();
    });
    if (!read) return std::unexpected(read.error());
    // The callback can return only a bool to stop the reading, so the reason a note could not be
    // written is kept in `added` and reported here.
    if (!added) return std::unexpected(added.error());
    if (auto finished = writer->finish(); !finished) return std::unexpected(finished.error());
    return notes;
}

result<store::importOutcome> importArchive(store::store& db, std::int64_t accountID,
                                           archive::archiveReader& archive) {
    // Refused before it costs the committing thread anything: the least
    // the archive's texts take, as if every note were new (which of them
    // the account holds already only their texts tell, read at a cost).
    if (auto room = db.roomFor(accountID, archive.declared().textBytes); !room)
        return std::unexpected(room.error());
    return db.importNotes(
        accountID,
        [&]() -> result<std::optional<store::noteToImport>> {
            auto next = archive.next();
            if (!next) return refusal(next.error());
            // An empty optional is the normal end of the notes, distinct from the error above.
            if (!*next) return std::nullopt;
            archive::importedNote& note = **next;
            return store::noteToImport{std::move(note.id), std::move(note.body), note.createdMicros,
                                       note.updatedMicros};
        },
        auth::newNoteID);
}

std::string importReport(const store::importOutcome& outcome) {
    // Renamed notes went in too: added 2, renamed 1 and skipped 1 start with "Imported 3 notes (1
    // with a new ID" and end with "1 note was here already, unchanged."
    const std::int64_t imported = outcome.added + outcome.renamed;
    std::string report = "Imported " + counted(imported, "note", "notes");
    if (outcome.renamed > 0)
        report += " (" + std::to_string(outcome.renamed) +
                  " with a new ID: theirs belonged to another note)";
    if (outcome.skipped > 0)
        report +=
            "; " + counted(outcome.skipped, "note was", "notes were") + " here already, unchanged";
    return report + ".";
}

} // namespace quib::quibd::service
