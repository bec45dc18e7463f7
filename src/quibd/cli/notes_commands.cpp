// quibd export and import: one account's notes as an archive, out and in.

#include "common/io.hpp"
#include "quibd/cli/admin_commands.hpp"
#include "quibd/cli/database_location.hpp"
#include "quibd/cli/listing_text.hpp"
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

namespace {

result<std::int64_t> accountNamed(store::store& db, const std::string& login) {
    auto found = db.credentialsFor(login);
    if (!found) return std::unexpected(found.error());
    const std::optional<store::credentials>& known = *found;
    if (!known) return fail("no user " + login);
    return known->accountID;
}

// A file being written beside its target, removed unless it was put in place.
struct scratchFile {
    std::string path;
    bool kept = false;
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

    scratchFile scratch{options.to + ".XXXXXX"};
    fileDescriptor file(::mkostemp(scratch.path.data(), O_CLOEXEC));
    if (file.value < 0) {
        scratch.path.clear();
        return platformError("create", options.to);
    }
    auto exported = service::exportAccount(**db, *owner, file.value);
    if (!exported) return std::unexpected(exported.error());
    if (::fsync(file.value) != 0) return platformError("write", options.to);
    // Never over a file that is there: an earlier export, or anything else.
    if (::renameat2(AT_FDCWD, scratch.path.c_str(), AT_FDCWD, options.to.c_str(),
                    RENAME_NOREPLACE) != 0) {
        if (errno == EEXIST) return fail(options.to + " exists; choose another name");
        return platformError("rename", options.to);
    }
    scratch.kept = true;
    writeLine(stdout, "exported " + counted(*exported, "note") + " of " + options.login + " to " +
                          options.to);
    return {};
}

status importNotes(const importOptions& options) {
    auto db = openDatabase(options.db);
    if (!db) return std::unexpected(db.error());
    auto owner = accountNamed(**db, options.login);
    if (!owner) return std::unexpected(owner.error());
    auto archive = archive::archiveReader::fromFile(options.from, settings::commandImportLimits,
                                                    service::systemMicros());
    if (!archive)
        return std::unexpected(wrap(options.from + ": %w; nothing was imported", archive.error()));
    auto imported = service::importArchive(**db, *owner, *archive);
    if (!imported) {
        if (imported.error().kind == errorKind::refused)
            return std::unexpected(
                wrap(options.from + ": %w; nothing was imported", imported.error()));
        return std::unexpected(imported.error());
    }
    writeLine(stdout, service::importReport(*imported));
    return {};
}

} // namespace quib::quibd::cli
