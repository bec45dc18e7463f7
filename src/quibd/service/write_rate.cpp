#include "quibd/service/write_rate.hpp"

#include <algorithm>

namespace quib::quibd::service {
namespace {

// Counted in whole units so that no rounding lets a write through early or
// holds one back: a write costs a minute's microseconds, and a bucket fills
// by `perMinute` units each microsecond.
constexpr std::int64_t writeCost = 60'000'000;

} // namespace

// A burst of a quarter minute's writes (at least one) on top of the rate.
writeRate::writeRate(std::int64_t perMinute, store::storeControl* shared)
    : perMinute_(perMinute), burst_(std::max(writeCost, perMinute * writeCost / 4)),
      shared_(shared != nullptr && shared->countsWrites() ? shared : nullptr) {}

// How long a bucket holding `units` takes to hold a write, in whole seconds.
std::int64_t writeRate::secondsUntilUnits(std::int64_t units) const {
    const std::int64_t waitMicros = (writeCost - units + perMinute_ - 1) / perMinute_;
    return std::max<std::int64_t>(1, (waitMicros + 999'999) / 1'000'000);
}

std::int64_t writeRate::secondsUntilWrite(std::int64_t accountID, std::int64_t nowMicros) {
    if (perMinute_ <= 0) return 0;
    // Past this, any bucket is full again.
    const std::int64_t fillTime = burst_ / perMinute_ + 1;
    if (shared_ != nullptr) {
        auto taken = shared_->takeWrite(
            accountID,
            {.perMinute = perMinute_, .burst = burst_, .cost = writeCost, .fillMicros = fillTime},
            nowMicros);
        // A database that cannot count cannot take the write either: the
        // write goes on, to be answered by the store's own failure.
        if (!taken || taken->granted) return 0;
        return secondsUntilUnits(taken->units);
    }
    auto filled = [&](const bucket& b) {
        const std::int64_t elapsed = std::clamp<std::int64_t>(nowMicros - b.filledAt, 0, fillTime);
        return std::min(burst_, b.units + elapsed * perMinute_);
    };
    std::lock_guard lock(mutex_);
    // The map holds the accounts writing now, not every account ever seen.
    if (buckets_.size() >= bucketsBeforeSweep)
        std::erase_if(buckets_, [&](const auto& entry) { return filled(entry.second) == burst_; });
    auto [at, fresh] = buckets_.try_emplace(accountID, bucket{burst_, nowMicros});
    bucket& b = at->second;
    b.units = filled(b);
    b.filledAt = std::max(b.filledAt, nowMicros);
    if (b.units >= writeCost) {
        b.units -= writeCost;
        return 0;
    }
    return secondsUntilUnits(b.units);
}

} // namespace quib::quibd::service
