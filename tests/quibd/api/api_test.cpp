// The service's routes in process: every endpoint, status and error, on
// every store engine, with the clock under the test's control.

#include "common/json.hpp"
#include "common/timestamp.hpp"
#include "quibd/api/notes_api.hpp"
#include "quibd/auth/credentials.hpp"
#include "quibd/router.hpp"
#include "quibd/store/fresh_id.hpp"
#include "reply.hpp"
#include "service_fixture.hpp"
#include "store_fixture.hpp"

#include <gtest/gtest.h>
#include <set>
#include <simdjson.h>

using namespace quib::quibd;
using namespace quib::quibd::store;
using namespace quib::quibd::api;
using namespace quib::quibd::auth;
using namespace quib::quibd::http;
using namespace quib::quibd::service;
using namespace quib::quibd::settings;
using quib::result;
using quibtest::scratchDir;
using quibtest::storeEngine;

namespace {

using quibtest::reply;
using quibtest::t0;

// A decoded note from a reply, with its timestamps as the text sent.
struct wireNote {
    // These are owned strings, not views, because a decoded note outlives the JSON parser that
    // produced it.
    std::string id, body, createdAt, updatedAt;
    // True when the reply carried expires_at as JSON null. A reply without the key leaves it
    // false, so EXPECT_TRUE on it also proves the key was sent.
    bool expiresNull = false;
};

// Copies each field out of the parser's memory. value() throws when a field is missing or is not a
// string, so a reply of the wrong shape fails the test here and does not yield a half-filled note.
wireNote decodeNote(simdjson::dom::element e) {
    wireNote n;
    n.id = std::string(e["id"].get_string().value());
    n.body = std::string(e["body"].get_string().value());
    n.createdAt = std::string(e["created_at"].get_string().value());
    n.updatedAt = std::string(e["updated_at"].get_string().value());
    n.expiresNull = e["expires_at"].is_null();
    return n;
}

// The parser owns the parsed document and dies on return, which is fine only because decodeNote
// has already copied the strings. A reply that is not a JSON object makes value() throw.
wireNote noteOf(const reply& r) {
    simdjson::dom::parser parser;
    return decodeNote(parser.parse(r.body).value());
}

// Keeps the notes in the order the reply lists them, which the ordering tests depend on. The array
// and its elements point into the parser, so the parser has to stay alive until the loop is done.
std::vector<wireNote> listOf(const reply& r) {
    simdjson::dom::parser parser;
    std::vector<wireNote> notes;
    const simdjson::dom::array array = parser.parse(r.body).get_array().value();
    for (auto e : array)
        notes.push_back(decodeNote(e));
    return notes;
}

// Throws unless the body is a JSON object with a string under "error", so each use of it also
// checks the shape of the error reply, even where the text is not compared.
std::string errorOf(const reply& r) {
    simdjson::dom::parser parser;
    return std::string(parser.parse(r.body)["error"].get_string().value());
}

// Builds the request body for one note: the text hi becomes {"body":"hi"}. appendJSONString does
// the quoting and escaping, so callers pass raw text. Bodies that must be malformed, or escaped in
// a particular way, are written out by hand in the tests.
std::string bodyJSON(std::string_view text) {
    std::string json = R"({"body":)";
    quib::appendJSONString(json, text);
    return json + "}";
}

// Takes the authorization value whole, scheme included, so a test can send one that call() would
// not build. No other headers are set; a test that needs some assigns request.headers afterwards.
// Designated initializers must keep the order in which httpRequest declares its members.
httpRequest apiRequest(std::string method, std::string path, std::string authorization,
                       std::string body) {
    return {.method = std::move(method),
            .path = std::move(path),
            .authorization = std::move(authorization),
            .body = std::move(body),
            .clientAddress = "127.0.0.1"};
}

// Each TEST_P on this fixture runs once per store engine. The tests steer the service through
// inherited members: they set clock to choose the time, change context for settings, and reach the
// store directly through db.
class API : public quibtest::serviceTest {
  protected:
    // A new token for the login, its account created on first use.
    std::string tokenFor(const std::string& login) { return service.tokenFor(login); }

    // An empty token sends an empty authorization value, not "Bearer " with nothing behind it; the
    // service answers those two cases with different challenges.
    reply call(const std::string& method, const std::string& path, const std::string& token,
               const std::string& body = {}) {
        const httpRequest request =
            apiRequest(method, path, token.empty() ? "" : "Bearer " + token, body);
        httpResponse r = handleRequest(context, request);
        return reply::of(r);
    }

