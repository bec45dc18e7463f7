#include "quibd/cli/args.hpp"

#include "quibd/auth/credentials.hpp"
#include "quibd/cli/help.hpp"
#include "quibd/store/store.hpp"

#include <algorithm>
#include <charconv>
#include <vector>

namespace quib::quibd::cli {

namespace {

bool helpWord(std::string_view word) {
    return word == "--help" || word == "-h" || word == "help";
}

// An option of a command: with a value ("--name value" or "--name=value"),
// one that may be given again (each value kept), or a flag.
struct option {
    std::string_view name; // with its dashes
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
            positional.insert(positional.end(), words.begin() + static_cast<long>(i) + 1,
                              words.end());
            break;
        }
        if (word == "--help" || word == "-h") {
            help = true;
            continue;
        }
        if (!word.starts_with('-') || word == "-") {
            positional.emplace_back(word);
            continue;
        }
        const std::string_view name = word.substr(0, word.find('='));
        const auto found = std::ranges::find(options, name, &option::name);
        if (found == options.end()) return fail("unknown option " + std::string(name));
        if (found->flag != nullptr) {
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
    if (text.empty()) return {};
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < low || value > high)
        return fail(std::string(option) + " takes a whole number from " + std::to_string(low) +
                    " to " + std::to_string(high));
    out = value;
    return {};
}

std::size_t indexOf(settings::setting key) {
    return static_cast<std::size_t>(key);
}

result<commandLine> parseServe(std::span<const std::string> words) {
    std::array<std::string, settings::settingCount> given;
    std::array<std::vector<std::string>, settings::settingCount> givenAgain;
    std::vector<option> options;
    for (const settings::settingRow& row : settings::serveSettings) {
        const std::size_t at = indexOf(row.key);
        options.push_back(row.kind == settings::settingKind::repeated
                              ? option{row.name, nullptr, nullptr, &givenAgain[at]}
                              : option{row.name, &given[at]});
    }
    bool help = false;
    auto positional = walk(words, options, help);
    if (!positional) return std::unexpected(positional.error());
    if (help) return printRequest{serveHelp()};
    if (!positional->empty()) return fail("serve takes no arguments, got " + positional->front());
    serveOptions out;
    const std::string& listen = given[indexOf(settings::setting::listen)];
    auto address = parseListen(
        listen.empty() ? settings::rowOf(settings::setting::listen).defaultText : listen);
    if (!address) return std::unexpected(address.error());
    out.listen = *address;
    if (const std::string& basePath = given[indexOf(settings::setting::basePath)];
        !basePath.empty()) {
        auto path = parseBasePath(basePath);
        if (!path) return std::unexpected(path.error());
        out.basePath = *path;
    }
    for (const settings::settingRow& row : settings::serveSettings) {
        if (row.kind != settings::settingKind::number) continue;
        const std::size_t at = indexOf(row.key);
        if (auto parsed = parseWholeNumber(row.name, given[at], row.low, row.high, out.numbers[at]);
            !parsed)
            return std::unexpected(parsed.error());
    }
    out.db = given[indexOf(settings::setting::db)];
    out.tlsCertFile = given[indexOf(settings::setting::tlsCert)];
    out.tlsKeyFile = given[indexOf(settings::setting::tlsKey)];
    if (out.tlsCertFile.empty() != out.tlsKeyFile.empty())
        return fail("--tls-cert and --tls-key go together");
    if (const std::string& publicURL = given[indexOf(settings::setting::publicURL)];
        !publicURL.empty()) {
        auto url = parsePublicURL(publicURL);
        if (!url) return std::unexpected(url.error());
        out.publicURL = *url;
    }
    for (const std::string& proxy : givenAgain[indexOf(settings::setting::trustedProxy)]) {
        auto range = http::parseAddressRange(proxy);
        if (!range) return std::unexpected(range.error());
        out.trustedProxies.push_back(*range);
    }
    return out;
}

constexpr std::string_view loginRule =
    "invalid login: use 1 to 64 of A-Z a-z 0-9 . _ @ + -, not starting with -";

result<commandLine> parseToken(std::span<const std::string> words) {
    std::string db, name = "command line";
    const option options[] = {{"--db", &db}, {"--name", &name}};
    bool help = false;
    auto positional = walk(words, options, help);
    if (!positional) return std::unexpected(positional.error());
    if (help || (!positional->empty() && helpWord(positional->front())))
        return printRequest{std::string(tokenHelp)};
    if (positional->empty()) return fail("token needs a command: create, list or revoke");
    const std::string& sub = positional->front();
    const std::size_t arguments = positional->size() - 1;
    if (sub == "create") {
        if (arguments != 1)
            return fail("usage: quibd token create LOGIN [--name NAME] [--db PATH]");
        const std::string& login = (*positional)[1];
        if (!auth::validLogin(login)) return fail(std::string(loginRule));
        return tokenCreateOptions{login, db, name};
    }
    if (sub == "list") {
        if (arguments != 0) return fail("usage: quibd token list [--db PATH]");
        return tokenListOptions{db};
    }
    if (sub == "revoke") {
        if (arguments != 1)
            return fail("usage: quibd token revoke TOKEN-ID|ID-START|TOKEN [--db PATH]");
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
    if (yes && sub != "remove") return fail("--yes goes with user remove only");
    if (sub == "list") {
        if (arguments != 0) return fail("usage: quibd user list [--db PATH]");
        return userListOptions{db};
    }
    if (sub != "add" && sub != "passwd" && sub != "remove" && sub != "unlock")
        return fail("unknown user command " + sub + " (use add, passwd, list, remove or unlock)");
    if (arguments != 1)
        return fail("usage: quibd user " + sub + " LOGIN" + (sub == "remove" ? " [--yes]" : "") +
                    " [--db PATH]");
    const std::string& login = (*positional)[1];
    if (!auth::validLogin(login)) return fail(std::string(loginRule));
    if (sub == "add") return userAddOptions{login, db};
    if (sub == "passwd") return userPasswdOptions{login, db};
    if (sub == "unlock") return userUnlockOptions{login, db};
    return userRemoveOptions{login, db, yes};
}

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
    if (!store::isPostgresURI(out.to))
        return fail("--to takes a PostgreSQL URI (postgresql://… or postgres://…)");
    if (store::isPostgresURI(out.from)) return fail("--from takes a SQLite file");
    return out;
}

} // namespace

result<commandLine> parseCommandLine(std::span<const std::string> args) {
    if (args.empty()) return fail("missing command (run `quibd --help`)");
    const std::string& command = args.front();
    const auto rest = args.subspan(1);
    if (helpWord(command)) {
        if (!rest.empty() && rest.front() == "serve") return printRequest{serveHelp()};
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
        if (!rest.empty()) return fail(command + " takes no arguments, got " + rest.front());
        return printRequest{std::string(versionText)};
    }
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

} // namespace quib::quibd::cli
