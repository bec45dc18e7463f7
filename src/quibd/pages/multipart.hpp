#pragma once
// A form that sends a file (multipart/form-data), read into its parts.

#include "common/error.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quib::quibd::pages {

// One part: its field's name, its file's name when it is a file, and its
// bytes, a view into the body that was read.
struct formPart {
    std::string name;
    std::optional<std::string> fileName;
    std::string_view bytes;
};

// The parts of a body sent as `contentType` (which names the boundary), in
// order; an error for a body that is not a well-formed multipart form. At
// most a few parts are taken: a form of ours sends no more.
result<std::vector<formPart>> parseMultipart(std::string_view contentType, std::string_view body);

// The first part with this name, if any.
const formPart* partNamed(const std::vector<formPart>& parts, std::string_view name);

} // namespace quib::quibd::pages