    // Uses EXPECT because ASSERT cannot be used in a function that returns a value. If the create
    // was refused, noteOf then throws on the error body, so the test still stops here.
    wireNote create(const std::string& token, const std::string& text) {
        const reply r = call("POST", "/quib/cli/notes", token, bodyJSON(text));
        EXPECT_EQ(r.status, 201) << r.body;
        return noteOf(r);
    }
};

TEST_P(API, CreateAnswersWithTheStoredNote) {
    const std::string alice = tokenFor("alice");
    // The clock counts microseconds and t0 falls on a whole second, 05:10:23, so adding 123456
    // shows up as the fraction .123456 in created_at below.
    clock = t0 + 123'456;
    const std::string text = "  buy milk\n\twith \"quotes\" \\ and caf\u00e9 \U0001F600\n";
    // The space after the closing brace checks that white space behind the JSON is accepted; other
    // trailing text is refused, as the bad bodies test shows.
    const reply r = call("POST", "/quib/cli/notes", alice, bodyJSON(text) + " ");
    ASSERT_EQ(r.status, 201) << r.body;
    EXPECT_EQ(r.contentType, "application/json; charset=utf-8");
    const wireNote n = noteOf(r);
    EXPECT_TRUE(wellFormedNoteID(n.id)) << n.id;
    EXPECT_EQ(n.body, text); // exactly as sent, not trimmed
    EXPECT_EQ(n.createdAt, "2026-12-15T05:10:23.123456Z");
    EXPECT_EQ(n.updatedAt, n.createdAt);
    EXPECT_TRUE(n.expiresNull);
    EXPECT_EQ(r.header("Location"), "/quib/cli/notes/" + n.id);

    const auto listed = listOf(call("GET", "/quib/cli/notes", alice));
    // ASSERT, because the lines below index into the list and must not run when it is empty.
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].id, n.id);
    EXPECT_EQ(listed[0].body, text);
}

TEST_P(API, NotesKeepEveryByteAndGetDistinctIDs) {
    const std::string alice = tokenFor("alice");
    // A NUL, controls and a character outside the BMP travel as escapes.
    const std::string text = std::string("a\0b\x01\x1f\x7f", 6) + "\U0001F600";
    const reply r = call("POST", "/quib/cli/notes", alice,
                         R"({"body":"a\u0000b\u0001\u001f)"
                         "\x7f"
                         R"(\ud83d\ude00"})");
    ASSERT_EQ(r.status, 201) << r.body;
    EXPECT_EQ(noteOf(r).body, text);
    EXPECT_EQ(listOf(call("GET", "/quib/cli/notes", alice)).at(0).body, text);

    std::set<std::string> ids;
    for (int i = 0; i < 50; ++i)
        ids.insert(create(alice, "n").id);
    // The set drops duplicates, so a size of 50 means that no two creates returned the same id.
    EXPECT_EQ(ids.size(), 50u);
}

// Moves the clock by hand to produce ties, so that each level of the sort order decides at least
// one pair of neighbours.
TEST_P(API, ListIsMostRecentlyUpdatedFirstThenMostRecentlyCreated) {
    const std::string alice = tokenFor("alice");
    clock = t0;
    const auto a = create(alice, "a");
    clock = t0 + 10;
    const auto b = create(alice, "b");
    const auto c = create(alice, "c"); // same times as b, added later
    // The clock steps back, so d is older than b and c although it is added after them. Without
    // its later update it would be listed below both.
    clock = t0 + 5;
    const auto d = create(alice, "d");
    clock = t0 + 20;
    ASSERT_EQ(call("PUT", "/quib/cli/notes/" + a.id, alice, bodyJSON("a2")).status, 200);
    clock = t0 + 20;
    ASSERT_EQ(call("PUT", "/quib/cli/notes/" + d.id, alice, bodyJSON("d2")).status, 200);

    // a and d tie on their update time; d was created later.
    std::vector<std::string> order;
    for (const auto& n : listOf(call("GET", "/quib/cli/notes", alice)))
        order.push_back(n.body);
    // By update time, a and d stand at t0+20, b and c at t0+10. Creation time puts d (t0+5) before
    // a (t0). b and c share that too, so the order in which they were added decides, the later one
    // first.
    EXPECT_EQ(order, (std::vector<std::string>{"d2", "a2", "c", "b"}));
}

TEST_P(API, ListIsNeverNullAndHonoursTheLimit) {
    const std::string alice = tokenFor("alice");
    const reply empty = call("GET", "/quib/cli/notes", alice);
    EXPECT_EQ(empty.status, 200);
    // Compares the raw text, because a client that expects an array would stumble over null or an
    // empty body.
    EXPECT_EQ(empty.body, "[]");

    for (int i = 0; i < 5; ++i) {
        clock = t0 + i;
        create(alice, "note " + std::to_string(i));
    }
    // Lowered only after all five notes are stored, to show that the limit applies when listing
    // and not when creating. The three newest remain: 4, 3 and 2.
    context.settings.listLimit = 3;
    const auto listed = listOf(call("GET", "/quib/cli/notes", alice));
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0].body, "note 4");
    EXPECT_EQ(listed[2].body, "note 2");
}

