/*
 * Serves the sign-in and token pages, and supplies the escaping, templates, layout, cookies and
 * failure pages that the notes pages share. handlePage() routes a request: GET shows the page or
 * an asset, and four POST actions sign in, sign out, create and revoke. Before sign-in, a form's
 * token is tied to a sign-in cookie; afterwards to the session cookie, which signIn() puts in its
 * place. The store is given hashes of session secrets and tokens, while the browser holds the
 * secrets themselves. Each action after sign-in first passes currentSession() and a check of the
 * form token.
 */
#include "quibd/page.hpp"

#include "common/io.hpp"
#include "common/note_json.hpp"
#include "common/text.hpp"
#include "quibd/assets.hpp"
#include "quibd/auth.hpp"
#include "quibd/form.hpp"
#include "quibd/page_parts.hpp"
#include "quibd/store_failure.hpp"

#include <algorithm>
#include <vector>

namespace quib::quibd {

// Covers both kinds of quote, so the result fits element text and quoted attributes. Escape once:
// "&lt;" given again becomes "&amp;lt;" and shows as code.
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

namespace {

// Counts bytes, while the form's maxlength of 100 counts UTF-16 units: 60 letters "é" pass in the
// browser but are 120 bytes and are refused here. The message in createToken() states the number
// too.
constexpr std::size_t maxTokenNameBytes = 100;

// Headers of every page: nothing from elsewhere, no framing, no referrer,
// and never stored, since the pages show tokens.
headerList pageHeaders() {
    // The policy starts from 'none', so a page that needs images, fonts or fetches must add a
    // directive for them. Inline scripts and styles do not run under it, which is why both come as
    // files from the service.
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

} // namespace

// The path under which browsers reach the service: a public URL with "/quib" after the host gives
// "/quib", and one with nothing after the host gives an empty text. Without "://" the configured
// base path is used. The result points into the settings.
std::string_view browserBase(const handlerContext& s) {
    const std::string_view url = s.settings.publicURL;
    const std::size_t scheme = url.find("://");
    if (scheme == std::string_view::npos) return s.settings.basePath;
    // Starts after "://", so that its slashes are not taken for the start of the path.
    const std::size_t path = url.find('/', scheme + 3);
    return path == std::string_view::npos ? std::string_view() : url.substr(path);
}

std::string pagesPath(const handlerContext& s) {
    return std::string(browserBase(s)) + "/tokens";
}

bool overHTTPS(const handlerContext& s) {
    return s.settings.publicURL.starts_with("https://");
}

// A cookie for the pages' path: not readable by scripts, not sent along
// from other sites, and over HTTPS only when the service is HTTPS.
std::string cookie(const handlerContext& s, std::string_view name, std::string_view value,
                   std::optional<std::int64_t> maxAgeSeconds) {
    // The value goes in as it is, so it must hold no semicolon or control character. An empty base
    // becomes "/", since a cookie needs a path that covers every page here.
    std::string text = std::string(name) + "=" + std::string(value) +
                       "; Path=" + (browserBase(s).empty() ? "/" : std::string(browserBase(s))) +
                       "; HttpOnly; SameSite=Strict";
    // Without an age the cookie lasts until the browser ends its session.
    if (maxAgeSeconds) text += "; Max-Age=" + std::to_string(*maxAgeSeconds);
    if (overHTTPS(s)) text += "; Secure";
    return text;
}

// A browser replaces a cookie by name and path, so this goes through the same builder; an age of 0
// removes it at once.
std::string expiredCookie(const handlerContext& s, std::string_view name) {
    return cookie(s, name, "", 0);
}

// `extra` is added after the fixed headers and replaces none of them: a second Cache-Control would
// be sent beside the first.
httpResponse page(int status, std::string html, headerList extra) {
    headerList headers = pageHeaders();
    headers.insert(headers.end(), extra.begin(), extra.end());
    return {status, "text/html; charset=utf-8", std::move(headers), std::move(html)};
}

httpResponse seeOther(const handlerContext& s, headerList extra) {
    // Behind a proxy the address users reach is known: the whole of it.
    extra.emplace_back("Location",
                       s.settings.publicURLGiven ? s.settings.publicURL + "/tokens" : pagesPath(s));
    // Redirects do not go through page(), so this header is set here, which matters when the reply
    // also carries a cookie.
    extra.emplace_back("Cache-Control", "no-store");
    return {303, "", std::move(extra), ""};
}

// A timestamp that begins "2025-11-02T14:05" becomes "2025-11-02 14:05 UTC"; the slices depend on
// that layout.
std::string shownTime(std::int64_t micros) {
    const std::string t = formatTimestamp(micros);
    return t.substr(0, 10) + " " + t.substr(11, 5) + " UTC";
}

// The template with each "{}" replaced by the next value, in order. Values
// are put in as they are: whatever comes from a person is escaped first.
std::string fill(std::string_view templ, std::initializer_list<std::string_view> values) {
    std::string out;
    out.reserve(templ.size() + 256);
    auto value = values.begin();
    for (std::size_t at = 0;;) {
        // Only the template is searched, not what was put in: "<b>{}</b>{}" with "a{}" and "c"
        // gives "<b>a{}</b>c". A note containing "{}" therefore cannot move the values after it.
        const std::size_t hole = templ.find("{}", at);
        // If the values run out, the remaining holes stay in the text as they are; values left
        // over are ignored. Neither is reported, so the counts must be kept equal by hand.
        if (hole == std::string_view::npos || value == values.end()) {
            out += templ.substr(at);
            return out;
        }
        out += templ.substr(at, hole - at);
        out += *value++;
        at = hole + 2;
    }
}

// Title, header and body are taken as finished HTML, so callers escape them. The order of the
// values must follow the holes: the base appears twice, for the stylesheet and the script.
std::string layout(const handlerContext& s, std::string_view title, std::string_view headerRight,
                   std::string_view body) {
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

// An empty message gives no markup, so callers can put the result into a template without testing
// for it.
std::string messageHTML(std::string_view message) {
    if (message.empty()) return "";
    return fill(R"(<p class="message" role="alert">{}</p>
)",
                {escapeHTML(message)});
}

// News of something done, as opposed to a problem.
std::string noticeHTML(std::string_view notice) {
    if (notice.empty()) return "";
    return fill(R"(<p class="notice" role="status">{}</p>
)",
                {escapeHTML(notice)});
}

// Only the value is escaped; the name must be a fixed word from the code.
std::string hidden(std::string_view name, std::string_view value) {
    return fill(R"(<input type="hidden" name="{}" value="{}">)", {name, escapeHTML(value)});
}

namespace {

// The sign-in form, for a browser known by its sign-in secret.
httpResponse signInPage(const handlerContext& s, int status, std::string_view secret,
                        std::string_view message, std::string_view login, headerList extra = {}) {
    // `secret` must be the one in the browser's sign-in cookie: the form's token is made from it,
    // and signIn() checks it against the cookie.
    const std::string body = fill(R"(<h1>Sign in</h1>
<p>Sign in to make tokens for quib, the notes tool for your terminal.</p>
{}<form class="card" method="post" action="{}/sign-in">
{}
<label for="login">Login</label>
<input id="login" name="login" autocomplete="username" autocapitalize="none" spellcheck="false" required autofocus value="{}">
<label for="password">Password</label>
<input id="password" name="password" type="password" autocomplete="current-password" required>
<button type="submit">Sign in</button>
</form>
<p class="hint">No password yet? Whoever runs this service sets one with <code>quibd user add <var>login</var></code> or <code>quibd user passwd <var>login</var></code>.</p>
)",
                                  {messageHTML(message), escapeHTML(pagesPath(s)),
                                   hidden("csrf", csrfToken(secret)), escapeHTML(login)});
    return page(status, layout(s, "Sign in", "", body), std::move(extra));
}

// The sign-in page for a browser that may not have its sign-in secret yet.
httpResponse freshSignInPage(const handlerContext& s, const httpRequest& request, int status,
                             std::string_view message, std::string_view login,
                             headerList extra = {}) {
    // A secret the browser already has is used again. A new one would replace the cookie and make
    // sign-in forms open in other tabs fail their check.
    const auto known = cookieValue(request.cookie, signInCookie);
    if (known && wellFormedBrowserSecret(*known))
        return signInPage(s, status, *known, message, login, std::move(extra));
    // The cookie travels in the same reply as the form made from it, so the two match from the
    // first post.
    const std::string secret = newBrowserSecret();
    extra.emplace_back("Set-Cookie", cookie(s, signInCookie, secret, std::nullopt));
    return signInPage(s, status, secret, message, login, std::move(extra));
}

// The token in clear, which exists just for the reply to its creation: the store is given its
// hash, so the page cannot show it later.
struct revealedToken {
    std::string name;
    std::string token;
};

// The copy buttons start out hidden, so a browser without script shows no buttons that do nothing.
// The fields are read-only inputs from which the text can still be selected.
std::string revealHTML(const handlerContext& s, const revealedToken& revealed) {
    return fill(
        R"(<section class="card reveal" aria-labelledby="new-token-title">
<h2 id="new-token-title">New token “{}”</h2>
<p>Copy it now: it is shown only this once.</p>
<div class="copy"><input id="new-token" readonly spellcheck="false" aria-label="The new token" value="{}"><button type="button" class="quiet" data-copy="new-token" hidden>Copy</button></div>
<p>Then, in your terminal, tell quib where this service is, and log in, pasting the token at the <samp>Paste token:</samp> prompt:</p>
<div class="copy"><input id="set-url" readonly spellcheck="false" aria-label="Command 1: where the service is" value="{}"><button type="button" class="quiet" data-copy="set-url" hidden>Copy</button></div>
<div class="copy"><input id="log-in" readonly spellcheck="false" aria-label="Command 2: log in" value="quib login"><button type="button" class="quiet" data-copy="log-in" hidden>Copy</button></div>
<p class="hint">quib finds the service through <code>QUIB_URL</code> each time it runs: add the <code>export</code> line to your shell's start-up file (<code>~/.bashrc</code>, <code>~/.zshrc</code>, …) to keep it in new terminals.</p>
</section>
)",
        {escapeHTML(revealed.name), escapeHTML(revealed.token),
         escapeHTML("export QUIB_URL=" + s.settings.publicURL)});
}

