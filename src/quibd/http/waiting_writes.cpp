/*
 * The set only finds tickets to cancel; each ticket's own atomic stage decides whether its write
 * is answered here, so deliver follows only a cancel() that won.
 */
#include "quibd/http/waiting_writes.hpp"

#include <vector>

namespace quib::quibd::http {

bool waitingWrites::add(const std::shared_ptr<laneTicket>& ticket) {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    waiting_.insert(ticket);
    return true;
}

void waitingWrites::remove(const std::shared_ptr<laneTicket>& ticket) {
    std::lock_guard lock(mutex_);
    waiting_.erase(ticket);
}

void waitingWrites::cancelAll(const httpResponse& reply) {
    // Copied out so that deliver runs with the mutex free: one that called remove() would
    // otherwise deadlock.
    std::vector<std::shared_ptr<laneTicket>> all;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        all.assign(waiting_.begin(), waiting_.end());
        waiting_.clear();
    }
    for (const auto& ticket : all)
        if (ticket->cancel()) ticket->deliver(reply);
}

void waitingWrites::cancel(const std::shared_ptr<laneTicket>& ticket, const httpResponse& reply) {
    remove(ticket);
    if (ticket->cancel()) ticket->deliver(reply);
}

} // namespace quib::quibd::http
