/*
 * Picks where the calling thread waits: the place set by its innermost waitingHere, else
 * ownThread, which blocks in poll or on a condition and, holding no state, serves every thread at
 * once.
 */
#include "quibd/waiting/waiting_place.hpp"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <poll.h>

namespace quib::quibd::waiting {
namespace {

// A thread of its own waits in poll(2), or on a condition.
class threadWaits final : public waitingPlace {
  public:
    bool socketReady(int fd, bool forWriting, waitClock::time_point until) override {
        for (;;) {
            // Rounded up: 0.4 ms left polls for 1 ms, where rounding down would report a time-out
            // early.
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(until - waitClock::now()).count();
            if (left <= 0) return false;
            pollfd socket{fd, static_cast<short>(forWriting ? POLLOUT : POLLIN), 0};
            // The cap keeps the time within poll's int; a wait of 150 s takes rounds of 60, 60 and
            // 30.
            const int ready = ::poll(&socket, 1, static_cast<int>(std::min<long>(left, 60'000)));
            // An error or a hang-up is for the caller's next read to report.
            if (ready > 0) return true;
            if (ready < 0 && errno != EINTR) return true;
        }
    }

    bool woken(const std::function<void(wakeUp)>& arm, waitClock::time_point until) override {
        struct signal {
            std::mutex mutex;
            std::condition_variable changed;
            bool woken = false;
        };
        // Owned jointly with the wake-up, which may be called after a time-out has ended this
        // frame.
        auto shared = std::make_shared<signal>();
        arm([shared] {
            const std::lock_guard lock(shared->mutex);
            shared->woken = true;
            shared->changed.notify_all();
        });
        // Locked only after arm returns, since arm may call the wake-up itself; the flag then ends
        // the wait at once.
        std::unique_lock lock(shared->mutex);
        return shared->changed.wait_until(lock, until, [&] { return shared->woken; });
    }
};

threadWaits ownThread;
thread_local waitingPlace* current = nullptr;

} // namespace

waitingPlace& currentWaitingPlace() {
    if (current != nullptr) return *current;
    return ownThread;
}

waitingPlace& threadWaitingPlace() {
    return ownThread;
}

waitingHere::waitingHere(waitingPlace& place) : before_(current) {
    current = &place;
}

waitingHere::~waitingHere() {
    current = before_;
}

} // namespace quib::quibd::waiting
