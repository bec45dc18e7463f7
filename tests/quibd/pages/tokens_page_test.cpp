// The token pages in process, on every store engine, with the clock under the
// test's control: signing in and out, sessions, CSRF, throttling, tokens.

#include "quibd/api/notes_api.hpp"
#include "quibd/auth/credentials.hpp"
#include "quibd/pages/sign_in.hpp"
#include "quibd/router.hpp"
#include "reply.hpp"
#include "service_fixture.hpp"
#include "store_fixture.hpp"

#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <thread>

using namespace quib::quibd;
using namespace quib::quibd::auth;
using namespace quib::quibd::http;
using namespace quib::quibd::pages;
using namespace quib::quibd::service;
using namespace quib::quibd::settings;
using namespace quib::quibd::store;
using quibtest::scratchDir;
using quibtest::storeEngine;

namespace {

using quibtest::reply;
using quibtest::t0;
// The test clock counts microseconds, so clock = t0 + 100 * second moves it on by 100 seconds.
constexpr std::int64_t second = 1'000'000;
// addUser gives every account this one password, so a test that wants a sign-in to fail for its
// password must send some other text.
const std::string password = "correct horse battery";

using quibtest::formBody;

// Drives the token pages by handing requests straight to handleRequest, with no socket between. A
// test makes accounts with addUser, then acts through one or more browsers, which carry cookies
// from each reply to the next request as a real one would. All browsers of a test share the
// fixture's context, store and clock, so a setting or time changed midway holds from the next
// request on. Each test runs once for every store engine, through the instantiation further down.
class Pages : public quibtest::serviceTest {
  protected:
    // One browser: its cookies and its address.
    struct browser {
        // A reference, not a copy: what a test changes in context after making the browser still
        // reaches its later requests.
        Pages& test;
        // Sent as the connecting peer's address. Browsers made without naming one share this
        // default, and with it any count of failed sign-ins.
        std::string address = "192.0.2.1";
        // Only names and values are kept. Path, Secure and the other attributes are dropped, so
        // every cookie goes out with every request; tests of those attributes must read the
        // reply's own cookies.
        std::map<std::string, std::string> cookies;
        std::string forwardedFor = {}; // X-Forwarded-For, as a proxy would send it

        // Joins the cookies in name order: quib_session=A and quib_tz=-90 become "quib_session=A;
        // quib_tz=-90". Without cookies the result is an empty string.
        std::string cookieHeader() const {
            std::string header;
            for (const auto& [name, value] : cookies)
                header += (header.empty() ? "" : "; ") + name + "=" + value;
            return header;
        }
        // Makes one request in the calling thread, then applies the reply's cookies to this
        // browser before returning. Redirects are not followed: a test sees the 303 itself and has
        // to get its Location.
        reply send(const std::string& method, const std::string& target, const std::string& body) {
            // For "/quib/tokens?next=/notes/new" the path is "/quib/tokens" and the query
            // "next=/notes/new". Without a question mark, substr(0, npos) keeps the whole target,
            // but the query needs its own test: npos + 1 wraps to 0 and would make the whole
            // target the query.
            const std::size_t mark = target.find('?');
            // Designated initializers must follow the order in which httpRequest declares its
            // members, so a new field has to go in at its declared place.
            const httpRequest request{.method = method,
                                      .path = target.substr(0, mark),
                                      .body = body,
                                      .cookie = cookieHeader(),
                                      .clientAddress = address,
                                      .forwardedFor = forwardedFor,
                                      .query =
                                          mark == std::string::npos ? "" : target.substr(mark + 1)};
            const httpResponse r = handleRequest(test.context, request);
            reply got = reply::of(r);
            for (const std::string& c : got.cookies()) {
                // In "a=bc; Path=/" equals is 1 and end is 4, so the value is the 4 - 1 - 1 = 2
                // characters "bc". With no semicolon, end is npos and the length comes out huge,
                // which substr cuts to the end of the string.
                const auto equals = c.find('='), end = c.find(';');
                const std::string name = c.substr(0, equals);
                const std::string value = c.substr(equals + 1, end - equals - 1);
                // A cookie with no lifetime left is an order to delete it. The session cookie's
                // Max-Age=43200 does not contain this text, so that one is stored.
                if (c.find("Max-Age=0") != std::string::npos)
                    cookies.erase(name);
                else
                    cookies[name] = value;
            }
            return got;
        }
        reply get(const std::string& path = "/quib/tokens") { return send("GET", path, ""); }
        // The action is the last part of the path, such as "create". Nothing is added to the
        // fields, so a test can leave out or spoil the CSRF token.
        reply post(const std::string& action,
                   const std::vector<std::pair<std::string, std::string>>& fields) {
            return send("POST", "/quib/tokens/" + action, formBody(fields));
        }
        // Fetches the form first: the CSRF token is good only together with the cookie that came
        // with it, and send has stored that cookie by the time the form is posted. The reply is
        // the one to the post.
        reply signIn(const std::string& login, const std::string& pass) {
            const std::string csrf = get().field("csrf");
            return post("sign-in", {{"csrf", csrf}, {"login", login}, {"password", pass}});
        }
        // Makes a token on the signed-in page; the reply shows it.
        reply create(const std::string& name) {
            // Both hidden fields come from a single fetch. Each call brings a new nonce, so two
            // calls make two tokens, while posting one form twice makes one.
            const reply page = get();
            return post(
                "create",
                {{"csrf", page.field("csrf")}, {"nonce", page.field("nonce")}, {"name", name}});
        }
    };

