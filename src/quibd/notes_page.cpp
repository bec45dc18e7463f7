/*
 * Builds the pages on which a signed-in account reads, searches, writes, edits and deletes its
 * notes. handleNotesPage() splits the path into an id and an action, checks the method, the
 * session and, for a POST, the form token, and then hands over to the function that builds the
 * reply. Store calls on notes take the signed-in owner's id. Text from notes and forms is turned
 * into HTML before it reaches fill(), which inserts values as they are. A change that succeeds
 * answers with a redirect; one that is refused brings the editor back with the submitted text in
 * it.
 */
#include "quibd/notes_page.hpp"

#include "common/note_json.hpp"
#include "common/text.hpp"
#include "common/time_column.hpp"
#include "quibd/auth.hpp"
#include "quibd/form.hpp"
#include "quibd/markdown.hpp"
#include "quibd/page.hpp"
#include "quibd/page_parts.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <ctime>
#include <vector>

namespace quib::quibd {

namespace {

// The path as the browser sees it, which may differ from the one the request arrived with. It is
// not escaped: HTML needs escapeHTML() around it, while Location headers take it as it is.
std::string notesPath(const handlerContext& s) {
    return std::string(browserBase(s)) + "/notes";
}

// A 303 makes the browser fetch the new address with GET, so reloading the page it lands on does
// not send the form again.
httpResponse seeOtherTo(std::string location) {
    return {303, "", {{"Location", std::move(location)}, {"Cache-Control", "no-store"}}, ""};
}

// Splits the time as UTC. Callers add the viewer's offset first, so the fields read as the
// viewer's clock and the server's own time zone plays no part.
std::tm calendarAt(std::int64_t unixSeconds) {
    std::tm fields{};
    const auto instant = static_cast<std::time_t>(unixSeconds);
    (void)::gmtime_r(&instant, &fields);
    return fields;
}

// Division truncates towards zero, which would round times before 1970 up. With the correction -1
// microsecond gives 0 - 1 = -1, while exactly -1'000'000 gives -1 - 0 = -1.
std::int64_t floorSeconds(std::int64_t micros) {
    return micros / 1'000'000 - (micros % 1'000'000 < 0 ? 1 : 0);
}

// The viewer's offset from the zone cookie; UTC without one.
std::int64_t viewerOffset(const httpRequest& request) {
    const auto text = cookieValue(request.cookie, zoneCookie);
    if (!text) return 0;
    int minutes = 0;
    const auto [end, code] = std::from_chars(text->data(), text->data() + text->size(), minutes);
    // The whole cookie must be a number within 18 hours of UTC, or the offset is 0: "120" gives
    // 7200 seconds, while "120x", "+60" (from_chars takes no plus sign) and "2000" give 0.
    if (code != std::errc() || end != text->data() + text->size() || minutes < -18 * 60 ||
        minutes > 18 * 60)
        return 0;
    return std::int64_t{minutes} * 60;
}

// The exact time goes into the attributes and the viewer's short form into the text. The slices
// rely on formatTimestamp() putting the date in the first ten characters and hours and minutes at
// position 11.
std::string timeHTML(const handlerContext& s, const httpRequest& request, std::int64_t micros) {
    const std::string exact = formatTimestamp(micros);
    return fill(R"(<time datetime="{}" title="{}">{}</time>)",
                {exact, exact.substr(0, 10) + " " + exact.substr(11, 5) + " UTC",
                 viewerTime(micros, s.now(), viewerOffset(request))});
}

// Text from a note shown inline: escaped, isolated from the text around it
// so that direction overrides in it stay inside it.
std::string inlineText(std::string_view text) {
    return "<bdi>" + escapeHTML(text) + "</bdi>";
}

// `typed` goes back into the box, so that a search can be refined; the listing passes an empty
// text.
std::string searchForm(const handlerContext& s, std::string_view typed) {
    return fill(
        R"(<form class="search" method="get" action="{}" role="search"><label for="q" class="visually-hidden">Search notes</label><input id="q" name="q" type="search" value="{}" placeholder="Search notes" autocapitalize="none" spellcheck="false"><button type="submit">Search</button></form>
<p class="new"><a class="button" href="{}/new">New note</a></p>
)",
        {escapeHTML(notesPath(s)), escapeHTML(typed), escapeHTML(notesPath(s))});
}

// The title is escaped here and must come in raw: escaped twice, an "&" would show as "&amp;". The
// body is taken as finished HTML, so callers escape its parts.
httpResponse notesLayout(const handlerContext& s, const session& signedIn, int status,
                         std::string_view title, std::string_view body) {
    return page(status, layout(s, escapeHTML(title), signedInHeader(s, signedIn), body));
}

// The cursor in the paging links. It consists of digits, dots and perhaps minus signs, so it needs
// no escaping in a URL or in HTML. The order of the numbers must match parsePlace().
std::string placeText(const notePlace& p) {
    return std::to_string(p.updatedMicros) + "." + std::to_string(p.createdMicros) + "." +
           std::to_string(p.seq);
}

// Reads what placeText() writes, and nothing looser: "5.4.3" gives the three numbers, while "5.4",
// "5.4.3." and "5.4.x" give nothing. The listing then shows its first page instead of an error.
std::optional<notePlace> parsePlace(std::string_view text) {
    std::array<std::int64_t, 3> numbers{};
    const char* at = text.data();
    const char* end = text.data() + text.size();
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        const auto [stop, code] = std::from_chars(at, end, numbers[i]);
        if (code != std::errc()) return std::nullopt;
        at = stop;
        if (i + 1 < numbers.size()) {
            if (at == end || *at != '.') return std::nullopt;
            ++at;
        }
    }
    if (at != end) return std::nullopt;
    return notePlace{numbers[0], numbers[1], numbers[2]};
}

