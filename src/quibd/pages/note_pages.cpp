/*
 * Serves the pages of a single note: showing it, writing a new one, editing, and deleting after a
 * confirmation. Pages that need the stored note get it through ownNote, which hands back either
 * the note or a finished response to send instead. The editor is one page for new and existing
 * notes, described by an editorForm; a submitted form that is refused comes back as the same
 * editor with the typed text in it. An edit carries the update time its text was loaded at, and
 * the save compares against it. Successful changes end in a redirect.
 */
#include "common/text.hpp"
#include "quibd/auth/credentials.hpp"
#include "quibd/pages/form.hpp"
#include "quibd/pages/markdown.hpp"
#include "quibd/pages/notes_page.hpp"
#include "quibd/pages/page_kit.hpp"
#include "quibd/pages/rendered_cache.hpp"
#include "quibd/pages/shown_time.hpp"
#include "quibd/service/note_rules.hpp"
#include "quibd/service/note_writes.hpp"
#include "quibd/settings/budgets.hpp"

#include <charconv>
#include <expected>

namespace quib::quibd::pages {

// The path comes back unescaped. The callers here that put it into HTML escape it once it is
// complete, with any suffix such as "/edit" added.
std::string notePath(const service::handlerContext& s, std::string_view id) {
    return notesPath(s) + "/" + std::string(id);
}

// Gives finished HTML, which notePage inserts without escaping. The cache is created at the first
// call and shared by all later ones, so the account is passed along with the body. When there is
// no rendering to show, the body appears escaped and preformatted under a notice. The result is a
// copy, so the caller holds nothing that belongs to the cache.
std::string noteHTML(std::int64_t account, std::string_view body) {
    static renderedCache kept(settings::renderedNotesBytes);
    const rendering html = renderedThrough(kept, account, body, markdownHTML);
    if (const std::optional<std::string>& rendered = *html; rendered.has_value()) return *rendered;
    return noticeHTML("This note is shown as written: it is too large or too intricate to format "
                      "quickly.") +
           "<pre class=\"as-written\">" + escapeHTML(body) + "</pre>\n";
}

namespace {

http::httpResponse notFoundPage(const service::handlerContext& s, const auth::session& signedIn) {
    return signedInPage(s, signedIn, 404, "Not found",
                        fill(R"(<h1>No such note</h1>
<p>It may have been deleted. <a href="{}">Back to your notes</a>.</p>
)",
                             {escapeHTML(notesPath(s))}));
}

// The values fill the template's gaps by position, so a gap added to the markup needs its value at
// the same place in the list. The time and the rendered note are already HTML; the paths and the
// short id are escaped here.
http::httpResponse notePage(const service::handlerContext& s, const http::httpRequest& request,
                            const auth::session& signedIn, const store::storedNote& note) {
    const std::string path = escapeHTML(notePath(s, note.id));
    const std::string body = fill(
        R"(<p class="meta"><a href="{}">← Notes</a> · <code class="id">{}</code> · changed {}</p>
<article class="note card" data-note-shown>
{}</article>
<p class="actions"><a class="button" href="{}/edit">Edit</a> <a class="button" href="{}/history">History</a> <a class="button danger" href="{}/delete">Delete</a></p>
)",
        {escapeHTML(notesPath(s)), escapeHTML(shortID(note.id)),
         timeHTML(s, request, note.updatedMicros), noteHTML(signedIn.owner.id, note.body), path,
         path, path});
    return signedInPage(s, signedIn, 200, titleLine(note.body), body);
}

// The editor: a new note's (no `note`) or a note's, with the update time the
// text was loaded at, so that a save can tell whether it changed since.
struct editorForm {
    // Call sites fill this struct by position, so reordering its fields changes what they mean.
    // Whether noteID is set decides if the editor creates or updates.
    std::optional<std::string> noteID;
    std::int64_t seenMicros = 0;
    std::string text;
    std::string message;
    // A new note's form is named by a nonce, so that sending it twice (a
    // double click, a resent request) makes one note: shown again after a
    // refusal, the same one, since nothing was made of it.
    std::string nonce = {};
};

