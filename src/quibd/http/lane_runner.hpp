#pragma once
// Where an admitted request's answer runs, and the running of it: the
// application names the lane, the server keeps the threads behind it.

#include "quibd/http/asio_names.hpp"
#include "quibd/http/lanes.hpp"
#include "quibd/http/server_state.hpp"

#include <boost/asio/awaitable.hpp>
#include <optional>

namespace quib::quibd::http {

// The answer to a request whose body is in, run on the lane the application
// named; it comes back on the connection's own loop. Nothing when that lane
// takes no more for now.
asio::awaitable<std::optional<httpResponse>>
answerOnLane(serverState& server, const admitted& verdict, const httpRequest& request);

} // namespace quib::quibd::http
