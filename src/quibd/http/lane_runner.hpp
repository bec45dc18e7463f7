#pragma once
// Where an admitted request's answer runs, and the running of it: the
// application names the lane, the server keeps the threads behind it.

#include "quibd/http/asio_names.hpp"
#include "quibd/http/lanes.hpp"
#include "quibd/http/server_state.hpp"

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>

namespace quib::quibd::http {

// Whether the request's answer goes to the committing thread, where it may
// wait its turn (and be cancelled before it begins).
bool waitsForCommitter(const serverState& server, const admitted& verdict);

// The answer to a request whose body is in, run on the lane the application
// named; it comes back on the connection's own loop. Nothing when that lane
// takes no more for now. On the committing thread, `ticket` is the write's
// until it begins: cancelled before, it never runs and is answered at once.
asio::awaitable<std::optional<httpResponse>>
answerOnLane(serverState& server, const admitted& verdict, const httpRequest& request,
             const std::shared_ptr<laneTicket>& ticket);

} // namespace quib::quibd::http
