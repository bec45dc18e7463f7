/*
 * Turns the words of the command line into one value: the options of the chosen command, or a text
 * to print. parseCommandLine picks a parser by the first word; that parser lists its options in a
 * table pointing at local variables, lets walk fill them, and only then checks and converts what
 * was given. Nothing is opened or run here, and the first problem found comes back as an error
 * message. The functions at the end check single values such as addresses, paths and URLs, and
 * build the base URL and the TLS file paths from settings already parsed.
 */
#include "quibd/args.hpp"

#include "quibd/auth.hpp"
#include "quibd/store/store.hpp"

#include <algorithm>
#include <charconv>
#include <tuple>
#include <vector>

namespace quib::quibd {

namespace {

constexpr std::string_view mainHelp = R"(quibd — the notes service for quib

Usage:
  quibd serve [--listen HOST:PORT] [--db PATH] [--base-path PATH] [--list-limit N]
              [--tls-cert FILE --tls-key FILE] [--public-url URL]
              [--trusted-proxy CIDR]...
  quibd token create LOGIN [--name NAME] [--db PATH]
  quibd token list [--db PATH]
  quibd token revoke TOKEN-ID [--db PATH]
  quibd user add LOGIN [--db PATH]
  quibd user passwd LOGIN [--db PATH]
  quibd user list [--db PATH]
  quibd user remove LOGIN [--yes] [--db PATH]
  quibd user unlock LOGIN [--db PATH]
  quibd backup --to FILE [--db PATH]
  quibd migrate --from PATH --to URI
  quibd --version | version

--db takes a SQLite file or a PostgreSQL URI (postgresql://… or postgres://…);
without it, $QUIBD_DB names the database.
Run `quibd <command> --help` for the details of a command.
)";

// The defaults quoted here are plain text, tied to nothing: parseServe sets just the options that
// were given, and the others keep what serveOptions starts with. Change both together.
constexpr std::string_view serveHelp = R"(Usage: quibd serve [options]

Serves quib's notes API and the token page until SIGINT or SIGTERM, then
finishes the requests in flight and exits.

  --listen HOST:PORT   where to listen (default 127.0.0.1:8787; IPv6 as
                       [::1]:8787; port 0 picks a free port)
  --db PATH            the database: a SQLite file (default $QUIBD_DB,
                       else $XDG_DATA_HOME/quibd/quibd.db, else
                       ~/.local/share/quibd/quibd.db), or a PostgreSQL URI
                       (postgresql://… or postgres://…, with every libpq
                       parameter; the password may come from PGPASSWORD or
                       ~/.pgpass), which several instances can share
  --base-path PATH     the path the service lives under (default /quib)
  --list-limit N       the most notes one list reply holds (default 1000)
  --tls-cert FILE      serve HTTPS with this PEM certificate (chain)
  --tls-key FILE       and this PEM private key; with $CREDENTIALS_DIRECTORY
                       set (systemd's LoadCredential=), a FILE without a
                       slash is read from that directory
  --max-connections-per-address N
                       connections at once from one client address, or one
                       IPv6 /64 (default 64; 0: no limit)
  --max-connections N  connections at once in all (default: as many as the
                       open-file limit allows)
  --max-buffered-mib N request bodies held in memory at once, in MiB, across
                       all requests; past it new bodies get 503 (default 64)
  --head-timeout SECONDS
                       a request's head must arrive within this many seconds
                       of the connection opening or its previous request
                       ending (default 10)
  --public-url URL     the base URL users reach it at through a reverse
                       proxy, such as https://notes.example.org/quib: shown
                       on the token page, used in redirects, and its scheme
                       decides whether cookies are Secure
  --trusted-proxy CIDR a proxy in front (repeatable; 127.0.0.1 or
                       10.0.0.0/8): from these peers alone the client's
                       address is read from X-Forwarded-For or Forwarded

When it is ready it prints "quibd: serving <base URL>": the URL it listens
at. One line per request goes to standard error, and one for each failed or
throttled sign-in ("sign-in failed: login LOGIN, address ADDRESS").
)";

constexpr std::string_view tokenHelp = R"(Usage:
  quibd token create LOGIN [--name NAME] [--db PATH]
      make a token for LOGIN, creating the account if it is new; the token
      is printed once and never stored (NAME: what it is for, default
      "command line")
  quibd token list [--db PATH]
      every token: ID, login, created, last used
  quibd token revoke TOKEN-ID [--db PATH]
      revoke a token at once

A LOGIN is 1 to 64 of the characters A-Z a-z 0-9 . _ @ + - (not starting
with -). These commands work while `quibd serve` runs on the same database.
)";

constexpr std::string_view userHelp = R"(Usage:
  quibd user add LOGIN [--db PATH]
      create an account with a password, for signing in on the token page
  quibd user passwd LOGIN [--db PATH]
      set or change an account's password; its browser sessions end
  quibd user list [--db PATH]
      every account: login, created, password or not, tokens, notes
  quibd user remove LOGIN [--yes] [--db PATH]
      remove an account with its tokens, sessions and notes, after asking
      (--yes: without asking)
  quibd user unlock LOGIN [--db PATH]
      forget the login's failed sign-ins, so that no address is held back
      from signing in as it

The password is read without echo on a terminal (twice, to catch typing
mistakes), else as one line from standard input. It needs at least 10
characters. Accounts made by `quibd token create` have no password until
one is set. These commands work while `quibd serve` runs on the same database.
)";

