// Durability: quibd killed with SIGKILL in the middle of a burst of writes
// loses no note it acknowledged, and its database opens cleanly afterwards.

#include "notes_http.hpp"
#include "quibd_process.hpp"
#include "sqlite_check.hpp"

#include <atomic>
#include <gtest/gtest.h>
#include <httplib.h>
#include <mutex>
#include <set>
#include <thread>

using namespace quibtest;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

TEST(Crash, KillDuringConcurrentWritesLosesNoAcknowledgedNote) {
    sandbox box;
    const fs::path db = box.root / "quibd.db";
    const std::string token = createToken(db, "alice");
    const httplib::Headers auth = bearer(token);

    // The final listing must be able to show every note, and the list limit is far above the 6 *
    // 400 = 2400 the writers can create. A write limit that took effect would end the writers
    // early, as they stop at any status other than 201.
    auto server = std::make_unique<quibdProcess>(quibdOptions{
        db, {"--list-limit", "1000000", "--account-writes-per-minute", "0"}, "127.0.0.1:0", {}});
    // Guards acknowledged, which the writers fill while the main thread polls its size.
    std::mutex mutex;
    std::set<std::string> acknowledged;
    std::atomic<bool> running{true};
    std::vector<std::thread> writers;
    // t is captured by value because the loop changes it while earlier writers are already
    // running.
    for (int t = 0; t < 6; ++t)
        writers.emplace_back([&, t] {
            auto c = clientFor(*server, 5);
            // Each writer stops at its first failure (the kill) or after its share.
            for (int i = 0; running && i < 400; ++i) {
                auto r =
                    c.Post("/quib/cli/notes", auth,
                           R"({"body":"w)" + std::to_string(t) + "-" + std::to_string(i) + R"("})",
                           "application/json");
                if (!r || r->status != 201) return;
                std::lock_guard lock(mutex);
                // The reply has to begin with {"id":" exactly, which is 7 characters; the 32 after
                // it are the id.
                acknowledged.insert(r->body.substr(7, 32));
            }
        });
    // Kill once a good number of writes have been acknowledged.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    for (;;) {
        {
            // The lock ends with this block, before the sleep, so that the writers can go on
            // recording.
            std::lock_guard lock(mutex);
            // 150 is well below the 2400 possible writes, so the kill lands while the burst is
            // still going.
            if (acknowledged.size() >= 150) break;
        }
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "writes did not get going";
        std::this_thread::sleep_for(5ms);
    }
    // A process ended by a signal is reported as 128 plus its number, here 128 + 9 = 137.
    EXPECT_EQ(server->stop(SIGKILL), 128 + SIGKILL);
    running = false;
    // Once the writers are joined, acknowledged can be read without the lock.
    for (auto& w : writers)
        w.join();

    // Checked before the restart, so that it sees the database as the kill left it.
    EXPECT_EQ(integrityCheck(db), "ok");
    server = std::make_unique<quibdProcess>(quibdOptions{
        db, {"--list-limit", "1000000", "--account-writes-per-minute", "0"}, "127.0.0.1:0", {}});
    auto c = clientFor(*server, 5);
    auto listed = c.Get("/quib/cli/notes", auth);
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->status, 200);
    const std::set<std::string> stored = noteIDsIn(listed->body);
    std::size_t missing = 0;
    for (const auto& id : acknowledged)
        missing += stored.count(id) == 0;
    EXPECT_EQ(missing, 0u) << "of " << acknowledged.size() << " acknowledged";
    // More may be stored than acknowledged: a note can be committed and its reply lost in the
    // kill.
    EXPECT_GE(stored.size(), acknowledged.size());
}

} // namespace