// One line of the listing, kept until the page is trimmed to size and put in order. `place` is
// needed only from the first and last rows, for the paging links.
struct listedRow {
    std::string id;
    std::string preview;
    std::int64_t updatedMicros;
    notePlace place;
};

// `text` is inserted as HTML, so callers pass the result of inlineText() or snippetHTML(), not a
// note's own text.
std::string rowHTML(const handlerContext& s, const httpRequest& request, std::string_view id,
                    std::int64_t updatedMicros, std::string_view text) {
    return fill(
        R"(<li><a href="{}/{}"><code class="id">{}</code> {} <span class="text">{}</span></a></li>
)",
        {escapeHTML(notesPath(s)), escapeHTML(id), escapeHTML(shortID(id)),
         timeHTML(s, request, updatedMicros), text});
}

// A template for fill(): its one hole takes the escaped notes path.
constexpr std::string_view emptyAccount =
    R"(<div class="empty card"><p>No notes yet.</p><p>Capture one from your terminal with <code>quib "buy milk"</code>, pipe text to <code>quib</code>, or run <code>quib</code> alone to write one in your editor. Or start a <a href="{}/new">new note</a> here.</p></div>
)";

// Pages by place, not by page number: a link names the first or last row shown, and the store
// lists on from there. Notes added or changed in between therefore do not shift the pages by a
// count. One row more than a page is asked for, and that row tells whether another page follows.
httpResponse listPage(const handlerContext& s, const httpRequest& request, const session& signedIn,
                      const formFields& query) {
    std::optional<notePlace> from;
    listSide side = listSide::older;
    // "older" wins if a query has both fields.
    if (auto older = formValue(query, "older")) {
        from = parsePlace(*older);
    } else if (auto newer = formValue(query, "newer")) {
        from = parsePlace(*newer);
        side = listSide::newer;
    }
    // A cursor that cannot be read leaves `from` empty. The side is then reset too, so a damaged
    // "newer" link shows the first page.
    if (!from) side = listSide::older;

    std::vector<listedRow> rows;
    auto collect = [&](const placedNote& n) {
        rows.push_back(
            {std::string(n.note.id), preview(n.note.body), n.note.updatedMicros, n.place});
        return true;
    };
    // Asks for 51 rows to show 50: 51 rows back mean that more follow, and 50 or fewer that the
    // listing ends here.
    auto listed = s.db.listNotesFrom(signedIn.owner.id, from, side, notesPerPage + 1, collect);
    if (!listed) return storeFailurePage(s, listed.error());
    bool hasOlder = false, hasNewer = false;
    if (side == listSide::newer) {
        // With, say, 30 notes newer than the cursor, this page would hold just 30. The newest 50
        // are listed instead, so the first page is as full as it can be. `collect` appends, which
        // is why the rows are cleared before the second query.
        if (rows.size() <= static_cast<std::size_t>(notesPerPage)) {
            // Fewer than a page before it: the listing's first page.
            rows.clear();
            // Emptied so that the block below treats this as a first page, without a link to newer
            // notes.
            from.reset();
            listed = s.db.listNotesFrom(signedIn.owner.id, from, listSide::older, notesPerPage + 1,
                                        collect);
            if (!listed) return storeFailurePage(s, listed.error());
        } else {
            // Rows on the newer side arrive nearest to the cursor first. The extra row is thus the
            // one farthest from it and goes first; the reversal then puts the newest change on
            // top, as on the other pages.
            rows.pop_back();
            std::ranges::reverse(rows);
            // The extra row proves that newer notes exist, and the page the reader came from lies
            // on the older side.
            hasNewer = hasOlder = true;
        }
    }
    // Also reached from the newer side after the fallback to the first page, when `from` is empty
    // again.
    if (side == listSide::older || !from) {
        hasOlder = rows.size() > static_cast<std::size_t>(notesPerPage);
        if (hasOlder) rows.pop_back();
        // Having a cursor here means that the reader followed a link from a newer page.
        hasNewer = from.has_value();
    }

    std::string body = searchForm(s, "") + "<h1>Notes</h1>\n";
    // An empty page reached through a cursor does not mean an empty account, so it gets an empty
    // list and not the welcome text.
    if (rows.empty() && !from) {
        body += fill(emptyAccount, {escapeHTML(notesPath(s))});
    } else {
        body += R"(<ol class="notes">)"
                "\n";
        for (const listedRow& r : rows)
            body += rowHTML(s, request, r.id, r.updatedMicros, inlineText(r.preview));
        body += "</ol>\n";
    }
    if (hasNewer || hasOlder) {
        body += R"(<nav class="pages" aria-label="Pages">)";
        // The page may be empty after an "older" link whose notes are gone, and front() needs a
        // row.
        if (hasNewer && !rows.empty())
            body += fill(R"(<a rel="prev" href="{}?newer={}">← Newer</a>)",
                         {escapeHTML(notesPath(s)), placeText(rows.front().place)});
        // back() needs no such check: hasOlder is set only when a full page of rows remains after
        // the extra one is dropped.
        if (hasOlder)
            body += fill(R"(<a rel="next" href="{}?older={}">Older →</a>)",
                         {escapeHTML(notesPath(s)), placeText(rows.back().place)});
        body += "</nav>\n";
    }
    return notesLayout(s, signedIn, 200, "Notes", body);
}