TEST_P(API, ListStopsBeforeTheNoteThatWouldCrossFourMiB) {
    const std::string alice = tokenFor("alice");
    // One listed note is 155 bytes of JSON around its body; four of these
    // bodies fill the reply's 4194304 bytes exactly ("[", three commas, "]").
    const std::size_t body = 1'048'420;
    // The first body is one byte short to make room for the list's own punctuation. The bodies add
    // up to 4193679 bytes, the JSON around them to 4 x 155 = 620, and brackets and commas to 5,
    // which makes 4194304. The letters used need no escaping, so each takes one byte in the reply.
    const std::size_t bodies[] = {body - 1, body, body, body};
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < 4; ++i) {
        // One microsecond apart, so the order is fixed and ids[0] is the last note in the list.
        clock = t0 + static_cast<std::int64_t>(i);
        ids.push_back(create(alice, std::string(bodies[i], 'x')).id);
    }
    const reply full = call("GET", "/quib/cli/notes", alice);
    // Equality, not "at most": a reply that fills the limit exactly is still allowed, and a limit
    // check off by one would drop the fourth note here.
    EXPECT_EQ(full.body.size(), listReplyLimit);
    EXPECT_EQ(listOf(full).size(), 4u);

    // One byte more in the oldest note: it no longer fits, and the list ends before it.
    clock = t0 - 1'000'000;
    // An update normally moves a note to the top, so the clock is set back first. The update time
    // then advances by just one microsecond, to t0+1, where it ties with ids[1]; the earlier
    // creation time keeps ids[0] last. Its body grows from 1048419 to 1048421 bytes, which would
    // bring the reply to 4194306.
    ASSERT_EQ(call("PUT", "/quib/cli/notes/" + ids[0], alice, bodyJSON(std::string(body + 1, 'y')))
                  .status,
              200);
    const auto listed = listOf(call("GET", "/quib/cli/notes", alice));
    ASSERT_EQ(listed.size(), 3u);
    // The list is newest first, so the last one left is ids[1], the neighbour of the note that was
    // cut.
    EXPECT_EQ(listed[2].id, ids[1]);
}

TEST_P(API, UpdateReplacesTheBodyAndMovesUpdatedAtForward) {
    const std::string alice = tokenFor("alice");
    const auto n = create(alice, "first");
    // Two seconds and one microsecond after t0, hence 05:10:25.000001 as the update time.
    clock = t0 + 2'000'001;
    const reply r = call("PUT", "/quib/cli/notes/" + n.id, alice, bodyJSON("second\n"));
    ASSERT_EQ(r.status, 200) << r.body;
    const wireNote updated = noteOf(r);
    EXPECT_EQ(updated.id, n.id);
    EXPECT_EQ(updated.body, "second\n");
    EXPECT_EQ(updated.createdAt, n.createdAt);
    EXPECT_EQ(updated.updatedAt, "2026-12-15T05:10:25.000001Z");

    // Even when the clock stands still or steps back, every update is later.
    clock = t0;
    // The clock is now behind the stored update time, so the new time is the stored one plus a
    // microsecond: .000001 becomes .000002. Clients can therefore use updated_at to tell versions
    // apart whatever the clock does.
    EXPECT_EQ(noteOf(call("PUT", "/quib/cli/notes/" + n.id, alice, bodyJSON("third"))).updatedAt,
              "2026-12-15T05:10:25.000002Z");
    // Saving the same text again still counts as an update and moves the time once more, to
    // .000003.
    EXPECT_EQ(noteOf(call("PUT", "/quib/cli/notes/" + n.id, alice, bodyJSON("third"))).updatedAt,
              "2026-12-15T05:10:25.000003Z");
    EXPECT_EQ(listOf(call("GET", "/quib/cli/notes", alice)).at(0).body, "third");
}

TEST_P(API, DeleteRemovesOnceThenNotFound) {
    const std::string alice = tokenFor("alice");
    const auto keep = create(alice, "keep");
    const auto gone = create(alice, "gone");
    const reply r = call("DELETE", "/quib/cli/notes/" + gone.id, alice);
    EXPECT_EQ(r.status, 204);
    EXPECT_EQ(r.body, "");
    // A 204 has no body, so it must not announce a content type either.
    EXPECT_EQ(r.contentType, "");
    // Deleting is not silently repeatable: the second call gets the same 404 as an id that was
    // never used.
    const reply again = call("DELETE", "/quib/cli/notes/" + gone.id, alice);
    EXPECT_EQ(again.status, 404);
    EXPECT_EQ(errorOf(again), "note not found");
    const auto listed = listOf(call("GET", "/quib/cli/notes", alice));
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].id, keep.id);
}

TEST_P(API, WhoamiNamesTheTokensAccount) {
    const std::string alice = tokenFor("alice.smith@example.org");
    const reply r = call("GET", "/quib/cli/whoami", alice);
    EXPECT_EQ(r.status, 200);
    // Compares the whole body, so an added field would fail the test as well as a wrong login.
    EXPECT_EQ(r.body, R"({"login":"alice.smith@example.org"})");
}

