#pragma once
// quibd user add, passwd, list, remove and unlock: their options, words, help
// and what runs them. What they print goes to standard output; the reason
// they failed comes back.

#include "common/error.hpp"
#include "quibd/cli/command_row.hpp"

#include <span>
#include <string>
#include <string_view>

namespace quib::quibd::cli {

struct userAddOptions {
    std::string login;
    std::string db;
};

struct userPasswdOptions {
    std::string login;
    std::string db;
};

struct userListOptions {
    std::string db;
};

struct userRemoveOptions {
    std::string login;
    std::string db;
    bool yes = false; // without asking
};

struct userUnlockOptions {
    std::string login;
    std::string db;
};

inline constexpr std::string_view userUsage[] = {
    "quibd user add LOGIN [--db PATH]",    "quibd user passwd LOGIN [--db PATH]",
    "quibd user list [--db PATH]",         "quibd user remove LOGIN [--yes] [--db PATH]",
    "quibd user unlock LOGIN [--db PATH]",
};

std::string_view userHelp();

// The words after "user".
result<parsedWords<userAddOptions, userPasswdOptions, userListOptions, userRemoveOptions,
                   userUnlockOptions>>
parseUser(std::span<const std::string> words);

status userAdd(const userAddOptions& options);
status userPasswd(const userPasswdOptions& options);
status userList(const userListOptions& options);
status userRemove(const userRemoveOptions& options);
status userUnlock(const userUnlockOptions& options);

} // namespace quib::quibd::cli
