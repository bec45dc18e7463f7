#pragma once
// An answer run on a stack of its own on the connection's loop, so that it
// can wait (for a database server, say) without holding the loop: while it
// waits, the loop serves every other connection, and it carries on where it
// stopped once what it waits for is ready.

#include "quibd/http/asio_names.hpp"

#include <boost/asio/awaitable.hpp>
#include <functional>

namespace quib::quibd::http {

// Runs `work` on a stack of its own on this coroutine's loop, its waits
// stepping aside; returns once it is done.
asio::awaitable<void> onOwnStack(const std::function<void()>& work);

} // namespace quib::quibd::http
