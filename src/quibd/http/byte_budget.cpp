#include "quibd/http/byte_budget.hpp"

namespace quib::quibd::http {

byteBudget::byteBudget(std::size_t total, std::size_t perClient)
    : total_(total), perClient_(perClient) {}

bool byteBudget::take(const std::string& client, std::size_t bytes, bool firstAlwaysFits) {
    if (bytes == 0) return true;
    std::lock_guard lock(mutex_);
    if (held_ + bytes > total_) return false;
    auto [at, added] = byClient_.try_emplace(client, 0);
    const bool fits = at->second + bytes <= perClient_ || (firstAlwaysFits && at->second == 0);
    if (!fits) {
        if (added) byClient_.erase(at);
        return false;
    }
    at->second += bytes;
    held_ += bytes;
    return true;
}

void byteBudget::give(const std::string& client, std::size_t bytes) {
    if (bytes == 0) return;
    std::lock_guard lock(mutex_);
    held_ -= bytes;
    const auto at = byClient_.find(client);
    if (at == byClient_.end()) return;
    at->second -= bytes;
    // A client holding nothing leaves no entry: the map is as large as the
    // clients holding bytes now, not every client ever seen.
    if (at->second == 0) byClient_.erase(at);
}

} // namespace quib::quibd::http
