#pragma once
// Writes that store a new random ID (a note's, a token's) and fail when it is
// taken already: drawn again, a bounded number of times.

#include "common/error.hpp"

namespace quib::quibd::store {

// A clash of random IDs is rare; this many in a row means something other
// than chance, and the last failure is the answer.
inline constexpr int idClashAttempts = 5;

// Calls `attempt`, which draws a fresh ID each time it is called, until it
// succeeds or fails with anything but errorKind::conflict.
template <class Attempt>
auto retryOnIDClash(Attempt attempt) -> decltype(attempt()) {
    for (int tries = 1;; ++tries) {
        auto outcome = attempt();
        if (outcome || outcome.error().kind != errorKind::conflict || tries == idClashAttempts)
            return outcome;
    }
}

} // namespace quib::quibd::store