    browser newBrowser(std::string address = "192.0.2.1") { return browser{*this, address, {}}; }
    // A browser whose requests reach the service through a proxy at `proxy`.
    browser proxied(std::string client, std::string proxy = "127.0.0.1") {
        // The proxy is the connecting peer and the client appears only in the header, so which of
        // them is throttled depends on context.settings.trustedProxies. The client may also be a
        // comma-separated chain.
        return browser{*this, std::move(proxy), {}, std::move(client)};
    }

    void addUser(const std::string& login) {
        service.accountFor(login, hashPassword(password).value());
    }

    // Finds the field that shows a new token and returns its value, or an empty string when the
    // page reveals none; tests use both outcomes. The pattern needs value to come after id within
    // the same tag.
    static std::string revealed(const reply& r) {
        std::smatch m;
        return std::regex_search(r.body, m, std::regex("id=\"new-token\"[^>]*value=\"([^\"]*)\""))
                   ? m[1].str()
                   : "";
    }

    // Asks the API with the token alone, no cookie: 200 while it works, 401 once it is revoked.
    // The call is itself a use of the token and shows up as its last use on the page.
    int whoami(const std::string& token) {
        return handleRequest(context, {.method = "GET",
                                       .path = "/quib/cli/whoami",
                                       .authorization = "Bearer " + token})
            .status;
    }
};

// The first visit must hand out a form token and the cookie it is bound to, and later visits must
// leave both alone, or a form open in another tab would stop working.
TEST_P(Pages, SignedOutVisitorGetsASignInFormWithItsOwnCookie) {
    auto b = newBrowser();
    const reply r = b.get();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.contentType, "text/html; charset=utf-8");
    EXPECT_TRUE(r.shows("<title>Sign in — quib</title>"));
    EXPECT_TRUE(r.shows("<label for=\"login\">Login</label>"));
    EXPECT_TRUE(r.shows("<label for=\"password\">Password</label>"));
    EXPECT_TRUE(r.shows("action=\"/quib/tokens/sign-in\""));
    // Whatever the policy does not list is denied, inline scripts and styles included, so the
    // pages have to load both from their own origin. The comparison is exact: any change to the
    // policy has to be made here too.
    EXPECT_EQ(r.header("Content-Security-Policy"),
              "default-src 'none'; style-src 'self'; script-src 'self'; form-action 'self'; "
              "base-uri 'none'; frame-ancestors 'none'");
    EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(r.header("Referrer-Policy"), "no-referrer");
    EXPECT_EQ(r.header("X-Frame-Options"), "DENY");
    // The page holds a token meant for one browser, so no cache may keep it.
    EXPECT_EQ(r.header("Cache-Control"), "no-store");
    ASSERT_EQ(r.cookies().size(), 1u);
    // regex_match has to cover the whole cookie, so this also checks what is absent: no Max-Age,
    // and no Secure, because the service's address here is plain http.
    EXPECT_TRUE(std::regex_match(r.cookies()[0],
                                 std::regex("quib_signin=[A-Za-z0-9_-]{43}; Path=/quib; HttpOnly; "
                                            "SameSite=Strict")))
        << r.cookies()[0];
    EXPECT_FALSE(r.field("csrf").empty());

    // The same browser keeps its cookie and its form token.
    const reply again = b.get();
    // This request carried the cookie, so the server sets no new one and derives the same form
    // token. A browser without it gets a different token.
    EXPECT_TRUE(again.cookies().empty());
    EXPECT_EQ(again.field("csrf"), r.field("csrf"));
    EXPECT_NE(newBrowser().get().field("csrf"), r.field("csrf"));
}

// The page asked for travels as next, written without the service's prefix: /quib/notes/new is
// carried as /notes/new, and the prefix is put back in the redirect after sign-in.
TEST_P(Pages, SignInGoesOnToThePageAskedForAndNowhereElse) {
    addUser("alice");
    // Sent to sign in from a notes page, and back to it afterwards.
    auto b = newBrowser();
    const reply sent = b.get("/quib/notes/new");
    ASSERT_EQ(sent.header("Location"), "/quib/tokens?next=/notes/new");
    const reply form = b.get(sent.header("Location"));
    EXPECT_EQ(form.field("next"), "/notes/new");
    const reply in = b.post("sign-in", {{"csrf", form.field("csrf")},
                                        {"login", "alice"},
                                        {"password", password},
                                        {"next", form.field("next")}});
    EXPECT_EQ(in.status, 303);
    EXPECT_EQ(in.header("Location"), "/quib/notes/new");

    // Only a path of this service: anything else goes to the token page.
    struct testCase {
        std::string next;
        std::string want;
    };
    // The first two are paths of the service, and their query and encoding must come through
    // unchanged. Browsers take a target that starts with two slashes, or a slash and a backslash,
    // as another host, so a leading slash alone is not enough. The line break would end the
    // Location header and begin another one.
    const std::vector<testCase> cases{
        {"/notes?q=milk%20bread", "/quib/notes?q=milk%20bread"},
        {"/notes/" + std::string(32, 'a') + "/edit",
         "/quib/notes/" + std::string(32, 'a') + "/edit"},
        {"//evil.example/x", "/quib/tokens"},
        {"/\\evil.example", "/quib/tokens"},
        {"https://evil.example/", "/quib/tokens"},
        {"/notes\r\nSet-Cookie: x=1", "/quib/tokens"},
        {"notes", "/quib/tokens"},
        {"", "/quib/tokens"},
    };
    for (const testCase& c : cases) {
        // A new browser for each case, since the one before is signed in and would no longer be
        // given the sign-in form.
        auto other = newBrowser();
        const std::string csrf = other.get().field("csrf");
        const reply r = other.post(
            "sign-in",
            {{"csrf", csrf}, {"login", "alice"}, {"password", password}, {"next", c.next}});
        EXPECT_EQ(r.status, 303) << c.next;
        EXPECT_EQ(r.header("Location"), c.want) << c.next;
    }
    // A page that would send the browser elsewhere does not carry it on.
    EXPECT_EQ(newBrowser().get("/quib/tokens?next=%2F%2Fevil.example").field("next"), "");
}