// Shows at most notesPerPage hits, in the order the store reports them, without links to further
// ones.
httpResponse searchPage(const handlerContext& s, const httpRequest& request,
                        const session& signedIn, std::string_view typed) {
    std::string rows;
    std::int64_t found = 0;
    // Rows are built while the store reports its hits. If it fails part of the way, they are
    // dropped and the failure page is sent.
    auto searched =
        s.db.searchNotes(signedIn.owner.id, typed, notesPerPage, [&](const searchHit& hit) {
            ++found;
            rows += rowHTML(s, request, hit.id, hit.updatedMicros, snippetHTML(hit.snippet));
            return true;
        });
    if (!searched) return storeFailurePage(s, searched.error());
    std::string body = searchForm(s, typed) + "<h1>Search</h1>\n";
    const std::string shown = inlineText(typed);
    if (found == 0) {
        body += fill(R"(<p class="empty">No notes match “{}”.</p>
)",
                     {shown});
    } else {
        // A full page may not be all there is, so 50 hits read "The best 50 notes", while 7 read
        // "7 notes" and one reads "1 note".
        body +=
            fill(R"(<p class="hint">{} for “{}”, best first.</p>
<ol class="notes hits">
{}</ol>
)",
                 {found == notesPerPage ? "The best " + std::to_string(found) + " notes"
                                        : std::to_string(found) + (found == 1 ? " note" : " notes"),
                  shown, rows});
    }
    return notesLayout(s, signedIn, 200, "Search", body);
}

