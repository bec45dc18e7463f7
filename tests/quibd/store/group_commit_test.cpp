// Writes that arrive while a commit is being made durable share the next
// one; each is answered with its own outcome, and only after that commit.
// A scripted connection stands in for the database, so that a commit can be
// held open while the next writes queue behind it.

#include "quibd/store/write_path.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

using namespace quib;
using namespace quib::quibd;
using namespace quib::quibd::store;
using namespace std::chrono_literals;

namespace {

// What the scripted database was asked, and how it answers.
struct script {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> log;
    bool holdFirstCommit = false; // the first COMMIT waits for release()
    bool released = false;
    int failCommitsFrom = -1; // the commits from this one on fail
    int commits = 0;

    void record(std::string what) {
        std::lock_guard lock(mutex);
        log.push_back(std::move(what));
    }
    int count(std::string_view what) {
        std::lock_guard lock(mutex);
        return static_cast<int>(std::ranges::count(log, what));
    }
    void release() {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
};

// A statement's first value says what happens to it: "ok" is written,
// "taken" is refused on its own, "lost" ends the whole transaction (as a
// full disk does).
class scriptedConnection final : public connection {
  public:
    explicit scriptedConnection(script& s) : script_(s) {}

    result<std::int64_t> run(statementID id, sqlValues values, std::string_view,
                             const rowVisitor&) override {
        if (id == statementID::savepoint) return note("savepoint");
        if (id == statementID::releaseSavepoint) return note("release");
        if (id == statementID::rollbackToSavepoint) return note("rollback to");
        const std::string_view what = values.begin()->text;
        script_.record(std::string(what));
        if (what == "taken") return fail("that ID is taken", errorKind::conflict);
        if (what == "lost") {
            open_ = false;
            return fail("disk full", errorKind::noSpace);
        }
        return 1;
    }

    status execute(const std::string& sql, std::string_view) override {
        script_.record(sql);
        if (sql == "ROLLBACK") open_ = false;
        if (sql != "COMMIT") return {};
        open_ = false;
        std::unique_lock lock(script_.mutex);
        const int number = script_.commits++;
        if (script_.holdFirstCommit && number == 0)
            script_.changed.wait(lock, [&] { return script_.released; });
        if (script_.failCommitsFrom >= 0 && number >= script_.failCommitsFrom)
            return fail("I/O error while syncing");
        return {};
    }

    status begin() override {
        open_ = true;
        script_.record("BEGIN");
        return {};
    }
    status beginReading() override {
        open_ = true;
        script_.record("BEGIN reading");
        return {};
    }
    bool inTransaction() const override { return open_; }
    bool reusable() override { return true; }

  private:
    result<std::int64_t> note(std::string what) {
        script_.record(std::move(what));
        return 0;
    }
    script& script_;
    bool open_ = false;
};

class scriptedEngine final : public engine {
  public:
    explicit scriptedEngine(script& s) : script_(s) {}
    const std::string& where() const override { return where_; }
    result<std::unique_ptr<connection>> connect() override {
        return std::make_unique<scriptedConnection>(script_);
    }
    bool groupsCommits() const override { return true; }
    columnTypes types() const override { return {}; }
    status beginMigration(connection&) override { return {}; }
    result<int> schemaVersion(connection&) override { return 0; }
    status recordSchemaVersion(connection&, int) override { return {}; }

  private:
    script& script_;
    std::string where_ = "scripted";
};

struct GroupCommit : ::testing::Test {
    script db;
    scriptedEngine engine{db};
    connectionPool pool{engine};
    std::unique_ptr<writePath> writes = groupCommit(pool);

    status write(std::string_view what) {
        return withoutValue(
            writes->writeOne(statementID::insertNote, {textValue(what)}, "write", {}));
    }

    // One write whose commit is held open, then `batch` arriving meanwhile;
    // the outcome of each of the batch.
    std::vector<status> queueBehindACommit(const std::vector<std::string>& batch) {
        db.holdFirstCommit = true;
        std::thread first([&] { EXPECT_TRUE(write("ok")); });
        while (db.count("COMMIT") == 0)
            std::this_thread::sleep_for(1ms);
        std::vector<status> outcomes(batch.size());
        std::vector<std::thread> writers;
        for (std::size_t i = 0; i < batch.size(); ++i)
            writers.emplace_back([&, i] { outcomes[i] = write(batch[i]); });
        // They cannot start a commit while one is under way: they queue.
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(db.count("BEGIN"), 1);
        db.release();
        first.join();
        for (auto& w : writers)
            w.join();
        return outcomes;
    }

    // What one work queued for a batch saw.
    struct workSeen {
        std::vector<status> writes; // each write's outcome, inside the work
        std::optional<status> kept; // as settled
        bool lastOfBatch = false;
        int commitsWhenSettled = -1; // COMMITs made by then
        bool onCommittingThread = false;
    };

