#pragma once
// The listening socket, opened before the server starts.

#include "common/error.hpp"
#include "common/io.hpp"
#include "quibd/http/listen_address.hpp"

namespace quib::quibd::http {

// A socket bound and listening; closed unless a server takes it.
struct listener {
    fileDescriptor socket;
    int port = 0; // the chosen one, for port 0
};
result<listener> listenOn(const listenAddress& where);

} // namespace quib::quibd::http
