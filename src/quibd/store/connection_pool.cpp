#include "quibd/store/connection_pool.hpp"

namespace quib::quibd {

lease::~lease() {
    if (connection_ && connection_->reusable()) pool_->adopt(std::move(connection_));
}

result<lease> connectionPool::acquire() {
    for (;;) {
        std::unique_ptr<connection> idle;
        {
            std::lock_guard lock(mutex_);
            if (idle_.empty()) break;
            idle = std::move(idle_.back());
            idle_.pop_back();
        }
        // One whose server went away meanwhile (it restarted, say) is dropped.
        if (idle->reusable()) return result<lease>(std::in_place, *this, std::move(idle));
    }
    auto opened = engine_.connect();
    if (!opened) return std::unexpected(opened.error());
    return result<lease>(std::in_place, *this, std::move(*opened));
}

void connectionPool::adopt(std::unique_ptr<connection> c) {
    std::lock_guard lock(mutex_);
    idle_.push_back(std::move(c));
}

} // namespace quib::quibd
