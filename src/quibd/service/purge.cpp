/*
 * Deletes expired rows in batches on a background thread. Each round runs `purgeExpired` with
 * `waitFor` as its pause, and the same `waitFor` spaces the rounds. One flag under the mutex
 * therefore ends either wait when the purger is destroyed.
 */
#include "quibd/service/purge.hpp"

#include "common/io.hpp"

#include <cstdio>

namespace quib::quibd::service {

result<std::int64_t> purgeExpired(store::keptChangeStore& db, std::int64_t now,
                                  const purgeSchedule& schedule,
                                  const std::function<bool(std::chrono::milliseconds)>& wait) {
    std::int64_t removed = 0;
    for (;;) {
        // `now` stays fixed for the round, so rows that expire meanwhile are left to the next.
        auto batch = db.purgeBefore(now - schedule.keepMicros, schedule.batch);
        if (!batch) return std::unexpected(batch.error());
        removed += *batch;
        // Less than a batch of either kind: none of it is left.
        if (*batch < schedule.batch || !wait(schedule.pause)) return removed;
    }
}

// `thread_` is declared last, so everything `run` uses is built before the thread starts.
purger::purger(store::keptChangeStore& db, clockFunction now, purgeSchedule schedule)
    : db_(db), now_(std::move(now)), schedule_(schedule), thread_([this] { run(); }) {}

purger::~purger() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stopped_.notify_all();
    thread_.join();
}

bool purger::waitFor(std::chrono::milliseconds pause) {
    std::unique_lock lock(mutex_);
    // The predicate's value comes back: a timeout gives true, a stop false, even one asked for
    // before the wait.
    return !stopped_.wait_for(lock, pause, [this] { return stopping_; });
}

void purger::run() {
    do {
        auto round = purgeExpired(db_, now_(), schedule_, [this](std::chrono::milliseconds pause) {
            return waitFor(pause);
        });
        // Tried again next round; the service goes on meanwhile.
        if (!round) writeLine(stderr, "quibd: could not purge the trash: " + round.error().text);
    } while (waitFor(schedule_.interval));
}

} // namespace quib::quibd::service
