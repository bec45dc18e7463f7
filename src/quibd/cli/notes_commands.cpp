// quibd export and import: one account's notes as an archive, out and in.

#include "quibd/cli/notes_commands.hpp"

#include "common/io.hpp"
#include "quibd/cli/database_location.hpp"
#include "quibd/cli/listing_text.hpp"
#include "quibd/cli/words.hpp"
#include "quibd/service/clock.hpp"
#include "quibd/service/notes_transfer.hpp"
#include "quibd/settings/budgets.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace quib::quibd::cli {

std::string_view exportHelp() {
    return R"(Usage: quibd export --user LOGIN --to FILE [--db PATH]

Writes every note of LOGIN (not those in the trash) to FILE as a zip archive,
the same one the notes page's Export gives: a Markdown file per note, named
<created date>-<short ID>-<title>.md, holding a small front matter block (id,
created, updated) and then the note exactly as written; and index.json with
every note's fields. FILE is readable by its owner only and written whole
(a temporary file renamed into place); an existing FILE is not replaced. The
service may go on serving meanwhile.
)";
}

std::string_view importHelp() {
    return R"(Usage: quibd import --user LOGIN --from FILE [--db PATH]

Adds the notes of the archive FILE to LOGIN's: an export (from the page or
`quibd export`) brings its notes back with their IDs and times, and a zip or
tar (plain or gzip) of other Markdown files (*.md) adds each as a new note
dated by its file. All of it is imported in one transaction, or nothing: a
note already there with the same text is skipped, so importing an archive
twice changes nothing; a note whose ID another note has gets a new ID. An
archive with names outside its folder, a file that is not UTF-8 text, more
than 1,000,000 files, a file larger than 1 MiB or more than 16 GiB in all is
refused before anything is written.
)";
}

result<parsedWords<exportOptions>> parseExport(std::span<const std::string> words) {
    exportOptions out;
    // The table holds pointers into `out`, through which walk() delivers the values, so `out` must
    // stay where it is until walk() is done.
    const option options[] = {{"--user", &out.login}, {"--to", &out.to}, {"--db", &out.db}};
    bool help = false;
    auto positional = walk(words, options, help);
    if (!positional) return std::unexpected(positional.error());
    // Comes before the check for missing options, so that `quibd export --help` alone prints the
    // help and not a usage error.
    if (help) return printRequest{std::string(exportHelp())};
    // An option given as "" counts as missing. An empty --db is fine: openDatabase() then looks
    // for the database elsewhere.
    if (!positional->empty() || out.login.empty() || out.to.empty())
        return usageError(exportUsage, "quibd export");
    return out;
}

result<parsedWords<importOptions>> parseImport(std::span<const std::string> words) {
    importOptions out;
    const option options[] = {{"--user", &out.login}, {"--from", &out.from}, {"--db", &out.db}};
    bool help = false;
    auto positional = walk(words, options, help);
    if (!positional) return std::unexpected(positional.error());
    if (help) return printRequest{std::string(importHelp())};
    // The same rule as for export: --user and --from are required, --db is not, and stray words
    // are refused.
    if (!positional->empty() || out.login.empty() || out.from.empty())
        return usageError(importUsage, "quibd import");
    return out;
}

namespace {

result<std::int64_t> accountNamed(store::store& db, const std::string& login) {
    auto found = db.credentialsFor(login);
    // A failed lookup and an unknown login are different answers: the first passes on the store's
    // error, the second names the login.
    if (!found) return std::unexpected(found.error());
    const std::optional<store::credentials>& known = *found;
    if (!known) return fail("no user " + login);
    return known->accountID;
}

// A file being written beside its target, removed unless it was put in place.
struct scratchFile {
    std::string path;
    bool kept = false;
    // Runs on every early return of exportNotes(), so a failed export leaves no partial archive
    // behind. An empty path means no file was made.
    ~scratchFile() {
        if (!kept && !path.empty()) ::unlink(path.c_str());
    }
};

} // namespace

status exportNotes(const exportOptions& options) {
    auto db = openDatabase(options.db);
    if (!db) return std::unexpected(db.error());
    auto owner = accountNamed(**db, options.login);
    if (!owner) return std::unexpected(owner.error());

    // In the target's own directory, because rename cannot cross file systems. mkostemp() replaces
    // the six X's in this very string, so `path` afterwards holds the real name, and it creates
    // the file with mode 0600, which is what makes the archive readable by its owner only.
    scratchFile scratch{options.to + ".XXXXXX"};
    fileDescriptor file(::mkostemp(scratch.path.data(), O_CLOEXEC));
    if (file.value < 0) {
        // No file was created, so the destructor must not unlink whatever the name now says.
        scratch.path.clear();
        return platformError("create", options.to);
    }
    auto exported = service::exportAccount(**db, *owner, file.value);
    if (!exported) return std::unexpected(exported.error());
    // Flushed before the rename, so that a crash cannot leave the final name on contents that
    // never reached the disk.
    if (::fsync(file.value) != 0) return platformError("write", options.to);
    // Never over a file that is there: an earlier export, or anything else.
    if (::renameat2(AT_FDCWD, scratch.path.c_str(), AT_FDCWD, options.to.c_str(),
                    RENAME_NOREPLACE) != 0) {
        // RENAME_NOREPLACE checks and renames in one step, so a file that appeared while the
        // export was running is kept as well. The finished scratch file is then removed on return.
        if (errno == EEXIST) return fail(options.to + " exists; choose another name");
        return platformError("rename", options.to);
    }
    // The file now has its final name; the destructor has to leave the old one alone.
    scratch.kept = true;
    writeLine(stdout, "exported " + counted(*exported, "note") + " of " + options.login + " to " +
                          options.to);
    return {};
}

status importNotes(const importOptions& options) {
    auto db = openDatabase(options.db);
    if (!db) return std::unexpected(db.error());
    // The account is looked up before the archive is opened, so a mistyped login is reported
    // without reading a large file first.
    auto owner = accountNamed(**db, options.login);
    if (!owner) return std::unexpected(owner.error());
    auto archive = archive::archiveReader::fromFile(options.from, settings::commandImportLimits,
                                                    service::systemMicros());
    if (!archive)
        return std::unexpected(wrap(options.from + ": %w; nothing was imported", archive.error()));
    auto imported = service::importArchive(**db, *owner, *archive);
    if (!imported) {
        // Only a refusal is reported with the archive's name and the statement that nothing was
        // imported; an error of another kind goes back as it came, without that claim.
        if (imported.error().kind == errorKind::refused)
            return std::unexpected(
                wrap(options.from + ": %w; nothing was imported", imported.error()));
        return std::unexpected(imported.error());
    }
    writeLine(stdout, service::importReport(*imported));
    return {};
}

} // namespace quib::quibd::cli
