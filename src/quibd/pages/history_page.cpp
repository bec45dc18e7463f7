/*
 * Answers requests about the earlier texts of a note: a list of them, one version beside its diff
 * with the text now, a version as plain text, and a form post that puts a version back. Each
 * handler first gets the note through ownNote, then takes the version number from the query or
 * form and looks it up through askedVersion. Both steps hand back either a value or a finished
 * response, which the handler returns at once. No state is kept here between requests.
 */
#include "quibd/pages/history_page.hpp"

#include "common/text.hpp"
#include "quibd/auth/credentials.hpp"
#include "quibd/pages/form.hpp"
#include "quibd/pages/line_diff.hpp"
#include "quibd/pages/notes_page.hpp"
#include "quibd/pages/shown_time.hpp"
#include "quibd/settings/budgets.hpp"

#include <algorithm>
#include <charconv>
#include <utility>

namespace quib::quibd::pages {

namespace {

// The whole text has to be one positive decimal number that fits 64 bits. "12" gives 12, while "",
// "0", "-3", "+3", "12x" and a number too large give nothing, since from_chars must succeed and
// also stop exactly at the end.
std::optional<std::int64_t> versionNumber(std::string_view text) {
    std::int64_t number = 0;
    const auto [end, code] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (code != std::errc() || end != text.data() + text.size() || number <= 0) return std::nullopt;
    return number;
}

// The path is returned unescaped, so callers escape it when they put it into HTML.
std::string historyPath(const service::handlerContext& s, std::string_view id) {
    return notePath(s, id) + "/history";
}

std::string versionTextPath(const service::handlerContext& s, std::string_view id) {
    return notePath(s, id) + "/history.txt";
}

// Adding 512 before dividing rounds to the nearest KiB: 1535 bytes give 2047 / 1024 = 1 KiB, and
// 1536 give 2048 / 1024 = 2 KiB.
std::string sizeText(std::int64_t bytes) {
    if (bytes < 1024) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    return std::to_string((bytes + 512) / 1024) + " KiB";
}

std::string versionQuery(const store::noteVersion& version) {
    return "?version=" + std::to_string(version.number);
}

// The lines removed and added between two texts, each marked, the lines
// around them as they are: at most versionDiffHTMLBytes of them, then how
// many changed lines are left out and a link to the whole version as text.
std::string diffHTML(std::string_view before, std::string_view after, std::string_view wholeText) {
    // These lines are views into before and after, so both texts must stay alive until the HTML is
    // built.
    const std::vector<diffLine> lines = lineDiff(before, after);
    std::string out = "<pre class=\"diff\">";
    bool changed = false;
    std::size_t shown = 0;
    // shown outlives the loop because it then marks the first line left out, where the count below
    // starts.
    for (; shown < lines.size(); ++shown) {
        const diffLine& line = lines[shown];
        // Escaping comes before measuring, since "<" grows to several bytes and the budget is for
        // the HTML as sent.
        const std::string text = escapeHTML(line.text);
        static constexpr std::string_view same = "<span>  ", sameEnd = "</span>\n";
        static constexpr std::string_view removed = "<del>- ", removedEnd = "</del>\n";
        static constexpr std::string_view added = "<ins>+ ", addedEnd = "</ins>\n";
        const auto [open, close] = line.change == lineChange::same ? std::pair{same, sameEnd}
                                   : line.change == lineChange::removed
                                       ? std::pair{removed, removedEnd}
                                       : std::pair{added, addedEnd};
        // A line goes in whole with its tags or not at all, so no element is cut open. The closing
        // tag and the hint below come on top of the budget.
        if (out.size() + open.size() + text.size() + close.size() > settings::versionDiffHTMLBytes)
            break;
        out.append(open).append(text).append(close);
        changed = changed || line.change != lineChange::same;
    }
    // Unchanged lines past the cut are not counted; if only such lines remain, no hint is shown.
    const auto left = static_cast<std::size_t>(
        std::count_if(lines.begin() + static_cast<std::ptrdiff_t>(shown), lines.end(),
                      [](const diffLine& line) { return line.change != lineChange::same; }));
    // Both tests are needed: a long unchanged start can use up the budget before the first change,
    // leaving changed false with changes still to come. Texts that differ only in a final newline
    // split into the same lines and so count as the same.
    if (!changed && left == 0)
        return "<p class=\"hint\">This version reads the same as the note now.</p>\n";
    out += "</pre>\n";
    if (left > 0)
        out += fill(
            R"(<p class="hint">{} more changed {} not shown: <a href="{}">the whole version as plain text</a>.</p>
)",
            {std::to_string(left), left == 1 ? "line is" : "lines are", escapeHTML(wholeText)});
    return out;
}

// Serves both for a version number that cannot be read and for one the store does not have.
http::httpResponse noSuchVersionPage(const service::handlerContext& s,
                                     const auth::session& signedIn, std::string_view id) {
    return signedInPage(s, signedIn, 404, "Not found",
                        fill(R"(<h1>No such version</h1>
<p>It may have been removed: a note keeps a bounded number of versions, for a bounded time. <a href="{}">Back to its history</a>.</p>
)",
                             {escapeHTML(historyPath(s, id))}));
}