// `csrf` is a finished hidden field, the same for each row. The name is escaped once and used
// twice, in the cell and in the button's label.
std::string tokenRowHTML(const handlerContext& s, const tokenRecord& t, std::string_view csrf) {
    const std::string name = escapeHTML(t.name.empty() ? "(no name)" : t.name);
    const std::string lastUsed = t.lastUsedMicros ? shownTime(*t.lastUsedMicros) : "never";
    return fill(
        R"(<tr><td class="name">{} <code class="id" title="Token ID">{}</code></td><td class="when" data-label="Created">{}</td><td class="when" data-label="Last used">{}</td><td class="actions"><form method="post" action="{}/revoke">{}{}<button type="submit" class="danger" aria-label="Revoke {}">Revoke</button></form></td></tr>
)",
        {name, escapeHTML(t.id), shownTime(t.createdMicros), lastUsed, escapeHTML(pagesPath(s)),
         csrf, hidden("token", t.id), name});
}

std::string tokensBody(const handlerContext& s, const session& signedIn,
                       const std::vector<tokenRecord>& tokens,
                       const std::optional<revealedToken>& revealed, std::string_view message,
                       std::string_view notice) {
    // Made once for all the forms on the page, since it depends on the session alone.
    const std::string csrf = hidden("csrf", csrfToken(signedIn.secret));
    std::string rows;
    for (const tokenRecord& t : tokens)
        rows += tokenRowHTML(s, t, csrf);
    const std::string list = tokens.empty() ? R"(<p class="empty">No tokens yet.</p>
)"
                                            : fill(R"(<table>
<thead><tr><th scope="col">Name</th><th scope="col">Created</th><th scope="col">Last used</th><th scope="col"><span class="visually-hidden">Revoke</span></th></tr></thead>
<tbody>
{}</tbody>
</table>
)",
                                                   {rows});
    // Each rendering gets a new nonce. createToken() hands it to the store, so that a form sent
    // twice makes one token. The message is for a problem and the notice for something done; an
    // empty one leaves no trace.
    return fill(R"({}<h1>Your tokens</h1>
{}{}<h2>Make a token</h2>
<form class="card row" method="post" action="{}/create">
{}{}
<div><label for="name">Name</label>
<input id="name" name="name" required maxlength="100" autocomplete="off" placeholder="laptop"></div>
<button type="submit">Create token</button>
</form>
)",
                {revealed ? revealHTML(s, *revealed) : "",
                 messageHTML(message) + noticeHTML(notice), list, escapeHTML(pagesPath(s)), csrf,
                 hidden("nonce", newBrowserSecret())});
}

} // namespace

