/*
 * Bytes taken from a budget are recorded in the request's requestState, and dropBody gives back
 * what is recorded there; requestScope ties that return and the in-flight count to its own
 * lifetime.
 */
#include "quibd/http/server_state.hpp"

#include <cstring>
#include <string>

namespace quib::quibd::http {

void dropBody(serverState& server, requestState& r) {
    ::explicit_bzero(r.request.body.data(), r.request.body.size());
    std::string().swap(r.request.body);
    server.bodies->give(r.client, r.counted);
    // Zeroed so that a second drop, such as the one in ~requestScope, gives back 0 bytes.
    r.counted = 0;
    // A spooled body's file is freed as it closes: it was never named.
    r.request.bodyFile.reset();
    r.request.bodyFileBytes = 0;
    server.spools->give(r.client, r.spooled);
    r.spooled = 0;
}

bool takeBudget(serverState& server, requestState& r, std::size_t bytes) {
    if (!server.bodies->take(r.client, bytes)) return false;
    r.counted += bytes;
    return true;
}

bool takeSpool(serverState& server, requestState& r, std::size_t bytes) {
    if (!server.spools->take(r.client, bytes, true)) return false;
    r.spooled += bytes;
    return true;
}

requestScope::requestScope(serverState& server, connectionRegistry::entry* entry)
    : server_(server), entry_(entry) {
    server_.inFlight.fetch_add(1);
    server_.connections->headArrived(entry_);
}

requestScope::~requestScope() {
    logRequest(state);
    dropBody(server_, state);
    server_.connections->requestEnded(entry_);
    // Last, so that a drain seeing zero finds the request logged and its bytes returned.
    server_.inFlight.fetch_sub(1);
}

} // namespace quib::quibd::http
