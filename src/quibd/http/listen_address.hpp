#pragma once
// Where the server listens, as the command line names it: apart from the
// listening itself, so that naming it needs none of the server.

#include <string>

namespace quib::quibd::http {

// A host name or numeric address (IPv6 without brackets) and a port, "0" for
// any free one.
struct listenAddress {
    std::string host;
    std::string port;
};

} // namespace quib::quibd::http
