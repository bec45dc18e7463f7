#pragma once
// Writing a note in the user's own editor, through a temporary file.

#include "common/error.hpp"
#include "quib/client.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace quib {

// $VISUAL, else $EDITOR, split at white space; else the path of the first of
// vi, nano, vim, nvim on PATH; else empty.
std::vector<std::string> pickEditor();

// Lets the user edit `initial` and returns the saved text, trailing LFs removed.
result<std::string> editorNote(std::string_view initial);

status cmdCompose(client& c);

} // namespace quib