std::string notePath(const handlerContext& s, std::string_view id) {
    return notesPath(s) + "/" + std::string(id);
}

// Answers both an id of the wrong form and one for which the store has no note of this owner, so
// the reply does not tell the two apart.
httpResponse notFoundPage(const handlerContext& s, const session& signedIn) {
    return notesLayout(s, signedIn, 404, "Not found",
                       fill(R"(<h1>No such note</h1>
<p>It may have been deleted. <a href="{}">Back to your notes</a>.</p>
)",
                            {escapeHTML(notesPath(s))}));
}

// The result of markdownHTML() goes in as it is, so turning the note's text into harmless markup
// is that function's task. The page title is a preview of the note, which notesLayout() escapes.
httpResponse notePage(const handlerContext& s, const httpRequest& request, const session& signedIn,
                      const storedNote& note) {
    const std::string path = escapeHTML(notePath(s, note.id));
    const std::string body = fill(
        R"(<p class="meta"><a href="{}">← Notes</a> · <code class="id">{}</code> · changed {}</p>
<article class="note card">
{}</article>
<p class="actions"><a class="button" href="{}/edit">Edit</a> <a class="button danger" href="{}/delete">Delete</a></p>
)",
        {escapeHTML(notesPath(s)), escapeHTML(shortID(note.id)),
         timeHTML(s, request, note.updatedMicros), markdownHTML(note.body), path, path});
    return notesLayout(s, signedIn, 200, preview(note.body), body);
}

// The editor: a new note's (no `note`) or a note's, with the update time the
// text was loaded at, so that a save can tell whether it changed since.
struct editorForm {
    // Decides where the form goes: with an id it posts to that note's edit path and Cancel returns
    // to the note; without one it posts to "/new" and Cancel returns to the list.
    std::optional<std::string> noteID;
    // Sent as the hidden "seen" field when there is an id; unused for a new note.
    std::int64_t seenMicros = 0;
    std::string text;
    std::string message;
};

// Also the reply to a save that was refused, so that the text typed is not lost: 400 for input
// that cannot be saved, 409 for a note changed or deleted meanwhile. `extra` follows the form as
// finished HTML.
httpResponse editorPage(const handlerContext& s, const session& signedIn, int status,
                        const editorForm& form, std::string_view extra = "") {
    const std::string action =
        form.noteID ? notePath(s, *form.noteID) + "/edit" : notesPath(s) + "/new";
    const std::string cancel = form.noteID ? notePath(s, *form.noteID) : notesPath(s);
    const std::string title = form.noteID ? "Edit note" : "New note";
    // The line break after <textarea> is dropped by the parser, so a
    // leading one in the text survives.
    const std::string body =
        fill(R"(<h1>{}</h1>
{}<form class="card editor" method="post" action="{}">
{}{}
<label for="body">Note <span class="hint">(Markdown; Ctrl+Enter saves)</span></label>
<textarea id="body" name="body" rows="16" required autofocus spellcheck="true" data-save>
{}</textarea>
<div class="row-end"><button type="submit">Save</button> <a href="{}">Cancel</a></div>
</form>
{})",
             {title, messageHTML(form.message), escapeHTML(action),
              hidden("csrf", csrfToken(signedIn.secret)),
              form.noteID ? hidden("seen", std::to_string(form.seenMicros)) : "",
              escapeHTML(form.text), escapeHTML(cancel), extra});
    return notesLayout(s, signedIn, status, title, body);
}

