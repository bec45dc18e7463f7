/*
 * Builds the main help from a fixed head and tail with the command table's usage lines between
 * them, so a new row in the table appears here by itself.
 */
#include "quibd/cli/help.hpp"

#include "quibd/cli/command_table.hpp"

#include <string>

namespace quib::quibd::cli {
namespace {

constexpr std::string_view mainHead = R"(quibd — the notes service for quib

Usage:
)";

constexpr std::string_view mainTail = R"(  quibd --version | version

--db takes a SQLite file or a PostgreSQL URI (postgresql://… or postgres://…);
without it, $QUIBD_DB names the database (set but empty, it is an error).
In a browser, <base URL>/notes holds the notes pages and <base URL>/tokens
the token page; `quibd serve --help` lists them.
Run `quibd <command> --help` for the details of a command.
)";

} // namespace

std::string_view mainHelp() {
    // Built on the first call and kept until exit, which keeps the returned view valid.
    static const std::string text = [] {
        std::string out(mainHead);
        for (const commandRow& row : commandTable())
            for (const std::string_view line : row.usage)
                out.append("  ").append(line).append("\n");
        return out.append(mainTail);
    }();
    return text;
}

// The header's extern declaration gives this external linkage; constexpr alone would keep it
// local.
constexpr std::string_view versionText = "quibd " QUIB_VERSION "\n";

} // namespace quib::quibd::cli
