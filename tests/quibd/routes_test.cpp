// The route table read as the server reads it: every row guarded from the
// head alone, every wrong method told which ones the path takes, and the
// caller looked up once.

#include "quibd/auth/credentials.hpp"
#include "quibd/router.hpp"
#include "reply.hpp"
#include "service_fixture.hpp"
#include "store_fixture.hpp"

#include <gtest/gtest.h>
#include <set>
#include <sstream>

using namespace quib::quibd;
using namespace quib::quibd::auth;
using namespace quib::quibd::http;
using namespace quib::quibd::service;
using namespace quib::quibd::settings;
using namespace quib::quibd::store;
using quibtest::reply;
using quibtest::scratchDir;
using quibtest::storeEngine;
using quibtest::t0;

namespace {

// A store that counts the look-ups of a caller.
struct countingStore final : quibtest::forwardingStore {
    using forwardingStore::forwardingStore;
    // Both counters go up before the call is passed on, so a look-up that finds nobody or fails is
    // counted too.
    int tokenLookups = 0;
    int sessionLookups = 0;
    result<std::optional<account>> accountForToken(std::string_view hash,
                                                   std::int64_t now) override {
        ++tokenLookups;
        return forwardingStore::accountForToken(hash, now);
    }
    result<std::optional<account>> sessionAccount(std::string_view hash,
                                                  std::int64_t now) override {
        ++sessionLookups;
        return forwardingStore::sessionAccount(hash, now);
    }
};

// A row's path as a client would send it, below the base path.
std::string pathOf(const route& row) {
    std::string path = "/quib" + std::string(row.path);
    // Only the first {id} is replaced, and 4 is its length: "/notes/{id}" becomes "/quib/notes/"
    // followed by 32 a's. No test here creates a note with that id.
    if (const auto at = path.find("{id}"); at != std::string::npos)
        path.replace(at, 4, std::string(32, 'a'));
    return path;
}

std::string describe(const route& row) {
    return std::string(row.method) + " " + std::string(row.path);
}

std::set<std::string> listed(const std::string& allow) {
    std::set<std::string> methods;
    std::istringstream words(allow);
    for (std::string method; std::getline(words, method, ',');) {
        method.erase(0, method.find_first_not_of(' '));
        methods.insert(method);
    }
    return methods;
}

class Routes : public ::testing::TestWithParam<storeEngine> {
  protected:
    scratchDir dir;
    std::unique_ptr<quib::quibd::store::store> inner = GetParam().open(dir.path);
    countingStore db{*inner};
    quibtest::inProcess inside{db};
    const handlerContext& service = inside.context;

    headVerdict head(std::string method, std::string path, std::string authorization = "",
                     std::string cookie = "") {
        return routeHead(service, {.method = std::move(method),
                                   .path = std::move(path),
                                   .authorization = std::move(authorization),
                                   .cookie = std::move(cookie),
                                   .clientAddress = "127.0.0.1"});
    }

