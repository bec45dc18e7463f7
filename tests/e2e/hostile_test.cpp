// quibd against clients that mean it harm, each from an address of its own
// on the loopback network (127.0.0.2 …): slow heads, parked uploads, a crowd
// of sign-ins; and against a database file pulled from under it.

#include "notes_http.hpp"
#include "quibd_process.hpp"
#include "raw_connection.hpp"
#include "run_quib.hpp"

#include <algorithm>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <regex>
#include <sys/stat.h>
#include <vector>

using namespace quibtest;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// One request on a connection of its own from `from`; the whole reply.
std::string exchange(const quibdProcess& server, const std::string& from,
                     const std::string& request, std::chrono::seconds patience = 30s) {
    rawConnection c(server.hostPort(), from);
    c.send(request);
    return c.readUntilClosed(patience).bytes;
}

std::string statusOf(const std::string& reply) {
    return reply.size() >= 12 ? reply.substr(9, 3) : "";
}

std::string postNote(const std::string& token, const std::string& body) {
    return "POST /quib/cli/notes HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token +
           "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string whoami(const std::string& token) {
    return "GET /quib/cli/whoami HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token +
           "\r\nConnection: close\r\n\r\n";
}

// quibd on a fresh database holding alice's token, started with these options.
struct served {
    sandbox box;
    fs::path db = box.root / "quibd.db";
    std::string token = createToken(db, "alice");
    quibdProcess server;

    explicit served(std::vector<std::string> extraArgs = {})
        : server(optionsFor(db, std::move(extraArgs))) {}

    static quibdOptions optionsFor(const fs::path& db, std::vector<std::string> extraArgs) {
        quibdOptions options;
        options.db = db;
        options.extraArgs = std::move(extraArgs);
        return options;
    }
};

TEST(Hostile, OneAddressCannotTakeEveryConnection) {
    served q({"--max-connections-per-address", "8"});
    const std::string& token = q.token;
    const quibdProcess& server = q.server;

    // Connections from one address, each parked inside its request head.
    std::vector<std::unique_ptr<rawConnection>> parked;
    for (int i = 0; i < 40; ++i) {
        parked.push_back(std::make_unique<rawConnection>(server.hostPort(), "127.0.0.2"));
        parked.back()->send("GET /quib/cli/whoami HTTP/1.1\r\nHo");
    }
    // Those past the limit are closed at once; the rest stay open (well
    // inside the 5 s idle time-out).
    std::this_thread::sleep_for(1500ms);
    int closed = 0;
    for (auto& c : parked)
        closed += c->readUntilClosed(20ms).closed ? 1 : 0;
    EXPECT_EQ(closed, 40 - 8);

    // Any other address is served as usual, even one in the same /8.
    for (const std::string from : {"127.0.0.1", "127.0.0.3"}) {
        const std::string reply = exchange(server, from, whoami(token));
        EXPECT_EQ(statusOf(reply), "200") << from << ": " << reply;
    }
    // And the address itself again once its connections have gone.
    parked.clear();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(statusOf(exchange(server, "127.0.0.2", whoami(token))), "200");
}

TEST(Hostile, AHeadTrickledByteByByteIsCutOffAtItsDeadline) {
    served q({"--head-timeout", "2"});
    const std::string& token = q.token;
    const quibdProcess& server = q.server;

    // A byte every 0.4 s keeps well inside the idle time-out (5 s), but the
    // head is never done: the connection must end near the 2 s deadline.
    rawConnection slow(server.hostPort(), "127.0.0.2");
    const std::string head = "GET /quib/cli/whoami HTTP/1.1\r\nX-Slow: ";
    const auto started = std::chrono::steady_clock::now();
    bool cut = false;
    for (int i = 0; i < 25 && !cut; ++i) {
        cut = !slow.send(i < static_cast<int>(head.size()) ? head.substr(i, 1) : "a") ||
              slow.readUntilClosed(400ms).closed;
    }
    const auto lasted = std::chrono::steady_clock::now() - started;
    EXPECT_TRUE(cut);
    EXPECT_LT(lasted, 6s);

    // A connection that sends its heads in time keeps being served, request
    // after request, for longer than the deadline.
    rawConnection steady(server.hostPort());
    for (int i = 0; i < 4; ++i) {
        const std::string ask = "GET /quib/cli/whoami HTTP/1.1\r\nHost: x\r\nAuthorization: "
                                "Bearer " +
                                token + "\r\n\r\n";
        ASSERT_TRUE(steady.send(ask));
        const auto reply = steady.readUntil("alice", 5s);
        EXPECT_EQ(statusOf(reply.bytes), "200") << reply.bytes;
        ASSERT_FALSE(reply.closed);
        std::this_thread::sleep_for(800ms);
    }
}

