// quibd as a process over HTTP: start-up, logging, limits, time-outs,
// shutdown, and the token commands beside a running service.

#include "notes_http.hpp"
#include "quibd_process.hpp"
#include "raw_connection.hpp"
#include "run_quib.hpp"
#include "sqlite_check.hpp"

#include <atomic>
#include <gtest/gtest.h>
#include <httplib.h>
#include <regex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace quibtest;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A command's refusal where no database is yet. Root is sent to the
// service, whose own user must make the file.
std::string noDatabaseYet(const std::string& path) {
    // The expected text follows the effective user of the test process, so the same assertions
    // serve a run as root and a run as an ordinary user. Both texts end in a newline, because
    // callers compare them with the whole of stderr.
    if (::geteuid() == 0)
        return "quibd: no database at " + path +
               " yet; the service creates it when it first starts (`systemctl start quibd`), or "
               "run `quibd serve --db " +
               path + "` as the user that will serve it, not as root\n";
    return "quibd: no database at " + path + "; `quibd serve --db " + path + "` creates one\n";
}

// Fixture for one service and its database in a sandbox of its own. The order of the members
// matters: db is built from box.root, so box comes first, and since members are destroyed in
// reverse, the server goes before the sandbox it works in. The data directory is only named here,
// not made, which OnlyServeMakesADatabase relies on.
struct Quibd : ::testing::Test {
    // Declared first, as db below is computed from its root.
    sandbox box;
    fs::path db = box.root / "data" / "quibd.db";
    // Null until start() or a test sets it, so a test must do one of these before it uses *server.
    std::unique_ptr<quibdProcess> server;

    // Port 0 lets the kernel pick a free port, so tests ask the server for its address instead of
    // assuming one. A second call builds the new process first and only then destroys the old
    // object, so a test that restarts on the same database stops the old service itself
    // beforehand.
    void start(std::vector<std::string> extra = {}) {
        server =
            std::make_unique<quibdProcess>(quibdOptions{db, std::move(extra), "127.0.0.1:0", {}});
    }

    // Runs one command to its end and returns its exit code and output. Nothing is added to the
    // arguments: a caller that wants the fixture's database passes --db itself, and leaving it out
    // is how the default path is tested.
    runResult quibd(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
        runOptions options;
        options.args = std::move(args);
        options.env = std::move(env);
        return runQuibd(options);
    }
};

TEST_F(Quibd, ServesAndLogsOneLinePerRequestWithoutSecrets) {
    const std::string token = createToken(db, "alice");
    start();
    // regex_match needs the whole of stdout to match, so any further output at start-up fails here
    // too. The port is left open as \d+ because port 0 was asked for.
    EXPECT_TRUE(std::regex_match(server->stdoutText(),
                                 std::regex(R"(quibd: serving http://127\.0\.0\.1:\d+/quib\n)")))
        << server->stdoutText();

    auto c = clientFor(*server);
    auto created = c.Post("/quib/cli/notes", bearer(token), R"({"body":"a very private thought"})",
                          "application/json");
    ASSERT_TRUE(created);
    EXPECT_EQ(created->status, 201);
    EXPECT_EQ(created->get_header_value("Content-Type"), "application/json; charset=utf-8");
    auto listed = c.Get("/quib/cli/notes", bearer(token));
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->status, 200);
    EXPECT_NE(listed->body.find("a very private thought"), std::string::npos);
    // The valid token is put in the query and an unknown one in the header. The 401 shows that the
    // query does not sign anyone in, and the search for the token in the log further down fails if
    // the query is ever logged.
    auto refused = c.Get("/quib/cli/notes?token=" + token, bearer("quib_nope"));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 401);

    // Bytes of a path that are not plain text are escaped in the log; one
    // that could steer a terminal is refused with the head, and not logged.
    rawConnection odd(server->hostPort());
    // Connection: close makes the server end the connection after its reply, so readUntilClosed
    // need not wait out its 10 s. The \xff escape ends at the space, which is not a hex digit.
    odd.send("GET /quib/caf\xff HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(odd.readUntilClosed(10s).bytes.starts_with("HTTP/1.1 404 "));
    rawConnection steering(server->hostPort());
    steering.send("GET /quib/caf\x1b[31m HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(steering.readUntilClosed(10s).bytes.starts_with("HTTP/1.1 400 "));

    // The log is read after the process has ended, so the lines of all the requests above are in
    // it.
    EXPECT_EQ(server->stop(SIGTERM), 0);
    const std::string log = server->log();
    EXPECT_NE(log.find(" GET /quib/caf%FF 404 "), std::string::npos) << log;
    EXPECT_NE(log.find(" - - 400 "), std::string::npos) << log;
    EXPECT_EQ(log.find('\x1b'), std::string::npos) << log;
    EXPECT_EQ(log.find(token), std::string::npos) << log;
    EXPECT_EQ(log.find("private"), std::string::npos) << log;
    // A whole line must match, so the GET that carried ?token= counts only if its path was logged
    // without the query. The two raw requests do not match: one has another path, the other has
    // dashes for method and path.
    const std::regex line(
        R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z (POST|GET) /quib/cli/notes (201|200|401) \d+ \d+\.\d{3}ms)");
    int requests = 0;
    std::istringstream lines(log);
    for (std::string l; std::getline(lines, l);)
        if (std::regex_match(l, line)) ++requests;
    // The three are the POST with 201, the GET with 200 and the GET with 401.
    EXPECT_EQ(requests, 3) << log;
    // The first newline is also the last character, so there is no second line. That there is a
    // line at all was checked right after start-up.
    EXPECT_EQ(server->stdoutText().find('\n'), server->stdoutText().size() - 1); // one line only
}

TEST_F(Quibd, AnswersOverHTTPWithHeadersAndStatuses) {
    const std::string token = createToken(db, "alice");
    start();
    auto c = clientFor(*server);

    // The token is valid and the path exists, so only the method can be the reason for the
    // refusal.
    auto wrong = c.Patch("/quib/cli/notes", bearer(token), "{}", "application/json");
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->status, 405);
    EXPECT_EQ(wrong->get_header_value("Allow"), "GET, HEAD, POST");

    // No token is sent, and the answer is still 404 and not 401: a path outside /quib is reported
    // as such to anyone, which helps a user who gave quib the wrong URL.
    auto missing = c.Get("/nowhere");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
    EXPECT_EQ(missing->body, R"({"error":"not found: this service's paths begin with /quib; )"
                             R"(give quib a URL that ends in /quib"})");

    auto anonymous = c.Get("/quib/cli/whoami");
    ASSERT_TRUE(anonymous);
    EXPECT_EQ(anonymous->status, 401);
    EXPECT_EQ(anonymous->get_header_value("WWW-Authenticate"), R"(Bearer realm="quib")");

    // HEAD must give the status that GET gives, with no body after the headers.
    auto head = c.Head("/quib/cli/notes", bearer(token));
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(head->body, "");

    auto page = c.Get("/quib/tokens");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(page->body.find("<h1>Sign in</h1>"), std::string::npos);
    // A visitor without cookies gets one along with the form. The Browser helper below sends it
    // back when it signs in.
    EXPECT_TRUE(page->get_header_value("Set-Cookie").starts_with("quib_signin="));

    auto created = c.Post("/quib/cli/notes", bearer(token), R"({"body":"x"})", "application/json");
    ASSERT_TRUE(created);
    // The reply begins with {"id":" which is 7 characters, and the 32 characters after it are the
    // ID. This holds only while id is the first member and the JSON has no spaces; the other tests
    // that cut out an ID depend on the same layout.
    const std::string id = created->body.substr(7, 32);
    auto removed = c.Delete("/quib/cli/notes/" + id, bearer(token));
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->status, 204);
    EXPECT_EQ(removed->body, "");
}

