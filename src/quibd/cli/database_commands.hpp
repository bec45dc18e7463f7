#pragma once
// quibd backup, restore and migrate, copies of the whole database: their
// options, words, help and what runs them. What they print goes to standard
// output; the reason they failed comes back.

#include "common/error.hpp"
#include "quibd/cli/command_row.hpp"

#include <span>
#include <string>
#include <string_view>

namespace quib::quibd::cli {

struct backupOptions {
    std::string to;
    std::string db;
    bool force = false; // replace an existing regular file at `to`
};

struct restoreOptions {
    std::string from;
    std::string db;
};

struct migrateOptions {
    std::string from; // a SQLite file
    std::string to;   // a PostgreSQL URI
};

inline constexpr std::string_view backupUsage[] = {"quibd backup --to FILE [--db PATH] [--force]"};
inline constexpr std::string_view restoreUsage[] = {"quibd restore --from FILE [--db PATH]"};
inline constexpr std::string_view migrateUsage[] = {"quibd migrate --from PATH --to URI"};

std::string_view backupHelp();
std::string_view restoreHelp();
std::string_view migrateHelp();

// The words after the command's name.
result<parsedWords<backupOptions>> parseBackup(std::span<const std::string> words);
result<parsedWords<restoreOptions>> parseRestore(std::span<const std::string> words);
result<parsedWords<migrateOptions>> parseMigrate(std::span<const std::string> words);

status backup(const backupOptions& options);
status restore(const restoreOptions& options);
status migrate(const migrateOptions& options);

} // namespace quib::quibd::cli
