#pragma once
// What a failed store call means to a client, the same for quib's routes and
// for the page: the status, and whether trying again shortly may work. The
// error's own words go to the log, never to the client.

#include "common/error.hpp"

namespace quib::quibd {

struct storeFailureStatus {
    int status = 500;       // 503 busy, unreachable or too slow, 507 disk full, 500 otherwise
    bool retrySoon = false; // worth a Retry-After
    bool tooSlow = false;   // 503: the request's work ran past its time and was given up
    bool overQuota = false; // 507: the account's storage limit; the error's text says so
};

// Logs the failure and says how to answer it.
storeFailureStatus answerStoreFailure(const error& e);

} // namespace quib::quibd