constexpr std::string_view backupHelp = R"(Usage: quibd backup --to FILE [--db PATH]

Copies a SQLite database to FILE while `quibd serve` goes on serving and
writing: one consistent snapshot, checked before it replaces FILE, readable
by its owner only. To restore, stop the service and put FILE in the
database's place (removing any -wal and -shm files beside it). For a
PostgreSQL database use pg_dump instead.
)";

constexpr std::string_view migrateHelp = R"(Usage: quibd migrate --from PATH --to URI

Copies the SQLite database PATH into the empty PostgreSQL database URI, in one
transaction: accounts with their passwords, tokens, and notes with their
times. Browser sessions are not copied: people sign in on the page again.
The SQLite file is brought up to date first and is otherwise left as it was.
)";

// QUIB_VERSION must be a string literal, since the three pieces are joined at compile time.
constexpr std::string_view versionText = "quibd " QUIB_VERSION "\n";

// The bare word "help" counts just where a command or subcommand is expected. walk knows only the
// dashed forms, so "quibd backup help" is a stray argument, while "quibd token help" prints the
// help.
bool helpWord(std::string_view word) {
    return word == "--help" || word == "-h" || word == "help";
}

// An option of a command: with a value ("--name value" or "--name=value"),
// one that may be given again (each value kept), or a flag.
struct option {
    // Compared whole with the part of a word before its "=", so abbreviations such as "--list" do
    // not match.
    std::string_view name; // with its dashes
    // One of the three pointers must be set. walk looks at flag first, then at values, and
    // otherwise writes through value without testing it.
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
        // Ends the options: the words after it are positional even if they start with a dash, and
        // the "--" itself is dropped. As the last word it adds nothing.
        if (word == "--") {
            positional.insert(positional.end(), words.begin() + static_cast<long>(i) + 1,
                              words.end());
            break;
        }
        // Does not end the walk, so an unknown option further on is still an error rather than
        // help. Tested before the table, so no command needs to list it.
        if (word == "--help" || word == "-h") {
            help = true;
            continue;
        }
        // A lone "-" is an ordinary argument, not an option.
        if (!word.starts_with('-') || word == "-") {
            positional.emplace_back(word);
            continue;
        }
        // Cut at the first "=" alone: "--db=a=b" gives the name "--db" and the value "a=b".
        // Without a "=", find gives npos and the name is the whole word. The tests below rely on
        // this: a name shorter than the word means that a value was attached.
        const std::string_view name = word.substr(0, word.find('='));
        const auto found = std::ranges::find(options, name, &option::name);
        if (found == options.end()) return fail("unknown option " + std::string(name));
        if (found->flag != nullptr) {
            if (name.size() < word.size()) return fail(std::string(name) + " takes no value");
            *found->flag = true;
        } else {
            // An attached value wins; otherwise the next word is used up as the value, whatever it
            // looks like. "--db --help" therefore names a database "--help" and asks for no help.
            std::string given;
            if (name.size() < word.size())
                given = word.substr(name.size() + 1);
            else if (i + 1 < words.size())
                given = words[++i];
            else
                return fail(std::string(name) + " needs a value");
            // "--max-connections=" would otherwise read as never given.
            if (given.empty()) return fail(std::string(name) + " needs a value, not an empty one");
            // A repeatable option collects its values in the order given; for a single one the
            // last value replaces those before it.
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
    // Empty stands for an option that was not given, since walk refuses empty values; `out` then
    // keeps its default.
    if (text.empty()) return {};
    std::int64_t value = 0;
    // from_chars takes no leading space and no plus sign, and reports a number too large for 64
    // bits through ec. It stops quietly at the first character that does not fit, so "10x" is
    // caught only by comparing end with the end of the text.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < low || value > high)
        return fail(std::string(option) + " takes a whole number from " + std::to_string(low) +
                    " to " + std::to_string(high));
    // Written only once all checks have passed, so a refused value leaves `out` as it was.
    out = value;
    return {};
}

// Works in two steps: walk gathers the raw text, then each value is checked in turn. Values that
// need checking go to local strings first, while the database and the TLS files go straight into
// the result, as they are taken as typed.
result<commandLine> parseServe(std::span<const std::string> words) {
    serveOptions out;
    std::string listen, basePath, listLimit, perAddress, connections, buffered, headTimeout,
        publicURL;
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
        {"--public-url", &publicURL},
        {"--trusted-proxy", nullptr, nullptr, &proxies},
    };
    bool help = false;
    auto positional = walk(words, options, help);
    if (!positional) return std::unexpected(positional.error());
    // Asked before any value is looked at, so "serve --listen nonsense --help" still prints the
    // help.
    if (help) return printRequest{std::string(serveHelp)};
    if (!positional->empty()) return fail("serve takes no arguments, got " + positional->front());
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
    // The braced list needs all its tuples to have one type, so the bounds must all be int and the
    // targets all point to std::int64_t. A bound written as a long literal would not compile. Both
    // bounds are themselves allowed: --list-limit takes 1 and 1000000, but not 0.
    for (const auto& [name, text, low, high, value] : {
             std::tuple{"--list-limit", &listLimit, 1, 1'000'000, &out.listLimit},
             std::tuple{"--max-connections-per-address", &perAddress, 0, 1'000'000,
                        &out.connectionsPerAddress},
             std::tuple{"--max-connections", &connections, 1, 1'000'000, &out.maxConnections},
             std::tuple{"--max-buffered-mib", &buffered, 1, 1 << 20, &out.maxBufferedMiB},
             std::tuple{"--head-timeout", &headTimeout, 1, 3600, &out.headTimeoutSeconds},
         }) {
        if (auto parsed = parseWholeNumber(name, *text, low, high, *value); !parsed)
            return std::unexpected(parsed.error());
    }
    // The two differ only when one file was given without the other; both or neither is fine.
    if (out.tlsCertFile.empty() != out.tlsKeyFile.empty())
        return fail("--tls-cert and --tls-key go together");
    if (!publicURL.empty()) {
        auto url = parsePublicURL(publicURL);
        if (!url) return std::unexpected(url.error());
        out.publicURL = *url;
    }
    // Ranges keep the order of the command line, and the first malformed one ends the parse.
    for (const std::string& proxy : proxies) {
        auto range = parseAddressRange(proxy);
        if (!range) return std::unexpected(range.error());
        out.trustedProxies.push_back(*range);
    }
    return out;
}

