// quibd on PostgreSQL as processes: several instances sharing one database,
// an outage of the database, and the copy of a SQLite database.

#include "notes_http.hpp"
#include "postgres_cluster.hpp"
#include "quibd_process.hpp"
#include "run_quib.hpp"
#include "sqlite_check.hpp"

#include <atomic>
#include <gtest/gtest.h>
#include <httplib.h>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

using namespace quibtest;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Runs one quibd command and hands back its exit code and output. With no input the stdin mode
// stays at its default; a pipe is set up only when there is text to feed, such as the password
// line for `user add`.
runResult quibdWith(std::vector<std::string> args, std::string input = {}) {
    runOptions options;
    options.args = std::move(args);
    if (!input.empty()) {
        options.stdinMode = stdinKind::pipe;
        options.input = std::move(input);
    }
    return runQuibd(options);
}

// Signs in on an instance's page; the cookie header to send afterwards.
std::string signIn(httplib::Client& c, const std::string& login, const std::string& password) {
    std::string cookies;
    auto page = c.Get("/quib/tokens");
    // An empty string stands for every failure here, so callers test the result with empty()
    // rather than catching anything.
    if (!page) return "";
    // Only the name=value pair goes back in a Cookie header, so everything from the first ';' on
    // is cut: "a=b; Path=/" becomes "a=b".
    cookies = page->get_header_value("Set-Cookie")
                  .substr(0, page->get_header_value("Set-Cookie").find(';'));
    std::smatch m;
    // The form's token has to travel with the cookie that came with the same page. The raw string
    // needs its "re" delimiter because the pattern itself contains )" and would otherwise end
    // there.
    std::regex_search(page->body, m, std::regex(R"re(name="csrf" value="([^"]*)")re"));
    auto in =
        c.Post("/quib/tokens/sign-in", {{"Cookie", cookies}},
               httplib::Params{{"csrf", m[1].str()}, {"login", login}, {"password", password}});
    // Success is the redirect, not a 200: a page served again with any other status counts as a
    // failed sign-in.
    if (!in || in->status != 303) return "";
    const std::string session = in->get_header_value("Set-Cookie");
    return session.substr(0, session.find(';'));
}

// Reads a form field's value by matching the markup as text: name must come directly before value,
// and the first match wins. The name goes into the pattern unescaped, so it must hold no regex
// metacharacters. A field that is absent gives "".
std::string field(const std::string& page, const std::string& name) {
    std::smatch m;
    return std::regex_search(page, m, std::regex("name=\"" + name + "\" value=\"([^\"]*)\""))
               ? m[1].str()
               : "";
}

TEST(Postgres, InstancesSharingADatabaseServeAsOne) {
    sandbox box;
    const std::string db = freshPostgresDatabase();
    ASSERT_EQ(quibdWith({"user", "add", "alice", "--db", db}, "correct horse battery\n").exitCode,
              0);
    const std::string token = createToken(db, "alice");
    // Six writers of 150 notes can store 900 under one account, and the check reads them in one
    // listing, hence the high list limit. Port 0 lets the system pick a free port, so the
    // instances never clash. The pointer lets the first be replaced after its kill.
    auto first = std::make_unique<quibdProcess>(quibdOptions{
        db, {"--list-limit", "100000", "--account-writes-per-minute", "0"}, "127.0.0.1:0", {}});
    auto second = std::make_unique<quibdProcess>(quibdOptions{
        db, {"--list-limit", "100000", "--account-writes-per-minute", "0"}, "127.0.0.1:0", {}});

    // Writers through both instances at once; then the first is killed mid-burst.
    std::mutex mutex;
    // IDs of the notes answered with 201, guarded by the mutex; only these are promised to survive
    // the kill.
    std::set<std::string> acknowledged;
    std::atomic<int> viaSecondAfterKill{0};
    std::atomic<bool> killed{false};
    std::vector<std::thread> writers;
    for (int t = 0; t < 6; ++t)
        writers.emplace_back([&, t] {
            // Even writers use the first instance, odd ones the second, three each. The reference
            // points into the object that `first` owns, so `first` must not be reassigned until
            // the writers are joined.
            quibdProcess& through = t % 2 == 0 ? *first : *second;
            auto c = clientFor(through);
            for (int i = 0; i < 150; ++i) {
                auto r =
                    c.Post("/quib/cli/notes", bearer(token),
                           R"({"body":"w)" + std::to_string(t) + "-" + std::to_string(i) + R"("})",
                           "application/json");
                // A failure through the first instance ends that writer, since the kill is
                // expected to cause it. Through the second it only skips the note, which then
                // isn't counted as acknowledged.
                if (!r || r->status != 201) {
                    if (&through == first.get()) return; // the killed one
                    continue;
                }
                std::lock_guard lock(mutex);
                // The ID is cut out by position: the reply starts with {"id":" which is 7
                // characters, and the ID is the 32 after it. A change in the order of the reply's
                // fields would break this.
                acknowledged.insert(r->body.substr(7, 32));
                if (killed && &through == second.get()) ++viaSecondAfterKill;
            }
        });
    for (;;) {
        {
            std::lock_guard lock(mutex);
            // 200 acknowledged out of at most 900 leaves plenty of writes still to come when the
            // kill lands.
            if (acknowledged.size() >= 200) break;
        }
        // Sleeps outside the lock's scope, so the writers can record their notes meanwhile.
        std::this_thread::sleep_for(2ms);
    }
    EXPECT_EQ(first->stop(SIGKILL), 128 + SIGKILL);
    // Set only once the first process has ended, so what the writers count from here on was
    // acknowledged by the second instance alone.
    killed = true;
    for (auto& w : writers)
        w.join();
    EXPECT_GT(viaSecondAfterKill.load(), 0) << "the surviving instance kept serving";

    // Every acknowledged note is there, seen through the survivor and a new instance.
    first = std::make_unique<quibdProcess>(quibdOptions{
        db, {"--list-limit", "100000", "--account-writes-per-minute", "0"}, "127.0.0.1:0", {}});
    for (quibdProcess* through : {first.get(), second.get()}) {
        auto c = clientFor(*through);
        const std::set<std::string> stored = listedIDs(c, token);
        std::size_t missing = 0;
        // Checks one direction only: a note may be stored without being in the set, when the kill
        // came between its commit and its reply.
        for (const auto& id : acknowledged)
            missing += stored.count(id) == 0;
        EXPECT_EQ(missing, 0u) << "of " << acknowledged.size();
    }

    // A token made and revoked on one instance's page is refused by the other at once.
    auto a = clientFor(*first), b = clientFor(*second);
    const std::string session = signIn(a, "alice", "correct horse battery");
    ASSERT_FALSE(session.empty());
    auto page = a.Get("/quib/tokens", {{"Cookie", session}});
    ASSERT_TRUE(page);
    auto made = a.Post("/quib/tokens/create", {{"Cookie", session}},
                       httplib::Params{{"csrf", field(page->body, "csrf")},
                                       {"nonce", field(page->body, "nonce")},
                                       {"name", "shared"}});
    ASSERT_TRUE(made);
    std::smatch m;
    // The new token is read from the page that answers its creation, to be used as a bearer token
    // on the other instance.
    ASSERT_TRUE(
        std::regex_search(made->body, m, std::regex(R"re(id="new-token"[^>]*value="([^"]*)")re")));
    const std::string shared = m[1].str();
    auto who = b.Get("/quib/cli/whoami", bearer(shared));
    ASSERT_TRUE(who);
    EXPECT_EQ(who->status, 200);

    auto listedPage = a.Get("/quib/tokens", {{"Cookie", session}});
    ASSERT_TRUE(listedPage);
    // The newest token is listed last.
    std::string tokenID;
    const std::regex tokenField(R"re(name="token" value="([0-9a-f]{12})")re");
    // Each match overwrites the last, so the final one stays. Picking alice's first token instead
    // would revoke the one that must still work below.
    for (std::sregex_iterator it(listedPage->body.begin(), listedPage->body.end(), tokenField), end;
         it != end; ++it)
        tokenID = (*it)[1].str();
    auto revoked =
        a.Post("/quib/tokens/revoke", {{"Cookie", session}},
               httplib::Params{{"csrf", field(listedPage->body, "csrf")}, {"token", tokenID}});
    ASSERT_TRUE(revoked);
    EXPECT_EQ(revoked->status, 200);
    EXPECT_NE(revoked->body.find("Revoked the token"), std::string::npos);
    auto refused = b.Get("/quib/cli/whoami", bearer(shared));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 401);
    // The control for the 401 above: revoking one token must leave the account's other token
    // working.
    auto still = b.Get("/quib/cli/whoami", bearer(token));
    ASSERT_TRUE(still);
    EXPECT_EQ(still->status, 200);

    // A session made through one instance is known to the other.
    auto other = b.Get("/quib/tokens", {{"Cookie", session}});
    ASSERT_TRUE(other);
    EXPECT_NE(other->body.find("Signed in as <strong>alice</strong>"), std::string::npos);
}

TEST(Postgres, AnOutageGets503QuicklyAndServiceResumesByItself) {
    // A cluster of its own, because pausing one shared with other tests would stall them too.
    postgresCluster cluster;
    const std::string db = cluster.createDatabase("outage");
    const std::string token = createToken(db, "alice");
    quibdProcess server(quibdOptions{db, {}, "127.0.0.1:0", {}});
    auto c = clientFor(server);
    auto before =
        c.Post("/quib/cli/notes", bearer(token), R"({"body":"before"})", "application/json");
    ASSERT_TRUE(before);
    ASSERT_EQ(before->status, 201);

    cluster.pause();
    for (int i = 0; i < 3; ++i) {
        const auto start = std::chrono::steady_clock::now();
        auto r = c.Get("/quib/cli/notes", bearer(token));
        const auto took = std::chrono::steady_clock::now() - start;
        // An error reply must arrive even with the database away; a dropped connection or a client
        // timeout fails here.
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 503);
        EXPECT_EQ(r->get_header_value("Content-Type"), "application/json; charset=utf-8");
        EXPECT_NE(r->body.find(R"("error":)"), std::string::npos);
        EXPECT_LT(took, 10s);
    }
    auto write =
        c.Post("/quib/cli/notes", bearer(token), R"({"body":"during"})", "application/json");
    ASSERT_TRUE(write);
    EXPECT_EQ(write->status, 503);

    cluster.resume();
    // The same server process, not restarted, must succeed on the first write after the outage,
    // with no retry.
    auto after =
        c.Post("/quib/cli/notes", bearer(token), R"({"body":"after"})", "application/json");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 201) << after->body;
    auto listed = c.Get("/quib/cli/notes", bearer(token));
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->status, 200);
    EXPECT_NE(listed->body.find("before"), std::string::npos);
    EXPECT_NE(listed->body.find("after"), std::string::npos);
    // A write answered with 503 must not turn up once the database is back.
    EXPECT_EQ(listed->body.find("during"), std::string::npos);
    EXPECT_NE(server.log().find("quibd: store: "), std::string::npos);
}

TEST(Postgres, MigrateCopiesASQLiteDatabase) {
    sandbox box;
    const fs::path sqlite = box.root / "quibd.db";
    createDatabase(sqlite);
    ASSERT_EQ(
        quibdWith({"user", "add", "alice", "--db", sqlite.string()}, "correct horse battery\n")
            .exitCode,
        0);
    const std::string token = createToken(sqlite, "alice");
    // bob gets a token but never a password, which the user list at the end shows as no-password.
    const std::string bobToken = createToken(sqlite, "bob");
    std::string before;
    {
        quibdProcess server(quibdOptions{sqlite, {}, "127.0.0.1:0", {}});
        auto c = clientFor(server);
        // PostgreSQL text cannot hold a NUL character, so the second body checks that such a note
        // still comes through the copy unchanged.
        for (const char* body : {R"({"body":"one"})", R"({"body":"two \u0000 with a NUL"})"})
            ASSERT_EQ(c.Post("/quib/cli/notes", bearer(token), body, "application/json")->status,
                      201);
        ASSERT_EQ(
            c.Post("/quib/cli/notes", bearer(bobToken), R"({"body":"bob's"})", "application/json")
                ->status,
            201);
        before = c.Get("/quib/cli/notes", bearer(token))->body;
    }

    const std::string db = freshPostgresDatabase();
    // Taken after the server's scope has closed, so that only the migration could change the file
    // between the two reads.
    const std::string sourceBytes = readFile(sqlite);
    const runResult copied = quibdWith({"migrate", "--from", sqlite.string(), "--to", db});
    EXPECT_EQ(copied.exitCode, 0) << copied.err;
    // Two notes of alice's and one of bob's make the 3. The match covers the whole output, with
    // patterns only for the database name and directory, which differ from run to run.
    EXPECT_TRUE(std::regex_match(copied.out,
                                 std::regex("copied 2 accounts, 2 tokens and 3 notes to PostgreSQL "
                                            "database t\\d+_\\d+ on /tmp/quib-pg-\\w+\n")))
        << copied.out;
    EXPECT_EQ(readFile(sqlite), sourceBytes); // read, never written

    quibdProcess server(quibdOptions{db, {}, "127.0.0.1:0", {}});
    auto c = clientFor(server);
    EXPECT_EQ(c.Get("/quib/cli/notes", bearer(token))->body, before); // IDs, bodies, times, order
    // The copy must also take new writes; this one brings alice from 2 notes to the 3 listed
    // below.
    auto added = c.Post("/quib/cli/notes", bearer(token), R"({"body":"new"})", "application/json");
    ASSERT_TRUE(added);
    EXPECT_EQ(added->status, 201);
    // Signing in with the old password shows that the credentials were copied, not just the
    // account names.
    EXPECT_FALSE(signIn(c, "alice", "correct horse battery").empty());
    const runResult users = quibdWith({"user", "list", "--db", db});
    EXPECT_TRUE(std::regex_match(
        users.out, std::regex("LOGIN  CREATED               PASSWORD     TOKENS   NOTES\n"
                              "alice  \\S+  password     1 token  3 notes\n"
                              "bob    \\S+  no-password  1 token  1 note\n")))
        << users.out;

    // The target now holds the first copy, so a second run must refuse rather than merge or
    // duplicate.
    const runResult again = quibdWith({"migrate", "--from", sqlite.string(), "--to", db});
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_TRUE(again.err.ends_with(" is not empty: migrate copies into an empty database\n"))
        << again.err;
}

TEST(Postgres, MigrateRefusesASourceItCannotCopyAsItIs) {
    sandbox box;
    const std::string db = freshPostgresDatabase();
    // Even the parent directory is absent, so the check below can tell whether a mistyped source
    // path left anything behind on disk.
    const fs::path missing = box.root / "typo" / "quibd.db";
    const runResult absent = quibdWith({"migrate", "--from", missing.string(), "--to", db});
    EXPECT_EQ(absent.exitCode, 1);
    EXPECT_EQ(absent.err, "quibd: no database at " + missing.string() + "\n");
    EXPECT_FALSE(fs::exists(missing.parent_path()));

    // An older file is not brought up to date behind its owner's back.
    const fs::path older = box.root / "older.db";
    createDatabase(older);
    // Marks an otherwise current file as version 1, enough to reach the refusal. The expected
    // message names the current version, 10, so raising the schema version means changing that
    // text too.
    setSchemaVersion(older, 1);
    const runResult refused = quibdWith({"migrate", "--from", older.string(), "--to", db});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.err, "quibd: " + older.string() +
                               ": database schema version 1 is older than this quibd's (10); run "
                               "`quibd serve --db " +
                               older.string() + "` once to bring it up to date\n");
}

} // namespace
