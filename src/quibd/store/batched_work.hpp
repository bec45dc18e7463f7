#pragma once
// Work handed to the thread that makes a store's commits, to run inside the
// next batch: every write it makes joins that batch's transaction.

#include "common/error.hpp"

#include <functional>
#include <string>

namespace quib::quibd::store {

struct batchedWork {
    // Runs on the committing thread, between the batch's other writes.
    std::function<void()> run;
    // Runs on the committing thread once the batch is over: success when
    // what `run` wrote and read in the batch is durable (or it touched
    // nothing of it), the commit's error otherwise. `lastOfBatch` for the
    // batch's last work, so that whoever answers can gather a batch's
    // answers and send them together: the service's own work is settled
    // before any request's, so the last is a request's when there is one.
    std::function<void(const status& kept, bool lastOfBatch)> settled;
    // Whose share of the committing thread it takes (see http::admitted's
    // `share`): "" for the service's own work.
    std::string share{};
};

} // namespace quib::quibd::store
