#include "quibd/http/worker_pool.hpp"

#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <vector>

namespace {

using quib::quibd::http::shareBounds;
using quib::quibd::http::workerPool;

// A gate the test opens, and a record of what ran, in order.
struct stage {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    std::vector<std::string> ran;
    int holding = 0;
    int mostHolding = 0;

    void note(const std::string& name) {
        const std::lock_guard lock(mutex);
        ran.push_back(name);
        changed.notify_all();
    }
    // Records the job, then waits until the test opens the gate.
    void hold(const std::string& name) {
        std::unique_lock lock(mutex);
        ran.push_back(name);
        mostHolding = std::max(mostHolding, ++holding);
        changed.notify_all();
        changed.wait(lock, [this] { return open; });
        --holding;
    }
    void release() {
        const std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
    // A deadlock guard, not a timing: false only if it never happens.
    template <class Done>
    bool awaitThat(Done done) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [&] { return done(*this); });
    }
};

TEST(WorkerPool, ServesAnotherShareBeforeAShareBacklog) {
    stage s;
    {
        workerPool pool(1);
        pool.run("account:1", [&] { s.hold("a1"); });
        ASSERT_TRUE(s.awaitThat([](const stage& t) { return t.holding == 1; }));
        for (const char* name : {"a2", "a3", "a4"})
            pool.run("account:1", [&s, name] { s.note(name); });
        pool.run("account:2", [&] { s.note("b1"); });
        pool.run("address:10.0.0.9", [&] { s.note("c1"); });
        s.release();
    } // runs every job given, then joins
    // Each share waiting gets its turn before the busy one's second job.
    EXPECT_EQ(s.ran, (std::vector<std::string>{"a1", "b1", "c1", "a2", "a3", "a4"}));
}

TEST(WorkerPool, SharesTakeTurnsWhileEachHasABacklog) {
    stage s;
    {
        workerPool pool(1);
        pool.run("hold", [&] { s.hold("hold"); });
        ASSERT_TRUE(s.awaitThat([](const stage& t) { return t.holding == 1; }));
        for (const char* name : {"a1", "a2", "a3"})
            pool.run("a", [&s, name] { s.note(name); });
        for (const char* name : {"b1", "b2"})
            pool.run("b", [&s, name] { s.note(name); });
        s.release();
    }
    EXPECT_EQ(s.ran, (std::vector<std::string>{"hold", "a1", "b1", "a2", "b2", "a3"}));
}

TEST(WorkerPool, RunsAtMostAShareBoundAtOnceAndOthersMeanwhile) {
    stage s;
    {
        workerPool pool(4, SIZE_MAX, 0, shareBounds{.running = 2});
        for (int i = 0; i < 4; ++i)
            pool.run("account:1", [&] { s.hold("a"); });
        ASSERT_TRUE(s.awaitThat([](const stage& t) { return t.holding == 2; }));
        // Two threads are free, yet the share's other jobs wait; another
        // share's job runs on one of them.
        pool.run("account:2", [&] { s.note("b"); });
        ASSERT_TRUE(s.awaitThat([](const stage& t) { return t.ran.size() == 3; }));
        {
            const std::lock_guard lock(s.mutex);
            EXPECT_EQ(s.ran, (std::vector<std::string>{"a", "a", "b"}));
            EXPECT_EQ(s.holding, 2);
        }
        s.release();
    }
    EXPECT_EQ(s.ran.size(), 5U);
    EXPECT_EQ(s.mostHolding, 2);
}

TEST(WorkerPool, RefusesPastTheQueueAndPastAShareOfIt) {
    stage s;
    {
        workerPool pool(1, 5, 0, shareBounds{.waiting = 3});
        pool.run("hold", [&] { s.hold("hold"); });
        ASSERT_TRUE(s.awaitThat([](const stage& t) { return t.holding == 1; }));
        for (int i = 0; i < 3; ++i) {
            EXPECT_TRUE(pool.admits("a")) << i;
            pool.run("a", [&] { s.note("a"); });
        }
        EXPECT_FALSE(pool.admits("a")); // its share is full
        EXPECT_TRUE(pool.admits("b"));  // the queue is not
        pool.run("b", [&] { s.note("b"); });
        pool.run("c", [&] { s.note("c"); });
        EXPECT_FALSE(pool.admits("d")); // the queue is full
        s.release();
        ASSERT_TRUE(s.awaitThat([](const stage& t) { return t.ran.size() == 6; }));
        EXPECT_TRUE(pool.admits("a"));
        EXPECT_TRUE(pool.admits("d"));
    }
}

} // namespace
