/*
 * Builds the HTML, plain-text and redirect replies that browsers get, along with the cookies that
 * go with them. Page text is escaped first, put into a template by fill, wrapped by layout and
 * then handed to page, which adds the shared headers and status. Redirects and links get their
 * prefix from browserBase, which reads the public URL, while incoming request paths are matched
 * against settings.basePath; the two may differ. Nothing here keeps state between calls: whatever
 * a page needs comes from the handler context, the request or the session.
 */
#include "quibd/pages/page_kit.hpp"

#include "common/text.hpp"
#include "quibd/auth/credentials.hpp"
#include "quibd/pages/form.hpp"
#include "quibd/service/retry_after.hpp"
#include "quibd/service/store_failure.hpp"

#include <algorithm>
#include <cctype>

namespace quib::quibd::pages {

// Works in one pass over the input, so an ampersand it has just written is not escaped again. A
// second call does escape it: "<" becomes "&lt;", then "&amp;lt;". Text must therefore go through
// here exactly once. Both kinds of quote are replaced because results are also placed inside
// attribute values.
std::string escapeHTML(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Scans only the template, never a value already put in, so a "{}" inside someone's text stays as
// written and takes no later value. A mismatch is not reported: with too few values the remaining
// holes appear literally, and with too many the surplus is dropped.
std::string fill(std::string_view templ, std::initializer_list<std::string_view> values) {
    std::string out;
    out.reserve(templ.size() + 256);
    auto value = values.begin();
    for (std::size_t at = 0;;) {
        const std::size_t hole = templ.find("{}", at);
        if (hole == std::string_view::npos || value == values.end()) {
            out += templ.substr(at);
            return out;
        }
        out += templ.substr(at, hole - at);
        out += *value++;
        at = hole + 2;
    }
}

namespace {

// Headers of every page: nothing from elsewhere, no framing, no referrer,
// and never stored, since the pages show tokens.
http::headerList pageHeaders() {
    return {
        {"Content-Security-Policy",
         "default-src 'none'; style-src 'self'; script-src 'self'; form-action 'self'; "
         "base-uri 'none'; frame-ancestors 'none'"},
        {"X-Content-Type-Options", "nosniff"},
        {"Referrer-Policy", "no-referrer"},
        {"X-Frame-Options", "DENY"},
        {"Cache-Control", "no-store"},
    };
}

// Decided by the public URL, not by the connection, so a service reached through an HTTPS proxy
// counts as HTTPS.
bool overHTTPS(const service::handlerContext& s) {
    return s.settings.publicURL.starts_with("https://");
}

// The service's path as browsers see it: the public URL's, which a proxy
// may map onto another base path.
std::string_view browserBase(const service::handlerContext& s) {
    const std::string_view url = s.settings.publicURL;
    const std::size_t scheme = url.find("://");
    if (scheme == std::string_view::npos) return s.settings.basePath;
    // The search starts past the "://", whose own slashes would otherwise match. A URL ending in a
    // host and "/quib" gives "/quib"; one that ends at the host gives an empty base, so addresses
    // then start at "/tokens" or "/notes". The result is a view into the settings, which callers
    // copy into their own strings.
    const std::size_t path = url.find('/', scheme + 3);
    return path == std::string_view::npos ? std::string_view() : url.substr(path);
}

} // namespace

std::string pagesPath(const service::handlerContext& s) {
    return std::string(browserBase(s)) + "/tokens";
}

std::string notesPath(const service::handlerContext& s) {
    return std::string(browserBase(s)) + "/notes";
}

// The name and value go in unescaped, so neither may contain a semicolon, which would start a new
// attribute. Without maxAgeSeconds the cookie has no Max-Age and lasts for the browser's session.
// An empty base is written as "/", because a browser given an empty Path picks a default from the
// request's address instead.
std::string cookie(const service::handlerContext& s, std::string_view name, std::string_view value,
                   std::optional<std::int64_t> maxAgeSeconds) {
    std::string text = std::string(name) + "=" + std::string(value) +
                       "; Path=" + (browserBase(s).empty() ? "/" : std::string(browserBase(s))) +
                       "; HttpOnly; SameSite=Strict";
    if (maxAgeSeconds) text += "; Max-Age=" + std::to_string(*maxAgeSeconds);
    if (overHTTPS(s)) text += "; Secure";
    return text;
}

// Max-Age=0 makes the browser drop the cookie at once. Going through cookie() matters: a browser
// replaces a cookie only when name and path match those it was set with.
std::string expiredCookie(const service::handlerContext& s, std::string_view name) {
    return cookie(s, name, "", 0);
}

// The extra headers are appended, not merged, so one that repeats a shared header's name is sent
// as a second header and does not replace the first.
http::httpResponse page(int status, std::string html, http::headerList extra) {
    http::headerList headers = pageHeaders();
    headers.insert(headers.end(), extra.begin(), extra.end());
    return {status, "text/html; charset=utf-8", std::move(headers), std::move(html)};
}

http::httpResponse plainText(int status, std::string text, http::headerList extra) {
    http::headerList headers = pageHeaders();
    headers.insert(headers.end(), extra.begin(), extra.end());
    return {status, "text/plain; charset=utf-8", std::move(headers), std::move(text)};
}

// The 303 status makes the browser fetch the target with GET, so reloading after a posted form
// does not post it again. `below` is appended directly and has to begin with a slash. The reply
// has no body and takes only the caller's headers, often Set-Cookie, plus the two added here.
http::httpResponse seeOther(const service::handlerContext& s, std::string_view below,
                            http::headerList extra) {
    // Behind a proxy the address users reach is known: the whole of it.
    std::string location =
        s.settings.publicURLGiven ? s.settings.publicURL : std::string(browserBase(s));
    location += below;
    extra.emplace_back("Location", std::move(location));
    extra.emplace_back("Cache-Control", "no-store");
    return {303, "", std::move(extra), ""};
}

http::httpResponse seeTokenPage(const service::handlerContext& s, http::headerList extra) {
    return seeOther(s, "/tokens", std::move(extra));
}

// Title, headerRight and body are inserted as HTML, so callers escape them beforehand. The
// stylesheet and script are addressed below the token page's path, not the notes path.
std::string layout(const service::handlerContext& s, std::string_view title,
                   std::string_view headerRight, std::string_view body) {
    const std::string base = escapeHTML(pagesPath(s));
    return fill(R"(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>{} — quib</title>
<link rel="stylesheet" href="{}/style.css">
</head>
<body>
<header><span class="brand">quib</span><div>{}</div></header>
<main>
{}</main>
<script src="{}/copy.js" defer></script>
</body>
</html>
)",
                {title, base, headerRight, body, base});
}

// The CSRF token is computed from the session's secret, so the sign-out form works on any page
// without a token being stored for it. Signing out is a POST form and not a link, since it changes
// something.
std::string signedInHeader(const service::handlerContext& s, const auth::session& signedIn) {
    return fill(
        R"(<nav><a href="{}/notes">Notes</a> <a href="{}">Tokens</a></nav><span>Signed in as <strong>{}</strong></span><form method="post" action="{}/sign-out">{}<button type="submit" class="quiet">Sign out</button></form>)",
        {escapeHTML(browserBase(s)), escapeHTML(pagesPath(s)), escapeHTML(signedIn.owner.login),
         escapeHTML(pagesPath(s)), hidden("csrf", auth::csrfToken(signedIn.secret))});
}

// The body, unlike the title, is taken as finished HTML. A title that was escaped already would
// show its entities to the reader.
http::httpResponse signedInPage(const service::handlerContext& s, const auth::session& signedIn,
                                int status, std::string_view title, std::string_view body) {
    return page(status, layout(s, escapeHTML(title), signedInHeader(s, signedIn), body));
}

std::string inlineText(std::string_view text) {
    return "<bdi>" + escapeHTML(text) + "</bdi>";
}

// An empty message gives an empty string, so callers can insert the result without testing first.
// The alert role has screen readers announce it at once, where the status role used for notices
// waits its turn.
std::string messageHTML(std::string_view message) {
    if (message.empty()) return "";
    return fill(R"(<p class="message" role="alert">{}</p>
)",
                {escapeHTML(message)});
}

