#pragma once
// quibd's commands, one row each, in the order `quibd --help` lists them.
// `quibd --help` and `quibd --version` are read apart from it (args.cpp).

#include "quibd/cli/command_row.hpp"

#include <span>
#include <string_view>

namespace quib::quibd::cli {

std::span<const commandRow> commandTable();

// The row whose name is `name`, or none.
const commandRow* commandNamed(std::string_view name);

} // namespace quib::quibd::cli
