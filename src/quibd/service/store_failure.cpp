/*
 * Turns a store error into the status, retry hint and wording a client gets. `answerStoreFailure`
 * logs the error's text, then leaves the choice to `answerFor`, which looks at the kind alone.
 * Fields that a case does not set keep the defaults of `storeFailureAnswer`, a plain 500.
 */
#include "quibd/service/store_failure.hpp"

#include "common/io.hpp"

#include <cstdio>

namespace quib::quibd::service {

storeFailureAnswer answerFor(errorKind kind) {
    switch (kind) {
    case errorKind::unavailable:
        // The one answer with a retry hint, of one second; the other kinds leave `retryAfter`
        // empty.
        return {.status = 503,
                .retryAfter = 1,
                .apiText = "the database is unavailable; try again shortly",
                .pageTitle = "Busy",
                .pageHeading = "Busy",
                .pageAdvice = "<p>The service cannot reach its database right now. Try again in "
                              "a moment.</p>\n"};
    case errorKind::noSpace:
        return {.status = 507,
                .apiText = "the service's disk is full; nothing was saved",
                .pageTitle = "Disk full",
                .pageHeading = "Disk full",
                .pageAdvice = "<p>The service's disk is full, so nothing was saved. Tell whoever "
                              "runs it.</p>\n"};
    case errorKind::tooSlow:
        // Given up on purpose: the same request would be given up again.
        return {.status = 503,
                .apiText = "that took longer than this service gives one request; ask for less",
                .pageTitle = "Too slow",
                .pageHeading = "That took too long",
                .pageAdvice = "<p>The service gave up on it: it would have taken longer than one "
                              "request may. Search for fewer or longer words.</p>\n"};
    case errorKind::overQuota:
        // `apiText` keeps its default "internal error" here, so a caller must check
        // `showsErrorText` first and use the error's own text.
        return {.status = 507,
                .showsErrorText = true,
                .pageTitle = "Storage full",
                .pageHeading = "Storage full",
                // The error's text says what counts and how to make room.
                .pageAdvice = "<p>Once there is room, try again.</p>\n"};
    // Named one by one without a `default` label, so that a compiler warning about unhandled
    // enumerators can point out a new kind.
    case errorKind::failure:
    case errorKind::conflict:
    case errorKind::refused:
    case errorKind::damaged: // and /healthz says so from now on
        break;
    }
    return {};
}

storeFailureAnswer answerStoreFailure(const error& e) {
    writeLine(stderr, "quibd: store: " + e.text);
    return answerFor(e.kind);
}

} // namespace quib::quibd::service
