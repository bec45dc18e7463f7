// The server, router and SQLite store in this process, with the committing
// thread held by work of the test's: the loops go on answering whatever
// needs no commit (a token not used for a while included), and a write held
// past the idle limit still gets its answer.

#include "quibd/http/listen.hpp"
#include "quibd/http/server.hpp"
#include "quibd/router.hpp"
#include "service_fixture.hpp"

#include <condition_variable>
#include <gtest/gtest.h>
#include <httplib.h>
#include <mutex>
#include <thread>
#include <vector>

using namespace quib;
using namespace quib::quibd;
using namespace quibtest;
using namespace std::chrono_literals;

namespace {

// Work on the committing thread that holds it until opened.
struct gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool open = false;

    void hold(store::store& db) {
        ASSERT_TRUE(db.inNextCommit({.run =
                                         [this] {
                                             std::unique_lock lock(mutex);
                                             entered = true;
                                             changed.notify_all();
                                             changed.wait(lock, [this] { return open; });
                                         },
                                     .settled = [](const status&, bool) {},
                                     .share = ""}));
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return entered; });
    }
    void release() {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
};

class HeldLane : public ::testing::Test {
  protected:
    scratchDir dir;
    std::unique_ptr<store::store> db = storeEngines().front().open(dir.path);
    inProcess service{*db};
    gate committer;
    std::unique_ptr<http::httpServer> server;
    int port = 0;

    void start(unsigned idleSeconds = 5) {
        ASSERT_EQ(storeEngines().front().name, "SQLite");
        auto socket = http::listenOn({"127.0.0.1", "0"});
        ASSERT_TRUE(socket.has_value());
        port = socket->port;
        http::serverSettings settings;
        settings.idleTimeoutSeconds = idleSeconds;
        settings.threads = 2; // fewer loops than requests held
        settings.commitWrites = [this](std::function<void()> run, http::settleWrites settled,
                                       std::string share) {
            return db->inNextCommit({std::move(run), std::move(settled), std::move(share)});
        };
        auto started = http::httpServer::start(std::move(settings), std::move(*socket),
                                               [this](const http::httpRequest& request) {
                                                   return routeHead(service.context, request);
                                               });
        ASSERT_TRUE(started.has_value());
        server = std::move(*started);
    }
    ~HeldLane() override {
        committer.release(); // whatever the test did, the committer ends
        if (server) server->drain(1s);
    }

    // A client that gives up long after any answer should have come: a
    // guard against a loop that never answers, not a measure of time.
    httplib::Client client() const {
        httplib::Client c("127.0.0.1", port);
        c.set_read_timeout(20s);
        return c;
    }
};

httplib::Headers bearer(const std::string& token) {
    return {{"Authorization", "Bearer " + token}};
}

TEST_F(HeldLane, LoopsAnswerWhileTheCommitterIsHeld) {
    std::vector<std::string> tokens;
    for (int i = 0; i < 8; ++i)
        tokens.push_back(service.tokenFor("user" + std::to_string(i)));
    const std::string secret = service.sessionFor(service.accountFor("browser"));
    start();
    committer.hold(*db);

    // Tokens never used yet: each use is due to be recorded, which must not
    // wait for the commit. More of them at once than there are loops.
    std::vector<std::thread> users;
    std::vector<int> statuses(tokens.size(), 0);
    for (std::size_t i = 0; i < tokens.size(); ++i)
        users.emplace_back([&, i] {
            auto got = client().Get("/quib/cli/whoami", bearer(tokens[i]));
            statuses[i] = got ? got->status : -1;
        });
    for (auto& u : users)
        u.join();
    EXPECT_EQ(statuses, std::vector<int>(tokens.size(), 200));

    struct check {
        std::string path;
        httplib::Headers headers;
    };
    for (const check& each : std::vector<check>{
             {"/quib/healthz", {}},
             {"/quib/tokens/style.css", {}},
             {"/quib/cli/notes", bearer(tokens[0])},
             {"/quib/cli/whoami", bearer(tokens[1])},
             {"/quib/notes", {{"Cookie", sessionCookie(secret)}}},
             {"/quib/tokens", {{"Cookie", sessionCookie(secret)}}},
         }) {
        auto got = client().Get(each.path, each.headers);
        ASSERT_TRUE(got) << each.path << " was not answered while the committer was held";
        EXPECT_EQ(got->status, 200) << each.path;
    }
    // A write waits its turn, and is answered once the committer goes on.
    std::thread writer([&] {
        auto got = client().Post("/quib/cli/notes", bearer(tokens[2]), R"({"body":"after"})",
                                 "application/json");
        statuses[0] = got ? got->status : -1;
    });
    committer.release();
    writer.join();
    EXPECT_EQ(statuses[0], 201);
    // The uses were recorded all the same, once the committer took them.
    db->settleSideWrites();
    const auto listed = db->listTokens().value();
    ASSERT_EQ(listed.size(), tokens.size());
    for (const auto& t : listed)
        EXPECT_EQ(t.lastUsedMicros, t0) << t.login;
}

TEST_F(HeldLane, AWriteHeldPastTheIdleLimitIsAnswered) {
    const std::string token = service.tokenFor("alice");
    start(1);
    committer.hold(*db);
    int status = 0;
    std::thread writer([&] {
        auto got = client().Post("/quib/cli/notes", bearer(token), R"({"body":"held"})",
                                 "application/json");
        status = got ? got->status : -1;
    });
    // Held well past the idle limit: the connection is the server's to
    // answer, not the client's to be cut for.
    std::this_thread::sleep_for(2500ms);
    committer.release();
    writer.join();
    EXPECT_EQ(status, 201);
    auto listed = client().Get("/quib/cli/notes", bearer(token));
    ASSERT_TRUE(listed);
    EXPECT_NE(listed->body.find("\"body\":\"held\""), std::string::npos) << listed->body;
}

} // namespace