// The header quib sends with a change reaches the API through the server,
// in whatever case it is written.
TEST_F(Quibd, AChangeFromAnOlderVersionIsRefusedOverHTTP) {
    // One time, taken from the created note, is sent with two changes. The first matches and moves
    // the note's time on, so the second is stale. A third change carries something that is no time
    // at all. At the end the note must still hold the text of the one change that was accepted.
    const std::string token = createToken(db, "alice");
    start();
    auto c = clientFor(*server);
    auto created =
        c.Post("/quib/cli/notes", bearer(token), R"({"body":"first"})", "application/json");
    ASSERT_TRUE(created);
    ASSERT_EQ(created->status, 201);
    const std::string id = created->body.substr(7, 32);
    std::smatch updated;
    // The raw string has the delimiter re because the pattern itself contains )" which would end a
    // plain R"( string too early.
    ASSERT_TRUE(
        std::regex_search(created->body, updated, std::regex(R"re("updated_at":"([^"]+)")re")));
    const std::string seen = updated[1];
    // Each call starts from a new set of headers, so the condition of one change does not leak
    // into the next. The header name is a parameter so that each call can write it in another
    // case.
    auto put = [&](const std::string& name, const std::string& since, const std::string& text) {
        httplib::Headers headers = bearer(token);
        headers.emplace(name, since);
        return c.Put("/quib/cli/notes/" + id, headers, R"({"body":")" + text + R"("})",
                     "application/json");
    };
    // The note has not changed since it was created, so the time seen then is still its current
    // one.
    auto saved = put("Quib-If-Unchanged-Since", seen, "second");
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->status, 200) << saved->body;
    // The same time again: the change just saved has made it old. A 412 also proves that the
    // lower-case name was recognised, since an ignored header would have let the change through.
    auto stale = put("quib-if-unchanged-since", seen, "third");
    ASSERT_TRUE(stale);
    EXPECT_EQ(stale->status, 412);
    EXPECT_EQ(stale->body, R"({"error":"the note changed since you opened it"})");
    // A condition that cannot be read must refuse the change. Treating it as absent would
    // overwrite the note without the check the client asked for.
    auto notATime = put("QUIB-IF-UNCHANGED-SINCE", "yesterday", "fourth");
    ASSERT_TRUE(notATime);
    EXPECT_EQ(notATime->status, 400);
    EXPECT_EQ(notATime->body, R"({"error":"Quib-If-Unchanged-Since must be an RFC 3339 time"})");
    // Still one note with the same ID: neither the saved change nor the refused ones made another.
    EXPECT_EQ(listedIDs(c, token), std::set<std::string>{id});
    auto kept = c.Get("/quib/cli/notes", bearer(token));
    ASSERT_TRUE(kept);
    EXPECT_NE(kept->body.find(R"("body":"second")"), std::string::npos) << kept->body;
}

// The heads differ in what is wrong with them, but each must be answered without its body. The
// last part is the counter-check: with a valid token the server does wait, so the quick replies
// are due to the refusals and not to a server that ignores bodies.
TEST_F(Quibd, ABodyThatWouldNotBeUsedIsNeverRead) {
    const std::string token = createToken(db, "alice");
    start();
    // Each announces a full body and sends none of it: the reply comes at
    // once, from the head alone, and the connection closes.
    struct Case {
        std::string name;
        // The request line and headers without the closing blank line, because the loop adds
        // Content-Length and then ends the head.
        std::string head;
        std::string status;
    } cases[] = {
        {"no token", "POST /quib/cli/notes HTTP/1.1\r\nHost: x\r\n", "401"},
        {"an unknown token",
         "PUT /quib/cli/notes/abc HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " +
             std::string(64, 'f') + "\r\n",
         "401"},
        {"an unknown address", "POST /quib/cli/nowhere HTTP/1.1\r\nHost: x\r\n", "404"},
        {"outside the base path", "POST /elsewhere HTTP/1.1\r\nHost: x\r\n", "404"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rawConnection raw(server->hostPort());
        // 1048576 is exactly 1 MiB, the largest body the service accepts, so the size cannot be
        // the reason for the refusal.
        raw.send(c.head + "Content-Length: 1048576\r\n\r\n");
        const auto reply = raw.readUntilClosed(3s);
        EXPECT_TRUE(reply.bytes.starts_with("HTTP/1.1 " + c.status + " ")) << reply.bytes;
        EXPECT_TRUE(reply.closed);
    }

    // With a valid token the body is waited for, and used.
    const std::string body = R"({"body":"late"})";
    rawConnection valid(server->hostPort());
    valid.send("POST /quib/cli/notes HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token +
               "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n");
    // Half a second without a byte of reply shows that the server is waiting for the body. The
    // text sent next then appears in the reply, so it was this body that was stored.
    EXPECT_EQ(valid.readUntil("HTTP/1.1", 500ms).bytes, "");
    valid.send(body);
    EXPECT_TRUE(valid.readUntil("late", 5s).bytes.starts_with("HTTP/1.1 201 "));
}

// The limit is tested from both sides: one byte over by announcement, well over in chunks, and
// exactly at it. The log is counted at the end, because a client whose connection is cut may not
// get to see its reply.
TEST_F(Quibd, BodiesOverOneMiBAreRefusedUnread) {
    const std::string token = createToken(db, "alice");
    start();

    // Announced too large: refused at once, before a byte of the body is sent.
    rawConnection announced(server->hostPort());
    // 1048577 is 1 MiB plus one byte, the smallest announcement that is too large.
    ASSERT_TRUE(
        announced.send("POST /quib/cli/notes HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " +
                       token + "\r\nContent-Length: 1048577\r\n\r\n"));
    const auto refused = announced.readUntilClosed(10s);
    EXPECT_TRUE(refused.bytes.starts_with("HTTP/1.1 413 ")) << refused.bytes;
    EXPECT_NE(refused.bytes.find(R"({"error":"request body is larger than 1 MiB"})"),
              std::string::npos);
    EXPECT_TRUE(refused.closed);

    // Chunked past the limit: 413 as soon as it passes it, the rest read and
    // dropped for a moment; a body that goes on far past the limit is cut off.
    const std::string chunk(64 * 1024, 'a');
    char size[16];
    // A chunk starts with its length in hex: 64 KiB is 65536 bytes, so this writes 10000 and a
    // line end. That is 7 characters and the closing null, well within the 16 bytes.
    std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
    struct Case {
        std::string name;
        // Counted in chunks of 64 KiB: 20 of them make 1.25 MiB and 96 make 6 MiB.
        int chunks;
        // Whether the closing zero-length chunk is sent. Without it the body has no end, and only
        // the server can finish the exchange.
        bool ends;
    } cases[] = {{"1.25 MiB, ended", 20, true}, {"6 MiB, never ended", 96, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rawConnection chunked(server->hostPort());
        // A failed send ends the loop below and is no test failure, since the server may close the
        // connection while chunks are still being sent.
        bool sending = chunked.send("POST /quib/cli/notes HTTP/1.1\r\nHost: x\r\nAuthorization: "
                                    "Bearer " +
                                    token + "\r\nTransfer-Encoding: chunked\r\n\r\n");
        for (int i = 0; i < c.chunks && sending; ++i)
            sending = chunked.send(size + chunk + "\r\n");
        if (c.ends && sending) chunked.send("0\r\n\r\n");
        const auto cut = chunked.readUntilClosed(10s);
        EXPECT_TRUE(cut.closed);
        if (c.ends) {
            EXPECT_TRUE(cut.bytes.starts_with("HTTP/1.1 413 ")) << cut.bytes.substr(0, 200);
            EXPECT_NE(cut.bytes.find(R"({"error":"request body is larger than 1 MiB"})"),
                      std::string::npos);
        } else {
            // When a server closes a connection that still has unread data, TCP may reset it and
            // the reply can be lost on the way. So this case does not insist on seeing the 413,
            // only that nothing like a success arrives; the log count below checks the rest.
            EXPECT_EQ(cut.bytes.find("HTTP/1.1 2"), std::string::npos) << cut.bytes.substr(0, 200);
        }
    }

    // Exactly 1 MiB is accepted.
    auto c = clientFor(*server);
    // The JSON around the text takes 11 characters, 9 before it and 2 after, so the whole body
    // comes to exactly 1 << 20 bytes. The assertion below guards this sum if the frame is ever
    // changed.
    const std::string body = R"({"body":")" + std::string((1 << 20) - 11, 'x') + R"("})";
    ASSERT_EQ(body.size(), 1u << 20);
    auto accepted = c.Post("/quib/cli/notes", bearer(token), body, "application/json");
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->status, 201);
    const std::string log = server->log();
    std::size_t refusals = 0;
    for (auto at = log.find(" POST /quib/cli/notes 413 "); at != std::string::npos;
         at = log.find(" POST /quib/cli/notes 413 ", at + 1))
        ++refusals;
    // One for the announced body and one for each of the two chunked ones. The accepted body is
    // logged with 201 and is not counted.
    EXPECT_EQ(refusals, 3u) << log;
}

TEST_F(Quibd, OversizeHeadersAndStalledConnectionsAreCutOff) {
    start();
    rawConnection huge(server->hostPort());
    // One header of 64 KiB. The head is complete, so it is its size and not a time-out that is
    // answered.
    huge.send("GET /quib/cli/notes HTTP/1.1\r\nHost: x\r\nX-Filler: " +
              std::string(64 * 1024, 'a') + "\r\n\r\n");
    const auto tooLarge = huge.readUntilClosed(10s);
    EXPECT_TRUE(tooLarge.bytes.starts_with("HTTP/1.1 431 ")) << tooLarge.bytes.substr(0, 100);

    // Silent, half a request line, half the headers: each is closed after a
    // few seconds, and the service goes on serving meanwhile.
    rawConnection silent(server->hostPort()), partLine(server->hostPort()),
        partHeaders(server->hostPort());
    partLine.send("GET /quib/cli/no");
    partHeaders.send("GET /quib/cli/notes HTTP/1.1\r\nHost: x\r\n");
    auto c = clientFor(*server);
    auto served = c.Get("/quib/tokens");
    ASSERT_TRUE(served);
    EXPECT_EQ(served->status, 200);
    // All three connections have been waiting since before the loop, so reading them in turn does
    // not add up their waits. The read limit of 15 s is above the 12 s bound, so a connection that
    // closes late is still seen closing and fails on its time.
    for (rawConnection* stalled : {&silent, &partLine, &partHeaders}) {
        const auto r = stalled->readUntilClosed(15s);
        EXPECT_TRUE(r.closed);
        EXPECT_LT(r.after, 12s);
    }
}

// Eight threads each write and list 25 times at once. No request may fail, and the final listing
// must hold every note: 8 * 25 = 200.
TEST_F(Quibd, ConcurrentClientsAreServedSafely) {
    const std::string token = createToken(db, "alice");
    start({"--account-writes-per-minute", "0"}); // one account writing as fast as it can
    constexpr int clients = 8, each = 25;
    // Shared by all the threads, hence atomic. The threads only count; the checks come after the
    // join, when the numbers are final.
    std::atomic<int> created{0}, failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < clients; ++t)
        threads.emplace_back([&, t] {
            // A client for each thread, so that the requests really run side by side on separate
            // connections.
            auto c = clientFor(*server);
            c.set_keep_alive(true);
            for (int i = 0; i < each; ++i) {
                // t * 100 + i gives each note its own text as long as each stays at 100 or less:
                // thread 3 writes 300 to 324.
                auto r = c.Post("/quib/cli/notes", bearer(token),
                                R"({"body":"note )" + std::to_string(t * 100 + i) + R"("})",
                                "application/json");
                if (r && r->status == 201)
                    ++created;
                else
                    ++failures;
                auto l = c.Get("/quib/cli/notes", bearer(token));
                if (!l || l->status != 200) ++failures;
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(created.load(), clients * each);
    // The service was started without --list-limit, so clients * each has to stay within its
    // default for one listing to show them all.
    auto all = clientFor(*server).Get("/quib/cli/notes", bearer(token));
    ASSERT_TRUE(all);
    std::size_t notes = 0;
    // Counts the "id": keys, one for each note. Stepping at past each match keeps the search from
    // finding the same one again.
    for (std::size_t at = 0; (at = all->body.find("\"id\":", at)) != std::string::npos; ++at)
        ++notes;
    EXPECT_EQ(notes, static_cast<std::size_t>(clients * each));
}

// Sends a request in two parts with the signal between them, to show that a stop waits for a
// request already begun, answers it and keeps what it saved.
TEST_F(Quibd, StopFinishesTheRequestInFlight) {
    const std::string token = createToken(db, "alice");
    start();
    const std::string body = R"({"body":"sent in two halves"})";
    rawConnection slow(server->hostPort());
    // Content-Length announces the whole body but only its first 10 bytes follow, so the server
    // has a valid request that it cannot answer yet.
    ASSERT_TRUE(slow.send("POST /quib/cli/notes HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " +
                          token + "\r\nContent-Length: " + std::to_string(body.size()) +
                          "\r\n\r\n" + body.substr(0, 10)));
    // The pause lets the server take up the request before the signal; a connection it had not yet
    // noticed would not be in flight. The signal is sent with kill because stop() returns the exit
    // code, and the process cannot end until the second half has been sent.
    std::this_thread::sleep_for(200ms);
    ::kill(server->pid(), SIGTERM);
    // Time for the service to begin stopping, so that the second half arrives during the shutdown
    // and not before it.
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(slow.send(body.substr(10)));
    const auto reply = slow.readUntilClosed(10s);
    EXPECT_TRUE(reply.bytes.starts_with("HTTP/1.1 201 ")) << reply.bytes;
    // The reply tells the client not to reuse the connection, as the server is about to go.
    EXPECT_NE(reply.bytes.find("Connection: close"), std::string::npos) << reply.bytes;
    // The process has already been told to stop; this call is for its exit code.
    EXPECT_EQ(server->stop(SIGTERM), 0);
    EXPECT_NE(server->log().find("quibd: terminated, finishing requests in flight"),
              std::string::npos);

    // The note was stored, and new connections are no longer accepted.
    start();
    // The new process has only the database to read from, so finding the note shows that it had
    // reached the disk when the first one ended.
    auto listed = clientFor(*server).Get("/quib/cli/notes", bearer(token));
    ASSERT_TRUE(listed);
    EXPECT_NE(listed->body.find("sent in two halves"), std::string::npos);
}

TEST_F(Quibd, InterruptStopsCleanlyToo) {
    start();
    EXPECT_EQ(server->stop(SIGINT), 0);
    EXPECT_NE(server->log().find("quibd: interrupted"), std::string::npos);
}

// The service is started before there are any tokens, so each step depends on the running process
// noticing what another process did to the database: a new token must work and a revoked one must
// stop working, both without a restart.
TEST_F(Quibd, TokenCommandsWorkBesideARunningService) {
    start();
    const std::string first = createToken(db, "alice");
    const std::string second = createToken(db, "bob");
    EXPECT_NE(first, second);

    auto c = clientFor(*server);
    auto who = c.Get("/quib/cli/whoami", bearer(first));
    ASSERT_TRUE(who);
    EXPECT_EQ(who->body, R"({"login":"alice"})");

    // A token's use is written in the background, with the next batch of
    // writes: the listing shows it once that is on disk.
    const std::regex used(R"(alice  \S+  \d{4}-\d\d-\d\dT)");
    runResult listed = quibd({"token", "list", "--db", db.string()});
    // At most 500 waits of 20 ms, so about 10 s plus the time the commands take. When they run
    // out, the check of alice's row below reports the failure.
    for (int tries = 0; !std::regex_search(listed.out, used) && tries < 500; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        listed = quibd({"token", "list", "--db", db.string()});
    }
    EXPECT_EQ(listed.exitCode, 0) << listed.err;
    // Groups: 1 the ID, 2 the login, 3 the creation time, 4 the last use. The login column is as
    // wide as its heading, which is why bob has two spaces inside the group, and the loose spaces
    // after group 4 allow for never being shorter than a time.
    const std::regex row(
        R"(([0-9a-f]{12})  (alice|bob  )  (\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)  (\S+) *  command line)");
    std::string aliceID;
    std::istringstream lines(listed.out);
    std::string head;
    // Takes the heading off first, so that the loop below sees only rows of tokens.
    std::getline(lines, head);
    EXPECT_EQ(head, "ID            LOGIN  CREATED               LAST USED             NAME");
    int count = 0;
    for (std::string l; std::getline(lines, l); ++count) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(l, m, row)) << l;
        if (m[2] == "alice") {
            aliceID = m[1];
            // It was used for the whoami above.
            EXPECT_TRUE(
                std::regex_match(m[4].str(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")))
                << l;
        } else {
            // Bob's token was made but no request has used it.
            EXPECT_EQ(m[4], "never");
        }
    }
    EXPECT_EQ(count, 2);
    // The listing identifies tokens by ID and must not reveal the token itself.
    EXPECT_EQ(listed.out.find(first), std::string::npos);

    const runResult revoked = quibd({"token", "revoke", aliceID, "--db", db.string()});
    EXPECT_EQ(revoked.exitCode, 0) << revoked.err;
    EXPECT_EQ(revoked.out, "revoked " + aliceID + "\n");
    // The same client and token as the whoami above, which worked: the revocation counts from the
    // very next request.
    auto after = c.Get("/quib/cli/whoami", bearer(first));
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 401);

    const runResult again = quibd({"token", "revoke", aliceID, "--db", db.string()});
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_EQ(again.err, "quibd: no token with ID " + aliceID + "\n");
}

TEST_F(Quibd, HelpAndUsageErrors) {
    const runResult help = quibd({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.starts_with("quibd — the notes service for quib\n")) << help.out;
    EXPECT_EQ(help.err, "");
    const runResult serveHelp = quibd({"serve", "--help"});
    EXPECT_EQ(serveHelp.exitCode, 0);
    EXPECT_TRUE(serveHelp.out.starts_with("Usage: quibd serve")) << serveHelp.out;

    // No command at all is a usage error that shows the usage.
    const runResult bare = quibd({});
    EXPECT_EQ(bare.exitCode, 2);
    EXPECT_EQ(bare.out, "");
    // The same text as --help, but on stderr and with exit code 2, so that a script with its
    // command missing does not take the usage for output.
    EXPECT_EQ(bare.err, help.out);

    // An unknown command, an option without its value, a missing argument and a number that is
    // none. Usage errors exit with 2, while failures of a well-formed command exit with 1, as the
    // next test shows.
    for (const auto& args : std::vector<std::vector<std::string>>{{"bogus"},
                                                                  {"serve", "--listen"},
                                                                  {"token", "create"},
                                                                  {"serve", "--list-limit", "x"}}) {
        const runResult r = quibd(args);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(r.err.starts_with("quibd: ")) << r.err;
        // Exactly one line: a mistake in an argument must not bring up the whole usage text.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

TEST_F(Quibd, FailuresToStartExitWithOne) {
    start();
    // The fixture's own service holds the port. The second one gets another database, so that the
    // port is the only thing they compete for.
    const runResult busyPort =
        quibd({"serve", "--listen", server->hostPort(), "--db", (box.root / "b.db").string()});
    EXPECT_EQ(busyPort.exitCode, 1);
    EXPECT_EQ(busyPort.err, "quibd: listen on 127.0.0.1 port " + server->hostPort().substr(10) +
                                ": Address already in use\n");

    const runResult noCert = quibd({"serve", "--listen", "127.0.0.1:0", "--db", db.string(),
                                    "--tls-cert", "/nonexistent.pem", "--tls-key", "/k.pem"});
    EXPECT_EQ(noCert.exitCode, 1);
    EXPECT_EQ(noCert.err, "quibd: open /nonexistent.pem: No such file or directory\n");

    const fs::path newer = box.root / "newer.db";
    createDatabase(newer);
    // One above the version this quibd knows. When the schema moves on, both this number and the
    // 10 in the message below have to go up with it.
    setSchemaVersion(newer, 11);
    const runResult refused = quibd({"serve", "--listen", "127.0.0.1:0", "--db", newer.string()});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.err, "quibd: " + newer.string() +
                               ": database schema version 11 is newer than this quibd knows (10); "
                               "run a newer quibd\n");
}

// As under systemd's LoadCredential=: bare names are read from
// $CREDENTIALS_DIRECTORY, not from the working directory.
TEST_F(Quibd, ReadsTheTLSFilesAsSystemdCredentials) {
    const fs::path credentials = box.root / "credentials";
    fs::create_directory(credentials);
    // Must leave its files as cert.pem and key.pem in this directory, since the service is given
    // just those names.
    const certificatePair pair = makeCertificate(credentials);
    server = std::make_unique<quibdProcess>(
        quibdOptions{db,
                     {"--tls-cert", "cert.pem", "--tls-key", "key.pem"},
                     "127.0.0.1:0",
                     {{"CREDENTIALS_DIRECTORY", credentials.string()}}});
    ASSERT_TRUE(server->url().starts_with("https://")) << server->url();
    httplib::Client c(server->origin());
    // The test's own certificate is named as the authority, so the client goes on verifying and
    // accepts this one.
    c.set_ca_cert_path(pair.cert.string());
    auto page = c.Get("/quib/tokens");
    ASSERT_TRUE(page) << httplib::to_string(page.error());
    EXPECT_EQ(page->status, 200);

    // Here the certificate is found and the key is not. The full path in the error shows where a
    // bare name was looked for.
    runOptions missing;
    missing.args = {"serve",      "--listen", "127.0.0.1:0", "--db",     db.string(),
                    "--tls-cert", "cert.pem", "--tls-key",   "other.pem"};
    missing.env = {{"CREDENTIALS_DIRECTORY", credentials.string()}};
    const runResult r = runQuibd(missing);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "quibd: open " + (credentials / "other.pem").string() +
                         ": No such file or directory\n");
}

TEST_F(Quibd, OnlyServeMakesADatabase) {
    const std::string path = db.string();
    const std::string refusal = noDatabaseYet(path);
    // The arguments are otherwise well formed, an ID of 12 hex digits and --yes to avoid a
    // question, so that the absent database is the only reason to refuse.
    const std::vector<std::vector<std::string>> commands = {
        {"token", "create", "alice", "--db", path},         {"token", "list", "--db", path},
        {"token", "revoke", "0123456789ab", "--db", path},  {"user", "list", "--db", path},
        {"user", "remove", "alice", "--yes", "--db", path},
    };
    for (const auto& args : commands) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        const runResult r = quibd(args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, refusal);
        // Not even the directory may appear. Checking after each command also shows which one made
        // it.
        EXPECT_FALSE(fs::exists(db.parent_path()));
    }
    start();
    // A command that was refused above now succeeds, with nothing changed but that the service has
    // started.
    EXPECT_EQ(quibd({"token", "list", "--db", path}).exitCode, 0);
}

TEST_F(Quibd, DefaultDatabaseIsPrivateUnderTheDataHome) {
    struct Case {
        std::string name;
        std::map<std::string, std::string> env;
        // Where the database must end up. A relative XDG_DATA_HOME is passed over and the path
        // under HOME is used, so the result does not depend on the working directory.
        fs::path want;
    } cases[] = {
        {"XDG_DATA_HOME",
         {{"XDG_DATA_HOME", (box.root / "xdg").string()}, {"HOME", box.home.string()}},
         box.root / "xdg" / "quibd" / "quibd.db"},
        {"relative XDG_DATA_HOME",
         {{"XDG_DATA_HOME", "rel"}, {"HOME", box.home.string()}},
         box.home / ".local" / "share" / "quibd" / "quibd.db"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the service makes a database; the commands name where it is.
        const runResult refused = quibd({"token", "create", "alice"}, c.env);
        EXPECT_EQ(refused.exitCode, 1);
        EXPECT_EQ(refused.err, noDatabaseYet(c.want.string()));
        EXPECT_FALSE(fs::exists(c.want.parent_path()));

        // No database path is set, so the service has to find it from the environment alone, just
        // as the commands do.
        quibdOptions served;
        served.env = c.env;
        // A temporary that starts the service and stops it at once; that is enough to leave a
        // database behind for the command after it.
        quibdProcess(served).stop();
        const runResult r = quibd({"token", "create", "alice"}, c.env);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        struct stat info {};
        ASSERT_EQ(::stat(c.want.c_str(), &info), 0);
        // The mask drops the file type bits and keeps the permissions: 0600 for the file and,
        // below, 0700 for its directory, so other users can neither read the notes nor list the
        // directory.
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        ASSERT_EQ(::stat(c.want.parent_path().c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        fs::remove_all(c.want.parent_path());
    }
    // Neither --db nor an environment is given. The expected message holds only if no QUIBD_DB,
    // XDG_DATA_HOME or HOME of the test's own reaches the command.
    const runResult nowhere = quibd({"token", "list"});
    EXPECT_EQ(nowhere.exitCode, 1);
    EXPECT_EQ(nowhere.err,
              "quibd: no place for the database: give --db, or set QUIBD_DB, XDG_DATA_HOME or "
              "HOME\n");
}

TEST_F(Quibd, ListensOnIPv6) {
    const std::string token = createToken(db, "alice");
    // Creating the process throws when the service does not come up, and on a machine without an
    // IPv6 loopback that is no fault of quibd, so the test is skipped with the reason.
    try {
        server = std::make_unique<quibdProcess>(quibdOptions{db, {}, "[::1]:0", {}});
    } catch (const std::exception& e) {
        GTEST_SKIP() << "no IPv6 loopback here: " << e.what();
    }
    EXPECT_TRUE(server->url().starts_with("http://[::1]:")) << server->url();
    rawConnection c(server->hostPort());
    c.send(
        "GET /quib/cli/whoami HTTP/1.1\r\nHost: x\r\nConnection: close\r\nAuthorization: Bearer " +
        token + "\r\n\r\n");
    const auto r = c.readUntilClosed(10s);
    EXPECT_TRUE(r.bytes.starts_with("HTTP/1.1 200 ")) << r.bytes;
    EXPECT_NE(r.bytes.find(R"({"login":"alice"})"), std::string::npos);
}

} // namespace

namespace {

// Adds the account commands to the fixture. The database is made up front because these commands
// refuse to run without one; the service itself is not running until a test calls start().
struct Users : Quibd {
    void SetUp() override { createDatabase(db); }

    // Runs quibd user with the arguments and --db at the end. By default stdin is /dev/null, so a
    // command that asks for something gets end of file at once; the tests choose a pipe or a
    // terminal where there is an answer to give.
    runResult user(std::vector<std::string> args, stdinKind mode = stdinKind::devnull,
                   std::string input = {}, std::string typeAfter = {}) {
        runOptions options;
        options.args = {"user"};
        options.args.insert(options.args.end(), args.begin(), args.end());
        options.args.insert(options.args.end(), {"--db", db.string()});
        options.stdinMode = mode;
        options.input = std::move(input);
        options.typeAfter = std::move(typeAfter);
        return runQuibd(options);
    }
};

// One long story, in which the later steps depend on the accounts the earlier ones made: alice and
// carol have passwords, erin comes from a token, and bob and dave must not exist because their
// creation failed.
TEST_F(Users, AddPasswdListAndRemove) {
    const runResult added = user({"add", "alice"}, stdinKind::pipe, "correct horse battery\n");
    EXPECT_EQ(added.exitCode, 0) << added.err;
    EXPECT_EQ(added.out, "created account alice\n");
    EXPECT_EQ(added.err, ""); // no prompt where nobody types

    // Adding an existing account must not work as a change of password, so it fails and names the
    // command that does that.
    const runResult twice = user({"add", "alice"}, stdinKind::pipe, "another password\n");
    EXPECT_EQ(twice.exitCode, 1);
    EXPECT_EQ(twice.err, "quibd: account alice already exists (set its password with `quibd user "
                         "passwd alice`)\n");
    const runResult tooShort = user({"add", "bob"}, stdinKind::pipe, "short\n");
    EXPECT_EQ(tooShort.exitCode, 1);
    EXPECT_EQ(tooShort.err, "quibd: a password needs at least 10 characters\n");

    // On a terminal the password is typed twice, and never shown.
    const runResult typed =
        user({"add", "carol"}, stdinKind::tty, "typed secret 1\ntyped secret 1\n", "Password: ");
    EXPECT_EQ(typed.exitCode, 0) << typed.err;
    EXPECT_EQ(typed.terminal.find("typed secret"), std::string::npos) << typed.terminal;
    // Echo is turned off while the password is typed and must be on again afterwards, or the
    // user's shell would stay silent.
    EXPECT_TRUE(typed.terminalEcho);
    const runResult mismatch =
        user({"add", "dave"}, stdinKind::tty, "typed secret 1\ntyped secret 2\n", "Password: ");
    EXPECT_EQ(mismatch.exitCode, 1);
    // Compares only the end, which leaves room for prompts printed before the error.
    EXPECT_TRUE(mismatch.err.ends_with("quibd: the passwords do not match\n")) << mismatch.err;

    // Making a token for a new login also makes its account, one without a password. The listing
    // below shows it as no-password with 1 token.
    ASSERT_EQ(createToken(db, "erin").empty(), false);
    const runResult listed = user({"list"});
    EXPECT_EQ(listed.exitCode, 0) << listed.err;
    // The whole output must match, so this also proves that the failed attempts left no bob or
    // dave behind. The columns are padded, and 1 token is written in the singular.
    const std::regex rows(
        R"(LOGIN  CREATED               PASSWORD     TOKENS    NOTES\n)"
        R"(alice  \S+Z  password     0 tokens  0 notes\ncarol  \S+Z  password     0 tokens  0 notes\nerin   \S+Z  no-password  1 token   0 notes\n)");
    EXPECT_TRUE(std::regex_match(listed.out, rows)) << listed.out;

    const runResult changed = user({"passwd", "erin"}, stdinKind::pipe, "now erin can sign in\n");
    EXPECT_EQ(changed.exitCode, 0) << changed.err;
    EXPECT_EQ(changed.out, "password set for erin; its browser sessions have ended\n");
    EXPECT_EQ(user({"passwd", "nobody"}, stdinKind::pipe, "whatever it is\n").err,
              "quibd: no account nobody\n");

    const runResult kept = user({"remove", "alice"}, stdinKind::pipe, "n\n");
    EXPECT_EQ(kept.exitCode, 1);
    // The question and the refusal share a line because the answer came through a pipe and no
    // typed newline was echoed between them. Unlike the password prompt, this question is shown
    // even when nobody is at a terminal.
    EXPECT_EQ(kept.err, "Remove account alice with its 0 tokens and 0 notes? [y/N] quibd: account "
                        "alice not removed\n");
    EXPECT_EQ(user({"remove", "alice"}).exitCode, 1); // no answer at all: kept too
    const runResult removed = user({"remove", "alice"}, stdinKind::pipe, "y\n");
    EXPECT_EQ(removed.exitCode, 0) << removed.err;
    EXPECT_EQ(removed.out, "removed account alice\n");
    // Stdin is /dev/null here, so without --yes the command would keep the account, as with alice
    // above. The empty stderr checked below shows that it did not even ask.
    const runResult forced = user({"remove", "erin", "--yes"});
    EXPECT_EQ(forced.exitCode, 0) << forced.err;
    EXPECT_EQ(forced.err, "");
    EXPECT_EQ(user({"remove", "erin", "--yes"}).err, "quibd: no account erin\n");
    // The newline in front ties the match to the start of a row: carol was never removed and must
    // have survived the removal of the others.
    EXPECT_NE(user({"list"}).out.find("\ncarol "), std::string::npos);
}

// The sign-in form over HTTP, as a browser would use it.
struct Browser {
    // Borrowed, so the client must outlive the Browser. Several Browsers can share one client and
    // still have separate cookies.
    httplib::Client& http;
    // In the form of a Cookie header, name=value pairs joined by "; ", and sent as it stands with
    // each request.
    std::string cookies;

    httplib::Result get(const std::string& path) {
        auto r = http.Get(path, {{"Cookie", cookies}});
        keep(r);
        return r;
    }
    httplib::Result post(const std::string& path, const httplib::Params& form) {
        auto r = http.Post(path, {{"Cookie", cookies}}, form);
        keep(r);
        return r;
    }
    // Takes the cookies of a reply, so that the next request sends them. Only the part before the
    // first semicolon is kept: a=1; Path=/ becomes a=1. Cookies are added and not replaced or
    // expired, which is enough for the few requests made here. A request that failed has no
    // headers and is passed over.
    void keep(const httplib::Result& r) {
        if (!r) return;
        for (const auto& [name, value] : r->headers)
            if (name == "Set-Cookie")
                cookies += (cookies.empty() ? "" : "; ") + value.substr(0, value.find(';'));
    }
    // The hidden value from the form on the page, which has to be posted back with it. Empty if
    // the page has no such field.
    static std::string csrf(const std::string& page) {
        std::smatch m;
        return std::regex_search(page, m, std::regex(R"re(name="csrf" value="([^"]*)")re"))
                   ? m[1].str()
                   : "";
    }
};

TEST_F(Users, SignInFailuresAreCountedByClientAddress) {
    // Stdin is /dev/null, so no password arrives. The same add must succeed just below, which
    // shows that the failed one left no half-made account.
    ASSERT_EQ(quibd({"user", "add", "alice", "--db", db.string()}).exitCode,
              1); // no password given
    runOptions add;
    add.args = {"user", "add", "alice", "--db", db.string()};
    add.stdinMode = stdinKind::pipe;
    add.input = "correct horse battery\n";
    ASSERT_EQ(runQuibd(add).exitCode, 0);
    start();
    auto c = clientFor(*server);
    // Five failures, each with a new login, guess0 to guess4, and with no cookies from the time
    // before. The address is what they have in common, so only a count by address can add them up.
    for (int i = 0; i < 5; ++i) {
        Browser b{c, ""};
        const std::string csrf = Browser::csrf(b.get("/quib/tokens")->body);
        auto r =
            b.post("/quib/tokens/sign-in",
                   {{"csrf", csrf}, {"login", "guess" + std::to_string(i)}, {"password", "x"}});
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 403);
    }
    // A fresh Browser with the right password of a real account. It is refused all the same,
    // because the address has used up its attempts; 429 and Retry-After tell the client to wait,
    // not that the password is wrong.
    Browser b{c, ""};
    const std::string csrf = Browser::csrf(b.get("/quib/tokens")->body);
    auto locked =
        b.post("/quib/tokens/sign-in",
               {{"csrf", csrf}, {"login", "alice"}, {"password", "correct horse battery"}});
    ASSERT_TRUE(locked);
    EXPECT_EQ(locked->status, 429);
    EXPECT_EQ(locked->get_header_value("Retry-After").empty(), false);
}

TEST_F(Users, OverHTTPSTheCookiesAreSecure) {
    runOptions add;
    add.args = {"user", "add", "alice", "--db", db.string()};
    add.stdinMode = stdinKind::pipe;
    add.input = "correct horse battery\n";
    ASSERT_EQ(runQuibd(add).exitCode, 0);
    const certificatePair pair = makeCertificate(box.root);
    start({"--tls-cert", pair.cert.string(), "--tls-key", pair.key.string()});
    ASSERT_TRUE(server->url().starts_with("https://"));
    httplib::Client c(server->url().substr(0, server->url().find("/quib")));
    c.set_ca_cert_path(pair.cert.string());
    Browser b{c, ""};
    auto page = b.get("/quib/tokens");
    ASSERT_TRUE(page) << httplib::to_string(page.error());
    EXPECT_TRUE(page->get_header_value("Set-Cookie").ends_with("; Secure"));
    auto in = b.post("/quib/tokens/sign-in", {{"csrf", Browser::csrf(page->body)},
                                              {"login", "alice"},
                                              {"password", "correct horse battery"}});
    ASSERT_TRUE(in);
    // The client is not told to follow redirects, so the 303 itself is seen here, together with
    // the session cookie it sets.
    EXPECT_EQ(in->status, 303);
    EXPECT_TRUE(in->get_header_value("Set-Cookie").starts_with("quib_session="));
    // 43200 seconds are 12 hours. Secure keeps the browser from sending the session over plain
    // HTTP.
    EXPECT_TRUE(in->get_header_value("Set-Cookie").ends_with("; Max-Age=43200; Secure"));
    // The Browser kept the session cookie from the reply above and sends it now, so this page must
    // name the account.
    auto signedIn = b.get("/quib/tokens");
    ASSERT_TRUE(signedIn);
    EXPECT_NE(signedIn->body.find("Signed in as <strong>alice</strong>"), std::string::npos);
}

} // namespace

namespace {

// Whether `openssl s_client` completes a handshake with these options.
bool handshakes(const std::string& hostPort, const std::string& options) {
    // With /dev/null as its input, s_client ends once it is connected instead of waiting for
    // something to send. Its exit code is the answer, and that is also a failure when openssl
    // cannot be run, so the tests below pair the refusals with handshakes that must succeed.
    const std::string command =
        "openssl s_client -connect " + hostPort + " " + options + " </dev/null >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

} // namespace

// TLS 1.2 only with forward secrecy and an AEAD cipher; TLS 1.3 as OpenSSL
// offers it.
TEST_F(Quibd, HTTPSTakesOnlyForwardSecretAEADSuites) {
    createToken(db, "alice");
    const certificatePair pair = makeCertificate(box.root);
    start({"--tls-cert", pair.cert.string(), "--tls-key", pair.key.string()});
    const std::string at = server->hostPort();
    EXPECT_TRUE(handshakes(at, "-tls1_3"));
    EXPECT_TRUE(handshakes(at, "-tls1_2 -cipher ECDHE-RSA-AES128-GCM-SHA256"));
    EXPECT_TRUE(handshakes(at, "-tls1_2 -cipher ECDHE-RSA-CHACHA20-POLY1305"));
    // The first has neither property. AES256-GCM-SHA384 is AEAD but uses plain RSA key exchange,
    // so it has no forward secrecy; ECDHE-RSA-AES128-SHA has forward secrecy but no AEAD. The DHE
    // suite has both and is refused as well: of the TLS 1.2 key exchanges tried here, only ECDHE
    // is taken.
    for (const std::string weak :
         {"AES128-SHA", "AES256-GCM-SHA384", "ECDHE-RSA-AES128-SHA", "DHE-RSA-AES128-GCM-SHA256"})
        EXPECT_FALSE(handshakes(at, "-tls1_2 -cipher " + weak)) << weak;
    EXPECT_FALSE(handshakes(at, "-tls1_1"));
}

// An http:// address typed for the HTTPS port is told what to use, in plain
// HTTP, and HTTPS on the same port still works.
TEST_F(Quibd, PlainHTTPToTheHTTPSPortIsToldToUseHTTPS) {
    createToken(db, "alice");
    const certificatePair pair = makeCertificate(box.root);
    start({"--tls-cert", pair.cert.string(), "--tls-key", pair.key.string()});
    rawConnection plain(server->hostPort());
    ASSERT_TRUE(plain.send("GET /quib/notes HTTP/1.1\r\nHost: x\r\n\r\n"));
    const auto told = plain.readUntilClosed(10s);
    EXPECT_TRUE(told.closed);
    EXPECT_TRUE(told.bytes.starts_with("HTTP/1.1 400 Bad Request\r\n")) << told.bytes;
    // The blank line in front marks the end of the headers, so the sentence is the complete body
    // and not just its last line.
    EXPECT_TRUE(
        told.bytes.ends_with("\r\n\r\nThis port speaks HTTPS: use https:// in the address.\n"))
        << told.bytes;
    rawConnection nothing(server->hostPort());
    ASSERT_TRUE(nothing.send("\x16")); // the start of a TLS record, then silence: no reply
    EXPECT_EQ(nothing.readUntilClosed(300ms).bytes, "");
    // Asked last, so that neither the plain request nor the connection that fell silent has kept
    // the port from serving HTTPS.
    EXPECT_TRUE(handshakes(server->hostPort(), "-tls1_3"));
}