    // A write whose commit is held open, then works queued meanwhile, each
    // writing its values; what each saw once every one is settled.
    std::vector<workSeen> worksBehindACommit(const std::vector<std::vector<std::string>>& works) {
        db.holdFirstCommit = true;
        std::thread first([&] { EXPECT_TRUE(write("ok")); });
        while (db.count("COMMIT") == 0)
            std::this_thread::sleep_for(1ms);
        std::vector<workSeen> seen(works.size());
        std::mutex settling;
        std::condition_variable allSettled;
        std::size_t settled = 0;
        for (std::size_t i = 0; i < works.size(); ++i) {
            const bool taken =
                writes->inNextCommit({[&, i] {
                                          seen[i].onCommittingThread =
                                              std::this_thread::get_id() != callerThread;
                                          for (const std::string& value : works[i])
                                              seen[i].writes.push_back(write(value));
                                      },
                                      [&, i](const status& kept, bool lastOfBatch) {
                                          seen[i].kept = kept;
                                          seen[i].lastOfBatch = lastOfBatch;
                                          seen[i].commitsWhenSettled = db.count("COMMIT");
                                          std::lock_guard lock(settling);
                                          ++settled;
                                          allSettled.notify_all();
                                      }});
            EXPECT_TRUE(taken);
        }
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(db.count("BEGIN"), 1); // nothing runs while a commit is under way
        db.release();
        first.join();
        std::unique_lock lock(settling);
        EXPECT_TRUE(allSettled.wait_for(lock, 10s, [&] { return settled == works.size(); }));
        return seen;
    }

    std::thread::id callerThread = std::this_thread::get_id();
};

TEST_F(GroupCommit, WritesArrivingDuringACommitShareTheNext) {
    const auto outcomes = queueBehindACommit({"ok", "ok", "ok", "ok", "ok"});
    for (const auto& o : outcomes)
        EXPECT_TRUE(o);
    EXPECT_EQ(db.count("BEGIN"), 2);
    EXPECT_EQ(db.count("COMMIT"), 2);
    EXPECT_EQ(db.count("ok"), 6);
    EXPECT_EQ(db.count("savepoint"), 6);
}

TEST_F(GroupCommit, AWriteThatFailsFailsAlone) {
    const auto outcomes = queueBehindACommit({"ok", "taken", "ok"});
    EXPECT_TRUE(outcomes[0]);
    ASSERT_FALSE(outcomes[1]);
    EXPECT_EQ(outcomes[1].error().kind, errorKind::conflict);
    EXPECT_TRUE(outcomes[2]);
    EXPECT_EQ(db.count("rollback to"), 1); // only its own changes undone
    EXPECT_EQ(db.count("COMMIT"), 2);
}

TEST_F(GroupCommit, WhenTheTransactionIsLostNoWriteOfTheBatchIsAcknowledged) {
    const auto outcomes = queueBehindACommit({"ok", "lost", "ok"});
    for (const auto& o : outcomes) {
        ASSERT_FALSE(o);
        EXPECT_EQ(o.error().kind, errorKind::noSpace);
    }
    EXPECT_EQ(db.count("COMMIT"), 1); // the first write's only
    EXPECT_TRUE(write("ok"));         // and the next batch starts afresh
}

TEST_F(GroupCommit, AFailedCommitFailsEveryWriteInIt) {
    db.failCommitsFrom = 1;
    const auto outcomes = queueBehindACommit({"ok", "ok"});
    for (const auto& o : outcomes) {
        ASSERT_FALSE(o);
        EXPECT_EQ(o.error().text, "I/O error while syncing");
    }
}

TEST_F(GroupCommit, WorkRunsOnTheCommittingThreadAndIsSettledAfterTheCommitHoldingIt) {
    const auto seen = worksBehindACommit({{"ok"}, {"ok", "ok"}, {"ok"}});
    EXPECT_EQ(db.count("BEGIN"), 2);
    EXPECT_EQ(db.count("COMMIT"), 2);
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_TRUE(seen[i].onCommittingThread);
        for (const status& w : seen[i].writes)
            EXPECT_TRUE(w);
        ASSERT_TRUE(seen[i].kept);
        EXPECT_TRUE(*seen[i].kept);
        EXPECT_EQ(seen[i].commitsWhenSettled, 2) << "settled before its commit";
        EXPECT_EQ(seen[i].lastOfBatch, i == seen.size() - 1);
    }
    // The work's statements run in the batch's transaction as they are, the
    // waiting write in a savepoint of its own.
    EXPECT_EQ(db.count("savepoint"), 1);
    EXPECT_EQ(db.count("ok"), 5);
}

TEST_F(GroupCommit, AWriteThatFailsInsideWorkFailsAloneAndTheRestIsKept) {
    const auto seen = worksBehindACommit({{"ok", "taken"}, {"ok"}});
    ASSERT_EQ(seen[0].writes.size(), 2u);
    EXPECT_TRUE(seen[0].writes[0]);
    ASSERT_FALSE(seen[0].writes[1]);
    EXPECT_EQ(seen[0].writes[1].error().kind, errorKind::conflict);
    EXPECT_EQ(db.count("COMMIT"), 2);
    for (const auto& w : seen) {
        ASSERT_TRUE(w.kept);
        EXPECT_TRUE(*w.kept);
    }
}

TEST_F(GroupCommit, AFailedCommitUnsettlesWorkThatWroteButNotWorkThatTouchedNothing) {
    db.failCommitsFrom = 1;
    const auto seen = worksBehindACommit({{"ok"}, {}});
    ASSERT_TRUE(seen[0].kept && seen[1].kept);
    ASSERT_FALSE(*seen[0].kept);
    EXPECT_EQ(seen[0].kept->error().text, "I/O error while syncing");
    EXPECT_TRUE(*seen[1].kept);
}

TEST_F(GroupCommit, ALostTransactionFailsEveryLaterWriteOfTheBatch) {
    const auto seen = worksBehindACommit({{"ok"}, {"lost"}, {"ok"}});
    ASSERT_EQ(seen[2].writes.size(), 1u);
    ASSERT_FALSE(seen[2].writes[0]);
    EXPECT_EQ(seen[2].writes[0].error().kind, errorKind::noSpace);
    EXPECT_EQ(db.count("ok"), 2); // the held write's and the first work's; the last never ran
    for (const auto& w : seen) {
        ASSERT_TRUE(w.kept);
        EXPECT_FALSE(*w.kept);
    }
    EXPECT_EQ(db.count("COMMIT"), 1);
}

TEST_F(GroupCommit, WorkReadsInsideItsBatchAndNowhereElse) {
    EXPECT_FALSE(writes->readInBatch(statementID::noteOf, {textValue("read")}, "read", {}));
    std::optional<status> inside;
    std::mutex m;
    std::condition_variable done;
    bool settled = false;
    ASSERT_TRUE(writes->inNextCommit({[&] {
                                          inside = writes->readInBatch(
                                              statementID::noteOf, {textValue("read")}, "read", {});
                                      },
                                      [&](const status&, bool) {
                                          std::lock_guard lock(m);
                                          settled = true;
                                          done.notify_all();
                                      }}));
    std::unique_lock lock(m);
    ASSERT_TRUE(done.wait_for(lock, 10s, [&] { return settled; }));
    ASSERT_TRUE(inside);
    EXPECT_TRUE(*inside);
    EXPECT_EQ(db.count("read"), 1); // through the batch's own connection
}

// A committer whose first commit is held until it is let go: what is queued
// meanwhile waits, in the order the committer takes it, for the batches after.
struct heldCommitter {
    script db;
    scriptedEngine engine{db};
    connectionPool pool{engine};
    std::unique_ptr<writePath> writes;
    std::thread first;