// One test, whether form.noteID is set, picks the address posted to, the cancel link, the title,
// the hidden field (seen or nonce) and the draft key. The draft key joins the login with the
// note's id or "new", which keeps accounts and notes apart. A new note's form that brings no nonce
// gets a fresh one. The extra argument is put below the form as it is, so it must already be HTML.
http::httpResponse editorPage(const service::handlerContext& s, const auth::session& signedIn,
                              int status, const editorForm& form, std::string_view extra = "") {
    const std::string action =
        form.noteID ? notePath(s, *form.noteID) + "/edit" : notesPath(s) + "/new";
    const std::string cancel = form.noteID ? notePath(s, *form.noteID) : notesPath(s);
    const std::string title = form.noteID ? "Edit note" : "New note";
    // The line break after <textarea> is dropped by the parser, so a
    // leading one in the text survives.
    const std::string body = fill(
        R"(<h1>{}</h1>
{}<form class="card editor" method="post" action="{}">
{}{}
<label for="body">Note <span class="hint">(Markdown; Ctrl+Enter saves)</span></label>
<textarea id="body" name="body" rows="16" required autofocus spellcheck="true" data-save data-draft="{}">
{}</textarea>
<div class="row-end"><button type="submit">Save</button> <a href="{}" data-discard>Cancel</a></div>
</form>
{})",
        {title, messageHTML(form.message), escapeHTML(action),
         hidden("csrf", auth::csrfToken(signedIn.secret)),
         form.noteID ? hidden("seen", std::to_string(form.seenMicros))
                     : hidden("nonce", form.nonce.empty() ? auth::newBrowserSecret() : form.nonce),
         escapeHTML(signedIn.owner.login + (form.noteID ? ":note:" + *form.noteID : ":new")),
         escapeHTML(form.text), escapeHTML(cancel), extra});
    return signedInPage(s, signedIn, status, title, body);
}

// The text of a submitted editor.
std::string submittedText(const formFields& form) {
    // Browsers send a textarea's line breaks as CRLF, so they are converted before the text is
    // checked or stored. A form with no body field counts as empty text.
    return service::fromFormLineEnds(formValue(form, "body").value_or(""));
}

// What the editor says of text that cannot be a note. A form is read as
// UTF-8, so only a blank one comes this far; the other is said all the same.
std::string faultMessage(service::noteFault fault) {
    return fault == service::noteFault::blank
               ? "The note is empty. Write something, or delete the note."
               : "The note is not valid UTF-8 text.";
}

http::httpResponse createFromForm(const service::handlerContext& s, const auth::session& signedIn,
                                  const formFields& form) {
    const std::string text = submittedText(form);
    const std::string nonce(formValue(form, "nonce").value_or(""));
    // The nonce is checked first because the later refusals send it back in the form. A malformed
    // one is dropped here, and editorPage makes a new one, so the text can be sent again.
    if (!auth::wellFormedBrowserSecret(nonce))
        return editorPage(s, signedIn, 400, {std::nullopt, 0, text, std::string(expiredForm)});
    if (const auto fault = service::noteFaultOf(text))
        return editorPage(s, signedIn, 400, {std::nullopt, 0, text, faultMessage(*fault), nonce});
    // The nonce goes along with the text, which is what lets a form sent twice be recognised.
    auto created = service::addNote(s.db, signedIn.owner.id, text, s.now(), nonce);
    // Past the account's limit the editor comes back with the text in it.
    if (!created && created.error().kind == errorKind::overQuota)
        return editorPage(s, signedIn, 507, {std::nullopt, 0, text, created.error().text, nonce});
    if (!created) return storeFailurePage(s, created.error());
    return seeOther(s, "/notes/" + created->id);
}

http::httpResponse saveFromForm(const service::handlerContext& s, const auth::session& signedIn,
                                std::string_view id, const formFields& form) {
    const std::string text = submittedText(form);
    std::int64_t seen = 0;
    const std::string_view seenText = formValue(form, "seen").value_or("");
    const auto [end, code] =
        std::from_chars(seenText.data(), seenText.data() + seenText.size(), seen);
    // The whole field must be a number: "17x" stops at the x and is refused, as is an empty or
    // overflowing value. The typed text is kept, but the time it was loaded at is lost, so the
    // form returns with 0.
    if (code != std::errc() || end != seenText.data() + seenText.size())
        return editorPage(s, signedIn, 400, {std::string(id), 0, text, std::string(expiredForm)});
    // This refusal and the one for quota return the same seen time, so the next attempt is still
    // compared with the version the text was loaded from.
    if (const auto fault = service::noteFaultOf(text))
        return editorPage(s, signedIn, 400, {std::string(id), seen, text, faultMessage(*fault)});

    // The comparison with seen is left to the update itself. Reading the note here first and then
    // writing it would leave a gap in which another change could slip in.
    auto saved =
        service::updateIfUnchanged(s.db, signedIn.owner.id, id, text, seen, s.now(), browserAuthor);
    if (!saved && saved.error().kind == errorKind::overQuota)
        return editorPage(s, signedIn, 507, {std::string(id), seen, text, saved.error().text});
    if (!saved) return storeFailurePage(s, saved.error());
    if (saved->outcome == service::updateOutcome::saved)
        return seeOther(s, "/notes/" + std::string(id));

    // Changed or deleted since the form was loaded: nothing is overwritten
    // unseen. The editor comes back with this text and the other version.
    const store::storedNote& other = saved->note;
    // Without a noteID the editor becomes that of a new note: it posts to the "new" address with a
    // fresh nonce, so the text can be saved although its note is gone.
    if (saved->outcome == service::updateOutcome::gone)
        return editorPage(s, signedIn, 409,
                          {std::nullopt, 0, text,
                           "This note was deleted after you opened it. Your text is below: "
                           "saving it makes a new note."});
    // The form now carries the other version's time. Say the text was loaded at 100 and the note
    // changed at 150: the form returns with 150, so the next save replaces the version just shown,
    // but one more change at 170 brings this page up again.
    return editorPage(
        s, signedIn, 409,
        {std::string(id), other.updatedMicros, text,
         "This note changed after you opened it, so your text was not saved. The other "
         "version is below yours: saving now replaces it with your text."},
        fill(R"(<section class="card other" aria-labelledby="other-title">
<h2 id="other-title">The other version</h2>
<pre class="other-text">{}</pre>
</section>
)",
             {escapeHTML(other.body)}));
}

