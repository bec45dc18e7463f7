#pragma once
// How fast one account may write: a bucket per account that fills at the
// rate allowed and holds a burst, so that a person or a script may write a
// few notes at once, but no account can keep the writing lane to itself.
// Counted by this instance alone (each instance of a cluster counts its
// own).

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace quib::quibd::service {

class writeRate {
  public:
    // `perMinute` 0: no limit.
    explicit writeRate(std::int64_t perMinute);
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
    std::int64_t perMinute_;
    std::int64_t burst_;
    std::mutex mutex_;
    std::unordered_map<std::int64_t, bucket> buckets_;
};

} // namespace quib::quibd::service