TEST_P(API, EachTokenSeesOnlyItsOwnAccountsNotes) {
    const std::string alice = tokenFor("alice");
    const std::string alice2 = tokenFor("alice"); // a second token, same account
    const std::string bob = tokenFor("bob");
    const auto hers = create(alice, "alice's");
    create(bob, "bob's");

    // Notes belong to the account and not to the token, so alice's second token lists the note
    // made with her first.
    EXPECT_EQ(listOf(call("GET", "/quib/cli/notes", alice2)).size(), 1u);
    const auto bobs = listOf(call("GET", "/quib/cli/notes", bob));
    ASSERT_EQ(bobs.size(), 1u);
    EXPECT_EQ(bobs[0].body, "bob's");

    // Another account's note answers exactly like a note that does not exist.
    const std::string missing = newNoteID();
    for (const std::string method : {"PUT", "DELETE"}) {
        SCOPED_TRACE(method);
        // The same body goes with DELETE as with PUT, so the two methods can share the loop; the
        // deletes in other tests send none.
        const reply theirs = call(method, "/quib/cli/notes/" + hers.id, bob, bodyJSON("mine now"));
        const reply nobodys = call(method, "/quib/cli/notes/" + missing, bob, bodyJSON("mine now"));
        EXPECT_EQ(theirs.status, 404);
        EXPECT_EQ(theirs.body, nobodys.body);
        // Headers are compared too: a difference in any of them would tell bob that the id exists
        // in another account.
        EXPECT_EQ(theirs.headers, nobodys.headers);
    }
    // Checks that the refused PUT and DELETE did not change or remove the note behind the 404.
    const auto still = listOf(call("GET", "/quib/cli/notes", alice));
    ASSERT_EQ(still.size(), 1u);
    EXPECT_EQ(still[0].body, "alice's");
}

TEST_P(API, MissingMalformedUnknownAndRevokedTokensAreRefused) {
    const std::string alice = tokenFor("alice");
    const auto n = create(alice, "x");
    // Has a real token's shape but was never stored, so it gets past the shape check and has to
    // fail the lookup.
    const std::string unknown = newToken();
    struct Case {
        std::string name, authorization;
        // Whether an authorization value was sent at all, however malformed. It selects the
        // expected challenge: error="invalid_token" when something was sent, the bare realm when
        // nothing was.
        bool tokenGiven;
    } cases[] = {
        {"missing", "", false},
        {"another scheme", "Basic " + alice, true},
        {"scheme alone", "Bearer", true},
        {"scheme and spaces", "Bearer   ", true},
        {"not a token's shape", "Bearer quib_short", true},
        {"one character more", "Bearer " + alice + "A", true},
        {"no prefix", "Bearer " + alice.substr(5), true},
        {"unknown", "Bearer " + unknown, true},
    };
    // Every case is tried on every endpoint, 8 x 5 = 40 requests, so a route that skips the token
    // check is caught.
    const std::pair<std::string, std::string> endpoints[] = {
        {"GET", "/quib/cli/notes"},         {"POST", "/quib/cli/notes"},
        {"PUT", "/quib/cli/notes/" + n.id}, {"DELETE", "/quib/cli/notes/" + n.id},
        {"GET", "/quib/cli/whoami"},
    };
    for (const auto& c : cases)
        for (const auto& [method, path] : endpoints) {
            SCOPED_TRACE(c.name + ": " + method + " " + path);
            // Calls handleRequest directly because call() would put "Bearer " in front. The body
            // is a valid note, so the refusal can come only from the token.
            httpResponse r = handleRequest(
                context, apiRequest(method, path, c.authorization, bodyJSON("changed")));
            EXPECT_EQ(r.status, 401);
            EXPECT_EQ(r.contentType, "application/json; charset=utf-8");
            const reply seen = reply::of(r);
            EXPECT_EQ(seen.header("WWW-Authenticate"),
                      c.tokenGiven ? R"(Bearer realm="quib", error="invalid_token")"
                                   : R"(Bearer realm="quib")");
            EXPECT_FALSE(errorOf(seen).empty());
        }
    EXPECT_EQ(listOf(call("GET", "/quib/cli/notes", alice)).at(0).body, "x");

    // The scheme is matched without regard to case; extra spaces are allowed.
    EXPECT_EQ(handleRequest(context, apiRequest("GET", "/quib/cli/whoami", "bEaReR  " + alice, ""))
                  .status,
              200);
}

TEST_P(API, RevokedTokenIsRefusedAtOnce) {
    const std::string alice = tokenFor("alice");
    // Gives the second token a later creation time, so the list order used below to pick alice's
    // first token is certain.
    clock = t0 + 1;
    const std::string other = tokenFor("alice");
    ASSERT_EQ(call("GET", "/quib/cli/whoami", alice).status, 200);
    auto tokens = db->listTokens();
    ASSERT_TRUE(tokens.has_value());
    ASSERT_EQ(tokens->size(), 2u);
    // The first token listed is the older one: alice's first.
    ASSERT_TRUE(db->revokeToken(tokens->front().id).value());
    // The first token worked a moment ago, so a 401 now shows that an earlier successful check is
    // not remembered past the revocation. The account's other token is untouched.
    EXPECT_EQ(call("GET", "/quib/cli/whoami", alice).status, 401);
    EXPECT_EQ(call("GET", "/quib/cli/whoami", other).status, 200);
    // The list fetched earlier is a copy, so its id can still be used. A second revocation finds
    // nothing left to revoke and returns false, which is not an error.
    EXPECT_FALSE(db->revokeToken(tokens->front().id).value());
}

