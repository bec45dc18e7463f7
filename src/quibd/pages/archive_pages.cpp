/*
 * Builds the replies for downloading an account's notes as a zip and for bringing an archive in
 * through a form. Both exportDownload and importFromForm take the account's turn through
 * transferTurn before they touch the store; the turn sits in a set shared by the whole process and
 * is given back on return, whichever reply is made. A second request meanwhile gets busyPage with
 * status 429. The export is written to an unnamed file whose descriptor travels in the reply,
 * while the import reads the uploaded bytes from memory.
 */
#include "quibd/pages/archive_pages.hpp"

#include "common/timestamp.hpp"
#include "common/unnamed_file.hpp"
#include "quibd/archive/archive_reader.hpp"
#include "quibd/auth/credentials.hpp"
#include "quibd/pages/multipart.hpp"
#include "quibd/pages/notes_page.hpp"
#include "quibd/service/notes_transfer.hpp"
#include "quibd/service/retry_after.hpp"
#include "quibd/settings/budgets.hpp"

#include <mutex>
#include <set>
#include <sys/stat.h>

namespace quib::quibd::pages {

namespace {

// One export or import of an account at a time: each holds a worker for
// a while, and a second one at once would only duplicate the first.
class oneAtATime {
  public:
    bool enter(std::int64_t accountID) {
        const std::lock_guard lock(mutex_);
        // insert reports false when the ID is already in the set, so the test and the claim are
        // one step under the lock: of two requests for one account, just one gets true.
        return busy_.insert(accountID).second;
    }
    void leave(std::int64_t accountID) {
        const std::lock_guard lock(mutex_);
        busy_.erase(accountID);
    }

  private:
    std::mutex mutex_;
    std::set<std::int64_t> busy_;
};

// One instance serves the whole process, made on the first call; C++ guarantees that this happens
// once even when several threads call together.
oneAtATime& transfers() {
    static oneAtATime running;
    return running;
}

// Holds an account's turn for as long as the object lives. Only a granted turn is given back: if a
// refused one called leave, it would erase the ID that the running transfer entered and let a
// third request in beside it.
struct transferTurn {
    explicit transferTurn(std::int64_t accountID)
        : accountID(accountID), held(transfers().enter(accountID)) {}
    ~transferTurn() {
        if (held) transfers().leave(accountID);
    }
    transferTurn(const transferTurn&) = delete;
    transferTurn& operator=(const transferTurn&) = delete;
    std::int64_t accountID;
    bool held;
};

http::httpResponse busyPage(const service::handlerContext& s, const auth::session& signedIn) {
    http::httpResponse reply = signedInPage(s, signedIn, 429, "Busy",
                                            fill(R"(<h1>Another export or import is running</h1>
<p>Each account moves its notes one archive at a time. Try again when it is done. <a href="{}">Back to your notes</a>.</p>
)",
                                                 {escapeHTML(notesPath(s))}));
    service::sayRetryAfter(reply, 5);
    return reply;
}

std::string importFormHTML(const service::handlerContext& s, const auth::session& signedIn,
                           std::string_view message) {
    // fill takes the values in the order of the placeholders and does not escape them, so the path
    // goes through escapeHTML here. Shifting the limit by 20 divides bytes by 1048576: 67108864
    // would show as 64.
    return fill(R"(<p class="meta"><a href="{}">← Notes</a></p>
<h1>Import notes</h1>
{}<p>An archive exported from here brings its notes back with their IDs and times; a note already here, unchanged, is skipped. A zip or tar of other Markdown files (<code>.md</code>) adds each file as a new note, dated by the file. Nothing is imported unless all of it can be.</p>
<form class="card" method="post" action="{}/import" enctype="multipart/form-data">{}
<label for="archive">Archive <span class="hint">(.zip, .tar or .tar.gz, at most {} MiB; larger ones: <code>quibd import</code> on the server)</span></label>
<input id="archive" name="archive" type="file" accept=".zip,.tar,.gz,.tgz,application/zip" required>
<div class="row-end"><button type="submit">Import</button></div>
</form>
)",
                {escapeHTML(notesPath(s)), messageHTML(message), escapeHTML(notesPath(s)),
                 hidden("csrf", auth::csrfToken(signedIn.secret)),
                 std::to_string(settings::importUploadLimit >> 20)});
}