// Turns a store error into a page by the status answerStoreFailure() chooses: 503 asks the browser
// to come back in a second, 507 tells of a full disk, and any other becomes 500. The error's own
// text is not shown. The header stays empty, since the session itself may be what could not be
// read.
httpResponse storeFailurePage(const handlerContext& s, const error& e) {
    const storeFailureStatus answer = answerStoreFailure(e);
    if (answer.status == 503)
        return page(503,
                    layout(s, "Busy", "",
                           "<h1>Busy</h1>\n<p>The service cannot reach its database right now. "
                           "Try again in a moment.</p>\n"),
                    {{"Retry-After", "1"}});
    if (answer.status == 507)
        return page(507, layout(s, "Disk full", "",
                                "<h1>Disk full</h1>\n<p>The service's disk is full, so nothing "
                                "was saved. Tell whoever runs it.</p>\n"));
    return page(500, layout(s, "Error", "",
                            "<h1>Something went wrong</h1>\n<p>The service could not do that. "
                            "Try again later.</p>\n"));
}

// Signing out is a form with a token and not a link, because it changes something.
std::string signedInHeader(const handlerContext& s, const session& signedIn) {
    return fill(
        R"(<nav><a href="{}/notes">Notes</a> <a href="{}">Tokens</a></nav><span>Signed in as <strong>{}</strong></span><form method="post" action="{}/sign-out">{}<button type="submit" class="quiet">Sign out</button></form>)",
        {escapeHTML(browserBase(s)), escapeHTML(pagesPath(s)),
         escapeHTML(signedIn.owner.login), escapeHTML(pagesPath(s)),
         hidden("csrf", csrfToken(signedIn.secret))});
}

