// Each account's write rate: a burst, then the steady rate, and no limit at
// 0; on PostgreSQL, one rate for every instance on the database.

#include "postgres_cluster.hpp"
#include "quibd/service/write_rate.hpp"
#include "quibd/store/store.hpp"
#include "reply.hpp"
#include "store_fixture.hpp"

#include <cstdint>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>
#include <string>

using namespace quib::quibd;
using namespace quib::quibd::service;
using quibtest::t0;

TEST(WriteRate, ABurstThenTheRateAndNoLimitAtZero) {
    constexpr std::int64_t second = 1'000'000;
    writeRate slow(6); // one every 10 s, in bursts of 1.5
    EXPECT_EQ(slow.secondsUntilWrite(1, t0), 0);
    EXPECT_EQ(slow.secondsUntilWrite(1, t0), 5); // half a write left: 5 s to a whole one
    EXPECT_EQ(slow.secondsUntilWrite(2, t0), 0); // each account has its own
    EXPECT_EQ(slow.secondsUntilWrite(1, t0 + 4 * second), 1);
    EXPECT_EQ(slow.secondsUntilWrite(1, t0 + 5 * second), 0);
    // A long pause fills the bucket only to its burst.
    EXPECT_EQ(slow.secondsUntilWrite(1, t0 + 3600 * second), 0);
    EXPECT_EQ(slow.secondsUntilWrite(1, t0 + 3600 * second), 5);

    writeRate none(0);
    for (int i = 0; i < 10'000; ++i)
        ASSERT_EQ(none.secondsUntilWrite(1, t0), 0);
}

namespace {

// Two instances' stores on one PostgreSQL database, and SQLite's one.
struct sharedDatabase {
    std::unique_ptr<store::store> first, second;
};

sharedDatabase openTwice(const std::string& location) {
    auto first = store::openStore(location, store::whenMissing::create);
    auto second = store::openStore(location, store::whenMissing::create);
    if (!first || !second) throw std::runtime_error("open the store twice");
    return {std::move(*first), std::move(*second)};
}

} // namespace

// Counted in the database, a bucket answers as one counted in process, and
// instances on one PostgreSQL database share it: an account writing through
// both gets the rate once. SQLite's one process counts in memory.
TEST(WriteRate, InstancesOnOnePostgreSQLDatabaseShareEachAccountsRate) {
    ASSERT_TRUE(quibtest::setUpSodium());
    quibtest::scratchDir dir;
    constexpr std::int64_t second = 1'000'000;
    struct engineCase {
        std::string name;
        std::string location;
        bool shared;
    };
    for (const engineCase& e :
         {engineCase{"SQLite", (dir.path / "quibd.db").string(), false},
          engineCase{"PostgreSQL", quibtest::freshPostgresDatabase(), true}}) {
        SCOPED_TRACE(e.name);
        const sharedDatabase db = openTwice(e.location);
        EXPECT_EQ(db.first->countsWrites(), e.shared);
        // The same answers as in process, alternating between the two
        // instances where they share the count.
        writeRate one(6, db.first.get()), other(6, db.second.get()), alone(6);
        struct step {
            std::int64_t account, at, wait;
        };
        int turn = 0;
        for (const step s : {step{1, t0, 0}, step{1, t0, 5}, step{2, t0, 0},
                             step{1, t0 + 4 * second, 1}, step{1, t0 + 5 * second, 0},
                             step{1, t0 + 3600 * second, 0}, step{1, t0 + 3600 * second, 5}}) {
            writeRate& through = e.shared && turn++ % 2 == 1 ? other : one;
            EXPECT_EQ(through.secondsUntilWrite(s.account, s.at), s.wait) << turn;
            EXPECT_EQ(alone.secondsUntilWrite(s.account, s.at), s.wait) << turn;
        }
        // A burst of 15 through both: each instance alone would grant 15.
        writeRate fast(60, db.first.get()), alsoFast(60, db.second.get());
        int granted = 0;
        for (int i = 0; i < 40; ++i)
            granted += (i % 2 == 0 ? fast : alsoFast).secondsUntilWrite(3, t0) == 0 ? 1 : 0;
        EXPECT_EQ(granted, e.shared ? 15 : 30);
    }
}