// Shared by the token and user commands. It spells out in words what validLogin checks, so the two
// must change together.
constexpr std::string_view loginRule =
    "invalid login: use 1 to 64 of A-Z a-z 0-9 . _ @ + -, not starting with -";

// The subcommand is the first positional word, wherever the options stand: "token --db x list" and
// "token list --db x" mean the same.
result<commandLine> parseToken(std::span<const std::string> words) {
    // The name starts out with its default, which walk overwrites only if --name is given.
    std::string db, name = "command line";
    const option options[] = {{"--db", &db}, {"--name", &name}};
    bool help = false;
    auto positional = walk(words, options, help);
    if (!positional) return std::unexpected(positional.error());
    // Must come before the count below, so that "quibd token --help" without a subcommand prints
    // the help instead of an error.
    if (help || (!positional->empty() && helpWord(positional->front())))
        return printRequest{std::string(tokenHelp)};
    if (positional->empty()) return fail("token needs a command: create, list or revoke");
    const std::string& sub = positional->front();
    // Leaves out the subcommand itself. The list cannot be empty here, so the subtraction does not
    // wrap around.
    const std::size_t arguments = positional->size() - 1;
    if (sub == "create") {
        if (arguments != 1)
            return fail("usage: quibd token create LOGIN [--name NAME] [--db PATH]");
        const std::string& login = (*positional)[1];
        // Checked here so that a malformed login is refused before any command runs.
        if (!validLogin(login)) return fail(std::string(loginRule));
        return tokenCreateOptions{login, db, name};
    }
    if (sub == "list") {
        if (arguments != 0) return fail("usage: quibd token list [--db PATH]");
        return tokenListOptions{db};
    }
    if (sub == "revoke") {
        // Only the presence of the ID is checked; it is passed on as typed.
        if (arguments != 1) return fail("usage: quibd token revoke TOKEN-ID [--db PATH]");
        return tokenRevokeOptions{(*positional)[1], db};
    }
    return fail("unknown token command " + sub + " (use create, list or revoke)");
}

