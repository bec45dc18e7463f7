// quibd serve's words and help text.

#include "quibd/cli/serve_command.hpp"

#include "quibd/cli/words.hpp"
#include "quibd/settings/budgets.hpp"

#include <string>

namespace quib::quibd::cli {
namespace {

constexpr std::string_view serveIntro = R"(Usage: quibd serve [options]

Serves quib's notes API, the notes pages and the token page until SIGINT or
SIGTERM, then finishes the requests in flight and exits.

)";

// {integrity} is filled in by serveHelp(). It may stand here only once, since replaced() changes
// the first mark it finds and no other.
constexpr std::string_view servePages = R"(
The pages, under the base URL, for a browser (signed in on the token page):
  /notes               the notes: listed, searched, read, written, edited
  /notes/new           a new note
  /notes/<id>/history  a note's earlier texts, each one shown and restorable
  /notes/trash         deleted notes, restorable for --trash-days
  /notes/export        every note as a zip of Markdown files
  /notes/import        notes added from such an archive, or a zip or tar
  /tokens              signing in and out; tokens for quib made and revoked
  /healthz             200 while the database answers, else 503 (also once
                       a request found the file damaged); for monitors

It listens first and then opens (or creates) the database: a port in use
leaves none behind. A SQLite file must be quibd's, or empty, before anything
in it changes; a newer schema is refused, an older one migrated. Then PRAGMA
quick_check looks for damaged pages for at most {integrity} seconds (a damaged file
is refused; of a larger file only a part is checked, and a line says so).

When it is ready it prints "quibd: serving <base URL>": the URL it listens
at. One line per request goes to standard error, and one for each failed or
throttled sign-in ("sign-in failed: login LOGIN, address ADDRESS").
)";

// Where an option's help starts: its name and value fit before it, or
// stand on a line of their own.
constexpr std::size_t helpColumn = 23;

// A text without the mark comes back unchanged, so optionLines() can pass every row's help through
// here, whether or not it shows a default.
std::string replaced(std::string_view text, std::string_view mark, std::string_view with) {
    std::string out(text);
    if (const auto at = out.find(mark); at != std::string::npos) out.replace(at, mark.size(), with);
    return out;
}

// One option's lines, its help's lines indented to the column.
std::string optionLines(const settings::settingRow& row) {
    // A label of 22 characters still gets one space before its help; one of 23 or more would touch
    // it, so the help moves to the next line, behind 23 spaces.
    std::string label = "  " + std::string(row.name) + " " + std::string(row.value);
    std::string out = label.size() < helpColumn
                          ? label + std::string(helpColumn - label.size(), ' ')
                          : label + "\n" + std::string(helpColumn, ' ');
    const std::string help = replaced(row.help, settings::defaultMark, settings::shownDefault(row));
    for (const char c : help) {
        out += c;
        // Indents what follows each newline. A help text must therefore not end in one, or a line
        // of bare spaces would follow it.
        if (c == '\n') out.append(helpColumn, ' ');
    }
    return out + "\n";
}

// A setting's number is its slot in `given`, `givenAgain` and `numbers`, so the settings must
// count up from 0 and stay below settingCount.
std::size_t indexOf(settings::setting key) {
    return static_cast<std::size_t>(key);
}

} // namespace

std::string_view serveHelp() {
    static const std::string text = [] {
        std::string out(serveIntro);
        for (const settings::settingRow& row : settings::serveSettings)
            out += optionLines(row);
        // The seconds come from the budget itself, so the help follows when that is changed.
        return out + replaced(servePages, "{integrity}",
                              std::to_string(settings::integrityBudget.count()));
    }();
    return text;
}

// Works in two steps: walk() first collects the raw texts, one slot per setting, and then each
// text is parsed into `out`. An option not given leaves its slot empty, which is how the second
// step knows to keep the default. The first text that does not parse ends it all with that error.
result<parsedWords<serveOptions>> parseServe(std::span<const std::string> words) {
    std::array<std::string, settings::settingCount> given;
    std::array<std::vector<std::string>, settings::settingCount> givenAgain;
    std::vector<option> options;
    for (const settings::settingRow& row : settings::serveSettings) {
        const std::size_t at = indexOf(row.key);
        // A repeated option gathers its values in a vector, the others have one string each. Both
        // arrays have a fixed size, so these pointers hold while `options` grows.
        options.push_back(row.kind == settings::settingKind::repeated
                              ? option{row.name, nullptr, nullptr, &givenAgain[at]}
                              : option{row.name, &given[at]});
    }
    bool help = false;
    auto positional = walk(words, options, help);
    if (!positional) return std::unexpected(positional.error());
    if (help) return printRequest{std::string(serveHelp())};
    if (!positional->empty()) return fail("serve takes no arguments, got " + positional->front());
    serveOptions out;
    const std::string& listen = given[indexOf(settings::setting::listen)];
    // The default goes through the same parser as a given address, so the table's text has to be a
    // valid HOST:PORT too.
    auto address = parseListen(
        listen.empty() ? settings::rowOf(settings::setting::listen).defaultText : listen);
    if (!address) return std::unexpected(address.error());
    out.listen = *address;
    // Tests the text given, not the parsed path: `--base-path /` parses to "" and that replaces
    // the default, while an option not given leaves the default in place.
    if (const std::string& basePath = given[indexOf(settings::setting::basePath)];
        !basePath.empty()) {
        auto path = parseBasePath(basePath);
        if (!path) return std::unexpected(path.error());
        out.basePath = *path;
    }
    for (const settings::settingRow& row : settings::serveSettings) {
        if (row.kind != settings::settingKind::number) continue;
        const std::size_t at = indexOf(row.key);
        // The slot handed over already holds the row's default, from defaultNumbers(). The text
        // may be empty here, when the option was not given.
        if (auto parsed = parseWholeNumber(row.name, given[at], row.low, row.high, out.numbers[at]);
            !parsed)
            return std::unexpected(parsed.error());
    }
    out.db = given[indexOf(settings::setting::db)];
    out.tlsCertFile = given[indexOf(settings::setting::tlsCert)];
    out.tlsKeyFile = given[indexOf(settings::setting::tlsKey)];
    // True when exactly one of the two is given; both or neither pass.
    if (out.tlsCertFile.empty() != out.tlsKeyFile.empty())
        return fail("--tls-cert and --tls-key go together");
    if (const std::string& publicURL = given[indexOf(settings::setting::publicURL)];
        !publicURL.empty()) {
        auto url = parsePublicURL(publicURL);
        if (!url) return std::unexpected(url.error());
        out.publicURL = *url;
    }
    // One range that does not parse refuses the whole command line, rather than serving with a
    // shorter list than was asked for.
    for (const std::string& proxy : givenAgain[indexOf(settings::setting::trustedProxy)]) {
        auto range = http::parseAddressRange(proxy);
        if (!range) return std::unexpected(range.error());
        out.trustedProxies.push_back(*range);
    }
    return out;
}

} // namespace quib::quibd::cli
