#pragma once
// Writes handed to the committing thread that have not begun yet: each is
// begun by that thread or cancelled before it (the server drains, its client
// went away), whichever comes first. A cancelled write never runs, so it
// commits nothing, and it is answered at once.

#include "quibd/http/message.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_set>

namespace quib::quibd::http {

struct laneTicket {
    enum class stage : std::uint8_t { waiting, begun, cancelled };
    std::atomic<stage> now{stage::waiting};
    // Hands the connection its reply (nothing: the lane took no more);
    // called once, by whoever moved the ticket on from waiting.
    std::function<void(std::optional<httpResponse>)> deliver;

    // Whether the write is still the committer's to run (only it begins).
    bool begin() { return moveOn(stage::begun); }
    // Whether it was cancelled now; a write begun finishes and commits.
    bool cancel() { return moveOn(stage::cancelled); }

  private:
    bool moveOn(stage to) {
        stage from = stage::waiting;
        return now.compare_exchange_strong(from, to);
    }
};

class waitingWrites {
  public:
    // False once the server drains: the write is not queued.
    bool add(const std::shared_ptr<laneTicket>& ticket);
    void remove(const std::shared_ptr<laneTicket>& ticket);
    // Cancels every write not begun, answering each with `reply`; from now
    // on none is added.
    void cancelAll(const httpResponse& reply);
    // Cancels one write not begun, answering it with `reply`.
    void cancel(const std::shared_ptr<laneTicket>& ticket, const httpResponse& reply);

  private:
    std::mutex mutex_;
    std::unordered_set<std::shared_ptr<laneTicket>> waiting_;
    bool closed_ = false;
};

} // namespace quib::quibd::http