// Same shape as parseToken, with the subcommand as the first positional word. The four subcommands
// that take a login share their checks, and only the last lines tell them apart.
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
    // Refused rather than ignored where it has no meaning. This comes before the subcommand's name
    // is checked, so "user nonsense --yes" gets this message, not the one about an unknown
    // command.
    if (yes && sub != "remove") return fail("--yes goes with user remove only");
    if (sub == "list") {
        if (arguments != 0) return fail("usage: quibd user list [--db PATH]");
        return userListOptions{db};
    }
    // Lets only the four known names through. The usage message below can then quote the name, and
    // the final return can take what is left to be "remove". A new subcommand with a login needs
    // its name here and a return of its own before that last one.
    if (sub != "add" && sub != "passwd" && sub != "remove" && sub != "unlock")
        return fail("unknown user command " + sub + " (use add, passwd, list, remove or unlock)");
    if (arguments != 1)
        return fail("usage: quibd user " + sub + " LOGIN" + (sub == "remove" ? " [--yes]" : "") +
                    " [--db PATH]");
    // Index 1 exists, as exactly one argument after the subcommand was required above.
    const std::string& login = (*positional)[1];
    if (!validLogin(login)) return fail(std::string(loginRule));
    if (sub == "add") return userAddOptions{login, db};
    if (sub == "passwd") return userPasswdOptions{login, db};
    if (sub == "unlock") return userUnlockOptions{login, db};
    // Carries the --yes flag along; nobody is asked anything during parsing.
    return userRemoveOptions{login, db, yes};
}

result<commandLine> parseBackup(std::span<const std::string> words) {
    backupOptions out;
    const option options[] = {{"--to", &out.to}, {"--db", &out.db}};
    bool help = false;
    auto positional = walk(words, options, help);
    if (!positional) return std::unexpected(positional.error());
    if (help) return printRequest{std::string(backupHelp)};
    // An empty `to` means that --to was not given, since walk lets no empty value through. An
    // empty `db` is passed on as it is.
    if (!positional->empty() || out.to.empty())
        return fail("usage: quibd backup --to FILE [--db PATH]");
    return out;
}

