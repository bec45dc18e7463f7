/*
 * Builds the notes index, which is either a page of the account's listing or the results of a
 * search, depending on whether the query holds a non-blank q. The listing is paged by place rather
 * than by page number: each link carries the place of the first or last row shown, and the next
 * request reads on from there in the link's direction. Both views share the search box and the row
 * markup. Stored text is turned into HTML before it reaches a row.
 */
#include "common/text.hpp"
#include "quibd/pages/form.hpp"
#include "quibd/pages/notes_page.hpp"
#include "quibd/pages/page_kit.hpp"
#include "quibd/pages/shown_time.hpp"
#include "quibd/store/search_query.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <vector>

namespace quib::quibd::pages {

namespace {

std::string searchForm(const service::handlerContext& s, std::string_view typed) {
    return fill(
        R"(<form class="search" method="get" action="{}" role="search"><label for="q" class="visually-hidden">Search notes</label><input id="q" name="q" type="search" value="{}" placeholder="Search notes" autocapitalize="none" spellcheck="false"><button type="submit">Search</button></form>
<p class="new"><a class="button" href="{}/new">New note</a></p>
)",
        {escapeHTML(notesPath(s)), escapeHTML(typed), escapeHTML(notesPath(s))});
}

// The text form of a place in the paging links, such as 12.5.3, made of digits, dots and at most
// minus signs, so it needs no escaping there. parsePlace reads it back, so the two must keep the
// same order of numbers.
std::string placeText(const store::notePlace& p) {
    return std::to_string(p.updatedMicros) + "." + std::to_string(p.createdMicros) + "." +
           std::to_string(p.seq);
}

// Takes exactly three numbers with dots between them: "12.5.3" is read, while "12.5", "12.5.3x"
// and a number too large for 64 bits give no place.
std::optional<store::notePlace> parsePlace(std::string_view text) {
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
    return store::notePlace{numbers[0], numbers[1], numbers[2]};
}

// Holds its own copies of the id and the preview, so the rows can be dropped, reversed and written
// out after the store's callback has returned.
struct listedRow {
    std::string id;
    std::string preview;
    std::int64_t updatedMicros;
    store::notePlace place;
};

// The text argument must already be HTML, since it is inserted as it is: the listing passes
// inlineText, the search snippetHTML. The id is escaped here.
std::string rowHTML(const service::handlerContext& s, const http::httpRequest& request,
                    std::string_view id, std::int64_t updatedMicros, std::string_view text) {
    return fill(
        R"(<li><a href="{}/{}"><code class="id">{}</code> {} <span class="text">{}</span></a></li>
)",
        {escapeHTML(notesPath(s)), escapeHTML(id), escapeHTML(shortID(id)),
         timeHTML(s, request, updatedMicros), text});
}

constexpr std::string_view emptyAccount =
    R"(<div class="empty card"><p>No notes yet.</p><p>Capture one from your terminal with <code>quib "buy milk"</code>, pipe text to <code>quib</code>, or run <code>quib</code> alone to write one in your editor. Or start a <a href="{}/new">new note</a> here.</p></div>
)";

http::httpResponse listPage(const service::handlerContext& s, const http::httpRequest& request,
                            const auth::session& signedIn, const formFields& query) {
    std::optional<store::notePlace> from;
    store::listSide side = store::listSide::older;
    // When both parameters are present, older wins and newer is not looked at.
    if (auto older = formValue(query, "older")) {
        from = parsePlace(*older);
    } else if (auto newer = formValue(query, "newer")) {
        from = parsePlace(*newer);
        side = store::listSide::newer;
    }
    // A missing or unreadable place falls back to the first page, so from here on the newer side
    // implies that there is a place.
    if (!from) side = store::listSide::older;

    std::vector<listedRow> rows;
    auto collect = [&](const store::placedNote& n) {
        rows.push_back(
            {std::string(n.note.id), pagePreview(n.note.body), n.note.updatedMicros, n.place});
        return true;
    };
    // One row more than a page is requested, and its arrival shows that the listing goes on. With
    // pages of 50, a 51st row means there is more, and it is dropped before the page is written.
    auto listed = s.db.listNotesFrom(signedIn.owner.id, from, side, notesPerPage + 1, collect);
    if (!listed) return storeFailurePage(s, listed.error());
    bool hasOlder = false, hasNewer = false;
    if (side == store::listSide::newer) {
        if (rows.size() <= static_cast<std::size_t>(notesPerPage)) {
            // Fewer than a page before it: the listing's first page.
            rows.clear();
            // Clearing the place makes the block below treat this as a first page, with no link to
            // newer notes. The rows are cleared as well, since collect appends to them.
            from.reset();
            listed = s.db.listNotesFrom(signedIn.owner.id, from, store::listSide::older,
                                        notesPerPage + 1, collect);
            if (!listed) return storeFailurePage(s, listed.error());
        } else {
            // Reading towards newer notes yields the nearest first, so the extra row is the last
            // and newest one. It is dropped before the reversal that puts the newest on top; the
            // other way round, a row next to the page just left would be lost.
            rows.pop_back();
            std::ranges::reverse(rows);
            // The extra row proves there are newer notes, and the page the reader came from holds
            // the older ones.
            hasNewer = hasOlder = true;
        }
    }
    // Also handles the newer side after it fell back to the first page, when side still says newer
    // but the place is gone.
    if (side == store::listSide::older || !from) {
        hasOlder = rows.size() > static_cast<std::size_t>(notesPerPage);
        if (hasOlder) rows.pop_back();
        hasNewer = from.has_value();
    }

    std::string body = searchForm(s, "") + "<h1>Notes</h1>\n";
    // An empty page reached through a place does not mean an empty account, so the welcome text
    // needs both conditions.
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
        // An older link can lead past the last note, for instance after deletions. There is then
        // no first row to take a place from, so no link is written.
        if (hasNewer && !rows.empty())
            body += fill(R"(<a rel="prev" href="{}?newer={}">← Newer</a>)",
                         {escapeHTML(notesPath(s)), placeText(rows.front().place)});
        if (hasOlder)
            body += fill(R"(<a rel="next" href="{}?older={}">Older →</a>)",
                         {escapeHTML(notesPath(s)), placeText(rows.back().place)});
        body += "</nav>\n";
    }
    body += fill(
        R"(<nav class="account-tools" aria-label="Your notes"><a href="{}/trash">Trash</a> · <a href="{}/export" download>Export all notes</a> · <a href="{}/import">Import</a></nav>
)",
        {escapeHTML(notesPath(s)), escapeHTML(notesPath(s)), escapeHTML(notesPath(s))});
    return signedInPage(s, signedIn, 200, "Notes", body);
}