TEST_P(Pages, SignInStartsASessionAndSignOutEndsIt) {
    addUser("alice");
    auto b = newBrowser();
    const reply in = b.signIn("alice", password);
    EXPECT_EQ(in.status, 303);
    EXPECT_EQ(in.header("Location"), "/quib/tokens");
    const auto cookies = in.cookies();
    // Signing in sets two cookies, in this order: the new session, and the removal of the sign-in
    // cookie, which has done its work.
    ASSERT_EQ(cookies.size(), 2u);
    // 43200 seconds are 12 * 3600, the twelve hours a session lasts.
    EXPECT_TRUE(std::regex_match(cookies[0], std::regex("quib_session=[A-Za-z0-9_-]{43}; "
                                                        "Path=/quib; HttpOnly; SameSite=Strict; "
                                                        "Max-Age=43200")))
        << cookies[0];
    // The removal repeats the path the cookie was set with, because a browser replaces a cookie
    // only where name and path both match.
    EXPECT_EQ(cookies[1], "quib_signin=; Path=/quib; HttpOnly; SameSite=Strict; Max-Age=0");

    const reply page = b.get();
    EXPECT_EQ(page.status, 200);
    EXPECT_TRUE(page.shows("Signed in as <strong>alice</strong>"));
    EXPECT_TRUE(page.shows("No tokens yet."));
    EXPECT_EQ(page.header("Cache-Control"), "no-store");

    // Copied before signing out, since send erases the cookie from the browser when the reply
    // clears it.
    const std::string oldSession = b.cookies.at("quib_session");
    const reply out = b.post("sign-out", {{"csrf", page.field("csrf")}});
    EXPECT_EQ(out.status, 303);
    EXPECT_EQ(out.cookies().at(0),
              "quib_session=; Path=/quib; HttpOnly; SameSite=Strict; Max-Age=0");
    EXPECT_TRUE(b.get().shows("<h1>Sign in</h1>"));
    // The ended session is gone on the server too, not only from the browser.
    b.cookies["quib_session"] = oldSession;
    EXPECT_TRUE(b.get().shows("<h1>Sign in</h1>"));
}

// Page writes count against the account's write rate like the API's, but
// signing out never does: nobody is kept signed in by it.
TEST_P(Pages, PastTheWriteRateFormsAreRefusedButSigningOutIsNot) {
    // Four a minute is one every 15 seconds. The clock stands still in this test, so nothing is
    // regained between requests. The context holds only a pointer, so rate has to outlive every
    // request below.
    writeRate rate(4); // a burst of one write
    context.writes = &rate;
    addUser("alice");
    auto b = newBrowser();
    // Signing in takes nothing from the rate: the one write of the burst is still there for the
    // first token.
    ASSERT_EQ(b.signIn("alice", password).status, 303);
    EXPECT_EQ(b.create("first").status, 200);
    const reply refused = b.create("second");
    EXPECT_EQ(refused.status, 429);
    EXPECT_TRUE(refused.shows("This service takes at most 4 changes a minute from one account. "
                              "Try again in 15 seconds."))
        << refused.body;
    // 60 seconds / 4 writes = 15, the full wait, because no time has passed since the first write.
    EXPECT_EQ(refused.header("Retry-After"), "15");
    // The refused form left nothing behind: only the first token exists.
    EXPECT_EQ(db->tokensOf(db->credentialsFor("alice").value()->accountID).value().size(), 1u);

    const reply out = b.post("sign-out", {{"csrf", b.get().field("csrf")}});
    EXPECT_EQ(out.status, 303);
    EXPECT_TRUE(b.get().shows("<h1>Sign in</h1>"));
}

TEST_P(Pages, SessionsExpireAfterTwelveHours) {
    addUser("alice");
    auto b = newBrowser();
    ASSERT_EQ(b.signIn("alice", password).status, 303);
    // Kept for its CSRF token and nonce, which are posted again after the session has ended.
    const reply page = b.get();
    // The session still holds at the last microsecond of its lifetime and has ended at exactly
    // sessionLifetime. Viewing the page here does not extend it, or the next check would still
    // find it signed in.
    clock = t0 + sessionLifetime - 1;
    EXPECT_TRUE(b.get().shows("Signed in as"));
    clock = t0 + sessionLifetime;
    EXPECT_TRUE(b.get().shows("<h1>Sign in</h1>"));
    // An expired session can make nothing.
    const reply made = b.post(
        "create", {{"csrf", page.field("csrf")}, {"nonce", page.field("nonce")}, {"name", "x"}});
    // The answer is a redirect, not 403: with no live session there is nothing to check the form
    // against.
    EXPECT_EQ(made.status, 303);
    EXPECT_TRUE(db->listTokens().value().empty());
}

// An unknown login, a wrong password, an account without a password and a malformed login must
// look alike, or the reply would tell which logins exist.
TEST_P(Pages, EveryFailedSignInSaysTheSame) {
    addUser("alice");
    // Adding a token through the store makes an account that has never had a password.
    ASSERT_TRUE(db->addToken("tokenonly", {newTokenID(), tokenHash(newToken()), "x"}, clock));
    // Outside the struct, the bare word password means the shared constant. Those rows therefore
    // send a correct password and fail because of the login alone.
    struct Case {
        std::string login, password;
    } cases[] = {
        {"alice", "wrong password!"}, {"alice", ""},
        {"nobody", password},         {"tokenonly", password}, // an account without a password
        {"not a login!", password},
    };
    // Each case comes from its own address, so the failures do not add up and no case, however
    // many are added, can turn into a 429.
    int address = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.login + " / " + c.password);
        auto b = newBrowser("192.0.2." + std::to_string(address++));
        const reply r = b.signIn(c.login, c.password);
        EXPECT_EQ(r.status, 403);
        EXPECT_TRUE(r.shows("<p class=\"message\" role=\"alert\">wrong login or password</p>"));
        // The sign-in cookie is neither replaced nor cleared, so the browser can try again with
        // it.
        EXPECT_TRUE(r.cookies().empty());
        EXPECT_FALSE(b.cookies.contains("quib_session"));
    }
}