// There is no --db here: both databases are named outright, so neither is left to a default.
result<commandLine> parseMigrate(std::span<const std::string> words) {
    migrateOptions out;
    const option options[] = {{"--from", &out.from}, {"--to", &out.to}};
    bool help = false;
    auto positional = walk(words, options, help);
    if (!positional) return std::unexpected(positional.error());
    if (help) return printRequest{std::string(migrateHelp)};
    // Both ends are required and must be present before their kinds are checked below.
    if (!positional->empty() || out.from.empty() || out.to.empty())
        return fail("usage: quibd migrate --from PATH --to URI");
    // Copying goes one way only, from SQLite to PostgreSQL, so each end is held to its own kind. A
    // source that is not a PostgreSQL URI counts as a file path; whether the file exists is not
    // looked at here.
    if (!isPostgresURI(out.to))
        return fail("--to takes a PostgreSQL URI (postgresql://… or postgres://…)");
    if (isPostgresURI(out.from)) return fail("--from takes a SQLite file");
    return out;
}

} // namespace

// `args` starts with the command, not with the program's name. For "quibd token list", args is
// "token", "list", and parseToken sees just "list".
result<commandLine> parseCommandLine(std::span<const std::string> args) {
    if (args.empty()) return fail("missing command (run `quibd --help`)");
    const std::string& command = args.front();
    // Needs at least one word, which the check above ensures.
    const auto rest = args.subspan(1);
    if (helpWord(command)) {
        // Words after "help" choose a topic; one without a help text of its own, such as "help
        // version", falls through to the general help. A new command with a help text needs a line
        // here as well as one in the dispatch below.
        if (!rest.empty() && rest.front() == "serve") return printRequest{std::string(serveHelp)};
        if (!rest.empty() && rest.front() == "token") return printRequest{std::string(tokenHelp)};
        if (!rest.empty() && rest.front() == "user") return printRequest{std::string(userHelp)};
        if (!rest.empty() && rest.front() == "migrate")
            return printRequest{std::string(migrateHelp)};
        if (!rest.empty() && rest.front() == "backup") return printRequest{std::string(backupHelp)};
        return printRequest{std::string(mainHelp)};
    }
    if (command == "--version" || command == "version") {
        // Unlike the help words, the version takes nothing after it, not even --help.
        if (!rest.empty()) return fail(command + " takes no arguments, got " + rest.front());
        return printRequest{std::string(versionText)};
    }
    if (command == "serve") return parseServe(rest);
    if (command == "token") return parseToken(rest);
    if (command == "user") return parseUser(rest);
    if (command == "migrate") return parseMigrate(rest);
    if (command == "backup") return parseBackup(rest);
    return fail("unknown command " + command + " (run `quibd --help`)");
}

// Splits the text into host and port in one of two ways, depending on a leading bracket, then
// checks the port for both. The host must not be empty, but it is not looked up here.
result<listenAddress> parseListen(std::string_view text) {
    auto bad = [&] {
        return fail("--listen takes HOST:PORT, such as 127.0.0.1:8787 or [::1]:8787, not " +
                    std::string(text));
    };
    std::string_view host, port;
    if (text.starts_with('[')) {
        const auto close = text.find(']');
        // The length is tested before text[close + 1] is read, so "[::1]" without a port is
        // refused and not read past its end.
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':')
            return bad();
        // In "[::1]:8787" the bracket closes at 4, so the host is the 3 characters from 1, "::1",
        // and the port starts at 6. The brackets are not kept; publicURL puts them back.
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else {
        // Split at the last colon, so in "::1:8787" the host comes out as "::1", and the colon
        // left in it gives away an IPv6 address without brackets.
        const auto colon = text.rfind(':');
        if (colon == std::string_view::npos) return bad();
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (host.find(':') != std::string_view::npos) return bad(); // IPv6 needs brackets
    }
    // Unsigned, so that from_chars refuses a minus sign as well. Zero is allowed and asks for a
    // free port.
    unsigned number = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
    if (host.empty() || port.empty() || ec != std::errc() || end != port.data() + port.size() ||
        number > 65535)
        return bad();
    // The port is written out again from its number, which drops leading zeros: "08787" becomes
    // "8787".
    return listenAddress{std::string(host), std::to_string(number)};
}