// The text of a submitted editor: browsers send line ends as CR LF.
std::string submittedText(std::string_view given) {
    std::string text;
    text.reserve(given.size());
    // Drops a CR only if an LF follows: "a\r\nb" becomes "a\nb", and a lone CR stays. The length
    // test comes first, so that a CR at the very end reads nothing past the text.
    for (std::size_t at = 0; at < given.size(); ++at)
        if (!(given[at] == '\r' && at + 1 < given.size() && given[at + 1] == '\n'))
            text += given[at];
    return std::string(stripTrailingNewlines(text));
}

constexpr std::string_view emptyNote = "The note is empty. Write something, or delete the note.";

httpResponse createFromForm(const handlerContext& s, const session& signedIn,
                            const formFields& form) {
    const std::string text = submittedText(formValue(form, "body").value_or(""));
    // Trimming serves the test alone: the text is stored with its leading white space, which has a
    // meaning in Markdown.
    if (trim(text).empty())
        return editorPage(s, signedIn, 400, {std::nullopt, 0, text, std::string(emptyNote)});
    // A conflict is tried again with a new id, three times in all (attempts 0, 1 and 2). Any other
    // error ends the loop at once.
    for (int attempt = 0;; ++attempt) {
        auto created = s.db.createNote(signedIn.owner.id, newNoteID(), text, s.now());
        if (created) return seeOtherTo(notePath(s, created->id));
        if (created.error().kind != errorKind::conflict || attempt == 2)
            return storeFailurePage(s, created.error());
    }
}

httpResponse saveFromForm(const handlerContext& s, const session& signedIn, std::string_view id,
                          const formFields& form) {
    const std::string text = submittedText(formValue(form, "body").value_or(""));
    std::int64_t seen = 0;
    const std::string_view seenText = formValue(form, "seen").value_or("");
    const auto [end, code] =
        std::from_chars(seenText.data(), seenText.data() + seenText.size(), seen);
    // A missing, partly numeric or too large "seen" cannot tell which version was edited, so
    // nothing is saved. The editor returns with the text still in it.
    if (code != std::errc() || end != seenText.data() + seenText.size())
        return editorPage(s, signedIn, 400, {std::string(id), 0, text, std::string(expiredForm)});
    if (trim(text).empty())
        return editorPage(s, signedIn, 400, {std::string(id), seen, text, std::string(emptyNote)});

    // The store compares and writes in one call, so no separate read can go stale in between. True
    // means saved; false means the note is no longer the one that was opened.
    auto saved = s.db.updateUnchangedNote(signedIn.owner.id, id, text, seen, s.now());
    if (!saved) return storeFailurePage(s, saved.error());
    if (*saved) return seeOtherTo(notePath(s, id));

    // Changed or deleted since the form was loaded: nothing is overwritten
    // unseen. The editor comes back with this text and the other version.
    auto current = s.db.noteOf(signedIn.owner.id, id);
    if (!current) return storeFailurePage(s, current.error());
    const std::optional<storedNote>& other = *current;
    // Without an id the returned form posts to "/new", so the next save makes a new note instead
    // of failing again.
    if (!other)
        return editorPage(s, signedIn, 409,
                          {std::nullopt, 0, text,
                           "This note was deleted after you opened it. Your text is below: "
                           "saving it makes a new note."});
    // The form now carries the other version's update time. If a note opened at time 100 was
    // changed at 200, this save fails with seen 100, and the next one passes with 200 unless yet
    // another change came first.
    return editorPage(
        s, signedIn, 409,
        {std::string(id), other->updatedMicros, text,
         "This note changed after you opened it, so your text was not saved. The other "
         "version is below yours: saving now replaces it with your text."},
        fill(R"(<section class="card other" aria-labelledby="other-title">
<h2 id="other-title">The other version</h2>
<pre class="other-text">{}</pre>
</section>
)",
             {escapeHTML(other->body)}));
}