// Without an account there is no hash to check, so a dummy one is checked:
// the answer takes about as long either way.
TEST_P(Pages, AnUnknownLoginTakesAsLongAsAWrongPassword) {
    addUser("alice");
    // Takes the shortest of three tries, since a busy machine can only make a try longer. It
    // measures real time, not the test's clock.
    auto fastest = [&](const std::string& login) {
        auto best = std::chrono::steady_clock::duration::max();
        for (int i = 0; i < 3; ++i) {
            // The last part is 5, 15 and 25 for the five-letter login and 3, 13 and 23 for the
            // thirteen-letter one, so no address is used twice and none is throttled.
            auto b = newBrowser("198.51.100." + std::to_string(10 * i + login.size() % 10));
            const std::string csrf = b.get().field("csrf");
            // Started after the form is fetched, so only the sign-in itself is timed.
            const auto start = std::chrono::steady_clock::now();
            b.post("sign-in", {{"csrf", csrf}, {"login", login}, {"password", "wrong password!"}});
            best = std::min(best, std::chrono::steady_clock::now() - start);
        }
        return best;
    };
    const auto known = fastest("alice");
    const auto unknown = fastest("nobody-at-all");
    // Each must take less than three times as long as the other. If the known login takes 100 ms,
    // the unknown one passes between about 34 and 299 ms. The wide margin absorbs noise but still
    // catches a skipped hash check.
    EXPECT_GT(unknown * 3, known);
    EXPECT_GT(known * 3, unknown);
}

TEST_P(Pages, FormsWithoutTheRightCSRFTokenAreRefused) {
    addUser("alice");
    auto b = newBrowser();
    // Signing in: a wrong token, and a right token without its cookie.
    const std::string csrf = b.get().field("csrf");
    ASSERT_FALSE(csrf.empty());
    // One character changed (a fixed "x" would leave a token that starts
    // with one as it was).
    const std::string wrong = (csrf.front() == 'x' ? "y" : "x") + csrf.substr(1);
    const reply forged =
        b.post("sign-in", {{"csrf", wrong}, {"login", "alice"}, {"password", password}});
    EXPECT_EQ(forged.status, 403);
    EXPECT_TRUE(forged.shows("This form has expired"));
    // This browser has never fetched a form, so it sends a correct token without the cookie that
    // token belongs to.
    auto other = newBrowser();
    const reply elsewhere =
        other.post("sign-in", {{"csrf", csrf}, {"login", "alice"}, {"password", password}});
    EXPECT_EQ(elsewhere.status, 403);
    EXPECT_FALSE(other.cookies.contains("quib_session"));

    ASSERT_EQ(b.signIn("alice", password).status, 303);
    const reply page = b.get();
    const std::string token = revealed(b.create("kept"));
    ASSERT_FALSE(token.empty());
    // The form field named token holds the token's ID, which is what revoking takes, not the
    // secret that was revealed above.
    const std::string id = b.get().field("token");
    ASSERT_FALSE(id.empty());

    // Another session's token does not work for this one.
    auto second = newBrowser();
    ASSERT_EQ(second.signIn("alice", password).status, 303);
    const std::string foreign = second.get().field("csrf");
    // If both sessions had the same token, the loop below would prove nothing.
    ASSERT_NE(foreign, page.field("csrf"));
    // Here the session cookie is right and only the form token is missing, another session's or
    // made up, so the 403 comes from the CSRF check.
    for (const std::string& bad : {std::string(), foreign, std::string("nonsense")}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(
            b.post("create", {{"csrf", bad}, {"nonce", page.field("nonce")}, {"name", "x"}}).status,
            403);
        EXPECT_EQ(b.post("revoke", {{"csrf", bad}, {"token", id}}).status, 403);
        EXPECT_EQ(b.post("sign-out", {{"csrf", bad}}).status, 403);
    }
    // None of the refused forms took effect: no token was added, the first one still works, and
    // the session goes on.
    EXPECT_EQ(db->listTokens().value().size(), 1u);
    EXPECT_EQ(whoami(token), 200);
    EXPECT_TRUE(b.get().shows("Signed in as"));

    // A cross-site form carries no cookie: its reply must not sign the user
    // out by clearing theirs.
    for (const std::string action : {"sign-out", "create", "revoke"}) {
        SCOPED_TRACE(action);
        auto crossSite = newBrowser();
        // Without a session cookie the answer is the redirect, not 403: the session is looked up
        // before the form token is judged.
        const reply r = crossSite.post(action, {{"csrf", page.field("csrf")}});
        EXPECT_EQ(r.status, 303);
        // GoogleTest evaluates the streamed part only when the check fails, so front() is never
        // called on the empty list.
        EXPECT_TRUE(r.cookies().empty()) << r.cookies().front();
    }
    // One that carried a session that has ended has it cleared.
    auto ended = newBrowser();
    // This value matches no session, which to the server is the same as one that has ended.
    ended.cookies["quib_session"] = "x";
    const reply cleared = ended.post("sign-out", {{"csrf", page.field("csrf")}});
    ASSERT_EQ(cleared.cookies().size(), 1u);
    EXPECT_TRUE(cleared.cookies().front().starts_with("quib_session=;"));
}