    explicit heldCommitter(std::size_t queueLimit = 4096) {
        db.holdFirstCommit = true;
        writes = groupCommit(pool, {}, queueLimit);
        first = std::thread([this] {
            EXPECT_TRUE(writes->writeOne(statementID::insertNote, {textValue("ok")}, "write", {}));
        });
        while (db.count("COMMIT") == 0)
            std::this_thread::sleep_for(1ms);
    }
    heldCommitter(const heldCommitter&) = delete;
    heldCommitter& operator=(const heldCommitter&) = delete;
    ~heldCommitter() {
        if (first.joinable()) finish();
    }
    // Lets the held commit go, and runs every batch queued to its end.
    void finish() {
        db.release();
        first.join();
        writes.reset();
    }
};

// A share with more queued than one batch holds (an import's slices, a
// flood of one client's writes) does not push another share's write behind
// all of it: the shares are served in turn.
TEST(GroupCommitQueue, AShareWithMuchQueuedDoesNotHoldAnotherSharesWriteBehindIt) {
    heldCommitter held;
    std::mutex m;
    std::vector<std::string> ran;
    int commitsWhenOtherSettled = -1;
    const auto work = [&](std::string share) {
        return batchedWork{[&, share] {
                               std::lock_guard lock(m);
                               ran.push_back(share);
                           },
                           [&, share](const status&, bool) {
                               if (share == "account:2")
                                   commitsWhenOtherSettled = held.db.count("COMMIT");
                           },
                           share};
    };
    for (int i = 0; i < 600; ++i)
        ASSERT_TRUE(held.writes->inNextCommit(work("account:1")));
    ASSERT_TRUE(held.writes->inNextCommit(work("account:2")));
    held.finish(); // every batch queued runs before the committer ends
    ASSERT_EQ(ran.size(), 601U);
    // Its turn comes second, in the first batch after the held commit,
    // rather than after the 600 queued before it.
    EXPECT_EQ(ran[1], "account:2");
    EXPECT_EQ(commitsWhenOtherSettled, 2);
    // Nothing is left out.
    EXPECT_EQ(std::ranges::count(ran, "account:1"), 600);
}

// A long write (an import's slice) has a commit of its own: nobody else's
// write waits for that commit as well as for the write. Whatever order the
// entries reach the queue in, no other entry shares the long one's batch.
TEST(GroupCommitQueue, ALongWriteSharesItsBatchWithNothing) {
    heldCommitter held;
    std::mutex m;
    std::vector<std::pair<std::string, int>> ran; // who, and the commits made before it
    const auto record = [&](const std::string& who) {
        std::lock_guard lock(m);
        ran.emplace_back(who, held.db.count("COMMIT"));
    };
    const auto work = [&](std::string share) {
        return batchedWork{[&, share] { record(share); }, [](const status&, bool) {}, share};
    };
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(held.writes->inNextCommit(work("account:1")));
    std::thread slice([&] {
        EXPECT_TRUE(held.writes->writeAlone(
            [&](transaction&) -> status {
                record("slice");
                return {};
            },
            "account:2"));
    });
    std::this_thread::sleep_for(20ms); // most likely queued by now; either way the rule holds
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(held.writes->inNextCommit(work(i % 2 == 0 ? "account:1" : "account:3")));
    held.db.release();
    slice.join();
    held.finish();
    ASSERT_EQ(ran.size(), 41U);
    const auto alone =
        std::ranges::find(ran, std::string("slice"), &std::pair<std::string, int>::first);
    ASSERT_NE(alone, ran.end());
    for (const auto& [who, commits] : ran) {
        if (who == "slice") continue;
        EXPECT_NE(commits, alone->second) << who << " shared the slice's batch";
    }
}

// Whoever answers a batch's requests sends their answers on the batch's
// last settled call: the service's own bookkeeping, queued after them in the
// same batch, must not take that call, or the answers wait for a later
// batch that may never come.
TEST(GroupCommitQueue, TheBatchsLastSettledCallIsARequestsWork) {
    heldCommitter held;
    std::vector<std::string> toldLast;
    const auto work = [&](std::string share) {
        return batchedWork{[] {},
                           [&, share](const status&, bool lastOfBatch) {
                               if (lastOfBatch) toldLast.push_back(share);
                           },
                           share};
    };
    ASSERT_TRUE(held.writes->inNextCommit(work("account:1")));
    ASSERT_TRUE(held.writes->inNextCommit(work("")));
    held.finish(); // every batch queued runs before the committer ends
    EXPECT_EQ(toldLast, std::vector<std::string>{"account:1"});
}

// A long write has its batch to itself and no savepoint (whose journal
// would copy every page it changes): its failure undoes the whole batch,
// which held nothing else, and the next write commits as ever.
TEST(GroupCommitQueue, ALongWriteRunsWithoutASavepointAndItsFailureUndoesOnlyItself) {
    script db;
    scriptedEngine engine{db};
    connectionPool pool{engine};
    auto writes = groupCommit(pool);
    const status kept = writes->writeAlone(
        [](transaction& tx) {
            return withoutValue(tx.run(statementID::insertNote, {textValue("ok")}, "write"));
        },
        "account:1");
    EXPECT_TRUE(kept.has_value());
    const status failed = writes->writeAlone(
        [](transaction& tx) -> status {
            if (auto ran = tx.run(statementID::insertNote, {textValue("ok")}, "write"); !ran)
                return std::unexpected(ran.error());
            return fail("the archive ends early");
        },
        "account:1");
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().text, "the archive ends early");
    EXPECT_TRUE(writes->writeOne(statementID::insertNote, {textValue("ok")}, "write", {}));
    writes.reset();
    EXPECT_EQ(db.count("savepoint"), 1); // the ordinary write's alone
    EXPECT_EQ(db.count("ROLLBACK"), 1);
    EXPECT_EQ(db.count("COMMIT"), 2);
}

TEST(GroupCommitQueue, WorkPastTheQueueLimitIsRefused) {
    heldCommitter held{2};
    std::atomic<int> settled{0};
    const auto work = [&] { return batchedWork{[] {}, [&](const status&, bool) { ++settled; }}; };
    EXPECT_TRUE(held.writes->inNextCommit(work()));
    EXPECT_TRUE(held.writes->inNextCommit(work()));
    EXPECT_FALSE(held.writes->inNextCommit(work()));
    held.finish(); // every batch queued runs before the committer ends
    EXPECT_EQ(settled.load(), 2);
}

} // namespace
