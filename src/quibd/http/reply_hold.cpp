/*
 * Works out the memory a reply ties up while it is sent and charges it to the client's budget.
 */
#include "quibd/http/reply_hold.hpp"

#include "quibd/settings/budgets.hpp"

#include <algorithm>

namespace quib::quibd::http {

std::size_t heldReplyBytes(const httpResponse& reply) {
    if (reply.bodyFile) {
        if (reply.bodyFileBytes < settings::countedReplyBytes) return 0;
        return static_cast<std::size_t>(
            std::min<std::uint64_t>(reply.bodyFileBytes, filePieceBytes));
    }
    return reply.body.size() < settings::countedReplyBytes ? 0 : reply.body.size();
}

bool replyHold::take(const httpResponse& reply) {
    const std::size_t bytes = heldReplyBytes(reply);
    if (!budget_.take(client_, bytes, true)) return false;
    // Recorded only once the budget agrees, so the destructor gives back nothing for a refused
    // reply.
    held_ = bytes;
    return true;
}

} // namespace quib::quibd::http
