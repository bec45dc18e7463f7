#pragma once
// A client's connection, from its admission to its close: the requests it
// carries are read, answered and logged one after another.

#include "quibd/http/asio_names.hpp"
#include "quibd/http/server_state.hpp"

#include <string>

namespace quib::quibd::http {

// Serves an admitted connection on its socket's own loop (over TLS when the
// server has a certificate) until the connection ends.
// `viaProxy`: the peer is one of the server's proxies.
void startConnection(serverState& server, tcp::socket socket, connectionSlot slot,
                     std::string address, bool viaProxy);

} // namespace quib::quibd::http