// The result has either no characters at all or a leading slash and no trailing one, so that it
// can be appended directly to a host and port, as publicURL does.
result<std::string> parseBasePath(std::string_view text) {
    auto bad = [&] {
        return fail("--base-path takes a path of letters, digits and - . _ ~ segments, such as "
                    "/quib, not " +
                    std::string(text));
    };
    if (!text.starts_with('/')) return bad();
    // A path of slashes alone ends up empty here: "/" means the root, passes the loop below
    // without a turn, and returns an empty string.
    while (text.ends_with('/'))
        text.remove_suffix(1);
    // `at` stands on the slash before each segment. For "/a/bc" it is 0 with next 2, giving "a";
    // then 2 with next 5, giving "bc"; then 5, the end. The search starts at at + 1 to skip that
    // slash, and min turns npos into the text's size for the last segment.
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t next = std::min(text.find('/', at + 1), text.size());
        const std::string_view segment = text.substr(at + 1, next - at - 1);
        // A doubled slash inside the path shows up as an empty segment. The dot segments are
        // refused because clients resolve them away, so requests would not arrive under such a
        // path.
        if (segment.empty() || segment == "." || segment == "..") return bad();
        for (const char c : segment)
            if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '.' || c == '_' || c == '~'))
                return bad();
        at = next;
    }
    return std::string(text);
}

// Checks the form of the URL and returns it as typed, apart from trailing slashes.
result<std::string> parsePublicURL(std::string_view text) {
    auto bad = [&] {
        return fail("--public-url takes an http:// or https:// URL with a host and a path, such "
                    "as https://notes.example.org/quib, not " +
                    std::string(text));
    };
    const std::size_t schemeEnd = text.find("://");
    if (schemeEnd == std::string_view::npos) return bad();
    const std::string_view scheme = text.substr(0, schemeEnd);
    // Compared exactly, so "HTTPS" in capitals is refused.
    if (scheme != "http" && scheme != "https") return bad();
    // It goes into headers and pages: no spaces, controls, queries or fragments.
    for (const char c : text)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F || c == '?' || c == '#' ||
            c == '"' || c == '<' || c == '>' || c == '\\')
            return bad();
    const std::size_t pathStart = text.find('/', schemeEnd + 3);
    const std::string_view host = text.substr(schemeEnd + 3, pathStart - (schemeEnd + 3));
    // An "@" would mean a user name or password before the host, which has no place in a URL shown
    // to users.
    if (host.empty() || host.find('@') != std::string_view::npos) return bad();
    while (text.ends_with('/') && text.size() > schemeEnd + 3)
        text.remove_suffix(1);
    return std::string(text);
}

// Resolves a bare file name against the credentials directory and returns any other path
// unchanged. With "/run/creds", "key.pem" becomes "/run/creds/key.pem", while "./key.pem" has a
// slash and stays relative to the working directory. No file is looked for, so a bare name does
// not fall back to the working directory if the credential is absent.
std::string tlsFilePath(std::string_view file, std::string_view credentialsDirectory) {
    // systemd gives an absolute directory; anything else is not its.
    const bool credential = credentialsDirectory.starts_with('/') && !file.empty() && file != "." &&
                            file != ".." && file.find('/') == std::string_view::npos;
    if (!credential) return std::string(file);
    std::string path(credentialsDirectory);
    // Adds a separator only if the directory does not already end in one.
    if (!path.ends_with('/')) path += '/';
    return path.append(file);
}

// The port is an argument of its own because `listen` may hold port 0, and the port really in use
// is known only after binding.
std::string publicURL(bool tls, const listenAddress& listen, int port, std::string_view basePath) {
    const bool ipv6 = listen.host.find(':') != std::string::npos;
    std::string url = tls ? "https://" : "http://";
    url += ipv6 ? "[" + listen.host + "]" : listen.host;
    url += ':';
    url += std::to_string(port);
    url += basePath;
    return url;
}

} // namespace quib::quibd
