// The pool of database connections: never more open than its limit, a
// request past it waiting for one given back (or for the place of one that
// broke), and refused as `unavailable` when none comes in time.

#include "quibd/store/connection_pool.hpp"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace {

using namespace quib;
using namespace quib::quibd;
using namespace quib::quibd::store;
using namespace std::chrono_literals;

struct counts {
    std::atomic<int> opened{0};
    std::atomic<int> open{0};
    std::atomic<int> mostOpen{0};
};

class countedConnection final : public connection {
  public:
    explicit countedConnection(counts& c) : counts_(c) {
        const int now = ++counts_.open;
        for (int most = counts_.mostOpen;
             now > most && !counts_.mostOpen.compare_exchange_weak(most, now);) {
        }
    }
    ~countedConnection() override { --counts_.open; }
    result<std::int64_t> run(statementID, sqlValues, std::string_view, const rowVisitor&) override {
        return 0;
    }
    status execute(const std::string&, std::string_view) override { return {}; }
    status begin() override { return {}; }
    status beginReading() override { return {}; }
    bool inTransaction() const override { return false; }
    bool reusable() override { return !broken; }
    // As across a network: a server gone away is seen only by reusable().
    bool keptForReuse() override { return !leftInDoubt; }

    bool broken = false;      // its server went away
    bool leftInDoubt = false; // this use failed midway: never lent again

  private:
    counts& counts_;
};

class countedEngine final : public engine {
  public:
    explicit countedEngine(counts& c) : counts_(c) {}
    const std::string& where() const override { return where_; }
    result<std::unique_ptr<connection>> connect() override {
        ++counts_.opened;
        return std::make_unique<countedConnection>(counts_);
    }
    bool groupsCommits() const override { return false; }
    columnTypes types() const override { return {}; }
    status beginMigration(connection&) override { return {}; }
    result<int> schemaVersion(connection&) override { return 0; }
    status recordSchemaVersion(connection&, int) override { return {}; }

  private:
    counts& counts_;
    std::string where_ = "counted";
};

struct ConnectionPool : ::testing::Test {
    counts seen;
    countedEngine engine{seen};
    connectionPool pool{engine};

    // A request on a thread of its own, past the limit: `got` is the
    // connection it is lent once one comes free.
    static std::thread waitingRequest(connectionPool& from, std::atomic<connection*>& got) {
        std::thread waiting([&] {
            auto lent = from.acquire();
            EXPECT_TRUE(lent);
            if (lent) got = &**lent;
        });
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(got.load(), nullptr) << "a connection was lent past the limit";
        return waiting;
    }
};

// A request past the limit waits for the one lent before it to come back:
// handed that connection when it is kept, or its place to open anew when it
// is not; never more open than the limit either way.
TEST_F(ConnectionPool, PastItsLimitARequestWaitsForTheConnectionGivenBack) {
    struct Case {
        const char* name;
        bool leftInDoubt; // the one given back may not be lent again
        int opened;
    };
    for (const Case& c : {Case{"kept", false, 1}, Case{"dropped", true, 2}}) {
        SCOPED_TRACE(c.name);
        counts fresh;
        countedEngine db(fresh);
        connectionPool limited(db);
        limited.limit(1, 5000ms);
        auto first = limited.acquire();
        ASSERT_TRUE(first);
        connection* const handed = &**first;
        std::atomic<connection*> got{nullptr};
        std::thread second = waitingRequest(limited, got);
        static_cast<countedConnection&>(**first).leftInDoubt = c.leftInDoubt;
        first = std::unexpected(error{});
        second.join();
        ASSERT_NE(got.load(), nullptr);
        if (!c.leftInDoubt) {
            EXPECT_EQ(got.load(), handed);
        }
        EXPECT_EQ(fresh.opened.load(), c.opened);
        EXPECT_EQ(fresh.mostOpen.load(), 1);
    }
}

TEST_F(ConnectionPool, NoneGivenBackInTimeIsUnavailable) {
    pool.limit(1, 100ms);
    auto held = pool.acquire();
    ASSERT_TRUE(held);
    const auto start = std::chrono::steady_clock::now();
    auto refused = pool.acquire();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, errorKind::unavailable);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
    // The one that waited in vain takes no place: the next is lent at once.
    held = std::unexpected(error{});
    auto next = pool.acquire();
    EXPECT_TRUE(next);
    EXPECT_EQ(seen.opened.load(), 1);
}

TEST_F(ConnectionPool, AnIdleConnectionFoundBrokenIsReplaced) {
    pool.limit(1, 100ms);
    {
        auto first = pool.acquire();
        ASSERT_TRUE(first);
    }
    // Its server went away after this use: found so when next lent.
    {
        auto again = pool.acquire();
        ASSERT_TRUE(again);
        EXPECT_EQ(seen.opened.load(), 1);
        static_cast<countedConnection&>(**again).broken = true;
    }
    EXPECT_EQ(seen.open.load(), 1) << "kept idle until looked at";
    auto fresh = pool.acquire();
    ASSERT_TRUE(fresh);
    EXPECT_FALSE(static_cast<countedConnection&>(**fresh).broken);
    EXPECT_EQ(seen.opened.load(), 2);
    EXPECT_EQ(seen.open.load(), 1);
}

} // namespace
