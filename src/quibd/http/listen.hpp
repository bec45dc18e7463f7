#pragma once
// The listening socket, opened before the server starts.

#include "common/error.hpp"
#include "common/io.hpp"

#include <string>

namespace quib::quibd {

// Where to listen: a host name or numeric address (IPv6 without brackets) and
// a port, "0" for any free one.
struct listenAddress {
    std::string host;
    std::string port;
};

// A socket bound and listening; closed unless a server takes it.
struct listener {
    fileDescriptor socket;
    int port = 0; // the chosen one, for port 0
};
result<listener> listenOn(const listenAddress& where);

} // namespace quib::quibd