// Only asks; the deletion happens when its form is posted. The wording follows trashDays: 30
// promises a restore for 30 days, while 0 or less says the note is gone for good.
http::httpResponse deletePage(const service::handlerContext& s, const auth::session& signedIn,
                              const store::storedNote& note) {
    const std::string body =
        fill(R"(<h1>Delete this note?</h1>
<p class="card"><code class="id">{}</code> <span class="text">{}</span></p>
<p>{}</p>
<form method="post" action="{}/delete">{}<button type="submit" class="danger">Delete</button> <a href="{}">Keep it</a></form>
)",
             {escapeHTML(shortID(note.id)), inlineText(pagePreview(note.body)),
              s.settings.trashDays > 0 ? "It goes to the trash, where it can be restored for " +
                                             std::to_string(s.settings.trashDays) + " days."
                                       : "It is deleted for good: this service keeps no trash.",
              escapeHTML(notePath(s, note.id)), hidden("csrf", auth::csrfToken(signedIn.secret)),
              escapeHTML(notePath(s, note.id))});
    return signedInPage(s, signedIn, 200, "Delete note", body);
}

} // namespace

// Loads a note for the signed-in account, or gives the response to send instead. A malformed id
// and an id with no note both give the 404 page, the first without asking the store; a store error
// gives the failure page. Callers only have to pass the error on.
std::expected<store::storedNote, http::httpResponse>
ownNote(const service::handlerContext& s, const auth::session& signedIn, std::string_view id) {
    if (!auth::wellFormedNoteID(id)) return std::unexpected(notFoundPage(s, signedIn));
    auto found = s.db.noteOf(signedIn.owner.id, id);
    if (!found) return std::unexpected(pages::storeFailurePage(s, found.error()));
    std::optional<store::storedNote>& stored = *found;
    if (!stored) return std::unexpected(notFoundPage(s, signedIn));
    return std::move(*stored);
}

http::httpResponse newNoteEditor(const service::handlerContext& s, const auth::session& signedIn) {
    // The default form has no noteID and no nonce, so editorPage builds a new note's form and
    // makes its nonce.
    return editorPage(s, signedIn, 200, {});
}

http::httpResponse createNoteFromForm(const service::handlerContext& s, const formFields& form,
                                      const auth::session& signedIn) {
    return createFromForm(s, signedIn, form);
}

http::httpResponse showNote(const service::handlerContext& s, const http::httpRequest& request,
                            const auth::session& signedIn, std::string_view id) {
    auto note = ownNote(s, signedIn, id);
    // The error is a complete response already, so it is moved out and returned unchanged.
    if (!note) return std::move(note).error();
    return notePage(s, request, signedIn, *note);
}

http::httpResponse noteEditor(const service::handlerContext& s, const auth::session& signedIn,
                              std::string_view id) {
    auto note = ownNote(s, signedIn, id);
    if (!note) return std::move(note).error();
    // The time and the text come from the same read. Taken from two reads, the time could belong
    // to a later version than the text, and a save would then overwrite that version unseen.
    return editorPage(s, signedIn, 200, {note->id, note->updatedMicros, note->body, ""});
}

http::httpResponse saveNoteFromForm(const service::handlerContext& s, const formFields& form,
                                    const auth::session& signedIn, std::string_view id) {
    // Only the form of the id is checked here. Whether the note still exists is left to
    // saveFromForm, which answers a deleted note with the typed text instead of a 404 page that
    // would lose it.
    if (!auth::wellFormedNoteID(id)) return notFoundPage(s, signedIn);
    return saveFromForm(s, signedIn, id, form);
}

http::httpResponse confirmDelete(const service::handlerContext& s, const auth::session& signedIn,
                                 std::string_view id) {
    auto note = ownNote(s, signedIn, id);
    if (!note) return std::move(note).error();
    return deletePage(s, signedIn, *note);
}

http::httpResponse deleteNoteFromForm(const service::handlerContext& s,
                                      const auth::session& signedIn, std::string_view id) {
    if (!auth::wellFormedNoteID(id)) return notFoundPage(s, signedIn);
    // The note is not loaded first. Unless the store reports an error the answer is the list,
    // whatever else the call returns.
    auto deleted = s.db.deleteNote(signedIn.owner.id, id, s.now());
    if (!deleted) return storeFailurePage(s, deleted.error());
    return seeOther(s, "/notes");
}

} // namespace quib::quibd::pages