std::string exportName(const auth::session& signedIn, std::int64_t now) {
    // The login is letters, digits and a few marks: safe in a file name.
    return "quib-notes-" + signedIn.owner.login + "-" + formatTimestamp(now).substr(0, 10) + ".zip";
}

} // namespace

http::httpResponse exportDownload(const service::handlerContext& s, const auth::session& signedIn) {
    // The turn covers writing the archive, not the download: it ends when this function returns,
    // while the reply still holds the file.
    const transferTurn turn(signedIn.owner.id);
    if (!turn.held) return busyPage(s, signedIn);
    auto file = unnamedFile();
    if (!file) return storeFailurePage(s, file.error());
    auto exported = service::exportAccount(s.db, signedIn.owner.id, file->value);
    if (!exported) return storeFailurePage(s, exported.error());
    // The size is read once the export has finished writing, and before the descriptor is moved
    // away below.
    struct stat written {};
    if (::fstat(file->value, &written) != 0) return internalErrorPage(s);
    http::httpResponse reply;
    reply.status = 200;
    reply.contentType = "application/zip";
    reply.headers = {
        {"Content-Disposition", "attachment; filename=\"" + exportName(signedIn, s.now()) + "\""},
        {"Cache-Control", "no-store"},
        {"X-Content-Type-Options", "nosniff"}};
    // Shared ownership keeps the file open after this function returns; having no name, it could
    // not be opened again.
    reply.bodyFile = std::make_shared<const fileDescriptor>(std::move(*file));
    reply.bodyFileBytes = static_cast<std::uint64_t>(written.st_size);
    return reply;
}

http::httpResponse importForm(const service::handlerContext& s, const auth::session& signedIn) {
    return signedInPage(s, signedIn, 200, "Import notes", importFormHTML(s, signedIn, ""));
}

http::httpResponse importExpiredForm(const service::handlerContext& s,
                                     const auth::session& signedIn) {
    return expiredFormPage(s, signedIn, "Not imported");
}

http::httpResponse importFromForm(const service::handlerContext& s,
                                  const std::vector<formPart>& parts,
                                  const auth::session& signedIn) {
    const formPart* archive = partNamed(parts, "archive");
    // A missing part and an empty one get the same answer before the turn is taken, so an empty
    // form neither meets the busy page nor blocks another transfer.
    if (archive == nullptr || archive->bytes.empty())
        return signedInPage(s, signedIn, 400, "Import notes",
                            importFormHTML(s, signedIn, "Choose an archive to import."));

    const transferTurn turn(signedIn.owner.id);
    if (!turn.held) return busyPage(s, signedIn);
    auto reader =
        archive::archiveReader::fromMemory(archive->bytes, settings::pageImportLimits, s.now());
    // Whatever kind fromMemory gave its error, a failure to open the archive counts as refused, so
    // it gets the 422 page below instead of the store's failure page.
    if (!reader) reader.error().kind = errorKind::refused;
    auto imported = reader ? service::importArchive(s.db, signedIn.owner.id, *reader)
                           : result<store::importOutcome>(std::unexpected(reader.error()));
    if (!imported && imported.error().kind == errorKind::refused) {
        // The archive's fault: said as it is, and nothing was imported.
        return signedInPage(
            s, signedIn, 422, "Import notes",
            importFormHTML(s, signedIn, "Nothing was imported: " + imported.error().text + "."));
    }
    // Tested before the general failure below, which would otherwise take it: the form comes back
    // with the reason.
    if (!imported && imported.error().kind == errorKind::overQuota)
        return signedInPage(s, signedIn, 507, "Import notes",
                            importFormHTML(s, signedIn, imported.error().text));
    if (!imported) return storeFailurePage(s, imported.error());
    return signedInPage(
        s, signedIn, 200, "Imported",
        fill(R"(<h1>Imported</h1>
{}<p><a class="button" href="{}">Your notes</a></p>
)",
             {noticeHTML(service::importReport(*imported)), escapeHTML(notesPath(s))}));
}

} // namespace quib::quibd::pages
