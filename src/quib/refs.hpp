#pragma once
// Naming a note by its ID or an unambiguous prefix, and the commands that do.

#include "common/error.hpp"
#include "quib/client.hpp"
#include "quib/wire.hpp"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quib {

// The full ID of the one note that `reference` names within `notes`.
result<std::string> resolveID(std::span<const note> notes, std::string_view reference);

status cmdRm(client& c, std::span<const std::string> words);
status cmdEdit(client& c, std::span<const std::string> words);

} // namespace quib
