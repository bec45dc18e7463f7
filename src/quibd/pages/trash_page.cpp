/*
 * Lists an account's deleted notes and carries out what is asked of them. Each permanent deletion
 * is split in two: a confirm function draws a page whose form posts to a matching FromForm
 * function, and only the latter changes the store. Every store call is given the signed-in
 * account's ID, and note IDs from a form or path are checked for shape before they reach the store
 * or a redirect. Changes that succeed end in a redirect, so reloading the page that follows does
 * not post the form again.
 */
#include "quibd/pages/trash_page.hpp"

#include "common/text.hpp"
#include "quibd/auth/credentials.hpp"
#include "quibd/pages/form.hpp"
#include "quibd/pages/notes_page.hpp"
#include "quibd/pages/shown_time.hpp"

namespace quib::quibd::pages {

namespace {

// The most of the trash one page lists; the rest follow as these go.
constexpr std::int64_t trashListed = 200;
// What of a deleted note's body is read for its preview line.
constexpr std::int64_t previewBytes = 512;

// Not escaped: callers escape it, with whatever they append, when putting it into HTML.
std::string trashPath(const service::handlerContext& s) {
    return notesPath(s) + "/trash";
}

std::string retentionHTML(const service::handlerContext& s) {
    // Zero and negative settings both mean that there is no trash; with 30, say, the other line
    // promises 30 days.
    if (s.settings.trashDays <= 0)
        return "<p class=\"hint\">The trash is turned off on this service: a deleted note is "
               "deleted for good at once.</p>\n";
    return fill("<p class=\"hint\">Deleted notes wait here for {} days, then are deleted for "
                "good.</p>\n",
                {std::to_string(s.settings.trashDays)});
}

// One answer for a malformed ID, an unknown one and a note no longer in the trash, so the reply
// does not tell them apart.
http::httpResponse notInTrashPage(const service::handlerContext& s, const auth::session& signedIn) {
    return signedInPage(s, signedIn, 404, "Not found",
                        fill(R"(<h1>Not in the trash</h1>
<p>It may have been restored or deleted for good already. <a href="{}">Back to the trash</a>.</p>
)",
                             {escapeHTML(trashPath(s))}));
}

// Gives either the note or a finished reply that the caller returns as it is. The store's answer
// has two layers: an error means that the lookup failed, an empty optional that it worked and
// found no such note.
std::expected<store::deletedNote, http::httpResponse>
noteInTrash(const service::handlerContext& s, const auth::session& signedIn, std::string_view id) {
    if (!auth::wellFormedNoteID(id)) return std::unexpected(notInTrashPage(s, signedIn));
    auto found = s.db.trashedNoteOf(signedIn.owner.id, id);
    if (!found) return std::unexpected(pages::storeFailurePage(s, found.error()));
    // A reference, so that the move below takes the note, body and all, out of the result instead
    // of copying it.
    std::optional<store::deletedNote>& note = *found;
    if (!note) return std::unexpected(notInTrashPage(s, signedIn));
    return std::move(*note);
}

} // namespace

http::httpResponse trashPage(const service::handlerContext& s, const http::httpRequest& request,
                             const auth::session& signedIn) {
    // This and the restore address are the same for every row, so they are made once, outside the
    // callback.
    const std::string csrf = hidden("csrf", auth::csrfToken(signedIn.secret));
    const std::string restoreAction = escapeHTML(trashPath(s) + "/restore");
    std::string rows;
    std::int64_t count = 0;
    // The store hands over the notes one at a time and each becomes a row at once, from at most
    // the first 512 bytes of its body.
    auto listed = s.db.trashOf(
        signedIn.owner.id, trashListed, previewBytes, [&](const store::trashedNote& n) {
            ++count;
            rows += fill(
                R"(<li><code class="id">{}</code> <span class="text">{}</span> <span class="when">deleted {}</span>
<form class="inline" method="post" action="{}">{}{}<button type="submit">Restore</button></form> <a class="danger" href="{}/{}/delete">Delete for good</a></li>
)",
                {escapeHTML(shortID(n.id)), inlineText(pagePreview(n.bodyStart)),
                 timeHTML(s, request, n.deletedMicros), restoreAction, csrf, hidden("id", n.id),
                 escapeHTML(trashPath(s)), escapeHTML(n.id)});
            return true;
        });
    // Checked before `rows` is used, so a listing that breaks off midway is answered as a failure
    // and not shown as if it were the whole trash.
    if (!listed) return storeFailurePage(s, listed.error());
    std::string body = fill(R"(<p class="meta"><a href="{}">← Notes</a></p>
<h1>Trash</h1>
)",
                            {escapeHTML(notesPath(s))}) +
                       retentionHTML(s);
    // Without notes the link to empty the trash is left out too.
    if (count == 0) {
        body += "<p class=\"empty card\">The trash is empty.</p>\n";
    } else {
        body += "<ol class=\"notes trash\">\n" + rows + "</ol>\n";
        body +=
            fill(R"(<p class="actions"><a class="button danger" href="{}/empty">Empty trash</a></p>
)",
                 {escapeHTML(trashPath(s))});
    }
    return signedInPage(s, signedIn, 200, "Trash", body);
}

