#pragma once
// How every command reads its words: options anywhere until "--", the rest
// positional; and the checks more than one command makes of them.

#include "common/error.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quib::quibd::cli {

// "--help", "-h" or "help": as a command, or as a command's first word.
bool helpWord(std::string_view word);

// An option of a command: with a value ("--name value" or "--name=value"),
// one that may be given again (each value kept), or a flag.
struct option {
    std::string_view name; // with its dashes
    std::string* value = nullptr;
    bool* flag = nullptr;
    std::vector<std::string>* values = nullptr;
};

// Walks the words of one command: options (anywhere, until "--") and
// positional words. Sets `help` on --help or -h.
result<std::vector<std::string>> walk(std::span<const std::string> words,
                                      std::span<const option> options, bool& help);

// Sets `out` from an option's value, when the option was given.
status parseWholeNumber(std::string_view option, std::string_view text, std::int64_t low,
                        std::int64_t high, std::int64_t& out);

// A LOGIN word: 1 to 64 of A-Z a-z 0-9 . _ @ + -, not starting with -.
status checkLogin(std::string_view login);

// The usage error for the one of a command's usage lines that starts with
// `start` ("quibd user remove", say).
std::unexpected<error> usageError(std::span<const std::string_view> lines, std::string_view start);

} // namespace quib::quibd::cli
