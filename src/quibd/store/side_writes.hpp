#pragma once
// Bookkeeping writes no request waits for (a token's last use): queued,
// coalesced by the row they are about, and written in the background;
// dropped, never waited for, when the queue is full.

#include "quibd/store/write_path.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace quib::quibd::store {

// One pending row: `statement` run with (time, key), as touchToken is.
struct sideWriteKey {
    statementID statement;
    std::string key;
    auto operator<=>(const sideWriteKey&) const = default;
};

class sideWrites {
  public:
    // Distinct rows waiting to be written. A row is due at most once a
    // minute, so more than this waiting at once is a flood of fresh tokens:
    // what is dropped past it is a "last used" a minute late, nothing more.
    // Each waiting row holds its key and a time: about 100 bytes.
    static constexpr std::size_t queueBound = 4096;

    // On a write path whose writes share commits, the rows are written by
    // the committing thread inside its next batch, as the service's own
    // work; on any other, by a thread of this queue's own.
    sideWrites(writePath& writes, bool onCommitter, std::size_t bound = queueBound);
    ~sideWrites();
    sideWrites(const sideWrites&) = delete;
    sideWrites& operator=(const sideWrites&) = delete;

    // Never waits: the row joins the one queued for the same key (the later
    // time kept), or is queued, or is dropped (false) when the queue is full.
    bool queue(statementID statement, std::string_view key, std::int64_t micros);
    // Waits until every row queued before the call is written.
    void settle();
    // Rows dropped so far because the queue was full.
    std::size_t dropped() const;

    struct shared; // what the committer's work shares with the queue

  private:
    void writeInBackground();

    std::shared_ptr<shared> state_;
    bool onCommitter_;
    std::thread writer_; // on a path without a committing thread; last
};

} // namespace quib::quibd::store
