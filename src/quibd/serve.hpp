#pragma once
// The serve command: the store, the route table and the HTTP server put
// together, until SIGINT or SIGTERM.

#include "common/error.hpp"
#include "quibd/cli/args.hpp"

namespace quib::quibd {

status serve(const cli::serveOptions& options);

} // namespace quib::quibd
