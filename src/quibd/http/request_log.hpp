#pragma once
// What the server keeps of one request while it is served, and the one line
// it logs of it.

#include "quibd/http/message.hpp"

#include <chrono>
#include <cstddef>
#include <string>

namespace quib::quibd::http {

struct requestState {
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    std::string method = "-"; // as sent, for the log
    httpRequest request{.path = "-"};
    int status = 0; // of the reply sent, 0 while there is none
    std::size_t bytes = 0;
    bool completed = false;  // the reply was written in full
    std::size_t counted = 0; // bytes of the body budget this request holds
    std::size_t spooled = 0; // bytes of the disk for spooled bodies it holds
    std::string client;      // whose share of the budgets they come from
};

// One line per request on standard error: time, method, path, status, bytes
// of the reply's body and duration. Never a header or a body. One write, so
// that lines from several threads never interleave.
void logRequest(const requestState& r);

} // namespace quib::quibd::http
