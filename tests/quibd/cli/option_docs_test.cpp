// The manual, the three completions and the operators' list of serve's
// options, held against serve's table: an option one of them lacks, or a
// default it states otherwise, fails here. The manual and the completions are
// held against the command table too: a command one of them lacks fails.

#include "quibd/cli/command_table.hpp"
#include "quibd/settings/serve_options.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace quib::quibd {
namespace {

std::string sourceFile(const std::string& path) {
    std::ifstream in(std::string(QUIB_SOURCE_TREE) + "/" + path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string replacedAll(std::string text, std::string_view mark, std::string_view with) {
    for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at + with.size()))
        text.replace(at, mark.size(), with);
    return text;
}

// Runs of white space as one space, and no Markdown code marks.
std::string flattened(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == '`') continue;
        if (std::isspace(static_cast<unsigned char>(c)) != 0) {
            if (!out.empty() && out.back() != ' ') out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

bool nameChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-';
}

// Where `name` stands in `text` as a whole option, from `from` on:
// "--max-connections" is not found in "--max-connections-per-address".
std::size_t findOption(std::string_view text, std::string_view name, std::size_t from = 0) {
    for (auto at = text.find(name, from); at != std::string_view::npos;
         at = text.find(name, at + 1)) {
        const std::size_t end = at + name.size();
        if ((at == 0 || !nameChar(text[at - 1])) && (end == text.size() || !nameChar(text[end])))
            return at;
    }
    return std::string_view::npos;
}

// The text from `start` up to the first of `ends` after it.
std::string upTo(std::string_view text, std::size_t start,
                 std::initializer_list<std::string_view> ends) {
    std::size_t stop = text.size();
    for (const std::string_view end : ends)
        stop = std::min(stop, text.find(end, start + 1));
    return std::string(text.substr(start, stop - start));
}

// A place that lists the options: what it says of one option, or nothing
// when it lacks it.
struct optionList {
    const char* what;
    bool statesDefaults;
    std::function<std::optional<std::string>(std::string_view name)> entry;
};

std::vector<optionList> optionLists() {
    // The manual: an option's .BI line, up to the next paragraph.
    const std::string man = replacedAll(sourceFile("packaging/man/quibd.1"), "\\-", "-");
    // The operators' list: an option's first mention, up to the next one's.
    const std::string operating = [] {
        const std::string doc = sourceFile("docs/operating.md");
        const auto start = doc.find("## serve's options");
        EXPECT_NE(start, std::string::npos) << "docs/operating.md has no serve's options";
        return start == std::string::npos ? std::string() : upTo(doc, start, {"\n## "});
    }();
    // bash: serve's choices, and the options whose value is skipped.
    const std::string bash = sourceFile("packaging/completions/quibd.bash");
    const std::string bashChoices = upTo(bash, bash.find("serve/*) choices="), {"\n"});
    const std::string bashSkipped =
        upTo(bash, bash.find("    while [ \"$i\" -lt \"$COMP_CWORD\" ]"), {"i=$((i + 2))"});
    // fish: the lines for serve.
    const std::string fish = sourceFile("packaging/completions/quibd.fish");
    // zsh: serve's _arguments, the shared --db spelled out.
    const std::string zsh = sourceFile("packaging/completions/_quibd");
    const auto dbStart = zsh.find("local db='");
    const std::string zshDB = dbStart == std::string::npos ? "" : upTo(zsh, dbStart + 10, {"'"});
    const std::string zshServe =
        replacedAll(upTo(zsh, zsh.find("        serve)\n"), {"\n            ;;"}), "\"$db\"",
                    "'" + zshDB + "'");

    return {
        {"packaging/man/quibd.1", true,
         [man](std::string_view name) -> std::optional<std::string> {
             for (auto at = man.find("\n.BI "); at != std::string::npos;
                  at = man.find("\n.BI ", at + 1)) {
                 const std::string line = upTo(man, at + 1, {"\n"});
                 if (findOption(line, name) != std::string::npos)
                     return flattened(upTo(man, at + 1, {"\n.TP", "\n.PP", "\n.RE"}));
             }
             return std::nullopt;
         }},
        {"docs/operating.md", true,
         [operating](std::string_view name) -> std::optional<std::string> {
             const std::string marked = "`" + std::string(name);
             std::size_t at = operating.find(marked);
             while (at != std::string::npos && nameChar(operating[at + marked.size()]))
                 at = operating.find(marked, at + 1);
             if (at == std::string::npos) return std::nullopt;
             return flattened(upTo(operating, at, {"`--"}));
         }},
        {"packaging/completions/quibd.bash", false,
         [bashChoices, bashSkipped](std::string_view name) -> std::optional<std::string> {
             if (findOption(bashChoices, name) == std::string::npos) return std::nullopt;
             // Its value would otherwise be read as a command's word.
             if (findOption(bashSkipped, name) == std::string::npos) return std::nullopt;
             return bashChoices;
         }},
        {"packaging/completions/quibd.fish", false,
         [fish](std::string_view name) -> std::optional<std::string> {
             const std::string flag = " -l " + std::string(name.substr(2)) + " ";
             std::istringstream lines(fish);
             for (std::string line; std::getline(lines, line);)
                 if (line.find("__fish_seen_subcommand_from serve") != std::string::npos &&
                     line.find(flag) != std::string::npos)
                     return line;
             return std::nullopt;
         }},
        {"packaging/completions/_quibd", false,
         [zshServe](std::string_view name) -> std::optional<std::string> {
             for (const std::string& spelled :
                  {"'" + std::string(name) + "[", "'*" + std::string(name) + "["})
                 if (zshServe.find(spelled) != std::string::npos) return zshServe;
             return std::nullopt;
         }},
    };
}

TEST(OptionDocs, EachListHoldsEveryOptionAndItsDefault) {
    for (const optionList& list : optionLists()) {
        SCOPED_TRACE(list.what);
        for (const settings::settingRow& row : settings::serveSettings) {
            SCOPED_TRACE(row.name);
            const std::optional<std::string> entry = list.entry(row.name);
            ASSERT_TRUE(entry.has_value()) << list.what << " lacks " << row.name;
            const std::string shown = shownDefault(row);
            if (!list.statesDefaults || shown.empty()) continue;
            const std::string stated = "default " + shown;
            const auto at = entry->find(stated);
            const bool found =
                at != std::string::npos &&
                (at + stated.size() == entry->size() ||
                 std::isdigit(static_cast<unsigned char>((*entry)[at + stated.size()])) == 0);
            EXPECT_TRUE(found) << list.what << " does not say \"" << stated << "\" for " << row.name
                               << ":\n"
                               << *entry;
        }
    }
}

// The lists' readers find no option that is not there.
TEST(OptionDocs, NoListHoldsAnOptionServeLacks) {
    for (const optionList& list : optionLists()) {
        SCOPED_TRACE(list.what);
        EXPECT_FALSE(list.entry("--no-such-option").has_value());
        EXPECT_FALSE(list.entry("--max").has_value());
    }
}

// A place that lists the commands: whether it lists `name` in each of the
// places a command must be in.
struct commandList {
    const char* what;
    std::function<bool(std::string_view name)> lists;
};

// The line of `text` that starts with `start`, or "" when none does.
std::string lineStarting(const std::string& text, std::string_view start) {
    const auto at = text.find(start);
    return at == std::string::npos ? "" : upTo(text, at, {"\n"});
}

std::vector<commandList> commandLists() {
    const std::string man = replacedAll(sourceFile("packaging/man/quibd.1"), "\\-", "-");
    const std::string bash = sourceFile("packaging/completions/quibd.bash");
    const std::string fish = sourceFile("packaging/completions/quibd.fish");
    const std::string zsh = sourceFile("packaging/completions/_quibd");
    return {
        // In the synopsis, and as a paragraph of its own under COMMANDS.
        {"packaging/man/quibd.1",
         [man](std::string_view name) {
             bool synopsis = false, described = false;
             std::istringstream lines(man);
             std::string previous;
             for (std::string line; std::getline(lines, line); previous = line) {
                 if (line.starts_with(".B quibd ") && findOption(line, name) == 9) synopsis = true;
                 const std::string_view entry = line;
                 if (previous == ".TP" &&
                     (findOption(entry, name) == 3 ||
                      (entry.starts_with(".BI \"") && findOption(entry, name) == 5)))
                     described = true;
             }
             return synopsis && described;
         }},
        // Among the first words, after help, and with a case of its own.
        {"packaging/completions/quibd.bash",
         [bash](std::string_view name) {
             return findOption(lineStarting(bash, "/0) choices="), name) != std::string::npos &&
                    findOption(lineStarting(bash, "help/1) choices="), name) != std::string::npos &&
                    bash.find("\n    " + std::string(name) + "/") != std::string::npos;
         }},
        {"packaging/completions/quibd.fish",
         [fish](std::string_view name) {
             return findOption(lineStarting(fish, "set -l commands "), name) != std::string::npos &&
                    fish.find(" -a " + std::string(name) + " -d ") != std::string::npos &&
                    findOption(
                        lineStarting(fish,
                                     "complete -c quibd -n \"__fish_seen_subcommand_from help;"),
                        name) != std::string::npos;
         }},
        {"packaging/completions/_quibd",
         [zsh](std::string_view name) {
             return zsh.find("\n        '" + std::string(name) + ":") != std::string::npos &&
                    zsh.find("\n        " + std::string(name) + ")\n") != std::string::npos &&
                    findOption(lineStarting(zsh, "        help) _values "), name) !=
                        std::string::npos;
         }},
    };
}

TEST(CommandDocs, EachListHoldsEveryCommand) {
    for (const commandList& list : commandLists()) {
        SCOPED_TRACE(list.what);
        for (const cli::commandRow& row : cli::commandTable())
            EXPECT_TRUE(list.lists(row.name)) << list.what << " lacks the command " << row.name;
    }
}

// The lists' readers find no command that is not there.
TEST(CommandDocs, NoListHoldsACommandQuibdLacks) {
    for (const commandList& list : commandLists()) {
        SCOPED_TRACE(list.what);
        EXPECT_FALSE(list.lists("no-such-command"));
        EXPECT_FALSE(list.lists("serv"));
        EXPECT_FALSE(list.lists("db"));
    }
}

} // namespace
} // namespace quib::quibd
