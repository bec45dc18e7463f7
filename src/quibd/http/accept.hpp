#pragma once
// Who gets a connection: the limits per address and in all, checked as each
// connection is accepted.

#include "quibd/http/asio_names.hpp"
#include "quibd/http/server_state.hpp"

#include <boost/asio/awaitable.hpp>

namespace quib::quibd::http {

// Accepts on the first loop and hands each connection to the next loop in
// turn. The checks per address and in all run here, on one thread, so that
// no two connections can pass a limit at once.
asio::awaitable<void> acceptConnections(serverState& server);

} // namespace quib::quibd::http
