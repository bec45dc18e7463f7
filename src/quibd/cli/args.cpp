/*
 * Turns the words of a command line into one option struct, a text to print, or an error.
 * parseCommandLine() picks a parser by the first word; that parser lists its options in a table of
 * pointers to its own variables and hands it to walk(), which fills them and returns the words
 * left over. The parser then checks those words and converts the values. An empty string stands
 * for an option that was not given, which works because walk() refuses empty values. Errors found
 * by walk() come before help, and help comes before the parser's own checks.
 */
#include "quibd/cli/args.hpp"

#include "quibd/auth/credentials.hpp"
#include "quibd/cli/help.hpp"
#include "quibd/store/store.hpp"

#include <algorithm>
#include <charconv>
#include <tuple>
#include <vector>

namespace quib::quibd {

namespace {

// The bare word "help" counts only where a caller tests for it, at the front of the words; walk()
// itself knows just the two dashed forms.
bool helpWord(std::string_view word) {
    return word == "--help" || word == "-h" || word == "help";
}

// An option of a command: with a value ("--name value" or "--name=value"),
// one that may be given again (each value kept), or a flag.
struct option {
    std::string_view name; // with its dashes
    // A table entry sets exactly one of these three pointers. walk() tests `flag` first, then
    // `values`, and otherwise writes through `value` without testing it, so an entry with none set
    // would dereference null. The entries are filled by position, so the order of the members
    // matters.
    std::string* value = nullptr;
    bool* flag = nullptr;
    std::vector<std::string>* values = nullptr;
};

// Walks the words of one command: options (anywhere, until "--") and
// positional words. Sets `help` on --help or -h.
result<std::vector<std::string>> walk(std::span<const std::string> words,
                                      std::span<const option> options, bool& help) {
    std::vector<std::string> positional;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string_view word = words[i];
        if (word == "--") {
            // What follows "--" is taken as it stands, even "--help" or a word starting with a
            // dash. When "--" is the last word the range is empty.
            positional.insert(positional.end(), words.begin() + static_cast<long>(i) + 1,
                              words.end());
            break;
        }
        if (word == "--help" || word == "-h") {
            // The walk goes on after a request for help, so a later mistake still wins: "serve
            // --help --bogus" reports the unknown option.
            help = true;
            continue;
        }
        // A lone "-" is an ordinary word, not an option.
        if (!word.starts_with('-') || word == "-") {
            positional.emplace_back(word);
            continue;
        }
        // Only the first "=" splits the word: "--db=a=b" has the name "--db" and the value "a=b".
        // Without one, find() gives npos and the name is the whole word.
        const std::string_view name = word.substr(0, word.find('='));
        // Names must match in full; a shortened option is unknown.
        const auto found = std::ranges::find(options, name, &option::name);
        if (found == options.end()) return fail("unknown option " + std::string(name));
        if (found->flag != nullptr) {
            // A name shorter than its word means an "=" was there, so "--yes=1" is refused, and so
            // is "--yes=".
            if (name.size() < word.size()) return fail(std::string(name) + " takes no value");
            *found->flag = true;
        } else {
            std::string given;
            if (name.size() < word.size())
                given = word.substr(name.size() + 1);
            else if (i + 1 < words.size())
                given = words[++i];
            else
                return fail(std::string(name) + " needs a value");
            // "--max-connections=" would otherwise read as never given.
            if (given.empty()) return fail(std::string(name) + " needs a value, not an empty one");
            // An option with a list gathers each value in the order given; for one with a single
            // value the last one given wins.
            if (found->values != nullptr)
                found->values->push_back(std::move(given));
            else
                *found->value = std::move(given);
        }
    }
    return positional;
}

// Sets `out` from an option's value, when the option was given.
status parseWholeNumber(std::string_view option, std::string_view text, std::int64_t low,
                        std::int64_t high, std::int64_t& out) {
    // Empty means not given, so `out` keeps the default its caller put there.
    if (text.empty()) return {};
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars() stops at the first character that does not fit, so the end has to be compared
    // too: "10s" reads 10 but stops before the "s". It also takes no leading space or "+", and
    // reports a number too large for 64 bits through `ec`.
    if (ec != std::errc() || end != text.data() + text.size() || value < low || value > high)
        return fail(std::string(option) + " takes a whole number from " + std::to_string(low) +
                    " to " + std::to_string(high));
    // Written only after all checks, so a refused value leaves the default in place.
    out = value;
    return {};
}

// Options that need checking are gathered as text first and converted below, while the database
// and the two TLS files go straight into `out` as given.
result<commandLine> parseServe(std::span<const std::string> words) {
    serveOptions out;
    std::string listen, basePath, listLimit, perAddress, connections, buffered, headTimeout,
        bodyTimeout, writesPerMinute, accountMiB, publicURL, trashDays, historyVersions,
        databaseConnections, threads;
    std::vector<std::string> proxies;
    const option options[] = {
        {"--listen", &listen},
        {"--db", &out.db},
        {"--base-path", &basePath},
        {"--list-limit", &listLimit},
        {"--tls-cert", &out.tlsCertFile},
        {"--tls-key", &out.tlsKeyFile},
        {"--max-connections-per-address", &perAddress},
        {"--max-connections", &connections},
        {"--max-buffered-mib", &buffered},
        {"--head-timeout", &headTimeout},
        {"--body-timeout", &bodyTimeout},
        {"--account-writes-per-minute", &writesPerMinute},
        {"--max-account-mib", &accountMiB},
        {"--trash-days", &trashDays},
        {"--history-versions", &historyVersions},
        {"--db-connections", &databaseConnections},
        {"--threads", &threads},
        {"--public-url", &publicURL},
        {"--trusted-proxy", nullptr, nullptr, &proxies},
    };
    bool help = false;
    auto positional = walk(words, options, help);
    // This order holds in each parser here: the error from walk() first, then help, then the
    // leftover words. "serve --help extra" therefore prints the help.
    if (!positional) return std::unexpected(positional.error());
    if (help) return printRequest{std::string(serveHelp)};
    if (!positional->empty()) return fail("serve takes no arguments, got " + positional->front());
    // Without --listen the address `out` was created with stays; the base path and the public URL
    // work the same way.
    if (!listen.empty()) {
        auto address = parseListen(listen);
        if (!address) return std::unexpected(address.error());
        out.listen = *address;
    }
    if (!basePath.empty()) {
        auto path = parseBasePath(basePath);
        if (!path) return std::unexpected(path.error());
        out.basePath = *path;
    }
    // Each row holds an option, its text, the lowest and highest value allowed, and where the
    // number goes. The rows form one initializer list, so they must all deduce the same tuple
    // type: the bounds have to be plain int, which 1 << 30 still fits, and the targets 64-bit
    // integers. The bounds widen when passed on.
    for (const auto& [name, text, low, high, value] : {
             std::tuple{"--list-limit", &listLimit, 1, 1'000'000, &out.listLimit},
             std::tuple{"--max-connections-per-address", &perAddress, 0, 1'000'000,
                        &out.connectionsPerAddress},
             std::tuple{"--max-connections", &connections, 1, 1'000'000, &out.maxConnections},
             std::tuple{"--max-buffered-mib", &buffered, 1, 1 << 20, &out.maxBufferedMiB},
             std::tuple{"--head-timeout", &headTimeout, 1, 3600, &out.headTimeoutSeconds},
             std::tuple{"--body-timeout", &bodyTimeout, 1, 3600, &out.bodyTimeoutSeconds},
             std::tuple{"--account-writes-per-minute", &writesPerMinute, 0, 1'000'000,
                        &out.accountWritesPerMinute},
             std::tuple{"--max-account-mib", &accountMiB, 0, 1 << 30, &out.maxAccountMiB},
             std::tuple{"--trash-days", &trashDays, 0, 36'500, &out.trashDays},
             std::tuple{"--history-versions", &historyVersions, 0, 10'000, &out.historyVersions},
             std::tuple{"--db-connections", &databaseConnections, 1, 10'000,
                        &out.databaseConnections},
             std::tuple{"--threads", &threads, 1, 1024, &out.threads},
         }) {
        // Rows are checked in table order, so of two bad numbers the one listed first above is
        // reported, wherever it stood on the command line.
        if (auto parsed = parseWholeNumber(name, *text, low, high, *value); !parsed)
            return std::unexpected(parsed.error());
    }
    // The two sides differ when exactly one of the files was given; both or neither pass.
    if (out.tlsCertFile.empty() != out.tlsKeyFile.empty())
        return fail("--tls-cert and --tls-key go together");
    if (!publicURL.empty()) {
        auto url = parsePublicURL(publicURL);
        if (!url) return std::unexpected(url.error());
        out.publicURL = *url;
    }
    // The option may be repeated, and the ranges keep the order given. The first one that does not
    // parse ends the whole command line with its error.
    for (const std::string& proxy : proxies) {
        auto range = parseAddressRange(proxy);
        if (!range) return std::unexpected(range.error());
        out.trustedProxies.push_back(*range);
    }
    return out;
}

// Says in words what validLogin() tests, for both the token and the user commands; the two have to
// change together.
constexpr std::string_view loginRule =
    "invalid login: use 1 to 64 of A-Z a-z 0-9 . _ @ + -, not starting with -";

result<commandLine> parseToken(std::span<const std::string> words) {
    // The name a token gets when --name is not given.
    std::string db, name = "command line";
    const option options[] = {{"--db", &db}, {"--name", &name}};
    bool help = false;
    auto positional = walk(words, options, help);
    if (!positional) return std::unexpected(positional.error());
    // "help" counts only as the first word. In "token create help" it is the login.
    if (help || (!positional->empty() && helpWord(positional->front())))
        return printRequest{std::string(tokenHelp)};
    if (positional->empty()) return fail("token needs a command: create, list or revoke");
    const std::string& sub = positional->front();
    // The words after the subcommand; the subcommand itself is the first positional word, so the
    // subtraction needs the check for an empty list above.
    const std::size_t arguments = positional->size() - 1;
    if (sub == "create") {
        if (arguments != 1)
            return fail("usage: quibd token create LOGIN [--name NAME] [--db PATH]");
        const std::string& login = (*positional)[1];
        if (!validLogin(login)) return fail(std::string(loginRule));
        return tokenCreateOptions{login, db, name};
    }
    if (sub == "list") {
        if (arguments != 0) return fail("usage: quibd token list [--db PATH]");
        return tokenListOptions{db};
    }
    if (sub == "revoke") {
        if (arguments != 1)
            return fail("usage: quibd token revoke TOKEN-ID|ID-START|TOKEN [--db PATH]");
        // The word is passed on unchecked, since it may be a whole ID, the start of one or a
        // token; nothing here decides which.
        return tokenRevokeOptions{(*positional)[1], db};
    }
    return fail("unknown token command " + sub + " (use create, list or revoke)");
}

result<commandLine> parseUser(std::span<const std::string> words) {
    std::string db;
    bool yes = false;
    const option options[] = {{"--db", &db}, {"--yes", nullptr, &yes}};
    bool help = false;
    auto positional = walk(words, options, help);
    if (!positional) return std::unexpected(positional.error());
    if (help || (!positional->empty() && helpWord(positional->front())))
        return printRequest{std::string(userHelp)};
    if (positional->empty())
        return fail("user needs a command: add, passwd, list, remove or unlock");
    const std::string& sub = positional->front();
    const std::size_t arguments = positional->size() - 1;
    // walk() accepts --yes for any user command, so the restriction is made here. It comes before
    // the name is checked: "user bogus --yes" gets this message and not the one about an unknown
    // command.
    if (yes && sub != "remove") return fail("--yes goes with user remove only");
    if (sub == "list") {
        if (arguments != 0) return fail("usage: quibd user list [--db PATH]");
        return userListOptions{db};
    }
    // Unknown names are sorted out before the words are counted, so the usage line below can
    // repeat `sub` as a real command. The four names here all take exactly one login.
    if (sub != "add" && sub != "passwd" && sub != "remove" && sub != "unlock")
        return fail("unknown user command " + sub + " (use add, passwd, list, remove or unlock)");
    if (arguments != 1)
        return fail("usage: quibd user " + sub + " LOGIN" + (sub == "remove" ? " [--yes]" : "") +
                    " [--db PATH]");
    const std::string& login = (*positional)[1];
    if (!validLogin(login)) return fail(std::string(loginRule));
    if (sub == "add") return userAddOptions{login, db};
    if (sub == "passwd") return userPasswdOptions{login, db};
    if (sub == "unlock") return userUnlockOptions{login, db};
    // Only "remove" is left at this point. A new name in the test above needs its own return
    // before this line, or it would be parsed as a removal.
    return userRemoveOptions{login, db, yes};
}

// The options are written straight into the result. An empty `to` can only mean that --to was
// missing, so one test covers the required option; restore, export and import check theirs the
// same way.
result<commandLine> parseBackup(std::span<const std::string> words) {
    backupOptions out;
    const option options[] = {
        {"--to", &out.to}, {"--db", &out.db}, {"--force", nullptr, &out.force}};
    bool help = false;
    auto positional = walk(words, options, help);
    if (!positional) return std::unexpected(positional.error());
    if (help) return printRequest{std::string(backupHelp)};
    if (!positional->empty() || out.to.empty())
        return fail("usage: quibd backup --to FILE [--db PATH] [--force]");
    return out;
}

result<commandLine> parseRestore(std::span<const std::string> words) {
    restoreOptions out;
    const option options[] = {{"--from", &out.from}, {"--db", &out.db}};
    bool help = false;
    auto positional = walk(words, options, help);
    if (!positional) return std::unexpected(positional.error());
    if (help) return printRequest{std::string(restoreHelp)};
    if (!positional->empty() || out.from.empty())
        return fail("usage: quibd restore --from FILE [--db PATH]");
    return out;
}

result<commandLine> parseExport(std::span<const std::string> words) {
    exportOptions out;
    const option options[] = {{"--user", &out.login}, {"--to", &out.to}, {"--db", &out.db}};
    bool help = false;
    auto positional = walk(words, options, help);
    if (!positional) return std::unexpected(positional.error());
    if (help) return printRequest{std::string(exportHelp)};
    // Only the presence of the login is checked, not its form; unlike the token and user commands,
    // export and import do not call validLogin().
    if (!positional->empty() || out.login.empty() || out.to.empty())
        return fail("usage: quibd export --user LOGIN --to FILE [--db PATH]");
    return out;
}

result<commandLine> parseImport(std::span<const std::string> words) {
    importOptions out;
    const option options[] = {{"--user", &out.login}, {"--from", &out.from}, {"--db", &out.db}};
    bool help = false;
    auto positional = walk(words, options, help);
    if (!positional) return std::unexpected(positional.error());
    if (help) return printRequest{std::string(importHelp)};
    if (!positional->empty() || out.login.empty() || out.from.empty())
        return fail("usage: quibd import --user LOGIN --from FILE [--db PATH]");
    return out;
}

result<commandLine> parseMigrate(std::span<const std::string> words) {
    migrateOptions out;
    const option options[] = {{"--from", &out.from}, {"--to", &out.to}};
    bool help = false;
    auto positional = walk(words, options, help);
    if (!positional) return std::unexpected(positional.error());
    if (help) return printRequest{std::string(migrateHelp)};
    if (!positional->empty() || out.from.empty() || out.to.empty())
        return fail("usage: quibd migrate --from PATH --to URI");
    // The direction is fixed, from a SQLite file to PostgreSQL, and each end is tested for it.
    // With the two swapped by mistake, --to is the one reported, as it is checked first.
    if (!isPostgresURI(out.to))
        return fail("--to takes a PostgreSQL URI (postgresql://… or postgres://…)");
    if (isPostgresURI(out.from)) return fail("--from takes a SQLite file");
    return out;
}

} // namespace

// `args` starts at the command, without the program name. For token and user the rest still begins
// with the subcommand, which their parsers take from the positional words.
result<commandLine> parseCommandLine(std::span<const std::string> args) {
    if (args.empty()) return fail("missing command (run `quibd --help`)");
    const std::string& command = args.front();
    // subspan(1) needs at least one element, which the check above ensures; for a command alone
    // the rest is empty.
    const auto rest = args.subspan(1);
    if (helpWord(command)) {
        // Only the word right after "help" chooses the text. Any other word, or none, falls
        // through to the main help, so "help bogus" is not an error.
        if (!rest.empty() && rest.front() == "serve") return printRequest{std::string(serveHelp)};
        if (!rest.empty() && rest.front() == "token") return printRequest{std::string(tokenHelp)};
        if (!rest.empty() && rest.front() == "user") return printRequest{std::string(userHelp)};
        if (!rest.empty() && rest.front() == "migrate")
            return printRequest{std::string(migrateHelp)};
        if (!rest.empty() && rest.front() == "backup") return printRequest{std::string(backupHelp)};
        if (!rest.empty() && rest.front() == "restore")
            return printRequest{std::string(restoreHelp)};
        if (!rest.empty() && rest.front() == "export") return printRequest{std::string(exportHelp)};
        if (!rest.empty() && rest.front() == "import") return printRequest{std::string(importHelp)};
        return printRequest{std::string(mainHelp)};
    }
    if (command == "--version" || command == "version") {
        // Unlike help, a version request with further words is refused.
        if (!rest.empty()) return fail(command + " takes no arguments, got " + rest.front());
        return printRequest{std::string(versionText)};
    }
    // A new command needs a line here and, for "help NAME" to find its text, one in the help block
    // above.
    if (command == "serve") return parseServe(rest);
    if (command == "token") return parseToken(rest);
    if (command == "user") return parseUser(rest);
    if (command == "migrate") return parseMigrate(rest);
    if (command == "backup") return parseBackup(rest);
    if (command == "restore") return parseRestore(rest);
    if (command == "export") return parseExport(rest);
    if (command == "import") return parseImport(rest);
    return fail("unknown command " + command + " (run `quibd --help`)");
}

} // namespace quib::quibd