TEST_P(Pages, FiveFailuresForALoginFromAnAddressHoldItThereForFifteenMinutes) {
    addUser("alice");
    for (int i = 0; i < maxSignInFailures; ++i) {
        // One failure a second, the first at t0. The times matter, because each failure leaves the
        // window at its own moment.
        clock = t0 + i * second;
        EXPECT_EQ(newBrowser("192.0.2.1").signIn("alice", "wrong one!").status, 403);
    }
    // Held back there, even with the right password.
    clock = t0 + 100 * second;
    auto b = newBrowser("192.0.2.1");
    const reply locked = b.signIn("alice", password);
    EXPECT_EQ(locked.status, 429);
    // The first failure was at 0 and the window is 900 seconds long, so at 100 seconds there are
    // 800 left.
    EXPECT_EQ(locked.header("Retry-After"), "800"); // the first failure leaves the window then
    // 800 seconds are 13 minutes and 20 seconds, rounded up so that nobody is told to come back
    // too early.
    EXPECT_TRUE(locked.shows("Too many failed sign-ins. Try again in 14 minutes."));
    EXPECT_FALSE(b.cookies.contains("quib_session"));

    // Nobody else is: alice from an address that has not failed, and
    // another login from a fresh address.
    EXPECT_EQ(newBrowser("203.0.113.9").signIn("alice", password).status, 303);
    addUser("bob");
    EXPECT_EQ(newBrowser("203.0.113.10").signIn("bob", password).status, 303);

    // One microsecond before the first failure leaves the window. The login signed in from another
    // address meanwhile, and that did not free this one.
    clock = t0 + signInWindow - 1;
    EXPECT_EQ(newBrowser("192.0.2.1").signIn("alice", password).status, 429);
    // Now four failures are left, so the sign-in is let through. The attempts answered 429 were
    // not counted, or the address would still be held.
    clock = t0 + signInWindow;
    EXPECT_EQ(newBrowser("192.0.2.1").signIn("alice", password).status, 303);
}

TEST_P(Pages, UnlockingALoginForgetsItsFailuresEverywhere) {
    addUser("alice");
    for (int i = 0; i < maxSignInFailures; ++i)
        EXPECT_EQ(newBrowser("192.0.2.1").signIn("alice", "wrong one!").status, 403);
    EXPECT_EQ(newBrowser("192.0.2.1").signIn("alice", password).status, 429);
    // Returns how many failures were removed. For the other login that is none, and its call frees
    // nobody.
    EXPECT_EQ(db->forgetSignInFailures("bob").value(), 0);
    // The attempt refused with 429 is not among them: it was turned away without being recorded as
    // a failure.
    EXPECT_EQ(db->forgetSignInFailures("alice").value(), maxSignInFailures);
    // Works at once, with the clock unmoved: the failures are gone from the address's count as
    // well as from the login's.
    EXPECT_EQ(newBrowser("192.0.2.1").signIn("alice", password).status, 303);
}

// Every failure names a different login, so no login comes near its limit and only the address's
// own count can hold the last attempt back.
TEST_P(Pages, FiveFailuresFromAnAddressLockItOut) {
    addUser("alice");
    for (int i = 0; i < maxSignInFailures; ++i)
        EXPECT_EQ(newBrowser("192.0.2.7").signIn("user" + std::to_string(i), "guess").status, 403);
    const reply locked = newBrowser("192.0.2.7").signIn("alice", password);
    EXPECT_EQ(locked.status, 429);
    // The clock has not moved since the first failure, so the whole window of 900 seconds is left.
    EXPECT_EQ(locked.header("Retry-After"), "900");
    EXPECT_EQ(newBrowser("192.0.2.8").signIn("alice", password).status, 303);
}

// One subscriber's IPv6 network is a /64 of countless addresses: its
// failures count together, as its connections do.
TEST_P(Pages, AnIPv6NetworkIsThrottledAsOneClient) {
    // Needed for the proxied request below; without it the forwarded address would be ignored and
    // the proxy's own used.
    context.settings.trustedProxies = {parseAddressRange("127.0.0.1").value()};
    addUser("alice");
    for (int i = 0; i < maxSignInFailures; ++i) {
        const std::string address = "2001:db8:1:2::" + std::to_string(i + 1);
        EXPECT_EQ(newBrowser(address).signIn("alice", "guess").status, 403) << address;
    }
    // This address differs from the earlier ones only in its last 64 bits, so it is still in their
    // network.
    EXPECT_EQ(newBrowser("2001:db8:1:2:ffff::9").signIn("alice", password).status, 429);
    // Behind a trusted proxy, the client it names is keyed the same way.
    EXPECT_EQ(proxied("2001:db8:1:2::77").signIn("alice", password).status, 429);
    // The next /64 is another client.
    EXPECT_EQ(newBrowser("2001:db8:1:3::1").signIn("alice", password).status, 303);
    // IPv4 addresses stay one each.
    EXPECT_EQ(newBrowser("192.0.2.1").signIn("alice", password).status, 303);
}

TEST_P(Pages, SigningInForgetsTheLoginsEarlierFailures) {
    addUser("alice");
    for (int round = 0; round < 2; ++round) {
        // One failure fewer than the limit in each round. The last part of the address runs from 0
        // to 3, then from 10 to 13, so no address fails twice.
        for (int i = 0; i < maxSignInFailures - 1; ++i)
            EXPECT_EQ(newBrowser("192.0.2." + std::to_string(10 * round + i))
                          .signIn("alice", "wrong one!")
                          .status,
                      403);
        EXPECT_EQ(
            newBrowser("198.51.100." + std::to_string(round)).signIn("alice", password).status,
            303);
    }
}

