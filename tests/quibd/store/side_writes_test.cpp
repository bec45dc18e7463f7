// Bookkeeping written in the background: queued without waiting, coalesced
// by row, dropped past the queue's bound, and written by the committing
// thread's batches where there is one, else by the queue's own thread.

#include "quibd/store/side_writes.hpp"

#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <string>
#include <vector>

using namespace quib;
using namespace quib::quibd::store;

namespace {

// A write path that records the rows written, and keeps the work handed to
// its committer until the test runs it: a committer busy with something long.
class heldCommitter final : public writePath {
  public:
    status write(const transactionBody&) override { return {}; }
    result<std::int64_t> writeOne(statementID id, sqlValues values, std::string_view,
                                  const rowVisitor&) override {
        std::lock_guard lock(mutex_);
        const auto* value = values.begin();
        EXPECT_EQ(id, statementID::touchToken);
        written[std::string(value[1].text)] = value[0].integer;
        return 1;
    }
    bool inNextCommit(batchedWork work) override {
        std::lock_guard lock(mutex_);
        if (refuse) return false;
        held.push_back(std::move(work));
        return true;
    }
    // Runs and settles every work held so far, as one batch.
    void commitHeld() {
        std::vector<batchedWork> batch;
        {
            std::lock_guard lock(mutex_);
            batch.swap(held);
        }
        for (auto& work : batch)
            work.run();
        for (auto& work : batch)
            work.settled({}, &work == &batch.back());
    }
    std::map<std::string, std::int64_t> rows() {
        std::lock_guard lock(mutex_);
        return written;
    }

    std::vector<batchedWork> held;
    bool refuse = false;

  private:
    std::mutex mutex_;
    std::map<std::string, std::int64_t> written;
};

constexpr auto touch = statementID::touchToken;

TEST(SideWrites, QueuedRowsWaitForTheCommitterCoalescedAndBounded) {
    heldCommitter committer;
    {
        sideWrites side(committer, true, 2);
        EXPECT_TRUE(side.queue(touch, "a", 10));
        EXPECT_TRUE(side.queue(touch, "a", 50)); // the same row: the later time kept
        EXPECT_TRUE(side.queue(touch, "a", 40));
        EXPECT_TRUE(side.queue(touch, "b", 20));
        EXPECT_FALSE(side.queue(touch, "c", 30)); // past the bound: dropped
        EXPECT_EQ(side.dropped(), 1u);
        // Nothing is written before the committer takes it, and one work
        // takes every row queued meanwhile, for the service's own share.
        EXPECT_TRUE(committer.rows().empty());
        ASSERT_EQ(committer.held.size(), 1u);
        EXPECT_EQ(committer.held.front().share, "");
        committer.commitHeld();
        EXPECT_EQ(committer.rows(), (std::map<std::string, std::int64_t>{{"a", 50}, {"b", 20}}));
        // Written rows leave room for more.
        EXPECT_TRUE(side.queue(touch, "c", 30));
        committer.commitHeld();
        EXPECT_EQ(committer.rows().at("c"), 30);
        EXPECT_EQ(side.dropped(), 1u);
    }
}

TEST(SideWrites, ACommitterThatRefusesTakesTheRowsWithALaterOne) {
    heldCommitter committer;
    sideWrites side(committer, true);
    committer.refuse = true;
    EXPECT_TRUE(side.queue(touch, "a", 10)); // kept, though not handed over yet
    EXPECT_TRUE(committer.held.empty());
    committer.refuse = false;
    EXPECT_TRUE(side.queue(touch, "b", 20));
    ASSERT_EQ(committer.held.size(), 1u);
    committer.commitHeld();
    EXPECT_EQ(committer.rows(), (std::map<std::string, std::int64_t>{{"a", 10}, {"b", 20}}));
}

TEST(SideWrites, WithoutACommitterTheQueuesOwnThreadWritesThem) {
    heldCommitter path;
    sideWrites side(path, false);
    for (int i = 0; i < 100; ++i)
        EXPECT_TRUE(side.queue(touch, "t" + std::to_string(i % 10), i));
    side.settle();
    const auto rows = path.rows();
    ASSERT_EQ(rows.size(), 10u);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(rows.at("t" + std::to_string(i)), 90 + i);
    EXPECT_TRUE(path.held.empty()); // never through a committer
}

TEST(SideWrites, RowsLeftAtTheEndAreWrittenOnTheWayOut) {
    heldCommitter path;
    {
        sideWrites side(path, false);
        EXPECT_TRUE(side.queue(touch, "last", 7));
    }
    EXPECT_EQ(path.rows().at("last"), 7);
}

} // namespace
