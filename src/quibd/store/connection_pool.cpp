#include "quibd/store/connection_pool.hpp"

#include "quibd/waiting/waiting_place.hpp"

#include <algorithm>
#include <optional>

namespace quib::quibd::store {

// One request waiting for a connection: handed one given back, or the place
// of one that was dropped (to open anew), or told to look again.
struct connectionPool::waiter {
    waiting::wakeUp wake;
    bool served = false;
    std::unique_ptr<connection> handed;
    bool mayOpen = false;
};

lease::~lease() {
    if (!connection_) return;
    // Whether the server went away meanwhile is looked at when it is next
    // lent out; here only what this use left behind.
    if (connection_->keptForReuse())
        pool_->giveBack(std::move(connection_));
    else {
        connection_.reset();
        pool_->forget();
    }
}

void connectionPool::limit(std::size_t most, std::chrono::milliseconds wait) {
    const std::lock_guard lock(mutex_);
    limit_ = std::max<std::size_t>(most, 1);
    wait_ = wait;
}

result<lease> connectionPool::acquire() {
    waiting::waitClock::time_point until;
    {
        const std::lock_guard lock(mutex_);
        until = waiting::waitClock::now() + wait_;
    }
    for (;;) {
        std::unique_ptr<connection> idle;
        bool mayOpen = false;
        {
            const std::lock_guard lock(mutex_);
            if (!idle_.empty()) {
                idle = std::move(idle_.back());
                idle_.pop_back();
            } else if (open_ < limit_) {
                ++open_;
                mayOpen = true;
            }
        }
        if (!idle && !mayOpen) {
            // Every connection is lent out: wait for one to come back.
            auto me = std::make_shared<waiter>();
            (void)waiting::currentWaitingPlace().woken(
                [this, &me](waiting::wakeUp wake) {
                    std::unique_lock lock(mutex_);
                    if (!idle_.empty() || open_ < limit_) {
                        me->served = true; // came free meanwhile: look again
                        lock.unlock();
                        wake();
                        return;
                    }
                    me->wake = std::move(wake);
                    waiters_.push_back(me);
                },
                until);
            const std::lock_guard lock(mutex_);
            if (!me->served) {
                std::erase(waiters_, me);
                return fail("every connection to the database is in use", errorKind::unavailable);
            }
            idle = std::move(me->handed);
            mayOpen = me->mayOpen;
            if (!idle && !mayOpen) continue;
        }
        // One whose server went away meanwhile (it restarted, say) is dropped.
        if (idle) {
            if (idle->reusable()) return result<lease>(std::in_place, *this, std::move(idle));
            idle.reset();
            forget();
            continue;
        }
        auto opened = engine_.connect();
        if (!opened) {
            forget();
            return std::unexpected(opened.error());
        }
        return result<lease>(std::in_place, *this, std::move(*opened));
    }
}

void connectionPool::adopt(std::unique_ptr<connection> c) {
    {
        const std::lock_guard lock(mutex_);
        ++open_;
    }
    giveBack(std::move(c));
}

std::shared_ptr<connectionPool::waiter> connectionPool::firstWaiter() {
    if (waiters_.empty()) return nullptr;
    auto first = std::move(waiters_.front());
    waiters_.pop_front();
    first->served = true;
    return first;
}

void connectionPool::giveBack(std::unique_ptr<connection> c) {
    std::unique_lock lock(mutex_);
    auto next = firstWaiter();
    if (!next) {
        idle_.push_back(std::move(c));
        return;
    }
    next->handed = std::move(c);
    auto wake = std::move(next->wake);
    lock.unlock();
    wake();
}

void connectionPool::forget() {
    std::unique_lock lock(mutex_);
    auto next = firstWaiter();
    if (!next) {
        --open_;
        return;
    }
    next->mayOpen = true; // the place stays counted, now as the waiter's
    auto wake = std::move(next->wake);
    lock.unlock();
    wake();
}

} // namespace quib::quibd::store
