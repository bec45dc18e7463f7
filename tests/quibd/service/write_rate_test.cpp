// Each account's write rate: a burst, then the steady rate, and no limit at 0.

#include "quibd/service/write_rate.hpp"
#include "reply.hpp"

#include <cstdint>
#include <gtest/gtest.h>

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