http::httpResponse restoreFromTrash(const service::handlerContext& s, const formFields& form,
                                    const auth::session& signedIn) {
    // A missing field becomes an empty ID. The shape check after it also guards the redirect at
    // the end, where the ID becomes part of the address.
    const std::string id(formValue(form, "id").value_or(""));
    if (!auth::wellFormedNoteID(id)) return notInTrashPage(s, signedIn);
    auto restored = s.db.restoreNote(signedIn.owner.id, id);
    if (!restored) return storeFailurePage(s, restored.error());
    // Sent twice (a double click), the second finds it restored already.
    if (!*restored) {
        // Nothing was restored, so a live note with this ID decides: if there is one, the reply is
        // the same redirect as after a restore; if not, it is a 404.
        auto live = s.db.noteOf(signedIn.owner.id, id);
        if (!live) return storeFailurePage(s, live.error());
        if (!*live) return notInTrashPage(s, signedIn);
    }
    return seeOther(s, "/notes/" + id);
}

// Changes nothing itself. The note is looked up first, so the question shows which note is meant,
// and one already gone gets the 404 page instead of a form.
http::httpResponse confirmDeleteForGood(const service::handlerContext& s,
                                        const http::httpRequest& request,
                                        const auth::session& signedIn, std::string_view id) {
    auto note = noteInTrash(s, signedIn, id);
    if (!note) return std::move(note).error();
    // The same address the question is shown at: the answer differs from it only by being a POST.
    const std::string path = escapeHTML(trashPath(s) + "/" + note->note.id + "/delete");
    const std::string body =
        fill(R"(<h1>Delete this note for good?</h1>
<p class="card"><code class="id">{}</code> <span class="text">{}</span> <span class="when">deleted {}</span></p>
<p>It cannot be restored afterwards, nor any of its earlier versions.</p>
<form method="post" action="{}">{}<button type="submit" class="danger">Delete for good</button> <a href="{}">Keep it</a></form>
)",
             {escapeHTML(shortID(note->note.id)), inlineText(pagePreview(note->note.body)),
              timeHTML(s, request, note->deletedMicros), path,
              hidden("csrf", auth::csrfToken(signedIn.secret)), escapeHTML(trashPath(s))});
    return signedInPage(s, signedIn, 200, "Delete for good", body);
}

http::httpResponse deleteForGoodFromForm(const service::handlerContext& s,
                                         const auth::session& signedIn, std::string_view id) {
    if (!auth::wellFormedNoteID(id)) return notInTrashPage(s, signedIn);
    // Only a failure of the call is looked at; any other outcome leads back to the trash.
    auto removed = s.db.purgeNote(signedIn.owner.id, id);
    if (!removed) return storeFailurePage(s, removed.error());
    return seeOther(s, "/notes/trash");
}

// Asks without reading the trash, so it gives no number of notes, and the question appears even
// when there are none.
http::httpResponse confirmEmptyTrash(const service::handlerContext& s,
                                     const auth::session& signedIn) {
    const std::string body =
        fill(R"(<h1>Empty the trash?</h1>
<p>Every note in it is deleted for good, with its earlier versions. This cannot be undone.</p>
<form method="post" action="{}/empty">{}<button type="submit" class="danger">Empty trash</button> <a href="{}">Keep them</a></form>
)",
             {escapeHTML(trashPath(s)), hidden("csrf", auth::csrfToken(signedIn.secret)),
              escapeHTML(trashPath(s))});
    return signedInPage(s, signedIn, 200, "Empty trash", body);
}

http::httpResponse emptyTrashFromForm(const service::handlerContext& s,
                                      const auth::session& signedIn) {
    // Takes the account and no list of notes, so it is not limited to the 200 that the page shows:
    // with 250 in the trash, the 50 not listed are meant as well.
    auto emptied = s.db.emptyTrash(signedIn.owner.id);
    if (!emptied) return storeFailurePage(s, emptied.error());
    return seeOther(s, "/notes/trash");
}

} // namespace quib::quibd::pages