http::httpResponse versionPage(const service::handlerContext& s, const http::httpRequest& request,
                               const auth::session& signedIn, const store::storedNote& note,
                               const store::noteVersion& version) {
    // The values fill the braces in order, so a change to the markup must keep the two lists in
    // step. The replacement time is passed twice, for the heading and for the hint. The restore
    // form carries only the version's number, not its text.
    const std::string body = fill(
        R"(<p class="meta"><a href="{}">← History</a> · <code class="id">{}</code></p>
<h1>Version of {}</h1>
<p class="hint">Replaced {} by {}.</p>
<form method="post" action="{}">{}{}<button type="submit">Restore this version</button> <span class="hint">The text now is kept as a version too.</span></form>
<h2>Changes since</h2>
{}<h2>As it read</h2>
<article class="note card">
{}</article>
)",
        {escapeHTML(historyPath(s, note.id)), escapeHTML(shortID(note.id)),
         timeHTML(s, request, version.replacedMicros), timeHTML(s, request, version.replacedMicros),
         inlineText(version.author), escapeHTML(historyPath(s, note.id)),
         hidden("csrf", auth::csrfToken(signedIn.secret)),
         hidden("version", std::to_string(version.number)),
         diffHTML(version.body, note.body, versionTextPath(s, note.id) + versionQuery(version)),
         noteHTML(signedIn.owner.id, version.body)});
    // The title comes from the note's text now, not from the version's.
    return signedInPage(s, signedIn, 200, "Version of " + titleLine(note.body), body);
}

// The version the query names (?version=N) of the session's own note, or
// the page that says there is none.
std::expected<store::noteVersion, http::httpResponse> askedVersion(const service::handlerContext& s,
                                                                   const auth::session& signedIn,
                                                                   std::string_view id,
                                                                   std::string_view asked) {
    const auto number = versionNumber(asked);
    if (!number) return std::unexpected(noSuchVersionPage(s, signedIn, id));
    // There are three outcomes: the store failed, it worked but found no such version, or it found
    // one. The first two become different pages.
    auto version = s.db.versionOf(signedIn.owner.id, id, *number);
    if (!version) return std::unexpected(storeFailurePage(s, version.error()));
    // A reference, so that the move below takes the text out of the result instead of copying it.
    std::optional<store::noteVersion>& found = *version;
    if (!found) return std::unexpected(noSuchVersionPage(s, signedIn, id));
    return std::move(*found);
}

} // namespace

http::httpResponse historyPage(const service::handlerContext& s, const http::httpRequest& request,
                               const auth::session& signedIn, std::string_view id) {
    auto note = ownNote(s, signedIn, id);
    if (!note) return std::move(note).error();
    auto query = parseForm(request.query);
    // Only a version field that is present selects the single version page, so "?version=" with no
    // value gives the not found page. A query without the field, or one that fails to parse, falls
    // through to the list.
    if (auto asked = query ? formValue(*query, "version") : std::nullopt) {
        auto version = askedVersion(s, signedIn, id, *asked);
        if (!version) return std::move(version).error();
        return versionPage(s, request, signedIn, *note, *version);
    }

    auto versions = s.db.versionsOf(signedIn.owner.id, id);
    if (!versions) return storeFailurePage(s, versions.error());
    std::string body =
        fill(R"(<p class="meta"><a href="{}">← Note</a> · <code class="id">{}</code></p>
<h1>History</h1>
)",
             {escapeHTML(notePath(s, note->id)), escapeHTML(shortID(note->id))});
    if (versions->empty()) {
        body += "<p class=\"empty card\">No earlier versions: this note has not been changed "
                "since it was written, or its versions have been removed.</p>\n";
    } else {
        body += "<ol class=\"notes versions\">\n";
        // Rows keep the order in which the store returned them.
        for (const store::versionSummary& v : *versions)
            body += fill(
                R"(<li><a href="{}?version={}">Replaced {} by {} <span class="hint">({})</span></a></li>
)",
                {escapeHTML(historyPath(s, note->id)), std::to_string(v.number),
                 timeHTML(s, request, v.replacedMicros), inlineText(v.author), sizeText(v.bytes)});
        body += "</ol>\n";
    }
    return signedInPage(s, signedIn, 200, "History of " + titleLine(note->body), body);
}

http::httpResponse versionText(const service::handlerContext& s, const http::httpRequest& request,
                               const auth::session& signedIn, std::string_view id) {
    auto note = ownNote(s, signedIn, id);
    if (!note) return std::move(note).error();
    auto query = parseForm(request.query);
    // With no list to fall back on, a missing field or a query that fails to parse becomes "",
    // which versionNumber refuses, so the answer is the not found page.
    auto version =
        askedVersion(s, signedIn, id, query ? formValue(*query, "version").value_or("") : "");
    if (!version) return std::move(version).error();
    // The body goes out unescaped because it is sent as plain text; "inline" asks the browser to
    // show it rather than save it.
    return plainText(200, std::move(version->body), {{"Content-Disposition", "inline"}});
}

http::httpResponse restoreVersionFromForm(const service::handlerContext& s, const formFields& form,
                                          const auth::session& signedIn, std::string_view id) {
    auto note = ownNote(s, signedIn, id);
    if (!note) return std::move(note).error();
    auto version = askedVersion(s, signedIn, id, formValue(form, "version").value_or(""));
    if (!version) return std::move(version).error();
    // The text written is the one just read from the store under the session's owner, so the form
    // can choose a version but not supply its content.
    auto restored = s.db.updateNote(signedIn.owner.id, id, version->body, s.now(), browserAuthor);
    if (!restored) return storeFailurePage(s, restored.error());
    // Answering the post with a redirect to the note means that reloading the page does not send
    // the form again.
    return seeOther(s, "/notes/" + std::string(id));
}

} // namespace quib::quibd::pages
