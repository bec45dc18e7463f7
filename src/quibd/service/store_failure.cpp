/*
 * Writes a store error's text to stderr and turns its kind into an HTTP status with flags for the
 * answer.
 */
#include "quibd/service/store_failure.hpp"

#include "common/io.hpp"

#include <cstdio>

namespace quib::quibd {

storeFailureStatus answerStoreFailure(const error& e) {
    writeLine(stderr, "quibd: store: " + e.text);
    switch (e.kind) {
    case errorKind::unavailable:
        return {503, true};
    case errorKind::noSpace:
        return {507, false};
    case errorKind::tooSlow:
        return {503, false, true};
    case errorKind::overQuota:
        return {507, false, false, true};
    // No default label, so a compiler can warn about a kind left out; these become 500.
    case errorKind::failure:
    case errorKind::conflict:
    case errorKind::refused:
    case errorKind::damaged: // and /healthz says so from now on
        break;
    }
    return {500, false};
}

} // namespace quib::quibd
