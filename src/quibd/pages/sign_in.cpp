#include "quibd/pages/sign_in.hpp"

#include "common/io.hpp"
#include "common/note_json.hpp"
#include "quibd/auth/credentials.hpp"
#include "quibd/http/client_address.hpp"
#include "quibd/pages/form.hpp"
#include "quibd/service/retry_after.hpp"

#include <algorithm>
#include <cstdio>

namespace quib::quibd::pages {

namespace {

// The sign-in form, for a browser known by its sign-in secret.
http::httpResponse signInPage(const service::handlerContext& s, int status, std::string_view secret,
                              std::string_view message, std::string_view login,
                              std::string_view next, http::headerList extra = {}) {
    const std::string body = fill(
        R"(<h1>Sign in</h1>
<p>Sign in to make tokens for quib, the notes tool for your terminal.</p>
{}<form class="card" method="post" action="{}/sign-in">
{}{}
<label for="login">Login</label>
<input id="login" name="login" autocomplete="username" autocapitalize="none" spellcheck="false" required autofocus value="{}">
<label for="password">Password</label>
<input id="password" name="password" type="password" autocomplete="current-password" required>
<button type="submit">Sign in</button>
</form>
<p class="hint">No password yet? Whoever runs this service sets one with <code>quibd user add <var>login</var></code> or <code>quibd user passwd <var>login</var></code>.</p>
)",
        {messageHTML(message), escapeHTML(pagesPath(s)), hidden("csrf", auth::csrfToken(secret)),
         returnablePath(next) ? hidden("next", next) : "", escapeHTML(login)});
    return page(status, layout(s, "Sign in", "", body), std::move(extra));
}

} // namespace

http::httpResponse freshSignInPage(const service::handlerContext& s,
                                   const http::httpRequest& request, int status,
                                   std::string_view message, std::string_view login,
                                   std::string_view next, http::headerList extra) {
    const auto known = auth::cookieValue(request.cookie, auth::signInCookie);
    if (known && auth::wellFormedBrowserSecret(*known))
        return signInPage(s, status, *known, message, login, next, std::move(extra));
    const std::string secret = auth::newBrowserSecret();
    extra.emplace_back("Set-Cookie", cookie(s, auth::signInCookie, secret, std::nullopt));
    return signInPage(s, status, secret, message, login, next, std::move(extra));
}

namespace {

// Whole seconds from now until the oldest counted failure leaves the window.
std::int64_t secondsUntilRetry(const service::handlerContext& s,
                               const store::failureWindow& failures) {
    const std::int64_t left = failures.oldestMicros + signInWindow - s.now();
    return std::max<std::int64_t>(1, (left + 999'999) / 1'000'000);
}

// One line a log watcher (fail2ban) can match, for a wrong password
// ("failed") or an attempt the throttle turned away ("throttled"): the login
// (or "-" for text that is not a valid login, which could be anything) and
// the address.
void logSignIn(std::string_view outcome, std::string_view login, std::string_view address) {
    writeLine(stderr, formatTimestamp(service::systemMicros()) + " sign-in " +
                          std::string(outcome) + ": login " +
                          std::string(auth::validLogin(login) ? login : "-") + ", address " +
                          std::string(address));
}

} // namespace

http::httpResponse signInExpiredForm(const service::handlerContext& s,
                                     const http::httpRequest& request, const formFields& form) {
    return freshSignInPage(s, request, 403, expiredForm, formValue(form, "login").value_or(""),
                           formValue(form, "next").value_or(""));
}

http::httpResponse signIn(const service::handlerContext& s, const http::httpRequest& request,
                          const formFields& form) {
    // There, and well formed: the route table checked the form's token,
    // which is made from it.
    const std::string_view secret =
        auth::cookieValue(request.cookie, auth::signInCookie).value_or("");
    const std::string_view login = formValue(form, "login").value_or("");
    const std::string_view next = formValue(form, "next").value_or("");

    // Failures count against the login from this address, and against the
    // address: a stranger's failures never keep a user out.
    const std::string address =
        http::clientAddressOf({request.clientAddress, request.forwardedFor, request.forwarded},
                              s.settings.trustedProxies);
    const std::string attemptID = auth::newBrowserSecret();
    // An IPv6 client is counted by its /64, as the connection limit counts
    // it: one subscriber's network holds countless addresses. The log names
    // the address itself.
    const std::string client = http::clientKey(address);
    const store::signInAttempt attempt{
        auth::validLogin(login) ? login : std::string_view("(invalid)"), client, attemptID};
    const std::int64_t now = s.now();
    // Counted as a failure before the password is checked, so that a burst
    // of guesses gets no more checks than the limit allows.
    auto refused = s.db.beginSignIn(attempt, now, now - signInWindow, maxSignInFailures);
    if (!refused) return storeFailurePage(s, refused.error());
    if (const std::optional<store::failureWindow>& full = *refused) {
        logSignIn("throttled", login, address);
        const std::int64_t wait = secondsUntilRetry(s, *full);
        http::httpResponse refusal = signInPage(s, 429, secret,
                                                "Too many failed sign-ins. Try again in " +
                                                    std::to_string((wait + 59) / 60) +
                                                    (wait > 60 ? " minutes." : " minute."),
                                                login, next);
        service::sayRetryAfter(refusal, wait);
        return refusal;
    }

    const std::string_view password = formValue(form, "password").value_or("");
    auto found = auth::validLogin(login) ? s.db.credentialsFor(login)
                                         : result<std::optional<store::credentials>>(std::nullopt);
    if (!found) return storeFailurePage(s, found.error());
    const std::optional<store::credentials>& known = *found;
    bool matches = false;
    if (known && known->passwordHash) {
        matches = auth::passwordMatches(*known->passwordHash, password);
    } else {
        auth::spendPasswordCheck(
            password); // as long as a real check, so nothing tells the two apart
    }
    if (!matches || !known) {
        logSignIn("failed", login, address);
        return signInPage(s, 403, secret, "wrong login or password", login, next);
    }

    if (auto forgiven = s.db.signInSucceeded(attempt); !forgiven)
        return storeFailurePage(s, forgiven.error());
    const std::string sessionSecret = auth::newBrowserSecret();
    if (auto started = s.db.startSession(auth::tokenHash(sessionSecret), known->accountID, now,
                                         now + sessionLifetime);
        !started)
        return storeFailurePage(s, started.error());
    http::headerList cookies{
        {"Set-Cookie", cookie(s, auth::sessionCookie, sessionSecret, sessionLifetime / 1'000'000)},
        {"Set-Cookie", expiredCookie(s, auth::signInCookie)}};
    // Back to the page that sent the browser here, when it was one of ours.
    if (returnablePath(next)) return seeOther(s, next, std::move(cookies));
    return seeTokenPage(s, std::move(cookies));
}

http::httpResponse signOut(const service::handlerContext& s, const auth::session& signedIn) {
    if (auto ended = s.db.endSession(auth::tokenHash(signedIn.secret)); !ended)
        return storeFailurePage(s, ended.error());
    return seeTokenPage(s, {{"Set-Cookie", expiredCookie(s, auth::sessionCookie)}});
}

} // namespace quib::quibd::pages