std::string noticeHTML(std::string_view notice) {
    if (notice.empty()) return "";
    return fill(R"(<p class="notice" role="status">{}</p>
)",
                {escapeHTML(notice)});
}

// Only the value is escaped. The name goes in as it is and should be a fixed word from the code.
std::string hidden(std::string_view name, std::string_view value) {
    return fill(R"(<input type="hidden" name="{}" value="{}">)", {name, escapeHTML(value)});
}

// The emptiness test comes before front(), which needs at least one character. What passes is
// printable ASCII without spaces or backslashes, which keeps line breaks out of a Location header;
// other characters must arrive percent-encoded. Browsers read a backslash as a slash, hence its
// exclusion.
bool returnablePath(std::string_view path) {
    constexpr std::size_t longest = 1024;
    // "//host" and "/\host" would name another site once put after an empty base path.
    if (path.empty() || path.size() > longest || path.front() != '/' || path.starts_with("//"))
        return false;
    return std::ranges::all_of(path, [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u > 0x20 && u < 0x7F && c != '\\';
    });
}

// With the base path "/quib", a GET for "/quib/notes?q=a" gives next "/notes?q=a". For a POST the
// query is left off, since the browser will come back with a GET.
http::httpResponse signInFirst(const service::handlerContext& s, const http::httpRequest& request) {
    http::headerList extra;
    if (request.method == "POST" && auth::cookieValue(request.cookie, auth::sessionCookie))
        extra.emplace_back("Set-Cookie", expiredCookie(s, auth::sessionCookie));
    const std::string_view base = s.settings.basePath;
    std::string next = request.path.starts_with(base) ? request.path.substr(base.size()) : "";
    if (request.method == "GET" && !request.query.empty()) next += "?" + request.query;
    // A path that merely begins with the same letters, such as "/quibble" under "/quib", leaves
    // "ble", which has no leading slash and fails returnablePath. Paths under "/tokens" need no
    // next, as signing in leads to the token page anyway.
    if (!returnablePath(next) || next.starts_with("/tokens")) return seeTokenPage(s, extra);
    return seeOther(s,
                    "/tokens?next=" + percentEncode(next,
                                                    [](unsigned char c) {
                                                        // Characters outside this set are encoded, above all
                                                        // "?", "&" and "=", so the inner query stays part of
                                                        // the one next value: "/notes?q=a&b=c" travels as
                                                        // "/notes%3Fq%3Da%26b%3Dc".
                                                        return std::isalnum(c) != 0 || c == '/' ||
                                                               c == '-' || c == '_' || c == '.';
                                                    }),
                    extra);
}