TEST(Hostile, BodiesPastTheMemoryBudgetGet503UntilItIsFreeAgain) {
    served q({"--max-buffered-mib", "1"});
    const std::string& token = q.token;
    const quibdProcess& server = q.server;

    const std::string note = R"({"body":")" + std::string(700'000, 'a') + R"("})";
    const std::string request = postNote(token, note);
    const std::size_t headSize = request.size() - note.size();

    // One upload parked half-way holds 700 kB of the 1 MiB budget: its
    // "100 Continue" says its head has been taken in.
    rawConnection parked(server.hostPort(), "127.0.0.2");
    ASSERT_TRUE(
        parked.send(request.substr(0, request.find("\r\n") + 2) + "Expect: 100-continue\r\n" +
                    request.substr(request.find("\r\n") + 2, headSize - request.find("\r\n") - 2)));
    ASSERT_NE(parked.readUntil("100 Continue", 5s).bytes.find("100 Continue"), std::string::npos);
    ASSERT_TRUE(parked.send(note.substr(0, 1000)));
    // ... so a second one cannot be held too: refused from its head.
    rawConnection refused(server.hostPort(), "127.0.0.3");
    refused.send(request.substr(0, headSize));
    const auto busy = refused.readUntilClosed(5s);
    EXPECT_EQ(statusOf(busy.bytes), "503") << busy.bytes;
    EXPECT_NE(busy.bytes.find("Retry-After: 1\r\n"), std::string::npos) << busy.bytes;
    EXPECT_TRUE(busy.closed);

    // The parked one completes, and its bytes return to the budget.
    ASSERT_TRUE(parked.send(note.substr(1000)));
    EXPECT_NE(parked.readUntil("HTTP/1.1 201", 10s).bytes.find("HTTP/1.1 201"), std::string::npos);
    EXPECT_EQ(statusOf(exchange(server, "127.0.0.3", request)), "201");
    EXPECT_EQ(statusOf(exchange(server, "127.0.0.3", request)), "201");
}