namespace {

httpResponse tokensPage(const handlerContext& s, const session& signedIn, int status,
                        const std::optional<revealedToken>& revealed, std::string_view message,
                        std::string_view notice = "") {
    // Read after the action that led here, so the list already has a token just made and lacks one
    // just revoked.
    auto tokens = s.db.tokensOf(signedIn.owner.id);
    if (!tokens) return storeFailurePage(s, tokens.error());
    return page(status, layout(s, "Tokens", signedInHeader(s, signedIn),
                               tokensBody(s, signedIn, *tokens, revealed, message, notice)));
}

} // namespace

// Three outcomes: an error if the store failed, an empty value if nobody is signed in, or the
// session. Callers must test both levels, since an empty value is not an error.
result<std::optional<session>> currentSession(const handlerContext& s, const httpRequest& request) {
    const auto secret = cookieValue(request.cookie, sessionCookie);
    // A secret of the wrong form counts as signed out and costs no lookup.
    if (!secret || !wellFormedBrowserSecret(*secret)) return std::optional<session>();
    auto owner = s.db.sessionAccount(tokenHash(*secret), s.now());
    if (!owner) return std::unexpected(owner.error());
    std::optional<account>& found = *owner;
    if (!found) return std::optional<session>();
    // The secret is kept beside the account because the form tokens are made from it and signOut()
    // needs it to end the session.
    return std::optional(session{std::move(*found), std::string(*secret)});
}

