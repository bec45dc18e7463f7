#pragma once
// Bytes held for clients (bodies being read, replies not yet taken), counted
// per client as well as in all: one client can hold at most its share, so
// that whatever it does, the rest of the budget stays for everyone else.

#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

namespace quib::quibd::http {

class byteBudget {
  public:
    byteBudget(std::size_t total, std::size_t perClient);
    byteBudget(const byteBudget&) = delete;
    byteBudget& operator=(const byteBudget&) = delete;

    // Takes `bytes` for `client` if both its share and the total have room.
    // With `firstAlwaysFits`, a client holding nothing may take more than its
    // share (but never more than the total): one large reply at a time.
    bool take(const std::string& client, std::size_t bytes, bool firstAlwaysFits = false);
    void give(const std::string& client, std::size_t bytes);

  private:
    std::size_t total_;
    std::size_t perClient_;
    std::mutex mutex_;
    std::size_t held_ = 0;
    std::unordered_map<std::string, std::size_t> byClient_;
};

} // namespace quib::quibd::http
