#pragma once
// The walk over the global options that come before the first positional word.

#include "common/error.hpp"

#include <span>
#include <string>
#include <vector>

namespace quib {

struct settings {
    std::string baseURL; // trailing slashes removed
    std::string token;   // empty: fall back to the saved token
    bool help = false;
    std::vector<std::string> positional;
};

// `baseURL` and `token` are what the environment gave; options override them.
result<settings> parseOptions(std::span<const std::string> args, std::string baseURL,
                              std::string token);

} // namespace quib