// The question a GET shows: the note is deleted when this form is posted with its token.
httpResponse deletePage(const handlerContext& s, const session& signedIn, const storedNote& note) {
    const std::string body =
        fill(R"(<h1>Delete this note?</h1>
<p class="card"><code class="id">{}</code> <span class="text">{}</span></p>
<form method="post" action="{}/delete">{}<button type="submit" class="danger">Delete</button> <a href="{}">Keep it</a></form>
)",
             {escapeHTML(shortID(note.id)), inlineText(preview(note.body)),
              escapeHTML(notePath(s, note.id)), hidden("csrf", csrfToken(signedIn.secret)),
              escapeHTML(notePath(s, note.id))});
    return notesLayout(s, signedIn, 200, "Delete note", body);
}

// `show` is what a path with an id alone means; the other two also accept a POST.
enum class noteAction : std::uint8_t { show, edit, remove };

} // namespace

// Both times are shifted by the same offset before their days are compared, so "today" is the
// viewer's day. At an offset of 3600, a note from 22:30 UTC seen at 23:30 UTC falls on 23:30 and
// 00:30 of the next day, and shows its date.
std::string viewerTime(std::int64_t micros, std::int64_t nowMicros, std::int64_t offsetSeconds) {
    const std::tm at = calendarAt(floorSeconds(micros) + offsetSeconds);
    const std::tm today = calendarAt(floorSeconds(nowMicros) + offsetSeconds);
    if (at.tm_year == today.tm_year && at.tm_yday == today.tm_yday) return clockTime(at);
    if (at.tm_year == today.tm_year) return monthDay(at, 0);
    // tm_year counts from 1900 and tm_mon from 0: 125, 10 and 2 give "2025-11-02".
    std::array<char, 32> date{};
    (void)std::snprintf(date.data(), date.size(), "%04d-%02d-%02d", at.tm_year + 1900,
                        at.tm_mon + 1, at.tm_mday);
    return date.data();
}

// `marking` keeps the tags paired: a second 0x02 inside a match, or a 0x03 outside one, matches no
// branch and is dropped. A snippet of 0x02, "milk", 0x03 and " & tea" becomes "<mark>milk</mark>
// &amp; tea" within the bdi element.
std::string snippetHTML(std::string_view snippet) {
    std::string out = "<bdi>";
    bool marking = false;
    for (std::size_t at = 0; at < snippet.size();) {
        const rune r = decodeRune(snippet, at);
        const std::string_view bytes = snippet.substr(at, r.length);
        at += r.length;
        if (r.value == 0x02 && !marking) {
            out += "<mark>";
            marking = true;
        } else if (r.value == 0x03 && marking) {
            out += "</mark>";
            marking = false;
        } else if (r.value == '\n' || r.value == '\t') {
            // A space keeps the words on either side apart in the one-line row.
            out += ' ';
        } else if (r.valid && r.value >= 0x20 && r.value != 0x7F) {
            out += escapeHTML(bytes);
        }
    }
    // Closes a match that the snippet's end cut off, which would otherwise leave the tags badly
    // nested.
    if (marking) out += "</mark>";
    return out + "</bdi>";
}