    std::string tokenFor(const std::string& login) { return inside.tokenFor(login); }
    // A signed-in browser's secret, its account made on first use.
    std::string sessionFor(const std::string& login) {
        const auto owner = inner->accountForToken(tokenHash(tokenFor(login)), t0);
        return inside.sessionFor(owner.value()->id);
    }
};

// The 401 for a well-formed token the store does not know.
void expectUnknownToken(const httpResponse& r) {
    const reply refused = reply::of(r);
    EXPECT_EQ(refused.status, 401);
    EXPECT_EQ(refused.header("WWW-Authenticate"), R"(Bearer realm="quib", error="invalid_token")");
}

TEST_P(Routes, EveryRowIsGuardedFromTheHeadAlone) {
    ASSERT_FALSE(routeTable().empty());
    const std::string token = tokenFor("alice");
    const std::string session = "quib_session=" + sessionFor("alice");
    for (const route& row : routeTable()) {
        SCOPED_TRACE(describe(row));
        const std::string path = pathOf(row);
        const std::string method(row.method);
        headVerdict signedOut = head(method, path);
        switch (row.who) {
        case caller::token: {
            ASSERT_TRUE(std::holds_alternative<httpResponse>(signedOut));
            EXPECT_EQ(std::get<httpResponse>(signedOut).status, 401);
            const headVerdict unknown = head(method, path, "Bearer quib_" + std::string(43, 'x'));
            ASSERT_TRUE(std::holds_alternative<httpResponse>(unknown));
            expectUnknownToken(std::get<httpResponse>(unknown));
            const headVerdict known = head(method, path, "Bearer " + token);
            ASSERT_TRUE(std::holds_alternative<admitted>(known));
            EXPECT_EQ(std::get<admitted>(known).where, row.where);
            break;
        }
        case caller::tokenInRead: {
            // Refused at the head without a well-formed token; an unknown one
            // is refused by the answer, which looks it up with what it reads,
            // and the head lets at most a small body in before that.
            ASSERT_TRUE(std::holds_alternative<httpResponse>(signedOut));
            EXPECT_EQ(std::get<httpResponse>(signedOut).status, 401);
            const headVerdict malformed = head(method, path, "Bearer quib_short");
            ASSERT_TRUE(std::holds_alternative<httpResponse>(malformed));
            EXPECT_EQ(std::get<httpResponse>(malformed).status, 401);
            const std::string unknownToken = "Bearer quib_" + std::string(43, 'x');
            const headVerdict unknown = head(method, path, unknownToken);
            ASSERT_TRUE(std::holds_alternative<admitted>(unknown));
            EXPECT_GT(std::get<admitted>(unknown).bodyLimit, 0u);
            EXPECT_LE(std::get<admitted>(unknown).bodyLimit, smallFormLimit);
            expectUnknownToken(std::get<admitted>(unknown).answer(
                {method, path, unknownToken, "", "", "127.0.0.1"}));
            const headVerdict known = head(method, path, "Bearer " + token);
            ASSERT_TRUE(std::holds_alternative<admitted>(known));
            EXPECT_EQ(std::get<admitted>(known).where, row.where);
            EXPECT_EQ(reply::of(std::get<admitted>(known).answer(
                                    {method, path, "Bearer " + token, "", "", "127.0.0.1"}))
                          .status,
                      200);
            break;
        }
        case caller::session: {
            ASSERT_TRUE(std::holds_alternative<httpResponse>(signedOut));
            const reply refused = reply::of(std::get<httpResponse>(signedOut));
            EXPECT_EQ(refused.status, 303);
            // Back to the page after signing in; the token page is where signing in is.
            const std::string below = path.substr(std::string_view("/quib").size());
            EXPECT_EQ(refused.header("Location"),
                      below.starts_with("/tokens") ? "/quib/tokens" : "/quib/tokens?next=" + below);
            const headVerdict ended = head(method, path, "", "quib_session=" + newBrowserSecret());
            ASSERT_TRUE(std::holds_alternative<httpResponse>(ended));
            EXPECT_EQ(std::get<httpResponse>(ended).status, 303);
            const headVerdict known = head(method, path, "", session);
            ASSERT_TRUE(std::holds_alternative<admitted>(known));
            EXPECT_EQ(std::get<admitted>(known).where, row.where);
            break;
        }
        case caller::anyone:
        case caller::sessionIfAny:
            if (row.terms.form == formCheck::signIn) {
                // No form could carry a good token without the cookie it
                // is made from: refused from the head.
                ASSERT_TRUE(std::holds_alternative<httpResponse>(signedOut));
                EXPECT_EQ(std::get<httpResponse>(signedOut).status, 403);
                const headVerdict withCookie =
                    head(method, path, "", "quib_signin=" + newBrowserSecret());
                ASSERT_TRUE(std::holds_alternative<admitted>(withCookie));
                EXPECT_EQ(std::get<admitted>(withCookie).where, row.where);
                break;
            }
            ASSERT_TRUE(std::holds_alternative<admitted>(signedOut));
            EXPECT_EQ(std::get<admitted>(signedOut).where, row.where);
            break;
        }
    }
}

TEST_P(Routes, AWrongMethodIsToldTheMethodsThePathTakes) {
    for (const route& row : routeTable()) {
        SCOPED_TRACE(describe(row));
        const std::string path = pathOf(row);
        // PATCH has to stay a method that no row takes. The request carries no credentials, so
        // this also fixes the order of checks: 405 comes before any 401 or redirect to sign in.
        headVerdict wrong = head("PATCH", path);
        ASSERT_TRUE(std::holds_alternative<httpResponse>(wrong));
        const reply refused = reply::of(std::get<httpResponse>(wrong));
        EXPECT_EQ(refused.status, 405);
        // Compares two yes-or-no answers, so a row that answers with a page must refuse in HTML
        // and any other row must not.
        EXPECT_EQ(refused.contentType.starts_with("text/html"), row.answers == face::page)
            << refused.contentType;
        const std::set<std::string> allowed = listed(refused.header("Allow"));
        EXPECT_TRUE(allowed.contains(std::string(row.method))) << refused.header("Allow");
        if (row.method == "GET") {
            EXPECT_TRUE(allowed.contains("HEAD"));
        }
        // Every method it lists is one the path takes (HEAD comes as GET).
        for (const std::string& method : allowed) {
            // Sent without credentials, so a 401 or a 303 is as good as being let in here; only
            // another 405 would prove the Allow list wrong.
            const headVerdict listedMethod = head(method == "HEAD" ? "GET" : method, path);
            if (const auto* refusal = std::get_if<httpResponse>(&listedMethod)) {
                EXPECT_NE(refusal->status, 405) << method;
            }
        }
    }
}

// Covers a trailing slash, one segment too many and the bare "/quib/cli". Using POST without
// credentials shows that an unmatched path gets 404, not 405 or a demand to sign in.
TEST_P(Routes, PathsThatAreNoRouteAreRefusedFromTheHead) {
    for (const std::string path : {"/quib/nowhere", "/quib/notes/", "/quib/notes/a/b",
                                   "/quib/cli/notes/a/b", "/quib/tokens/", "/quib/cli"}) {
        SCOPED_TRACE(path);
        const headVerdict verdict = head("POST", path);
        ASSERT_TRUE(std::holds_alternative<httpResponse>(verdict));
        EXPECT_EQ(std::get<httpResponse>(verdict).status, 404);
    }
}

// Someone who typed an address below the service's path is shown the
// pages there are; the API's clients keep their JSON.
TEST_P(Routes, AnUnknownPageNamesThePagesAndTheAPIAnswersJSON) {
    const reply page = reply::of(std::get<httpResponse>(head("GET", "/quib/notes/a/b")));
    EXPECT_EQ(page.status, 404);
    EXPECT_EQ(page.contentType, "text/html; charset=utf-8");
    // Two of these stop at the end of the opening tag, which leaves their link text free to
    // change; the other two fix the text as well.
    for (const std::string shown :
         {R"(<a href="/quib/notes">/quib/notes</a>)", R"(<a href="/quib/notes/trash">)",
          R"(<a href="/quib/notes/export">)", R"(<a href="/quib/tokens">/quib/tokens</a>)"})
        EXPECT_TRUE(page.shows(shown)) << page.body;
    // Only the path tells these requests from the one above, so it alone selects JSON, and
    // "/quib/cli" with nothing after it already counts as the API.
    for (const std::string path : {"/quib/cli/nowhere", "/quib/cli"}) {
        const reply api = reply::of(std::get<httpResponse>(head("GET", path)));
        EXPECT_EQ(api.status, 404);
        EXPECT_EQ(api.body, R"({"error":"not found"})") << path;
    }
}

TEST_P(Routes, TheCallerIsLookedUpOnceAndHandedToTheHandler) {
    const std::string token = tokenFor("alice");
    const reply created = reply::of(handleRequest(service, {.method = "POST",
                                                            .path = "/quib/cli/notes",
                                                            .authorization = "Bearer " + token,
                                                            .body = R"({"body":"once"})",
                                                            .clientAddress = "127.0.0.1"}));
    EXPECT_EQ(created.status, 201) << created.body;
    EXPECT_EQ(db.tokenLookups, 1);

    const std::string cookie = "quib_session=" + sessionFor("bob");
    const reply listed = reply::of(handleRequest(
        service,
        {.method = "GET", .path = "/quib/notes", .cookie = cookie, .clientAddress = "127.0.0.1"}));
    EXPECT_EQ(listed.status, 200);
    EXPECT_EQ(db.sessionLookups, 1);
    EXPECT_FALSE(listed.shows("once")); // bob's page, not alice's
}

// Every form a page posts is read, and its CSRF token checked, by the
// table: a POST page row without a form check would take a forged form.
TEST_P(Routes, EveryPagePostNamesTheFormItTakes) {
    for (const route& row : routeTable()) {
        SCOPED_TRACE(describe(row));
        if (row.answers != face::page || row.method != "POST") {
            EXPECT_EQ(row.terms.form, formCheck::none);
            continue;
        }
        EXPECT_NE(row.terms.form, formCheck::none);
        // A session's token needs a session; a sign-in's is the signed-out
        // browser's, whose page is its own.
        if (row.terms.form == formCheck::signIn) {
            EXPECT_EQ(row.who, caller::anyone);
            EXPECT_NE(row.terms.refusedForm, nullptr);
        } else {
            EXPECT_EQ(row.who, caller::session);
        }
    }
}

// A POST as a browser sends one: a form, or for a multipart row one part.
httpRequest posted(const route& row, const std::string& path, const std::string& cookie,
                   const std::string& csrf, const std::string& brokenForm = "") {
    httpRequest r{.method = "POST", .path = path, .cookie = cookie, .clientAddress = "127.0.0.1"};
    if (row.terms.form != formCheck::multipart) {
        r.body =
            brokenForm.empty()
                ? quibtest::formBody({{"csrf", csrf}, {"id", "x"}, {"body", "text"}, {"name", "n"}})
                : brokenForm;
        return r;
    }
    quibtest::multipartForm form = quibtest::multipartBody({{"csrf", csrf}});
    r.contentType = std::move(form.contentType);
    r.body = brokenForm.empty() ? std::move(form.body) : brokenForm;
    return r;
}

TEST_P(Routes, AFormNotFromItsPageIsRefusedBeforeItsHandler) {
    const std::string secret = sessionFor("alice");
    const std::string signedIn = "quib_session=" + secret;
    const std::string signInSecret = newBrowserSecret();
    const std::string signedOut = "quib_signin=" + signInSecret;
    const std::int64_t alice = inner->sessionAccount(tokenHash(secret), t0).value()->id;
    // What the forms could change: the account's notes and tokens.
    auto holdings = [&] {
        std::size_t notes = 0;
        EXPECT_TRUE(inner->listNotes(alice, 1000, 1 << 20, [&](const quib::noteView&) {
            ++notes;
            return true;
        }));
        return notes + inner->tokensOf(alice).value().size();
    };
    const std::size_t before = holdings();
    int checked = 0;
    for (const route& row : routeTable()) {
        if (row.terms.form == formCheck::none) continue;
        SCOPED_TRACE(describe(row));
        ++checked;
        const bool session = row.terms.form != formCheck::signIn;
        const std::string cookie = session ? signedIn : signedOut;
        // The token of another secret, none, and one cut short.
        const std::string other = csrfToken(session ? signInSecret : secret);
        const std::string own = csrfToken(session ? secret : signInSecret);
        for (const std::string& forged : {other, std::string(), own.substr(1)}) {
            const reply refused =
                reply::of(handleRequest(service, posted(row, pathOf(row), cookie, forged)));
            EXPECT_EQ(refused.status, 403) << forged;
            EXPECT_TRUE(refused.shows("This form has expired")) << refused.body;
            EXPECT_EQ(refused.shows("Signed in as <strong>alice</strong>"), session);
        }
        // A form that cannot be read is refused as such, on every page the same.
        const std::string broken = row.terms.form == formCheck::multipart ? "no parts" : "csrf=%zz";
        const reply unread =
            reply::of(handleRequest(service, posted(row, pathOf(row), cookie, own, broken)));
        EXPECT_EQ(unread.status, 400);
        EXPECT_TRUE(unread.shows("<h1>Bad request</h1>")) << unread.body;
        EXPECT_EQ(unread.shows("Signed in as <strong>alice</strong>"), session);
    }
    EXPECT_GT(checked, 10);
    // Nothing was done: the session still works, nothing was made.
    const reply listed = inside.call(
        {.method = "GET", .path = "/quib/notes", .cookie = signedIn, .clientAddress = "127.0.0.1"});
    EXPECT_EQ(listed.status, 200);
    EXPECT_EQ(holdings(), before);
}

// Runs every test above once per store engine. The engine's name becomes part of the test's name,
// so it must be unique and use only characters GoogleTest accepts there.
INSTANTIATE_TEST_SUITE_P(Stores, Routes, ::testing::ValuesIn(quibtest::storeEngines()),
                         [](const auto& info) { return info.param.name; });

} // namespace