namespace {

httpResponse showPage(const handlerContext& s, const httpRequest& request) {
    auto signedIn = currentSession(s, request);
    if (!signedIn) return storeFailurePage(s, signedIn.error());
    // The same address shows the tokens to a signed-in browser and the sign-in form to any other.
    if (const std::optional<session>& current = *signedIn)
        return tokensPage(s, *current, 200, std::nullopt, "");
    return freshSignInPage(s, request, 200, "", "");
}

// Whole seconds from now until the oldest counted failure leaves the window.
std::int64_t secondsUntilRetry(const handlerContext& s, const failureWindow& failures) {
    const std::int64_t left = failures.oldestMicros + signInWindow - s.now();
    // Rounds up, so that nobody is told to come back too early: 1'500'000 microseconds left give 2
    // seconds. The lower bound of 1 covers a window that ended while the request was handled.
    return std::max<std::int64_t>(1, (left + 999'999) / 1'000'000);
}

// One line a log watcher (fail2ban) can match, for a wrong password
// ("failed") or an attempt the throttle turned away ("throttled"): the login
// (or "-" for text that is not a valid login, which could be anything) and
// the address.
void logSignIn(std::string_view outcome, std::string_view login, std::string_view address) {
    writeLine(stderr, formatTimestamp(systemMicros()) + " sign-in " + std::string(outcome) +
                          ": login " + std::string(validLogin(login) ? login : "-") + ", address " +
                          std::string(address));
}

// The steps must keep their order: form token, throttle, password, session. Each one that fails
// returns before the next, so a throttled attempt costs no password check and a wrong password
// starts no session.
httpResponse signIn(const handlerContext& s, const httpRequest& request, const formFields& form) {
    const auto secret = cookieValue(request.cookie, signInCookie);
    const std::string_view login = formValue(form, "login").value_or("");
    // No session exists yet, so the form's token is checked against the sign-in cookie. A mismatch
    // is not counted as a failed sign-in, and the form comes back with the login filled in.
    if (!secret || !wellFormedBrowserSecret(*secret) ||
        !csrfMatches(*secret, formValue(form, "csrf").value_or("")))
        return freshSignInPage(s, request, 403, expiredForm, login);

    // Failures count against the login from this address, and against the
    // address: a stranger's failures never keep a user out.
    const std::string address =
        clientAddressOf({request.clientAddress, request.forwardedFor, request.forwarded},
                        s.settings.trustedProxies);
    // Names this one attempt, so that beginSignIn() and signInSucceeded() speak of the same one
    // even if several run at once.
    const std::string attemptID = newBrowserSecret();
    // Texts that are not valid logins are counted under one common name, so arbitrary input is not
    // used as a key.
    const signInAttempt attempt{validLogin(login) ? login : std::string_view("(invalid)"), address,
                                attemptID};
    const std::int64_t now = s.now();
    // Counted as a failure before the password is checked, so that a burst
    // of guesses gets no more checks than the limit allows.
    auto refused = s.db.beginSignIn(attempt, now, now - signInWindow, maxSignInFailures);
    if (!refused) return storeFailurePage(s, refused.error());
    // A window in the result means that the limit is reached; an empty result lets the attempt go
    // on.
    if (const std::optional<failureWindow>& full = *refused) {
        logSignIn("throttled", login, address);
        const std::int64_t wait = secondsUntilRetry(s, *full);
        // Minutes are rounded up: 60 seconds give (60 + 59) / 60 = 1 "minute", 61 give 2
        // "minutes". Retry-After carries the exact seconds.
        return signInPage(s, 429, *secret,
                          "Too many failed sign-ins. Try again in " +
                              std::to_string((wait + 59) / 60) +
                              (wait > 60 ? " minutes." : " minute."),
                          login, {{"Retry-After", std::to_string(wait)}});
    }

    const std::string_view password = formValue(form, "password").value_or("");
    // An invalid login is treated as unknown without asking the store, and goes through the same
    // password step as the rest.
    auto found = validLogin(login) ? s.db.credentialsFor(login)
                                   : result<std::optional<credentials>>(std::nullopt);
    if (!found) return storeFailurePage(s, found.error());
    const std::optional<credentials>& known = *found;
    bool matches = false;
    // An account may exist without a password; it then takes the same path as an unknown login.
    if (known && known->passwordHash) {
        matches = passwordMatches(*known->passwordHash, password);
    } else {
        spendPasswordCheck(password); // as long as a real check, so nothing tells the two apart
    }
    // Unknown login, missing password and wrong password get one and the same answer.
    if (!matches || !known) {
        logSignIn("failed", login, address);
        return signInPage(s, 403, *secret, "wrong login or password", login);
    }

    // Done before the session starts: if the store fails here, the browser gets no session cookie.
    if (auto forgiven = s.db.signInSucceeded(attempt); !forgiven)
        return storeFailurePage(s, forgiven.error());
    // A new secret for each sign-in, not the one from the sign-in cookie, so a value known to the
    // browser beforehand does not become a session.
    const std::string sessionSecret = newBrowserSecret();
    if (auto started = s.db.startSession(tokenHash(sessionSecret), known->accountID, now,
                                         now + sessionLifetime);
        !started)
        return storeFailurePage(s, started.error());
    // The lifetime is in microseconds and the cookie's age in seconds, hence the division. The
    // second cookie removes the sign-in secret, which has done its work.
    return seeOther(
        s, {{"Set-Cookie", cookie(s, sessionCookie, sessionSecret, sessionLifetime / 1'000'000)},
            {"Set-Cookie", expiredCookie(s, signInCookie)}});
}

httpResponse signOut(const handlerContext& s, const session& signedIn) {
    // The session ends in the store first. If that fails, the cookie stays, and the browser does
    // not look signed out while its session lives on.
    if (auto ended = s.db.endSession(tokenHash(signedIn.secret)); !ended)
        return storeFailurePage(s, ended.error());
    return seeOther(s, {{"Set-Cookie", expiredCookie(s, sessionCookie)}});
}

// A token's name from the form: trimmed, not empty, no control characters.
std::optional<std::string> tokenName(std::string_view given) {
    const std::string_view name = trim(given);
    // The length is measured after trimming, so spaces around a name do not count.
    if (name.empty() || name.size() > maxTokenNameBytes) return std::nullopt;
    // The cast matters where char is signed: the bytes of a letter such as "é" would be negative
    // there and fall below 0x20.
    for (const char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return std::nullopt;
    return std::string(name);
}

httpResponse createToken(const handlerContext& s, const session& signedIn, const formFields& form) {
    const auto name = tokenName(formValue(form, "name").value_or(""));
    if (!name)
        return tokensPage(
            s, signedIn, 400, std::nullopt,
            "Give the token a name of 1 to 100 bytes, such as the computer it is for.");
    const std::string_view nonce = formValue(form, "nonce").value_or("");
    // tokensBody() makes the nonce with newBrowserSecret(), so it is checked by the same rule.
    if (!wellFormedBrowserSecret(nonce))
        return tokensPage(s, signedIn, 400, std::nullopt, expiredForm);

    // Made once, outside the loop: a retry changes the token's id but not the token or its hash.
    const std::string token = newToken();
    const std::string hash = tokenHash(token);
    // Up to five tries (attempts 0 to 4), each with a new id, as long as the store reports a
    // conflict.
    for (int attempt = 0;; ++attempt) {
        const std::string id = newTokenID();
        auto added = s.db.addTokenForForm(signedIn.owner.id, {id, hash, *name}, nonce, s.now());
        // Answered with the page itself and not a redirect, because the token is at hand only
        // during this request.
        if (added && *added) return tokensPage(s, signedIn, 200, revealedToken{*name, token}, "");
        // This form made its token already (the page was reloaded, say):
        // that token is not shown again, and no second one is made.
        if (added) return seeOther(s);
        if (added.error().kind != errorKind::conflict || attempt == 4)
            return storeFailurePage(s, added.error());
    }
}

httpResponse revokeToken(const handlerContext& s, const session& signedIn, const formFields& form) {
    const std::string_view id = formValue(form, "token").value_or("");
    // Its name, to say what went.
    std::string name;
    // Looked up before revoking, while the token is still in the list.
    if (wellFormedTokenID(id)) {
        auto tokens = s.db.tokensOf(signedIn.owner.id);
        if (!tokens) return storeFailurePage(s, tokens.error());
        const auto found = std::ranges::find(*tokens, id, &tokenRecord::id);
        if (found != tokens->end()) name = found->name.empty() ? "(no name)" : found->name;
    }
    // An id of the wrong form gives false without asking the store, and so the same 404 as an
    // unknown one. The owner's id goes along, since the token id comes from the form.
    auto revoked =
        wellFormedTokenID(id) ? s.db.revokeTokenOf(signedIn.owner.id, id) : result<bool>(false);
    if (!revoked) return storeFailurePage(s, revoked.error());
    if (!*revoked) return tokensPage(s, signedIn, 404, std::nullopt, "No such token.");
    return tokensPage(s, signedIn, 200, std::nullopt, "",
                      "Revoked the token “" + name + "” (" + std::string(id) +
                          "): quib can no longer use it.");
}

} // namespace

// The caller names the methods that path accepts, which a 405 reply must list in Allow. The header
// is empty because this check comes before any session is looked up.
httpResponse methodNotAllowed(const handlerContext& s, std::string_view allow) {
    return page(405,
                layout(s, "Not allowed", "",
                       "<h1>Not allowed</h1>\n<p>That request method is not "
                       "used here.</p>\n"),
                {{"Allow", std::string(allow)}});
}

namespace {

// Stylesheet and script are the same for everybody and hold nothing private, so they may be cached
// for an hour, unlike the pages.
httpResponse asset(std::string_view type, std::string_view content) {
    return {200,
            std::string(type),
            {{"X-Content-Type-Options", "nosniff"}, {"Cache-Control", "max-age=3600"}},
            std::string(content)};
}

} // namespace

httpResponse redirectToPage(const handlerContext& s) {
    return seeOther(s);
}

// Returns nothing for a path that is not one of its own, which leaves it to the caller to answer.
std::optional<httpResponse> handlePage(const handlerContext& s, const httpRequest& request,
                                       std::string_view path) {
    const std::string_view method = request.method;
    // Served without a session, since the sign-in page needs them too.
    if (path == "/tokens/style.css" || path == "/tokens/copy.js") {
        if (method != "GET") return methodNotAllowed(s, "GET, HEAD");
        return path.ends_with(".css") ? asset("text/css; charset=utf-8", pageStylesheet)
                                      : asset("text/javascript; charset=utf-8", pageScript);
    }
    if (path == "/tokens") {
        if (method != "GET") return methodNotAllowed(s, "GET, HEAD");
        return showPage(s, request);
    }

    constexpr std::string_view actions[] = {"/tokens/sign-in", "/tokens/sign-out", "/tokens/create",
                                            "/tokens/revoke"};
    // The whole path must match: "/tokens/create/" is no action.
    if (std::ranges::find(actions, path) == std::end(actions)) return std::nullopt;
    // An action's address opened directly, or reloaded after a redirect: the page.
    if (method == "GET") return seeOther(s);
    if (method != "POST") return methodNotAllowed(s, "POST");

    // One parse serves all four actions; a body that cannot be read ends here, before the session
    // is looked up.
    auto form = parseForm(request.body);
    if (!form) {
        httpResponse bad = page(400, layout(s, "Bad request", "",
                                            "<h1>Bad request</h1>\n<p>The form could not be "
                                            "read. Reload the page and try again.</p>\n"));
        return bad;
    }
    // Handled ahead of the session check below, which would turn away a browser that is not signed
    // in yet.
    if (path == "/tokens/sign-in") {
        // The reply is finished before the form is wiped, because signIn() reads the password out
        // of it.
        httpResponse reply = signIn(s, request, *form);
        wipeForm(*form); // the password; the server wipes the body it came in
        return reply;
    }

    auto signedIn = currentSession(s, request);
    if (!signedIn) return storeFailurePage(s, signedIn.error());
    const std::optional<session>& current = *signedIn;
    // Without a session (it ended, or expired) there is nothing to act for.
    // The cookie is cleared only for a browser that sent one: a form posted
    // from another site carries none, and must not sign anybody out.
    if (!current) {
        if (!cookieValue(request.cookie, sessionCookie)) return seeOther(s);
        return seeOther(s, {{"Set-Cookie", expiredCookie(s, sessionCookie)}});
    }
    // Every action of a signed-in page carries the session's form token.
    if (!csrfMatches(current->secret, formValue(*form, "csrf").value_or("")))
        return tokensPage(s, *current, 403, std::nullopt, expiredForm);
    if (path == "/tokens/sign-out") return signOut(s, *current);
    if (path == "/tokens/create") return createToken(s, *current, *form);
    // Only revoke is left of the list above. An action added to that list needs its own branch
    // before this line, or it would end up here.
    return revokeToken(s, *current, *form);
}

} // namespace quib::quibd
