#pragma once
// A reply's bytes in memory, held against its client's share of the reply
// budget from the moment it is ready until the client has taken it.

#include "quibd/http/byte_budget.hpp"
#include "quibd/http/freed_memory.hpp"
#include "quibd/http/message.hpp"

#include <cstddef>
#include <string>

namespace quib::quibd::http {

// A file's bytes go out a piece at a time: a download of any size holds one
// piece of memory.
inline constexpr std::size_t filePieceBytes = std::size_t{64} * 1024;

// A reply this large leaves memory the allocator should hand back once it
// is gone (see freed_memory.hpp).
inline constexpr std::size_t largeReplyBytes = std::size_t{256} * 1024;

// What a reply holds in memory while it is sent: its body, or for a file the
// one piece read at a time; 0 below the size that is sent uncounted.
std::size_t heldReplyBytes(const httpResponse& reply);

class replyHold {
  public:
    replyHold(byteBudget& budget, const std::string& client) : budget_(budget), client_(client) {}
    replyHold(const replyHold&) = delete;
    replyHold& operator=(const replyHold&) = delete;
    ~replyHold() {
        budget_.give(client_, held_);
        if (held_ >= largeReplyBytes) largeBlockFreed();
    }
    // Takes what `reply` holds from its client's share, or says it does not
    // fit (the share and the total are full): a client holding nothing may
    // always take one reply, however large, that fits the total.
    bool take(const httpResponse& reply);

  private:
    byteBudget& budget_;
    const std::string& client_;
    std::size_t held_ = 0;
};

} // namespace quib::quibd::http