http::httpResponse searchPage(const service::handlerContext& s, const http::httpRequest& request,
                              const auth::session& signedIn, std::string_view typed) {
    // Refused before the store is asked. The typed text stays in the search box so that it can be
    // shortened.
    if (!store::searchFits(typed))
        return signedInPage(s, signedIn, 400, "Search",
                            searchForm(s, typed) + "<h1>Search</h1>\n" +
                                messageHTML("Search is too long: at most " +
                                            std::to_string(store::maxSearchTerms) + " words and " +
                                            std::to_string(store::maxSearchBytes) +
                                            " bytes. Search for fewer words."));
    std::string rows;
    std::int64_t found = 0;
    auto searched =
        s.db.searchNotes(signedIn.owner.id, typed, notesPerPage, [&](const store::searchHit& hit) {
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
        // Reaching the limit means there may be more matches, so the count is then given as the
        // best ones and not as a total.
        body +=
            fill(R"(<p class="hint">{} for “{}”, best first.</p>
<ol class="notes hits">
{}</ol>
)",
                 {found == notesPerPage ? "The best " + std::to_string(found) + " notes"
                                        : std::to_string(found) + (found == 1 ? " note" : " notes"),
                  shown, rows});
    }
    return signedInPage(s, signedIn, 200, "Search", body);
}

} // namespace

// Makes the same test as notesIndex, a q that is not blank after trimming, so both agree on which
// requests are searches. A query that cannot be parsed is not a search.
bool asksToSearch(const http::httpRequest& request) {
    auto query = parseForm(request.query);
    return query && !trim(formValue(*query, "q").value_or("")).empty();
}

http::httpResponse notesIndex(const service::handlerContext& s, const http::httpRequest& request,
                              const auth::session& signedIn) {
    auto query = parseForm(request.query);
    // An unreadable query counts as an empty one and shows the first page instead of an error.
    const formFields fields = query ? std::move(*query) : formFields{};
    const std::string_view typed = formValue(fields, "q").value_or("");
    if (!trim(typed).empty()) return searchPage(s, request, signedIn, typed);
    return listPage(s, request, signedIn, fields);
}

// Turns a snippet into HTML, where 0x02 starts a highlight and 0x03 ends it: a, 0x02, b, 0x03, c
// shows abc with only the b marked. It goes rune by rune, so that characters of several bytes stay
// whole while invalid bytes and other control characters are left out.
std::string snippetHTML(std::string_view snippet) {
    std::string out = "<bdi>";
    bool marking = false;
    for (std::size_t at = 0; at < snippet.size();) {
        const rune r = decodeRune(snippet, at);
        const std::string_view bytes = snippet.substr(at, r.length);
        at += r.length;
        // A start inside a highlight, or an end outside one, matches neither branch and is dropped
        // further down as a control character, so the tags stay paired.
        if (r.value == 0x02 && !marking) {
            out += "<mark>";
            marking = true;
        } else if (r.value == 0x03 && marking) {
            out += "</mark>";
            marking = false;
        } else if (r.value == '\n' || r.value == '\t') {
            out += ' ';
        } else if (r.valid && r.value >= 0x20 && r.value != 0x7F) {
            out += escapeHTML(bytes);
        }
    }
    // A snippet that ends inside a highlight still gets its closing tag, which keeps the mark from
    // running on into the rest of the page.
    if (marking) out += "</mark>";
    return out + "</bdi>";
}

} // namespace quib::quibd::pages