TEST_P(Pages, ANewTokenIsShownOnceAndWorksAtOnce) {
    addUser("alice");
    auto b = newBrowser();
    ASSERT_EQ(b.signIn("alice", password).status, 303);
    const reply page = b.get();
    // Kept as a variable so that the same form, nonce included, can be sent twice. The spaces
    // around the name must be trimmed.
    const auto form = std::vector<std::pair<std::string, std::string>>{
        {"csrf", page.field("csrf")}, {"nonce", page.field("nonce")}, {"name", "  laptop  "}};
    const reply made = b.post("create", form);
    EXPECT_EQ(made.status, 200);
    EXPECT_EQ(made.header("Cache-Control"), "no-store");
    const std::string token = revealed(made);
    EXPECT_TRUE(wellFormedToken(token)) << token;
    EXPECT_TRUE(made.shows("New token “laptop”"));
    EXPECT_TRUE(made.shows("value=\"export QUIB_URL=http://127.0.0.1:8787/quib\""));
    EXPECT_TRUE(made.shows("value=\"quib login\""));
    EXPECT_TRUE(made.shows("data-copy=\"set-url\""));
    EXPECT_TRUE(made.shows("data-copy=\"log-in\""));
    EXPECT_TRUE(made.shows("shell's start-up file"));
    EXPECT_EQ(whoami(token), 200);

    // Sending the same form again (a reload) neither shows it nor makes another.
    const reply again = b.post("create", form);
    // The nonce was used up by the first post, so the repeat is only redirected to the page.
    EXPECT_EQ(again.status, 303);
    EXPECT_FALSE(again.shows(token));
    // Without this wait, the page could be built before the whoami call above has been recorded.
    db->settleSideWrites(); // a token's last use is written in the background
    const reply listed = b.get();
    EXPECT_FALSE(listed.shows(token));
    EXPECT_TRUE(listed.shows("<td class=\"name\">laptop <code class=\"id\" title=\"Token ID\">" +
                             listed.field("token") + "</code></td>"));
    // Times read as the viewer's clock, as on the notes pages; the whoami
    // above is the last use.
    EXPECT_TRUE(listed.shows("data-label=\"Created\"><time datetime=\"2026-12-15T05:10:"));
    EXPECT_TRUE(listed.shows("data-label=\"Last used\"><time datetime=\"2026-12-15T05:10:"));
    EXPECT_TRUE(listed.shows("title=\"2026-12-15 05:10 UTC\">05:10</time></td>")) << listed.body;
    // An offset in minutes: 05:10 less 90 minutes is 03:40. Only the visible time moves; the title
    // stays in UTC.
    b.cookies["quib_tz"] = "-90";
    EXPECT_TRUE(b.get().shows("title=\"2026-12-15 05:10 UTC\">03:40</time></td>"));
    const auto tokens = db->tokensOf(db->credentialsFor("alice").value()->accountID).value();
    ASSERT_EQ(tokens.size(), 1u);
    EXPECT_EQ(tokens[0].name, "laptop");

    // A new form on the new page makes a second one.
    EXPECT_EQ(b.create("phone").status, 200);
    EXPECT_EQ(db->listTokens().value().size(), 2u);
}

TEST_P(Pages, BadTokenNamesAreRefused) {
    addUser("alice");
    auto b = newBrowser();
    ASSERT_EQ(b.signIn("alice", password).status, 303);
    // Refused are an empty name, one that is empty once trimmed, one a character too long, and two
    // with control characters. A tab inside a name is not trimmed away like outer spaces.
    for (const std::string& name : {std::string(), std::string("   "), std::string(101, 'x'),
                                    std::string("tab\there"), std::string("bell\x07")}) {
        SCOPED_TRACE(name);
        const reply r = b.create(name);
        EXPECT_EQ(r.status, 400);
        EXPECT_TRUE(r.shows("Give the token a name"));
        EXPECT_TRUE(revealed(r).empty());
    }
    // The limit is inclusive: 100 characters pass where 101 did not.
    EXPECT_EQ(b.create(std::string(100, 'x')).status, 200);
    EXPECT_EQ(db->listTokens().value().size(), 1u);
}

TEST_P(Pages, RevokingWorksOnlyOnTheAccountsOwnTokens) {
    addUser("alice");
    addUser("bob");
    auto alice = newBrowser("192.0.2.1"), bob = newBrowser("192.0.2.2");
    ASSERT_EQ(alice.signIn("alice", password).status, 303);
    ASSERT_EQ(bob.signIn("bob", password).status, 303);
    // Has to be taken from the creating reply, the one place where the token is shown.
    const std::string aliceToken = revealed(alice.create("alice's"));
    const std::string bobToken = revealed(bob.create("bob's"));
    const std::string aliceID = alice.get().field("token");
    const std::string bobID = bob.get().field("token");
    ASSERT_FALSE(aliceID.empty());

    // Bob names alice's token: refused as unknown, and it keeps working.
    const std::string bobCSRF = bob.get().field("csrf");
    // The session and form token are both valid, so only the ownership of the token is left to
    // refuse.
    const reply refused = bob.post("revoke", {{"csrf", bobCSRF}, {"token", aliceID}});
    // 404, the same as for the malformed ID further down, so the reply does not tell that the ID
    // belongs to someone else.
    EXPECT_EQ(refused.status, 404);
    EXPECT_TRUE(refused.shows("No such token."));
    EXPECT_EQ(whoami(aliceToken), 200);

    const reply revoked =
        alice.post("revoke", {{"csrf", alice.get().field("csrf")}, {"token", aliceID}});
    EXPECT_EQ(revoked.status, 200);
    EXPECT_TRUE(revoked.shows("Revoked the token “alice&#39;s” (" + aliceID + ")"));
    // Revoking takes effect on the very next API call, and only for the token named.
    EXPECT_EQ(whoami(aliceToken), 401);
    EXPECT_EQ(whoami(bobToken), 200);
    EXPECT_TRUE(alice.get().shows("No tokens yet."));
    EXPECT_EQ(bob.post("revoke", {{"csrf", bobCSRF}, {"token", "not-an-id"}}).status, 404);
    EXPECT_EQ(bob.get().field("token"), bobID);
}

