// quibd waiting on PostgreSQL as processes: a statement held up by a lock
// holds only its own request, never the loops serving everyone else, and
// connections killed under requests in flight fail those requests with 503,
// never with a wrong answer.

#include "notes_http.hpp"
#include "postgres_cluster.hpp"
#include "quibd_process.hpp"

#include <atomic>
#include <gtest/gtest.h>
#include <httplib.h>
#include <libpq-fe.h>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

using namespace quibtest;
using namespace std::chrono_literals;

namespace {

struct pgFinish {
    void operator()(PGconn* c) const { PQfinish(c); }
};
using adminConnection = std::unique_ptr<PGconn, pgFinish>;

adminConnection adminOn(const std::string& uri) {
    adminConnection c(PQconnectdb(uri.c_str()));
    if (PQstatus(c.get()) != CONNECTION_OK)
        throw std::runtime_error(std::string("admin connection: ") + PQerrorMessage(c.get()));
    return c;
}

// Runs SQL as the test's own client; its first row's first field ("" for none).
std::string sql(PGconn* c, const std::string& text) {
    PGresult* done = PQexec(c, text.c_str());
    const ExecStatusType state = PQresultStatus(done);
    std::string first;
    if (state == PGRES_TUPLES_OK && PQntuples(done) > 0) first = PQgetvalue(done, 0, 0);
    const std::string problem = PQresultErrorMessage(done);
    PQclear(done);
    if (state != PGRES_COMMAND_OK && state != PGRES_TUPLES_OK)
        throw std::runtime_error(text + ": " + problem);
    return first;
}

std::string noteJSON(const std::string& body) {
    return R"({"body":")" + body + R"("})";
}

// The bodies of a listing, by note ID.
std::map<std::string, std::string> listedBodies(const std::string& listing) {
    std::map<std::string, std::string> bodies;
    const std::regex note(R"re("id":"([0-9a-f]{32})","body":"([^"]*)")re");
    for (std::sregex_iterator it(listing.begin(), listing.end(), note), end; it != end; ++it)
        bodies[(*it)[1].str()] = (*it)[2].str();
    return bodies;
}

TEST(PostgresWaits, AWriteHeldByALockHoldsOnlyItsOwnRequest) {
    const std::string db = freshPostgresDatabase();
    const std::string alice = createToken(db, "alice");
    const std::string bob = createToken(db, "bob");
    // Two loops, and more writes held up than that: a loop that waited for
    // the database with them would have nothing left to answer bob with.
    constexpr int held = 8;
    quibdProcess server(quibdOptions{
        db,
        {"--threads", "2", "--db-connections", "16", "--account-writes-per-minute", "0"},
        "127.0.0.1:0",
        {}});
    {
        auto c = clientFor(server);
        auto first = c.Post("/quib/cli/notes", bearer(bob), noteJSON("bob's"), "application/json");
        ASSERT_TRUE(first);
        ASSERT_EQ(first->status, 201);
    }

    // Writers to the notes wait for this lock; readers do not.
    const adminConnection admin = adminOn(db);
    sql(admin.get(), "BEGIN");
    sql(admin.get(), "LOCK TABLE notes IN EXCLUSIVE MODE");

    std::atomic<int> created{0};
    std::vector<std::thread> writers;
    // However the test ends, the lock goes and the writers finish.
    struct release {
        PGconn* admin;
        std::vector<std::thread>& writers;
        ~release() {
            PQclear(PQexec(admin, "COMMIT"));
            for (auto& w : writers)
                if (w.joinable()) w.join();
        }
    } releasing{admin.get(), writers};
    for (int i = 0; i < held; ++i)
        writers.emplace_back([&, i] {
            auto c = clientFor(server, 60);
            auto r = c.Post("/quib/cli/notes", bearer(alice), noteJSON("held " + std::to_string(i)),
                            "application/json");
            if (r && r->status == 201) ++created;
        });
    // Every writer is waiting on the lock before bob asks.
    const std::string waiting =
        "SELECT count(*) FROM pg_locks WHERE NOT granted AND relation = 'notes'::regclass "
        "AND database = (SELECT oid FROM pg_database WHERE datname = current_database())";
    for (int tries = 0; sql(admin.get(), waiting) != std::to_string(held); ++tries) {
        ASSERT_LT(tries, 1000) << "the writers never reached the lock";
        std::this_thread::sleep_for(10ms);
    }

    for (int round = 0; round < 3; ++round) {
        auto c = clientFor(server, 5);
        const auto start = std::chrono::steady_clock::now();
        auto listed = c.Get("/quib/cli/notes", bearer(bob));
        const auto took = std::chrono::steady_clock::now() - start;
        ASSERT_TRUE(listed) << "bob's listing waited behind alice's writes";
        EXPECT_EQ(listed->status, 200);
        EXPECT_NE(listed->body.find("bob's"), std::string::npos);
        EXPECT_LT(took, 2s);
        auto health = c.Get("/quib/healthz");
        ASSERT_TRUE(health);
        EXPECT_EQ(health->status, 200);
    }
    EXPECT_EQ(created.load(), 0) << "a write was answered before its commit";

    sql(admin.get(), "COMMIT");
    for (auto& w : writers)
        w.join();
    EXPECT_EQ(created.load(), held);
    auto c = clientFor(server);
    auto listed = c.Get("/quib/cli/notes", bearer(alice));
    ASSERT_TRUE(listed);
    EXPECT_EQ(listedBodies(listed->body).size(), static_cast<std::size_t>(held));
}

// Connections to the database are killed again and again under writers and
// readers: each request either gets its right answer or a 503, and every
// note acknowledged is there afterwards, as it was acknowledged.
TEST(PostgresWaits, ConnectionsKilledUnderRequestsInFlightAnswer503NeverAWrongAnswer) {
    const std::string db = freshPostgresDatabase();
    const std::string token = createToken(db, "alice");
    quibdProcess server(quibdOptions{db,
                                     {"--threads", "2", "--db-connections", "6",
                                      "--account-writes-per-minute", "0", "--list-limit", "100000"},
                                     "127.0.0.1:0",
                                     {}});
    const adminConnection admin = adminOn(db);

    std::mutex mutex;
    // What a note may read as: its last text acknowledged, and after a 503
    // on an update also the text that update sent.
    std::map<std::string, std::set<std::string>> mayRead;
    std::set<std::string> sent; // every text ever sent
    std::map<int, int> statuses;
    std::vector<std::string> wrong;
    std::atomic<bool> done{false};

    std::vector<std::thread> clients;
    for (int t = 0; t < 6; ++t)
        clients.emplace_back([&, t] {
            auto c = clientFor(server, 30);
            const auto note = [&](const httplib::Result& r) {
                const std::lock_guard lock(mutex);
                ++statuses[r ? r->status : -1];
                return r && (r->status == 200 || r->status == 201);
            };
            for (int i = 0; !done; ++i) {
                const std::string body = "t" + std::to_string(t) + "-" + std::to_string(i);
                {
                    const std::lock_guard lock(mutex);
                    sent.insert(body);
                    sent.insert(body + "-2");
                }
                auto made =
                    c.Post("/quib/cli/notes", bearer(token), noteJSON(body), "application/json");
                if (!note(made)) continue;
                const std::string id = made->body.substr(7, 32);
                {
                    const std::lock_guard lock(mutex);
                    mayRead[id] = {body};
                }
                auto changed = c.Put("/quib/cli/notes/" + id, bearer(token), noteJSON(body + "-2"),
                                     "application/json");
                {
                    const std::lock_guard lock(mutex);
                    if (changed && changed->status == 200)
                        mayRead[id] = {body + "-2"};
                    else
                        mayRead[id].insert(body + "-2");
                }
                (void)note(changed);
                auto listed = c.Get("/quib/cli/notes", bearer(token));
                if (!note(listed) || listed->status != 200) continue;
                const std::lock_guard lock(mutex);
                for (const auto& [listedID, text] : listedBodies(listed->body))
                    if (sent.count(text) == 0) wrong.push_back("listed a text never sent: " + text);
                // Its own note, acknowledged before the listing, is in it.
                if (listed->body.find("\"id\":\"" + id + "\"") == std::string::npos)
                    wrong.push_back("an acknowledged note left out of a listing: " + id);
            }
        });

    int killed = 0;
    for (int round = 0; round < 40; ++round) {
        std::this_thread::sleep_for(40ms);
        // Only this test's: the cluster serves other tests at the same time.
        killed += std::stoi(sql(admin.get(), "SELECT count(pg_terminate_backend(pid)) FROM "
                                             "pg_stat_activity WHERE application_name = 'quibd' "
                                             "AND datname = current_database()"));
    }
    done = true;
    for (auto& c : clients)
        c.join();

    EXPECT_GT(killed, 0);
    EXPECT_TRUE(wrong.empty()) << wrong.front();
    for (const auto& [status, count] : statuses)
        EXPECT_TRUE(status == 200 || status == 201 || status == 503)
            << count << " requests answered " << status << "; the log:\n"
            << server.log();
    EXPECT_GT(statuses[503], 0) << "no kill landed on a request in flight";
    EXPECT_GT(statuses[201], 0);

    // Every acknowledged note is there, as it was last acknowledged. The
    // last kill may still meet the first listing after it.
    auto c = clientFor(server);
    auto listed = c.Get("/quib/cli/notes", bearer(token));
    for (int retry = 0; retry < 6 && listed && listed->status == 503; ++retry)
        listed = c.Get("/quib/cli/notes", bearer(token));
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->status, 200) << listed->body << "\n" << server.log();
    const auto stored = listedBodies(listed->body);
    for (const auto& [id, texts] : mayRead) {
        const auto found = stored.find(id);
        ASSERT_NE(found, stored.end()) << "acknowledged note " << id << " is gone";
        EXPECT_EQ(texts.count(found->second), 1u) << id << " reads " << found->second;
    }
}

// Stopped while writes wait on a lock: once the grace is over, what they
// wait on is cancelled, so each is answered, and what was answered as
// failed, or not at all, never lands once the lock goes.
TEST(PostgresWaits, StoppedWithWritesHeldEachIsAnsweredAndNoneLandsLater) {
    const std::string db = freshPostgresDatabase();
    const std::string alice = createToken(db, "alice");
    constexpr int held = 8;
    quibdProcess server(quibdOptions{
        db,
        {"--threads", "2", "--db-connections", "16", "--account-writes-per-minute", "0"},
        "127.0.0.1:0",
        {}});
    const adminConnection admin = adminOn(db);
    sql(admin.get(), "BEGIN");
    sql(admin.get(), "LOCK TABLE notes IN EXCLUSIVE MODE");
    std::vector<int> statuses(held, 0);
    std::vector<std::thread> writers;
    struct release {
        PGconn* admin;
        std::vector<std::thread>& writers;
        ~release() {
            PQclear(PQexec(admin, "COMMIT"));
            for (auto& w : writers)
                if (w.joinable()) w.join();
        }
    } releasing{admin.get(), writers};
    for (int i = 0; i < held; ++i)
        writers.emplace_back([&, i] {
            auto c = clientFor(server, 60);
            auto r = c.Post("/quib/cli/notes", bearer(alice), noteJSON("held " + std::to_string(i)),
                            "application/json");
            statuses[static_cast<std::size_t>(i)] = r ? r->status : -1;
        });
    const std::string waiting =
        "SELECT count(*) FROM pg_locks WHERE NOT granted AND relation = 'notes'::regclass "
        "AND database = (SELECT oid FROM pg_database WHERE datname = current_database())";
    for (int tries = 0; sql(admin.get(), waiting) != std::to_string(held); ++tries) {
        ASSERT_LT(tries, 1000) << "the writers never reached the lock";
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(server.stop(SIGTERM, 30), 0) << server.log();
    for (auto& w : writers)
        w.join();
    // The lock goes only after the process has ended.
    sql(admin.get(), "COMMIT");
    const adminConnection reader = adminOn(db);
    const int stored = std::stoi(sql(reader.get(), "SELECT count(*) FROM notes"));
    int answeredCreated = 0;
    for (const int status : statuses) {
        EXPECT_TRUE(status == 201 || status == 503) << status;
        if (status == 201) ++answeredCreated;
    }
    EXPECT_EQ(stored, answeredCreated) << server.log();
}

} // namespace