TEST_P(API, TokenUseIsRecordedToTheMinute) {
    const std::string alice = tokenFor("alice");
    // Recorded in the background: settled before each look.
    auto lastUsed = [&] {
        // Without this wait the test would race the background write and could read the old value.
        db->settleSideWrites();
        return db->listTokens().value().at(0).lastUsedMicros;
    };
    EXPECT_EQ(lastUsed(), std::nullopt);
    clock = t0 + 1'000'000;
    call("GET", "/quib/cli/whoami", alice);
    EXPECT_EQ(lastUsed(), t0 + 1'000'000);
    // 58 seconds after the recorded use, so the stored time stays as it is; this spares a database
    // write on each request.
    clock = t0 + 59'000'000;
    call("GET", "/quib/cli/whoami", alice);
    EXPECT_EQ(lastUsed(), t0 + 1'000'000);
    // Exactly 60 seconds after the recorded use, the point from which a new time is written. The
    // gap is measured from the last recorded use, not from the request at 59 seconds.
    clock = t0 + 61'000'000;
    call("GET", "/quib/cli/whoami", alice);
    EXPECT_EQ(lastUsed(), t0 + 61'000'000);
}

TEST_P(API, BadBodiesAreRefusedAndNothingIsStored) {
    const std::string alice = tokenFor("alice");
    const auto n = create(alice, "original");
    // In order: text that is not a JSON object, a missing or differently cased key, values of the
    // wrong type, a repeated key, notes with nothing but white space or NULs (U+00A0 and U+3000
    // count as white space), half of a surrogate pair, text after the object, a byte that is not
    // UTF-8, and a raw line break inside a string. The NULs are written as escapes, so a plain C
    // string holds each body whole.
    const char* bodies[] = {"",
                            "nope",
                            "[]",
                            R"("body")",
                            "{}",
                            R"({"Body":"x"})",
                            R"({"body":1})",
                            R"({"body":null})",
                            R"({"body":"x","body":"y"})",
                            R"({"body":""})",
                            R"({"body":" \n\t\u00a0\u3000"})",
                            R"({"body":"\u0000\u0000\u0000"})",
                            R"({"body":" \u0000\n\u0000 "})",
                            R"({"body":"\ud800"})",
                            R"({"body":"x"} trailing)",
                            "{\"body\":\"\xff\"}",
                            "{\"body\":\"a\nb\"}"};
    // Each body is sent both as a new note and as a change to the existing one, because both
    // routes must refuse it.
    for (const char* body : bodies)
        for (const std::string& path :
             {std::string("/quib/cli/notes"), "/quib/cli/notes/" + n.id}) {
            const std::string method = path.ends_with("notes") ? "POST" : "PUT";
            SCOPED_TRACE(method + " " + body);
            const reply r = call(method, path, alice, body);
            EXPECT_EQ(r.status, 400);
            EXPECT_FALSE(errorOf(r).empty());
        }
    // NUL bytes are no more a note than white space is.
    EXPECT_EQ(errorOf(call("POST", "/quib/cli/notes", alice, R"({"body":"\u0000 \u0000"})")),
              "note is empty");
    // One note with its first text proves both halves: no POST added a note and no PUT changed
    // this one.
    const auto listed = listOf(call("GET", "/quib/cli/notes", alice));
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].body, "original");
}

// An account writing past its rate is refused from the head and told when
// to come back; reads, and other accounts, are not held back.
TEST_P(API, WritesPastTheAccountsRateAreRefusedUntilItRefills) {
    // Must outlive the requests below, since the context keeps only a pointer to it.
    writeRate rate(60); // a burst of 15, then one a second
    context.writes = &rate;
    const std::string alice = tokenFor("alice"), bob = tokenFor("bob");
    std::vector<wireNote> made;
    // Spends alice's whole burst. The clock does not move meanwhile, so nothing refills and the
    // next write is the first one over.
    for (int i = 0; i < 15; ++i)
        made.push_back(create(alice, "note " + std::to_string(i)));
    // The first pair is spelled out in full so that the type of the braced list can be deduced.
    // All three kinds of write are tried, since deletes count against the rate as well.
    for (const auto& [method, path] :
         {std::pair<std::string, std::string>{"POST", "/quib/cli/notes"},
          {"PUT", "/quib/cli/notes/" + made[0].id},
          {"DELETE", "/quib/cli/notes/" + made[0].id}}) {
        SCOPED_TRACE(method);
        const reply refused = call(method, path, alice, bodyJSON("one more"));
        EXPECT_EQ(refused.status, 429);
        EXPECT_EQ(refused.header("Retry-After"), "1");
        EXPECT_EQ(errorOf(refused), "too many writes: this service takes at most 60 a minute "
                                    "from one account; try again in 1 second");
    }
    EXPECT_EQ(call("GET", "/quib/cli/notes", alice).status, 200);
    // Each account has its own allowance: bob's write passes, and create() itself expects the 201.
    create(bob, "bob's own");

    clock += 1'000'000; // a second later, one more fits
    // Succeeds although three writes were refused in between, so a refused write does not use up
    // the allowance or put off the refill. The write after it is refused again, as one second
    // earns just one.
    create(alice, "later");
    EXPECT_EQ(call("POST", "/quib/cli/notes", alice, bodyJSON("and more")).status, 429);
    // 15 from the burst and one after the refill; none of the refused creates left a note behind.
    EXPECT_EQ(listOf(call("GET", "/quib/cli/notes", alice)).size(), 16u);
    EXPECT_EQ(listOf(call("GET", "/quib/cli/notes", alice))[0].body, "later");
}