TEST_P(Pages, UserTextIsEscaped) {
    addUser("alice");
    auto b = newBrowser();
    ASSERT_EQ(b.signIn("alice", password).status, 303);
    // Holds all five characters that need escaping in HTML: both angle brackets, the double quote,
    // the ampersand and the apostrophe.
    const std::string name = "<script>alert(\"x\")</script>&'";
    const reply made = b.create(name);
    ASSERT_EQ(made.status, 200);
    // Each character is escaped exactly once; escaping the ampersands last would turn &lt; into
    // &amp;lt;.
    const std::string escaped = "&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt;&amp;&#39;";
    EXPECT_TRUE(made.shows("New token “" + escaped + "”"));
    EXPECT_FALSE(made.shows("<script>alert"));
    EXPECT_TRUE(b.get().shows("<td class=\"name\">" + escaped + " <code"));

    // A login typed on the sign-in form comes back escaped too.
    auto other = newBrowser("192.0.2.99");
    // The login is put back inside a quoted attribute of the form, a different place in the page
    // from the token names above.
    const reply failed = other.signIn("<b>bold</b>", "whatever!!");
    EXPECT_TRUE(failed.shows("value=\"&lt;b&gt;bold&lt;/b&gt;\""));
    EXPECT_FALSE(failed.shows("<b>bold</b>"));
}

// The browser holds a live session here and is still answered 401. API requests carry no form
// token, so taking the cookie would let them go around the CSRF check the pages make.
TEST_P(Pages, TheAPINeverAcceptsTheSessionCookie) {
    addUser("alice");
    auto b = newBrowser();
    ASSERT_EQ(b.signIn("alice", password).status, 303);
    for (const std::string path : {"/quib/cli/notes", "/quib/cli/whoami"})
        EXPECT_EQ(b.get(path).status, 401) << path;
    EXPECT_EQ(b.send("POST", "/quib/cli/notes", R"({"body":"x"})").status, 401);
}

TEST_P(Pages, CookiesAreSecureOverHTTPS) {
    // Nothing in the request tells the scheme; the https in the public URL is what makes the
    // cookies Secure.
    context.settings.publicURL = "https://notes.example.org/quib";
    addUser("alice");
    auto b = newBrowser();
    EXPECT_TRUE(b.get().cookies().at(0).ends_with("; Secure"));
    const reply in = b.signIn("alice", password);
    ASSERT_EQ(in.status, 303);
    // Covers both cookies of the reply, the one that clears the sign-in cookie included.
    for (const std::string& c : in.cookies())
        EXPECT_TRUE(c.ends_with("; Secure")) << c;
}

TEST_P(Pages, BehindAProxyThePublicURLIsShownAndFollowed) {
    // The public path is /n while requests still arrive under /quib, as from a proxy that rewrites
    // the path. Links, form actions and cookie paths have to use the public one.
    context.settings.publicURL = "https://notes.example.org/n";
    context.settings.publicURLGiven = true;
    addUser("alice");
    auto b = newBrowser();
    const reply form = b.get();
    EXPECT_TRUE(form.shows("action=\"/n/tokens/sign-in\""));
    // A real browser would send this cookie only under /n. The test's browser ignores paths, so
    // its requests under /quib carry it as well.
    EXPECT_EQ(form.cookies().at(0).find("; Path=/n; ") != std::string::npos, true)
        << form.cookies().at(0);
    const reply in = b.signIn("alice", password);
    ASSERT_EQ(in.status, 303);
    // With a public URL given, the redirect is absolute; without one, the other tests see a bare
    // path.
    EXPECT_EQ(in.header("Location"), "https://notes.example.org/n/tokens");
    for (const std::string& c : in.cookies())
        EXPECT_TRUE(c.ends_with("; Secure")) << c;
    EXPECT_TRUE(b.create("laptop").shows("value=\"export QUIB_URL=https://notes.example.org/n\""));
}

TEST_P(Pages, OnlyATrustedProxySaysWhoTheClientIs) {
    // One single address and one whole range; the second is what lets a chain of proxies be
    // tested.
    context.settings.trustedProxies = {parseAddressRange("127.0.0.1").value(),
                                       parseAddressRange("10.0.0.0/8").value()};
    addUser("alice");
    // Through the proxy: failures count against the address it names.
    for (int i = 0; i < maxSignInFailures; ++i)
        EXPECT_EQ(proxied("198.51.100.1").signIn("user" + std::to_string(i), "guess").status, 403);
    EXPECT_EQ(proxied("198.51.100.1").signIn("alice", password).status, 429);
    // A forged entry on the left changes nothing; a chain of trusted proxies is seen through.
    EXPECT_EQ(proxied("203.0.113.5, 198.51.100.1").signIn("alice", password).status, 429);
    // The chain is read from the right. Its last entry lies in the trusted range and is stepped
    // over, so the one before it is the client, which is already held back.
    EXPECT_EQ(proxied("198.51.100.1, 10.1.2.3").signIn("alice", password).status, 429);
    // Everyone else behind the proxy signs in.
    EXPECT_EQ(proxied("198.51.100.2").signIn("alice", password).status, 303);

    // From a peer that is no proxy of ours the header is ignored: its own
    // address is throttled, whatever it claims.
    for (int i = 0; i < maxSignInFailures; ++i)
        EXPECT_EQ(proxied("198.51.100." + std::to_string(10 + i), "192.0.2.66")
                      .signIn("user" + std::to_string(i), "guess")
                      .status,
                  403);
    // The claimed address has no failures, but the peer's own five hold it back.
    EXPECT_EQ(proxied("198.51.100.99", "192.0.2.66").signIn("alice", password).status, 429);
    // The same claimed address gets in through the trusted proxy: the refusal just above was not
    // counted against it.
    EXPECT_EQ(proxied("198.51.100.99").signIn("alice", password).status, 303);
}

