#pragma once
// quibd token create, list and revoke: their options, words, help and what
// runs them. What they print goes to standard output; the reason they failed
// comes back.

#include "common/error.hpp"
#include "quibd/cli/command_row.hpp"

#include <span>
#include <string>
#include <string_view>

namespace quib::quibd::cli {

struct tokenCreateOptions {
    std::string login;
    std::string db;
    std::string name;
};

struct tokenListOptions {
    std::string db;
};

struct tokenRevokeOptions {
    std::string tokenID;
    std::string db;
};

inline constexpr std::string_view tokenUsage[] = {
    "quibd token create LOGIN [--name NAME] [--db PATH]",
    "quibd token list [--db PATH]",
    "quibd token revoke TOKEN-ID|ID-START|TOKEN [--db PATH]",
};

std::string_view tokenHelp();

// The words after "token".
result<parsedWords<tokenCreateOptions, tokenListOptions, tokenRevokeOptions>>
parseToken(std::span<const std::string> words);

status tokenCreate(const tokenCreateOptions& options);
status tokenList(const tokenListOptions& options);
status tokenRevoke(const tokenRevokeOptions& options);

} // namespace quib::quibd::cli