TEST_P(API, AWritePastTheAccountsStorageLimitIs507AndNotSaved) {
    // Lowers the limit to 1048576 bytes so that two bodies are enough to cross it.
    db->limitAccountBytes(1 << 20);
    const std::string alice = tokenFor("alice");
    const wireNote kept = create(alice, std::string(600'000, 'a'));
    for (const auto& [method, path] :
         {std::pair<std::string, std::string>{"POST", "/quib/cli/notes"},
          {"PUT", "/quib/cli/notes/" + kept.id}}) {
        SCOPED_TRACE(method);
        // The sizes differ because the two writes add up differently. A POST of 500000 bytes on
        // top of the kept 600000 makes 1100000, over the limit. A PUT replaces the note, so its
        // body is made larger than the limit by itself and is refused whether or not the earlier
        // version is counted.
        const reply refused = call(
            method, path, alice, bodyJSON(std::string(method == "PUT" ? 1'100'000 : 500'000, 'b')));
        EXPECT_EQ(refused.status, 507);
        EXPECT_EQ(errorOf(refused),
                  "this account's notes, with the trash and earlier versions, would take more "
                  "than 1 MiB, the service's limit per account; nothing was saved. To make room, "
                  "delete notes and empty the trash, or delete notes in the trash for good: a "
                  "note's earlier versions go with it. Earlier versions also go on their own "
                  "once as old as the trash keeps notes, and past the 50 newest of a note.");
    }
    const auto listed = listOf(call("GET", "/quib/cli/notes", alice));
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].body, std::string(600'000, 'a'));
}

// With Quib-If-Unchanged-Since, a change is made only while the note is as
// the client saw it: nothing written since is overwritten unseen.
TEST_P(API, AChangeFromAnOlderVersionIsRefusedWith412) {
    const std::string alice = tokenFor("alice");
    // Taken before the create while the clock stands still, so it equals the note's updated_at and
    // can play the version the client saw.
    const std::int64_t made = clock;
    const wireNote n = create(alice, "first");
    // Sends a change with the condition header, which call() has no way to add.
    auto put = [&](const std::string& since, const std::string& text) {
        httpRequest request =
            apiRequest("PUT", "/quib/cli/notes/" + n.id, "Bearer " + alice, bodyJSON(text));
        request.headers = {{"Quib-If-Unchanged-Since", since}};
        return reply::of(handleRequest(context, request));
    };
    clock += 1'000'000;
    // The time given equals the note's update time, so the change goes through and moves that time
    // on by the second added above.
    const reply saved = put(quib::formatTimestamp(made), "second");
    EXPECT_EQ(saved.status, 200) << saved.body;
    // Another change from what was seen before it: refused, nothing written.
    clock += 1'000'000;
    // Repeats the time that was right for the first change. The note now stands one second later,
    // so the two no longer match and the text "third" must not be stored.
    const reply stale = put(quib::formatTimestamp(made), "third");
    EXPECT_EQ(stale.status, 412);
    EXPECT_EQ(errorOf(stale), "the note changed since you opened it");
    EXPECT_EQ(listOf(call("GET", "/quib/cli/notes", alice))[0].body, "second");

    // A time that cannot be read is an error and not a missing condition; ignoring it would
    // overwrite the note without the check the client asked for.
    const reply notATime = put("yesterday", "x");
    EXPECT_EQ(notATime.status, 400);
    EXPECT_EQ(errorOf(notATime), "Quib-If-Unchanged-Since must be an RFC 3339 time");
    EXPECT_EQ(call("PUT", "/quib/cli/notes/" + std::string(32, 'a'), alice, bodyJSON("x")).status,
              404);
    // With the condition given, a note that does not exist is still a 404 and not a 412, so a
    // client can tell "deleted" from "changed".
    httpRequest gone = apiRequest("PUT", "/quib/cli/notes/" + std::string(32, 'a'),
                                  "Bearer " + alice, bodyJSON("x"));
    gone.headers = {{"quib-if-unchanged-since", quib::formatTimestamp(made)}};
    EXPECT_EQ(reply::of(handleRequest(context, gone)).status, 404);
    // Without the header, as before: the last write wins.
    EXPECT_EQ(call("PUT", "/quib/cli/notes/" + n.id, alice, bodyJSON("fourth")).status, 200);
}

TEST_P(API, RoutesMethodsAndPaths) {
    const std::string alice = tokenFor("alice");
    const auto n = create(alice, "x");
    struct Case {
        std::string method, path;
        int status;
        std::string allow;
    } cases[] = {
        {"PATCH", "/quib/cli/notes", 405, "GET, HEAD, POST"},
        {"DELETE", "/quib/cli/notes", 405, "GET, HEAD, POST"},
        {"GET", "/quib/cli/notes/" + n.id, 405, "PUT, DELETE"},
        {"POST", "/quib/cli/notes/" + n.id, 405, "PUT, DELETE"},
        {"POST", "/quib/cli/whoami", 405, "GET, HEAD"},
        {"GET", "/quib/cli/note", 404, ""},
        {"GET", "/quib/cli/notes/" + n.id + "/x", 404, ""},
        {"PUT", "/quib/cli/notes/", 404, ""},
        {"PUT", "/quib/cli/notes/" + n.id.substr(0, 8), 404, ""},
        {"PUT", "/quib/cli/notes/" + std::string(32, 'G'), 404, ""},
        {"GET", "/quib/cli/tokens/other", 404, ""}, // a page path answers a page (routes_test)
        {"GET", "/", 404, ""},
        {"GET", "/cli/notes", 404, ""},
        {"GET", "/quibx/cli/notes", 404, ""},
        {"GET", "/quib/cli/%6Eotes", 404, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.path);
        // The token and the body are valid in each case, so the path and the method alone decide
        // the answer. An id cut to 8 characters or written in capital G's is no note path, and %6E
        // is not decoded to n before matching.
        const reply r = call(c.method, c.path, alice, bodyJSON("y"));
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.contentType, "application/json; charset=utf-8");
        EXPECT_FALSE(errorOf(r).empty());
        EXPECT_EQ(r.header("Allow"), c.allow.empty() ? "<none>" : c.allow);
    }
    EXPECT_EQ(listOf(call("GET", "/quib/cli/notes", alice)).at(0).body, "x");
}

TEST_P(API, ServesUnderAnyBasePath) {
    const std::string alice = tokenFor("alice");
    // An empty base path serves from the root, and the former prefix stops working at once, since
    // the routes are matched against the current setting on each request.
    context.settings.basePath = "";
    EXPECT_EQ(call("GET", "/cli/whoami", alice).status, 200);
    EXPECT_EQ(call("GET", "/quib/cli/whoami", alice).status, 404);
    context.settings.basePath = "/a/b";
    context.settings.publicURL = "http://127.0.0.1:8787/a/b";
    EXPECT_EQ(call("GET", "/a/b/cli/whoami", alice).status, 200);
    const reply page = call("GET", "/a/b/tokens", "");
    EXPECT_EQ(page.status, 200);
    // The page's cookie must follow the base path too; with another path the browser would not
    // send it back to these pages, or would send it to neighbours on the same host.
    EXPECT_NE(page.header("Set-Cookie").find("; Path=/a/b;"), std::string::npos);
}

TEST_P(API, TheBasePathLeadsToThePageAndPathsOutsideItNameIt) {
    for (const std::string path : {"/quib", "/quib/"}) {
        SCOPED_TRACE(path);
        const reply r = call("GET", path, "");
        EXPECT_EQ(r.status, 303);
        EXPECT_EQ(r.header("Location"), "/quib/tokens");
        // The redirect is for reading only: the path is known, so another method gets 405 and not
        // 404.
        EXPECT_EQ(call("POST", path, "").status, 405);
    }
    // Behind a proxy, the whole public URL.
    context.settings.publicURL = "https://notes.example.org/quib";
    // Turns the redirect from a bare path into a full URL. Until this is set, the Location above
    // is just /quib/tokens.
    context.settings.publicURLGiven = true;
    EXPECT_EQ(call("GET", "/quib", "").header("Location"), "https://notes.example.org/quib/tokens");

    const std::string named =
        "not found: this service's paths begin with /quib; give quib a URL that ends in /quib";
    // /quibx shows that the base path must match a whole segment and not just the first letters.
    // No token is sent, so the hint also reaches a client that has not signed in.
    for (const std::string path : {"/", "/cli/notes", "/quibx/cli/notes", "/notes/cli/whoami"}) {
        SCOPED_TRACE(path);
        const reply r = call("GET", path, "");
        EXPECT_EQ(r.status, 404);
        EXPECT_EQ(errorOf(r), named);
        // Refused from the head alone too, before any body is read.
        const headVerdict early = routeHead(context, apiRequest("POST", path, "", ""));
        ASSERT_TRUE(std::holds_alternative<httpResponse>(early));
        EXPECT_EQ(errorOf(reply::of(std::get<httpResponse>(early))), named);
    }
}

TEST_P(API, HealthSaysWhetherTheDatabaseAnswersWithoutAToken) {
    const reply r = call("GET", "/quib/healthz", "");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"status":"ok"})");
    EXPECT_EQ(r.header("Cache-Control"), "no-store");
    // The method is checked here without a token as well, so a monitor that uses the wrong one
    // learns which are allowed.
    EXPECT_EQ(call("POST", "/quib/healthz", "").header("Allow"), "GET, HEAD");
}

// The engine's name becomes the end of each test's name, so names must be unique and made of
// characters GoogleTest accepts there.
INSTANTIATE_TEST_SUITE_P(Stores, API, ::testing::ValuesIn(quibtest::storeEngines()),
                         [](const auto& info) { return info.param.name; });

// A store whose note calls fail the same way, for how failures are answered;
// every token is alice's.
struct failingStore final : quibtest::forwardingStore {
    using forwardingStore::forwardingStore;
    // Returned by the note calls below. An empty text lets createNote succeed; the other three
    // return the error regardless.
    quib::error failure;
    // How many createNote calls report a taken id before one goes through.
    int conflictsBeforeSuccess = 0;

    // Accepts any token, so requests get past the check and reach the note call that is meant to
    // fail.
    result<std::optional<account>> accountForToken(std::string_view, std::int64_t) override {
        return std::optional(account{1, "alice"});
    }
    result<storedNote> createNote(std::int64_t, std::string_view id, std::string_view body,
                                  std::int64_t now) override {
        // The count is tested before it drops: starting from 2, two calls conflict and the third
        // goes on. Conflicts come before failure, so a test can use either without the other.
        if (conflictsBeforeSuccess-- > 0) return quib::fail("taken", quib::errorKind::conflict);
        if (!failure.text.empty()) return std::unexpected(failure);
        // Echoes the arguments and stores nothing; that is enough for the service to build its
        // 201.
        return storedNote{std::string(id), std::string(body), now, now};
    }
    quib::status listNotes(std::int64_t, std::int64_t, std::int64_t, const noteVisitor&) override {
        return std::unexpected(failure);
    }
    result<std::optional<storedNote>> updateNote(std::int64_t, std::string_view, std::string_view,
                                                 std::int64_t, std::string_view) override {
        return std::unexpected(failure);
    }
    result<bool> deleteNote(std::int64_t, std::string_view, std::int64_t) override {
        return std::unexpected(failure);
    }
};

// A real store underneath, for the calls a test does not fail.
struct realStore {
    // Must stay above db. Members are built in order, so the path exists when the store is opened,
    // and destroyed in reverse, so the store closes before its directory object goes.
    scratchDir dir;
    std::unique_ptr<quib::quibd::store::store> db = quibtest::storeEngines().front().open(dir.path);
};

TEST(APIFailures, BusyStoreAnswers503AndBrokenStore500WithoutDetails) {
    realStore real;
    failingStore broken(*real.db);
    // The declaration order matters: broken forwards to the real store and the service uses
    // broken, so each must be destroyed before what it refers to.
    const quibtest::inProcess service{broken};
    const handlerContext& context = service.context;
    // Never stored anywhere; a well-formed token is enough, because failingStore answers for any.
    const std::string token = "Bearer " + newToken();
    struct Case {
        quib::errorKind kind;
        int status;
        std::string retryAfter;
    } cases[] = {{quib::errorKind::unavailable, 503, "1"},
                 {quib::errorKind::noSpace, 507, ""},
                 {quib::errorKind::failure, 500, ""}};
    for (const auto& c : cases) {
        // Set after the service is built and changed for each case, which works because the
        // service calls this same object. The text holds a path so that a leak into the reply can
        // be found.
        broken.failure = {"disk I/O error in /secret/path", nullptr, c.kind};
        for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
                 {"GET", "/quib/cli/notes"},
                 {"POST", "/quib/cli/notes"},
                 {"PUT", "/quib/cli/notes/" + newNoteID()},
                 {"DELETE", "/quib/cli/notes/" + newNoteID()}}) {
            SCOPED_TRACE(method + " " + std::to_string(c.status));
            const httpResponse r =
                handleRequest(context, apiRequest(method, path, token, bodyJSON("x")));
            EXPECT_EQ(r.status, c.status);
            // The store's own text is for the operator; no reply may pass it on, whatever the
            // status.
            EXPECT_EQ(r.body.find("secret"), std::string::npos) << r.body;
            const reply seen = reply::of(r);
            EXPECT_EQ(seen.header("Retry-After"), c.retryAfter.empty() ? "<none>" : c.retryAfter);
        }
    }
}