// `path` must begin with "/notes", since substr() throws on a shorter one. An unknown path gives
// nothing before the session is looked up; the method is checked next, then the session, then the
// form.
std::optional<httpResponse> handleNotesPage(const handlerContext& s, const httpRequest& request,
                                            std::string_view path) {
    // <base>/notes, /notes/new, /notes/<id>, /notes/<id>/edit, /notes/<id>/delete
    std::string_view rest = path.substr(std::string_view("/notes").size());
    std::optional<std::string_view> id;
    noteAction action = noteAction::show;
    bool isNew = false;
    // Tested before ids, so that "new" alone is not taken for one.
    if (rest == "/new") {
        isNew = true;
    } else if (!rest.empty()) {
        // For "/notes/abc/edit" the rest is "abc/edit", the id "abc" and the tail "/edit".
        // "/notes/" has an empty id and "/notes/abc/" a tail of "/", so neither has a page.
        rest.remove_prefix(1);
        const std::size_t slash = rest.find('/');
        id = rest.substr(0, slash);
        if (slash != std::string_view::npos) {
            const std::string_view tail = rest.substr(slash);
            if (tail == "/edit")
                action = noteAction::edit;
            else if (tail == "/delete")
                action = noteAction::remove;
            else
                return std::nullopt;
        }
        if (id->empty()) return std::nullopt;
    }
    // The forms' own paths take a POST; the list and a single note are for reading.
    const bool posts = isNew || (id && action != noteAction::show);
    const std::string_view method = request.method;
    if (method != "GET" && !(posts && method == "POST"))
        return methodNotAllowed(s, posts ? "GET, HEAD, POST" : "GET, HEAD");

    auto signedIn = currentSession(s, request);
    if (!signedIn) return storeFailurePage(s, signedIn.error());
    // Signed out: the token page signs in.
    const std::optional<session>& signedInNow = *signedIn;
    if (!signedInNow) return seeOther(s);
    const session& current = *signedInNow;

    formFields form;
    if (method == "POST") {
        auto parsed = parseForm(request.body);
        if (!parsed)
            return notesLayout(s, current, 400, "Bad request",
                               "<h1>Bad request</h1>\n<p>The form could not be read. Reload the "
                               "page and try again.</p>\n");
        form = std::move(*parsed);
        // Every change carries the session's form token.
        if (!csrfMatches(current.secret, formValue(form, "csrf").value_or("")))
            return notesLayout(s, current, 403, "Expired form",
                               "<h1>Not saved</h1>\n" + messageHTML(expiredForm));
    }

    if (!id && !isNew) {
        auto query = parseForm(request.query);
        // Kept in a variable because `typed` points into it. A query that cannot be read counts as
        // empty and shows the first page.
        const formFields fields = query ? std::move(*query) : formFields{};
        const std::string_view typed = formValue(fields, "q").value_or("");
        // A blank search shows the ordinary list.
        if (!trim(typed).empty()) return searchPage(s, request, current, typed);
        return listPage(s, request, current, fields);
    }
    if (isNew) {
        if (method == "POST") return createFromForm(s, current, form);
        return editorPage(s, current, 200, {});
    }

    // Checked before the store is asked, for reading and changing alike.
    if (!wellFormedNoteID(*id)) return notFoundPage(s, current);
    if (action == noteAction::edit && method == "POST") return saveFromForm(s, current, *id, form);
    if (action == noteAction::remove && method == "POST") {
        auto deleted = s.db.deleteNote(current.owner.id, *id);
        // Anything but a store error leads back to the list.
        if (!deleted) return storeFailurePage(s, deleted.error());
        return seeOtherTo(notesPath(s));
    }
    auto found = s.db.noteOf(current.owner.id, *id);
    if (!found) return storeFailurePage(s, found.error());
    const std::optional<storedNote>& stored = *found;
    if (!stored) return notFoundPage(s, current);
    const storedNote& note = *stored;
    // The update time goes out with the text, for saveFromForm() to compare when the form comes
    // back.
    if (action == noteAction::edit)
        return editorPage(s, current, 200, {note.id, note.updatedMicros, note.body, ""});
    if (action == noteAction::remove) return deletePage(s, current, note);
    return notePage(s, request, current, note);
}

} // namespace quib::quibd