TEST(Hostile, SignInsDoNotHoldUpAnyoneElse) {
    served q;
    const std::string& token = q.token;
    const quibdProcess& server = q.server;

    // A sign-in form (its cookie and form token) for each of 40 addresses,
    // two wrong passwords from each: under every throttle, so each is hashed.
    struct signIn {
        std::string from, request;
    };
    std::vector<signIn> signIns;
    for (int i = 0; i < 80; ++i) {
        const std::string from = "127.0.1." + std::to_string(10 + i % 40);
        const std::string page = exchange(
            server, from, "GET /quib/tokens HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        std::smatch cookie, csrf;
        ASSERT_TRUE(std::regex_search(page, cookie, std::regex("Set-Cookie: (quib_signin=[^;]*)")));
        ASSERT_TRUE(
            std::regex_search(page, csrf, std::regex(R"re(name="csrf" value="([^"]*)")re")));
        const std::string form =
            "csrf=" + csrf[1].str() + "&login=guest" + std::to_string(i) + "&password=wrong";
        signIns.push_back(
            {from, "POST /quib/tokens/sign-in HTTP/1.1\r\nHost: x\r\nCookie: " + cookie[1].str() +
                       "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                       std::to_string(form.size()) + "\r\nConnection: close\r\n\r\n" + form});
    }
    std::vector<std::future<std::string>> replies;
    for (const signIn& s : signIns)
        replies.push_back(std::async(std::launch::async, [&server, s] {
            return exchange(server, s.from, s.request, 120s);
        }));

    // Meanwhile, another client's requests are answered as if nothing were
    // going on (before, they queued behind the hashing).
    std::this_thread::sleep_for(50ms);
    std::chrono::steady_clock::duration slowest{};
    for (int i = 0; i < 10; ++i) {
        const auto asked = std::chrono::steady_clock::now();
        const std::string reply = exchange(server, "127.0.0.1", whoami(token));
        slowest = std::max(slowest, std::chrono::steady_clock::now() - asked);
        EXPECT_EQ(statusOf(reply), "200") << reply;
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_LT(slowest, 1s);

    // Every sign-in is answered: checked and refused, or, past what the
    // hashing queue holds, told at once to come back.
    int checked = 0, busy = 0;
    for (auto& reply : replies) {
        const std::string r = reply.get();
        const std::string status = statusOf(r);
        checked += status == "403" ? 1 : 0;
        if (status == "503") {
            ++busy;
            EXPECT_NE(r.find("Retry-After: 1\r\n"), std::string::npos) << r;
        }
    }
    EXPECT_EQ(checked + busy, 80);
    EXPECT_GT(checked, 0);
    EXPECT_GT(busy, 0);
}

// Only a process that can write the files but is not root shows what the
// file permissions and process protections do.
struct asUnprivileged {
    unprivilegedUser who = unprivileged();
    fs::path binary; // a copy of quibd the user can reach (the build may be in a private place)

    // The user can pass through the sandbox to a directory of its own.
    explicit asUnprivileged(const sandbox& box) {
        if (!who.needed) return;
        fs::permissions(box.root, fs::perms::group_exec | fs::perms::others_exec,
                        fs::perm_options::add);
        binary = box.root / "quibd";
        fs::copy_file(QUIBD_BINARY, binary);
        fs::permissions(binary, fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
    }
    void own(const fs::path& dir) const {
        if (who.needed) {
            ASSERT_EQ(::chown(dir.c_str(), who.user, who.group), 0);
        }
    }
    quibdOptions options(const fs::path& db) const {
        quibdOptions o;
        o.db = db;
        o.binary = binary;
        if (who.needed) {
            o.user = who.user;
            o.group = who.group;
        }
        return o;
    }
};

TEST(Hostile, QuibdCannotBeDumpedOrTraced) {
    sandbox box;
    const asUnprivileged as(box);
    const fs::path dir = box.root / "data";
    fs::create_directories(dir);
    as.own(dir);
    quibdProcess server(as.options(dir / "quibd.db"));
    // A process that is not dumpable has its /proc files owned by root, so
    // that neither its own user nor a core dump can read its memory.
    struct stat info {};
    ASSERT_EQ(::stat(("/proc/" + std::to_string(server.pid()) + "/mem").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u);
    ASSERT_NE(as.who.user, 0u);
}

TEST(Hostile, ADatabaseFileDeletedUnderQuibdRefusesWrites) {
    served q;
    const std::string& token = q.token;
    const quibdProcess& server = q.server;
    EXPECT_EQ(statusOf(exchange(server, "127.0.0.1", postNote(token, R"({"body":"kept"})"))),
              "201");

    fs::rename(q.db, q.box.root / "moved.db");
    for (int i = 0; i < 2; ++i) {
        const std::string reply =
            exchange(server, "127.0.0.1", postNote(token, R"({"body":"would be lost"})"));
        EXPECT_EQ(statusOf(reply), "503") << reply;
    }
    EXPECT_NE(server.log().find("was moved or deleted while in use"), std::string::npos)
        << server.log();

    // Put back, the file takes writes again without a restart.
    fs::rename(q.box.root / "moved.db", q.db);
    EXPECT_EQ(statusOf(exchange(server, "127.0.0.1", postNote(token, R"({"body":"back"})"))),
              "201");
    auto client = clientFor(server);
    auto listed = client.Get("/quib/cli/notes", bearer(token));
    ASSERT_TRUE(listed);
    EXPECT_NE(listed->body.find("kept"), std::string::npos);
    EXPECT_NE(listed->body.find("back"), std::string::npos);
    EXPECT_EQ(listed->body.find("would be lost"), std::string::npos);
}

TEST(Hostile, ADatabaseFileMadeReadOnlyTakesWritesAgainOnceWritable) {
    sandbox box;
    const asUnprivileged as(box);
    const fs::path dir = box.root / "data";
    fs::create_directories(dir);
    const fs::path db = dir / "quibd.db";
    const std::string token = createToken(db, "alice");
    for (const auto& entry : fs::directory_iterator(dir))
        as.own(entry.path());
    as.own(dir);
    quibdProcess server(as.options(db));
    EXPECT_EQ(statusOf(exchange(server, "127.0.0.1", postNote(token, R"({"body":"one"})"))), "201");

    fs::permissions(db, fs::perms::owner_read);
    // Many requests at once open connections while the file is read-only.
    auto burst = [&] {
        std::vector<std::future<std::string>> replies;
        for (int i = 0; i < 16; ++i)
            replies.push_back(std::async(std::launch::async, [&server, &token, i] {
                return exchange(server, "127.0.0.1",
                                i % 2 == 0 ? whoami(token) : postNote(token, R"({"body":"x"})"));
            }));
        std::vector<std::string> statuses;
        for (auto& r : replies)
            statuses.push_back(statusOf(r.get()));
        return statuses;
    };
    for (const std::string& status : burst())
        EXPECT_TRUE(status == "200" || status == "201" || status == "503") << status;

    fs::permissions(db, fs::perms::owner_read | fs::perms::owner_write);
    for (int round = 0; round < 3; ++round)
        for (const std::string& status : burst())
            EXPECT_TRUE(status == "200" || status == "201") << status;
}

} // namespace

namespace {

// The status of a reply read until the end of its head.
std::string statusWithin(rawConnection& c, std::chrono::milliseconds patience = 5s) {
    return statusOf(c.readUntil("\r\n\r\n", patience).bytes);
}

} // namespace

TEST(Hostile, OneAddressHoldsAtMostItsShareOfTheBodyBudget) {
    served q({"--max-buffered-mib", "16"}); // a client's share: 2 MiB
    const std::string& token = q.token;
    const quibdProcess& server = q.server;

    // A token's holder parks 16 uploads of 1 MiB from one address, each
    // asking to go on: enough, before, to hold the whole budget.
    const std::string head = "POST /quib/cli/notes HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " +
                             token +
                             "\r\nContent-Type: application/json\r\nExpect: 100-continue\r\n"
                             "Content-Length: 1048576\r\n\r\n";
    std::vector<std::unique_ptr<rawConnection>> parked;
    int admitted = 0, busy = 0;
    for (int i = 0; i < 16; ++i) {
        parked.push_back(std::make_unique<rawConnection>(server.hostPort(), "127.0.0.2"));
        ASSERT_TRUE(parked.back()->send(head));
        const std::string status = statusWithin(*parked.back());
        admitted += status == "100" ? 1 : 0;
        busy += status == "503" ? 1 : 0;
    }
    EXPECT_EQ(admitted, 2);
    EXPECT_EQ(busy, 14);

    // Every other address writes as if nothing were going on.
    const std::string note = R"({"body":")" + std::string(700'000, 'a') + R"("})";
    for (const std::string from : {"127.0.0.3", "127.0.0.4", "127.0.0.3"})
        EXPECT_EQ(statusOf(exchange(server, from, postNote(token, note))), "201") << from;
}

TEST(Hostile, ABodyTrickledPastItsDeadlineIsCutOff) {
    served q({"--body-timeout", "2"});
    const quibdProcess& server = q.server;

    // A byte every 0.4 s keeps well inside the idle time-out (5 s), but the
    // body never ends: the connection must end near its 2 s deadline.
    rawConnection slow(server.hostPort(), "127.0.0.2");
    ASSERT_TRUE(slow.send("POST /quib/cli/notes HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " +
                          q.token +
                          "\r\nContent-Type: application/json\r\nContent-Length: 1000\r\n\r\n"));
    const auto started = std::chrono::steady_clock::now();
    bool cut = false;
    for (int i = 0; i < 25 && !cut; ++i)
        cut = !slow.send("a") || slow.readUntilClosed(400ms).closed;
    const auto lasted = std::chrono::steady_clock::now() - started;
    EXPECT_TRUE(cut);
    EXPECT_GT(lasted, 1500ms);
    EXPECT_LT(lasted, 5s);
    // What it held is back in the budget: a whole note from the same address.
    EXPECT_EQ(statusOf(exchange(server, "127.0.0.2", postNote(q.token, R"({"body":"x"})"))), "201");
}

TEST(Hostile, SmallFormsAreRefusedPastAFewKiBFromTheirHead) {
    served q;
    const quibdProcess& server = q.server;
    // A sign-in is anyone's to send, so its body must not be a way to hold
    // a megabyte of the budget: refused from the head, nothing read. (With
    // the sign-in cookie its form's token is made from: without it, it is
    // refused from the head as a form that cannot be good.)
    const std::string signInCookie = "Cookie: quib_signin=" + std::string(43, 'A') + "\r\n";
    rawConnection announced(server.hostPort(), "127.0.0.2");
    ASSERT_TRUE(announced.send("POST /quib/tokens/sign-in HTTP/1.1\r\nHost: x\r\n" + signInCookie +
                               "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: "
                               "100000\r\n\r\n"));
    const auto refused = announced.readUntilClosed(3s);
    EXPECT_TRUE(refused.closed);
    EXPECT_EQ(statusOf(refused.bytes), "413") << refused.bytes;
    // A chunked one is cut off once it passes the limit.
    rawConnection chunked(server.hostPort(), "127.0.0.2");
    ASSERT_TRUE(
        chunked.send("POST /quib/tokens/sign-in HTTP/1.1\r\nHost: x\r\n" + signInCookie +
                     "Content-Type: application/x-www-form-urlencoded\r\nTransfer-Encoding: "
                     "chunked\r\n\r\n4000\r\n" +
                     std::string(0x4000, 'a') + "\r\n"));
    const auto cut = chunked.readUntilClosed(3s);
    EXPECT_EQ(statusOf(cut.bytes), "413") << cut.bytes;
    EXPECT_NE(cut.bytes.find("Form too large"), std::string::npos);
    EXPECT_TRUE(cut.closed);
}

TEST(Hostile, ASignInWithoutItsCookieIsRefusedFromItsHead) {
    served q;
    // Its form's token is made from the cookie: without one, or with one not
    // made here, no body could be good, so none is waited for.
    for (const std::string& cookie :
         {std::string(), std::string("Cookie: quib_signin=short\r\n")}) {
        SCOPED_TRACE(cookie);
        rawConnection waiting(q.server.hostPort(), "127.0.0.2");
        ASSERT_TRUE(waiting.send("POST /quib/tokens/sign-in HTTP/1.1\r\nHost: x\r\n" + cookie +
                                 "Content-Type: application/x-www-form-urlencoded\r\n"
                                 "Content-Length: 1000\r\n\r\n"));
        const auto started = std::chrono::steady_clock::now();
        const auto refused = waiting.readUntil("</html>", 3s);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
        EXPECT_EQ(statusOf(refused.bytes), "403") << refused.bytes;
        EXPECT_NE(refused.bytes.find("This form has expired"), std::string::npos) << refused.bytes;
        // A fresh cookie to sign in with comes along.
        EXPECT_NE(refused.bytes.find("Set-Cookie: quib_signin="), std::string::npos);
    }
}

TEST(Hostile, OneAddressTakingNoRepliesHoldsAtMostItsShare) {
    served q({"--max-buffered-mib", "8"}); // a client's share of replies: 1 MiB
    const std::string& token = q.token;
    const quibdProcess& server = q.server;
    auto client = clientFor(server);
    for (int i = 0; i < 4; ++i) {
        const auto made = client.Post("/quib/cli/notes", bearer(token),
                                      R"({"body":"note )" + std::to_string(i) + " " +
                                          std::string(900'000, 'x') + R"("})",
                                      "application/json");
        ASSERT_TRUE(made);
        ASSERT_EQ(made->status, 201);
    }

    // Eight connections from one address ask for the 3.6 MB listing and
    // read none of it: one is held, the rest are told to come back.
    std::vector<std::unique_ptr<rawConnection>> greedy;
    const std::string list =
        "GET /quib/cli/notes HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token + "\r\n\r\n";
    for (int i = 0; i < 8; ++i) {
        greedy.push_back(std::make_unique<rawConnection>(server.hostPort(), "127.0.0.2", 4096));
        ASSERT_TRUE(greedy.back()->send(list));
        std::this_thread::sleep_for(100ms);
    }
    // Meanwhile another client gets the whole listing.
    const auto listed = client.Get("/quib/cli/notes", bearer(token));
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->status, 200);
    EXPECT_GT(listed->body.size(), 3'600'000u);

    int whole = 0, busy = 0;
    for (auto& c : greedy) {
        const std::string status = statusWithin(*c);
        whole += status == "200" ? 1 : 0;
        busy += status == "503" ? 1 : 0;
    }
    // The kernel's socket buffers can take one whole reply off quibd's
    // hands before the next is asked for: at most two are held.
    EXPECT_GE(whole, 1);
    EXPECT_LE(whole, 2);
    EXPECT_EQ(whole + busy, 8);
}

TEST(Hostile, ForwardingHeadersFromAnUntrustedPeerAreNamedInTheLog) {
    const std::string warning = "quibd: warning: 127.0.0.1 sent X-Forwarded-For or Forwarded";
    const std::string forwarded = "GET /quib/healthz HTTP/1.1\r\nHost: x\r\nX-Forwarded-For: "
                                  "198.51.100.7\r\nConnection: close\r\n\r\n";
    {
        served q;
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(statusOf(exchange(q.server, "127.0.0.1", forwarded)), "200");
        const std::string log = q.server.log();
        // Once, not once a request: the warning is for the operator, not a flood.
        const auto first = log.find(warning);
        ASSERT_NE(first, std::string::npos) << log;
        EXPECT_EQ(log.find(warning, first + 1), std::string::npos) << log;
        EXPECT_NE(log.find("--trusted-proxy 127.0.0.1", first), std::string::npos) << log;
    }
    served trusting({"--trusted-proxy", "127.0.0.1"});
    EXPECT_EQ(statusOf(exchange(trusting.server, "127.0.0.1", forwarded)), "200");
    EXPECT_EQ(trusting.server.log().find("quibd: warning:"), std::string::npos);
}

// A reverse proxy carries many clients on its connections: it is not held to
// the limit per address, but each client it names is, request by request.
TEST(Hostile, ATrustedProxyIsNotOneClientButEachClientBehindItIs) {
    served q({"--max-connections-per-address", "4", "--trusted-proxy", "127.0.0.1"});
    const quibdProcess& server = q.server;

    // Ten connections from the proxy stay open (before: six were closed).
    std::vector<std::unique_ptr<rawConnection>> pooled;
    for (int i = 0; i < 10; ++i) {
        pooled.push_back(std::make_unique<rawConnection>(server.hostPort(), "127.0.0.1"));
        pooled.back()->send("GET /quib/healthz HTTP/1.1\r\nHo");
    }
    std::this_thread::sleep_for(500ms);
    int closed = 0;
    for (auto& c : pooled)
        closed += c->readUntilClosed(20ms).closed ? 1 : 0;
    EXPECT_EQ(closed, 0);
    pooled.clear();

    // One client behind it parks uploads: past four in flight, 503.
    auto upload = [&](const std::string& client) {
        return "POST /quib/cli/notes HTTP/1.1\r\nHost: x\r\nX-Forwarded-For: " + client +
               "\r\nAuthorization: Bearer " + q.token +
               "\r\nContent-Type: application/json\r\nExpect: 100-continue\r\nContent-Length: "
               "1000\r\n\r\n";
    };
    std::vector<std::unique_ptr<rawConnection>> parked;
    int admitted = 0, busy = 0;
    for (int i = 0; i < 6; ++i) {
        parked.push_back(std::make_unique<rawConnection>(server.hostPort(), "127.0.0.1"));
        ASSERT_TRUE(parked.back()->send(upload("198.51.100.7")));
        const std::string status = statusWithin(*parked.back());
        admitted += status == "100" ? 1 : 0;
        busy += status == "503" ? 1 : 0;
    }
    EXPECT_EQ(admitted, 4);
    EXPECT_EQ(busy, 2);
    // Another client behind the same proxy is served.
    rawConnection other(server.hostPort(), "127.0.0.1");
    ASSERT_TRUE(other.send(upload("198.51.100.8")));
    EXPECT_EQ(statusWithin(other), "100");
}