// A database that does not answer.
struct unreachableStore final : quibtest::forwardingStore {
    using forwardingStore::forwardingStore;
    // Only the ping fails; the other calls still forward to the real store, so the 503 below comes
    // from the health check alone.
    status ping() override {
        return quib::fail("could not connect to server", quib::errorKind::unavailable);
    }
};

TEST(APIFailures, HealthIs503WhenTheDatabaseDoesNotAnswer) {
    realStore real;
    unreachableStore down(*real.db);
    const quibtest::inProcess service{down};
    const handlerContext& context = service.context;
    // Sent without a token, so the answer stays readable for a monitor even while tokens could not
    // be looked up.
    const httpResponse r = handleRequest(context, apiRequest("GET", "/quib/healthz", "", ""));
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(r.body, R"({"status":"unavailable"})");
}

TEST(APIFailures, ATakenNoteIDIsDrawnAgain) {
    realStore real;
    failingStore store(*real.db);
    // Leaves just the last permitted attempt to succeed. If the limit were 4, three draws would
    // clash and the fourth would be stored.
    store.conflictsBeforeSuccess = idClashAttempts - 1;
    const quibtest::inProcess service{store};
    const handlerContext& context = service.context;
    const httpResponse r = handleRequest(
        context, apiRequest("POST", "/quib/cli/notes", "Bearer " + newToken(), bodyJSON("x")));
    EXPECT_EQ(r.status, 201);
    // Set again because the first request used the count up. Now each permitted attempt clashes,
    // and the service gives up with a 500 and does not keep drawing forever.
    store.conflictsBeforeSuccess = idClashAttempts;
    EXPECT_EQ(handleRequest(context, apiRequest("POST", "/quib/cli/notes", "Bearer " + newToken(),
                                                bodyJSON("x")))
                  .status,
              500);
}

} // namespace
