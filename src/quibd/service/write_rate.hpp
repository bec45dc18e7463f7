#pragma once
// How fast one account may write: a bucket per account that fills at the
// rate allowed and holds a burst, so that a person or a script may write a
// few notes at once, but no account can keep the writing lane to itself.
// Counted in this process, or, where the store counts writes for every
// instance on its database (PostgreSQL), there: one account writing through
// several instances gets the rate in all.

#include "quibd/store/store_control.hpp"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace quib::quibd::service {

class writeRate {
  public:
    // `perMinute` 0: no limit. Counted by `shared` when it counts writes.
    explicit writeRate(std::int64_t perMinute, store::storeControl* shared = nullptr);
    writeRate(const writeRate&) = delete;
    writeRate& operator=(const writeRate&) = delete;

    // 0 when the account may write now (the write is counted); else the
    // whole seconds until it may.
    std::int64_t secondsUntilWrite(std::int64_t accountID, std::int64_t nowMicros);
    std::int64_t perMinute() const { return perMinute_; }

  private:
    struct bucket {
        std::int64_t units = 0; // see write_rate.cpp
        std::int64_t filledAt = 0;
    };
    static constexpr std::size_t bucketsBeforeSweep = 4096;
    std::int64_t secondsUntilUnits(std::int64_t units) const;
    std::int64_t perMinute_;
    std::int64_t burst_;
    store::storeControl* shared_;
    std::mutex mutex_;
    std::unordered_map<std::int64_t, bucket> buckets_;
};

} // namespace quib::quibd::service
