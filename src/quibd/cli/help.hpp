#pragma once
// What `quibd --help` and `quibd --version` print. Each command's own help
// is its row's (command_table.hpp).

#include <string_view>

namespace quib::quibd::cli {

std::string_view mainHelp();               // every command, in short, from the table
extern const std::string_view versionText; // "quibd VERSION\n"

} // namespace quib::quibd::cli
