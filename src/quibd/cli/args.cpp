/*
 * Turns the program's arguments into a text to print or work to run, without running anything.
 * Help and version words are settled first; otherwise the first word picks a row of the command
 * table, which reads the rest.
 */
#include "quibd/cli/args.hpp"

#include "quibd/cli/command_table.hpp"
#include "quibd/cli/help.hpp"
#include "quibd/cli/words.hpp"

namespace quib::quibd::cli {

result<commandLine> parseCommandLine(std::span<const std::string> args, serveRunner serve) {
    if (args.empty()) return fail("missing command (run `quibd --help`)");
    const std::string& command = args.front();
    const auto rest = args.subspan(1);
    if (helpWord(command)) {
        // `quibd help token` gives that command's help; an unknown name gives the main help, not
        // an error.
        const commandRow* row = rest.empty() ? nullptr : commandNamed(rest.front());
        return commandLine{std::string(row != nullptr ? row->help() : mainHelp()), {}};
    }
    if (command == "--version" || command == "version") {
        if (!rest.empty()) return fail(command + " takes no arguments, got " + rest.front());
        return commandLine{std::string(versionText), {}};
    }
    if (const commandRow* row = commandNamed(command)) return row->read(rest, serve);
    return fail("unknown command " + command + " (run `quibd --help`)");
}

} // namespace quib::quibd::cli
