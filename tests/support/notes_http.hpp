#pragma once
// Talking to a real quibd's notes API from a test: a client with bounded
// time-outs, the bearer header, and the IDs a listing holds.

#include "quibd_process.hpp"

#include <httplib.h>
#include <set>
#include <string>

namespace quibtest {

// A client for the service's host and port; a hung service fails the call
// instead of the test run.
httplib::Client clientFor(const quibdProcess& server, int readTimeoutSeconds = 20);

httplib::Headers bearer(const std::string& token);

// The note IDs in a `GET /cli/notes` reply body.
std::set<std::string> noteIDsIn(const std::string& listBody);

// The IDs the token's listing holds; empty when the listing fails.
std::set<std::string> listedIDs(httplib::Client& c, const std::string& token);

} // namespace quibtest
