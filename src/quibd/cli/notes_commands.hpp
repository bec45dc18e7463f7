#pragma once
// quibd export and import, one account's notes as an archive, out and in:
// their options, words, help and what runs them. What they print goes to
// standard output; the reason they failed comes back.

#include "common/error.hpp"
#include "quibd/cli/command_row.hpp"

#include <span>
#include <string>
#include <string_view>

namespace quib::quibd::cli {

struct exportOptions {
    std::string login;
    std::string to;
    std::string db;
};

struct importOptions {
    std::string login;
    std::string from;
    std::string db;
};

inline constexpr std::string_view exportUsage[] = {
    "quibd export --user LOGIN --to FILE [--db PATH]"};
inline constexpr std::string_view importUsage[] = {
    "quibd import --user LOGIN --from FILE [--db PATH]"};

std::string_view exportHelp();
std::string_view importHelp();

// The words after the command's name.
result<parsedWords<exportOptions>> parseExport(std::span<const std::string> words);
result<parsedWords<importOptions>> parseImport(std::span<const std::string> words);

status exportNotes(const exportOptions& options);
status importNotes(const importOptions& options);

} // namespace quib::quibd::cli
