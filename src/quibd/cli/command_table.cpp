/*
 * Ties each command word to its usage, its help and the function that reads its words.
 * parseCommandLine() looks a row up by name and calls its `read`, which binds the parsed options
 * to their runner for later.
 */
#include "quibd/cli/command_table.hpp"

#include "quibd/cli/database_commands.hpp"
#include "quibd/cli/notes_commands.hpp"
#include "quibd/cli/serve_command.hpp"
#include "quibd/cli/token_commands.hpp"
#include "quibd/cli/user_commands.hpp"

#include <algorithm>

namespace quib::quibd::cli {
namespace {

// serve's runner is the server, which only the top links.
result<commandLine> readServe(std::span<const std::string> words, serveRunner serve) {
    return bound(parseServe(words), serve);
}

// The runners after a parse function stand in the order of the options structs in its result.
// bound() deduces both lists as one, so a wrong order does not compile.
constexpr commandRow commands[] = {
    {"serve", serveUsage, serveHelp, readServe},
    {"token", tokenUsage, tokenHelp, readAndRun<parseToken, tokenCreate, tokenList, tokenRevoke>},
    {"user", userUsage, userHelp,
     readAndRun<parseUser, userAdd, userPasswd, userList, userRemove, userUnlock>},
    {"backup", backupUsage, backupHelp, readAndRun<parseBackup, backup>},
    {"restore", restoreUsage, restoreHelp, readAndRun<parseRestore, restore>},
    {"export", exportUsage, exportHelp, readAndRun<parseExport, exportNotes>},
    {"import", importUsage, importHelp, readAndRun<parseImport, importNotes>},
    {"migrate", migrateUsage, migrateHelp, readAndRun<parseMigrate, migrate>},
};

} // namespace

std::span<const commandRow> commandTable() {
    return commands;
}

// The pointer leads into the constant table and stays valid for the whole run; it is null for an
// unknown name.
const commandRow* commandNamed(std::string_view name) {
    const auto found = std::ranges::find(commands, name, &commandRow::name);
    return found == std::end(commands) ? nullptr : &*found;
}

} // namespace quib::quibd::cli
