#pragma once
// Quick capture: a note from the command line's words or from standard input.

#include "common/error.hpp"
#include "quib/client.hpp"

#include <span>
#include <string>

namespace quib {

// The words joined with single spaces, then trimmed.
std::string joinWords(std::span<const std::string> words);

// Standard input read to its end; a read error ends it quietly.
std::string readAllStdin();

status cmdNote(client& c, std::span<const std::string> words);

} // namespace quib
