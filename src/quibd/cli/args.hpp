#pragma once
// quibd's command line, read by the command table (command_table.hpp).
// Parsing is a pure function; every error it returns is a usage error. A help
// or version request parses to the text to print (help.hpp).

#include "common/error.hpp"
#include "quibd/cli/command_row.hpp"
#include "quibd/cli/serve_command.hpp"

#include <span>
#include <string>

namespace quib::quibd::cli {

// The arguments without the program name. `serve` is what serve's options
// are run by, handed in by the top.
result<commandLine> parseCommandLine(std::span<const std::string> args, serveRunner serve);

} // namespace quib::quibd::cli