namespace {

// The answer's title, heading and advice are inserted as HTML, whereas errorText is escaped by
// messageHTML and appears only if the answer permits it.
http::httpResponse failurePage(const service::handlerContext& s,
                               const service::storeFailureAnswer& answer,
                               std::string_view errorText) {
    http::httpResponse reply =
        page(answer.status, layout(s, answer.pageTitle, "",
                                   "<h1>" + std::string(answer.pageHeading) + "</h1>\n" +
                                       (answer.showsErrorText ? messageHTML(errorText) : "") +
                                       std::string(answer.pageAdvice)));
    if (answer.retryAfter) service::sayRetryAfter(reply, *answer.retryAfter);
    return reply;
}

} // namespace

http::httpResponse storeFailurePage(const service::handlerContext& s, const error& e) {
    return failurePage(s, service::answerStoreFailure(e), e.text);
}

// HTTP requires a 405 reply to carry Allow, so `allow` lists the methods the address does take.
http::httpResponse methodNotAllowedPage(const service::handlerContext& s, std::string_view allow) {
    return page(405,
                layout(s, "Not allowed", "",
                       "<h1>Not allowed</h1>\n<p>That request method is not "
                       "used here.</p>\n"),
                {{"Allow", std::string(allow)}});
}

http::httpResponse noSuchPage(const service::handlerContext& s) {
    // The template has ten holes, eight for notes and two for tokens, and the values must follow
    // that order. Adding a link means adding its values too, or a later link gets the wrong
    // address.
    const std::string notes = escapeHTML(notesPath(s)), tokens = escapeHTML(pagesPath(s));
    return page(404, layout(s, "Not found", "",
                            fill(R"(<h1>No such page</h1>
<p>There is nothing at this address. The pages are:</p>
<ul>
<li><a href="{}">{}</a>: your notes, to read, search and write</li>
<li><a href="{}/trash">{}/trash</a>: deleted notes, to restore</li>
<li><a href="{}/export">{}/export</a> and <a href="{}/import">{}/import</a>: your notes as Markdown files, out and back in</li>
<li><a href="{}">{}</a>: sign in, and tokens for quib</li>
</ul>
)",
                                 {notes, notes, notes, notes, notes, notes, notes, notes, tokens,
                                  tokens})));
}

// The empty error text means no detail is shown, whatever the answer for this kind allows.
http::httpResponse internalErrorPage(const service::handlerContext& s) {
    return failurePage(s, service::answerFor(errorKind::failure), "");
}

http::httpResponse badFormPage(const service::handlerContext& s, const auth::session* signedIn) {
    return page(400,
                layout(s, "Bad request", signedIn != nullptr ? signedInHeader(s, *signedIn) : "",
                       "<h1>Bad request</h1>\n<p>The form could not be read. Reload the "
                       "page and try again.</p>\n"));
}

// The heading is inserted unescaped, so it must be fixed text and not something from the form.
http::httpResponse expiredFormPage(const service::handlerContext& s, const auth::session& signedIn,
                                   std::string_view heading) {
    return signedInPage(s, signedIn, 403, "Expired form",
                        "<h1>" + std::string(heading) + "</h1>\n" + messageHTML(expiredForm));
}

http::httpResponse formTooLargePage(const service::handlerContext& s) {
    return page(413, layout(s, "Form too large", "",
                            "<h1>Form too large</h1>\n<p>That form sent far more than it "
                            "holds. Reload the page and try again.</p>\n"));
}

http::httpResponse uploadTooLargePage(const service::handlerContext& s, std::size_t limit) {
    // The shift turns bytes into whole MiB, rounding down: 33554432 shows as 32, and a limit below
    // 1048576 would show as 0.
    return page(413, layout(s, "File too large", "",
                            fill("<h1>File too large</h1>\n<p>This page takes files of at most {} "
                                 "MiB. An operator can import a larger archive on the server "
                                 "with <code>quibd import</code>.</p>\n",
                                 {std::to_string(limit >> 20)})));
}

http::httpResponse tooManyWritesPage(const service::handlerContext& s, std::int64_t perMinute,
                                     std::int64_t wait) {
    return page(
        429,
        layout(s, "Too many changes", "",
               "<h1>Too many changes</h1>\n" +
                   messageHTML("This service takes at most " + std::to_string(perMinute) +
                               " changes a minute from one account. Try again in " +
                               std::to_string(wait) + (wait == 1 ? " second." : " seconds."))));
}

} // namespace quib::quibd::pages
