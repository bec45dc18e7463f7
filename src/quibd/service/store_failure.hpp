#pragma once
// What a failed store call means to a client, decided once for quib's routes
// and for the pages: the status, when to try again, and the words each face
// renders. The error's own words go to the log, never to the client, except
// an account's storage limit, which the error says in words meant for it.

#include "common/error.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace quib::quibd::service {

struct storeFailureAnswer {
    int status = 500; // 503 busy, unreachable or too slow, 507 full, 500 otherwise
    // Seconds after which trying again may work, sent as Retry-After.
    std::optional<std::int64_t> retryAfter = std::nullopt;
    // The error's own text is shown (the account's storage limit).
    bool showsErrorText = false;
    // quib's words, when the error's text is not shown.
    std::string_view apiText = "internal error";
    // A page's title, its heading, and the HTML after the heading.
    std::string_view pageTitle = "Error";
    std::string_view pageHeading = "Something went wrong";
    std::string_view pageAdvice = "<p>The service could not do that. Try again later.</p>\n";
};

// How a failure of this kind is answered; errorKind::failure is the answer
// to anything that went wrong inside.
storeFailureAnswer answerFor(errorKind kind);

// Logs the failure and says how to answer it.
storeFailureAnswer answerStoreFailure(const error& e);

} // namespace quib::quibd::service
