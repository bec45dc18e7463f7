#pragma once
// Where an admitted request's answer runs, and the running of it: the
// application names the lane, the server keeps the threads behind it.

#include "quibd/http/asio_names.hpp"
#include "quibd/http/lanes.hpp"
#include "quibd/http/server_state.hpp"
#include "quibd/http/worker_pool.hpp"

#include <boost/asio/awaitable.hpp>
#include <optional>

namespace quib::quibd {

// The pool a lane runs on, or nullptr for the connection's own loop.
workerPool* poolFor(serverState& server, lane where);

// The answer to a request; settings.handlerFailed when it throws.
httpResponse runAnswer(const serverSettings& settings, const admitted& verdict,
                       const httpRequest& request);

// Runs the answer on a pool's thread while the connection waits; the reply
// comes back on the connection's own loop.
asio::awaitable<httpResponse> handOff(workerPool& pool, const serverSettings& settings,
                                      const admitted& verdict, const httpRequest& request);

// Runs a write's answer on the committing thread, in its next batch; the
// reply comes back on the connection's own loop once the batch is over.
// Nothing when the committer takes no more for now.
asio::awaitable<std::optional<httpResponse>>
inNextCommit(serverState& server, const admitted& verdict, const httpRequest& request);

} // namespace quib::quibd