// Attempts are counted before their passwords are checked, atomically: a
// burst of wrong passwords gets no more checks than the limit.
TEST_P(Pages, ABurstOfSignInsGetsNoMoreChecksThanTheLimit) {
    addUser("alice");
    constexpr int burst = 32;
    std::vector<std::string> csrf(burst);
    // Filled completely before the first thread starts. The threads reach into this vector by
    // reference, and growing it meanwhile would move the browsers.
    std::vector<browser> browsers;
    for (int i = 0; i < burst; ++i) {
        browsers.push_back(newBrowser("192.0.2.1"));
        csrf[static_cast<std::size_t>(i)] = browsers.back().get().field("csrf");
    }
    // One element for each thread, so they need no lock among themselves.
    std::vector<int> statuses(burst);
    std::vector<std::thread> threads;
    for (int i = 0; i < burst; ++i)
        threads.emplace_back([&, i] {
            // The index is captured by value, because the loop's own variable changes while the
            // threads run.
            const auto at = static_cast<std::size_t>(i);
            // Each thread posts through its own browser, since send writes to the cookies; only
            // the service behind them is shared.
            statuses[at] =
                browsers[at]
                    .post("sign-in", {{"csrf", csrf[at]}, {"login", "alice"}, {"password", "no!"}})
                    .status;
        });
    for (std::thread& t : threads)
        t.join();
    // Of 32 attempts exactly five get as far as a password check and 27 are turned away. If
    // counting came after the check, more of them would slip through together.
    EXPECT_EQ(std::ranges::count(statuses, 403), maxSignInFailures);
    EXPECT_EQ(std::ranges::count(statuses, 429), burst - maxSignInFailures);
    EXPECT_EQ(newBrowser("192.0.2.1").signIn("alice", password).status, 429);
    EXPECT_EQ(newBrowser("192.0.2.2").signIn("alice", password).status, 303);
}

TEST_P(Pages, MethodsAssetsAndBadForms) {
    addUser("alice");
    auto b = newBrowser();
    // The page itself can only be read; the actions below it take POST as well, as their Allow
    // header shows.
    const reply put = b.send("PUT", "/quib/tokens", "");
    EXPECT_EQ(put.status, 405);
    EXPECT_EQ(put.header("Allow"), "GET, HEAD");
    // GET of an action's address is answered too: with the way to the page.
    EXPECT_EQ(b.send("DELETE", "/quib/tokens/create", "").header("Allow"), "GET, HEAD, POST");
    // An action opened as a page leads to the page and changes nothing.
    const reply opened = b.get("/quib/tokens/sign-out");
    EXPECT_EQ(opened.status, 303);
    EXPECT_EQ(opened.header("Location"), "/quib/tokens");

    // Served to a browser that has not signed in, since the sign-in form needs its style too.
    const reply css = b.get("/quib/tokens/style.css");
    EXPECT_EQ(css.status, 200);
    EXPECT_EQ(css.contentType, "text/css; charset=utf-8");
    EXPECT_EQ(b.get("/quib/tokens/copy.js").contentType, "text/javascript; charset=utf-8");

    ASSERT_EQ(b.signIn("alice", password).status, 303);
    // %zz is not a valid percent-encoding. The form also lacks its CSRF token, which alone would
    // give 403, so the 400 shows that the body is parsed first.
    EXPECT_EQ(b.send("POST", "/quib/tokens/create", "name=%zz").status, 400);
    EXPECT_TRUE(db->listTokens().value().empty());
}

// The engine's name becomes part of each test's name, so it must be unique and may hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Stores, Pages, ::testing::ValuesIn(quibtest::storeEngines()),
                         [](const auto& info) { return info.param.name; });

// A store that is busy for sessions: the page says so and asks to retry.
struct busySessions final : quibtest::forwardingStore {
    using forwardingStore::forwardingStore;
    // Only this lookup fails; every other call goes through to the real store.
    result<std::optional<account>> sessionAccount(std::string_view, std::int64_t) override {
        return quib::fail("database is locked", quib::errorKind::unavailable);
    }
};

TEST(PageFailures, ABusyDatabaseAnswers503) {
    // Declared first so that it is destroyed last, after the store that has its files there.
    scratchDir dir;
    // One engine is enough, because the failure comes from the wrapper and not from the engine.
    auto real = quibtest::storeEngines().front().open(dir.path);
    busySessions busy(*real);
    const quibtest::inProcess service{busy};
    // A fresh, well-formed secret gives the page a session to look up. It need not exist, since
    // the lookup fails whatever it is asked.
    const reply r = service.call({.method = "GET",
                                  .path = "/quib/tokens",
                                  .cookie = quibtest::sessionCookie(newBrowserSecret())});
    // A failed lookup must not pass for a missing session: showing the sign-in form here would
    // tell a signed-in user that the session is gone.
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(r.contentType, "text/html; charset=utf-8");
    EXPECT_TRUE(r.shows("cannot reach its database")) << r.body;
}

} // namespace
