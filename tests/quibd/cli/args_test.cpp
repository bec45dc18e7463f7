/*
 * Checks how command-line words become either text to print or a run ready to call, and what is
 * said when they are refused. Two routes lead in: parse takes a whole command line through
 * parseCommandLine, while parsed calls one command's own parser with the words after its name and
 * gives back its options for a closer look. The starting of a server is replaced by noServe, so
 * that a run can be called and read back as an error text. Smaller pieces, such as listen
 * addresses and base paths, are also tested directly.
 */
#include "quibd/cli/args.hpp"
#include "quibd/cli/command_table.hpp"
#include "quibd/cli/database_commands.hpp"
#include "quibd/cli/token_commands.hpp"
#include "quibd/cli/user_commands.hpp"

#include <gtest/gtest.h>

using namespace quib::quibd;
using namespace quib::quibd::cli;
using namespace quib::quibd::http;
using namespace quib::quibd::settings;

namespace {

// Stands in for the server: says where it was asked to listen, so a test
// sees serve's options reach it.
quib::status noServe(const serveOptions& options) {
    return quib::fail("would serve on " + options.listen.host + " port " + options.listen.port);
}

// The words start at the command, with no program name before it.
quib::result<commandLine> parse(std::vector<std::string> args) {
    return parseCommandLine(args, noServe);
}

// One command's parse, given the words after its name.
template <auto parse>
auto parsed(std::vector<std::string> words) {
    // Here parse is the template's parameter, which hides the function above. The result holds the
    // command's options in a variant rather than a run, so that tests can read single fields.
    return parse(words);
}

// Mixes values given as the next word with values after an equals sign. Some come out changed:
// [::1]:9000 loses its brackets and splits into host and port, and /n/q/ loses its last slash.
TEST(Args, ServeTakesEachOptionInBothForms) {
    auto got =
        parsed<parseServe>({"--listen", "[::1]:9000", "--db=/tmp/x.db", "--base-path", "/n/q/",
                            "--list-limit=7", "--tls-cert", "c.pem", "--tls-key", "k.pem",
                            "--max-connections-per-address", "0", "--max-connections=500",
                            "--max-buffered-mib", "8", "--head-timeout", "3", "--body-timeout=20"});
    ASSERT_TRUE(got.has_value()) << got.error().text;
    // Getting by type is a check too: std::get throws if the words were parsed to another
    // alternative, such as a request to print help, and the test then fails.
    const auto& serve = std::get<serveOptions>(*got);
    EXPECT_EQ(serve.listen.host, "::1");
    EXPECT_EQ(serve.listen.port, "9000");
    EXPECT_EQ(serve.db, "/tmp/x.db");
    EXPECT_EQ(serve.basePath, "/n/q");
    EXPECT_EQ(serve.number(setting::listLimit), 7);
    EXPECT_EQ(serve.tlsCertFile, "c.pem");
    EXPECT_EQ(serve.tlsKeyFile, "k.pem");
    // Zero is accepted for this limit, while --max-connections refuses it, as the table of usage
    // errors shows.
    EXPECT_EQ(serve.number(setting::maxConnectionsPerAddress), 0);
    EXPECT_EQ(serve.number(setting::maxConnections), 500);
    EXPECT_EQ(serve.number(setting::maxBufferedMiB), 8);
    EXPECT_EQ(serve.number(setting::headTimeout), 3);
    EXPECT_EQ(serve.number(setting::bodyTimeout), 20);

    // No words at all must still parse, with defaults filled in. The database path stays empty at
    // this stage.
    auto defaults = parsed<parseServe>({});
    ASSERT_TRUE(defaults.has_value());
    const auto& plain = std::get<serveOptions>(*defaults);
    EXPECT_EQ(plain.listen.host, "127.0.0.1");
    EXPECT_EQ(plain.listen.port, "8787");
    EXPECT_EQ(plain.db, "");
    EXPECT_EQ(plain.basePath, "/quib");
    EXPECT_EQ(plain.number(setting::listLimit), 1000);
    EXPECT_EQ(plain.number(setting::bodyTimeout), 60);
}

TEST(Args, ServeBehindAProxy) {
    auto got = parsed<parseServe>({"--public-url", "https://notes.example.org/notes/",
                                   "--trusted-proxy", "127.0.0.1", "--trusted-proxy=10.0.0.0/8"});
    ASSERT_TRUE(got.has_value()) << got.error().text;
    const auto& serve = std::get<serveOptions>(*got);
    EXPECT_EQ(serve.publicURL, "https://notes.example.org/notes");
    // The option may be repeated, and the ranges keep the order in which they were given.
    ASSERT_EQ(serve.trustedProxies.size(), 2u);
    EXPECT_TRUE(inRange(parseAddress("10.2.3.4").value(), serve.trustedProxies[1]));
    EXPECT_FALSE(inRange(parseAddress("10.2.3.4").value(), serve.trustedProxies[0]));
    // These come back exactly as given. A bracketed IPv6 host, a port and a percent escape need no
    // change, and there is no slash at the end to drop.
    for (const std::string good :
         {"http://[::1]:8080", "https://notes.example.org", "https://notes.example.org:8443/q",
          "https://192.0.2.7/notes/%7Ealice", "https://x.example/a-b_c.d~e/f"}) {
        SCOPED_TRACE(good);
        EXPECT_EQ(parsePublicURL(good).value(), good);
    }

    // The refusals cover a missing or foreign scheme, an empty host, user information, a query, a
    // fragment, characters unfit for a path, ports that are not numbers from 1 to 65535, malformed
    // host names, a broken percent escape and an unclosed bracket.
    for (const std::string bad :
         {"notes.example.org/quib", "ftp://x/quib", "https:///quib", "https://x/q?a=1",
          "https://x/q#f", "https://x/a b", "https://u@x/q", "https://x/\"<",
          // A ';' would end the cookie's Path and start an attribute of the URL's choosing.
          "http://x/q;Domain=example.org", "https://x/q,y", "https://x:0/q", "https://x:65536/q",
          "https://x:80a/q", "https://x:/q", "https://-x/q", "https://x_y/q", "https://x/%zz",
          "https://[::1/q"}) {
        SCOPED_TRACE(bad);
        // Goes through the whole command line rather than parsePublicURL, so that the error is
        // seen to name the option.
        const auto refused = parse({"serve", "--public-url", bad});
        ASSERT_FALSE(refused.has_value());
        EXPECT_TRUE(refused.error().text.starts_with("--public-url takes an http:// or https://"));
    }
    EXPECT_EQ(parse({"serve", "--trusted-proxy", "nginx"}).error().text,
              "--trusted-proxy takes an address or a CIDR range, such as 127.0.0.1 or "
              "10.0.0.0/8, not nginx");
}

TEST(Args, BackupAndUnlock) {
    auto backup = parsed<parseBackup>({"--to", "/b/copy.db", "--db=/a.db"});
    ASSERT_TRUE(backup.has_value()) << backup.error().text;
    EXPECT_EQ(std::get<backupOptions>(*backup).to, "/b/copy.db");
    EXPECT_EQ(std::get<backupOptions>(*backup).db, "/a.db");
    EXPECT_FALSE(std::get<backupOptions>(*backup).force);
    // --force takes no value, so the --to after it is still read as an option.
    EXPECT_TRUE(
        std::get<backupOptions>(parsed<parseBackup>({"--force", "--to", "c"}).value()).force);
    EXPECT_EQ(parse({"backup"}).error().text,
              "usage: quibd backup --to FILE [--db PATH] [--force]");
    // A stray word gets the same usage line as a missing --to.
    EXPECT_EQ(parse({"backup", "--to", "x", "y"}).error().text,
              "usage: quibd backup --to FILE [--db PATH] [--force]");
    EXPECT_TRUE(parse({"help", "backup"}).value().text.starts_with("Usage: quibd backup"));
    auto restore = parsed<parseRestore>({"--from", "/b/copy.db", "--db", "/a.db"});
    ASSERT_TRUE(restore.has_value()) << restore.error().text;
    EXPECT_EQ(std::get<restoreOptions>(*restore).from, "/b/copy.db");
    EXPECT_EQ(std::get<restoreOptions>(*restore).db, "/a.db");
    EXPECT_EQ(parse({"restore"}).error().text, "usage: quibd restore --from FILE [--db PATH]");
    EXPECT_TRUE(parse({"restore", "--help"}).value().text.starts_with("Usage: quibd restore"));

    // parseUser is given the words after user, so the first one here is its own command word.
    auto unlock = parsed<parseUser>({"unlock", "alice", "--db", "u.db"});
    ASSERT_TRUE(unlock.has_value()) << unlock.error().text;
    EXPECT_EQ(std::get<userUnlockOptions>(*unlock).login, "alice");
    EXPECT_EQ(std::get<userUnlockOptions>(*unlock).db, "u.db");
    EXPECT_EQ(parse({"user", "unlock"}).error().text, "usage: quibd user unlock LOGIN [--db PATH]");
}

TEST(Args, TokenCommandsTakeTheirWordsAndDatabaseAnywhere) {
    // The value of --db has to be taken along with its option, or d.db would be read as the
    // command word in place of create.
    auto created = parsed<parseToken>({"--db", "d.db", "create", "alice"});
    ASSERT_TRUE(created.has_value()) << created.error().text;
    EXPECT_EQ(std::get<tokenCreateOptions>(*created).login, "alice");
    EXPECT_EQ(std::get<tokenCreateOptions>(*created).db, "d.db");
    // The name a token gets when --name is not given.
    EXPECT_EQ(std::get<tokenCreateOptions>(*created).name, "command line");
    auto named = parsed<parseToken>({"create", "alice", "--name", "backup job"});
    ASSERT_TRUE(named.has_value()) << named.error().text;
    EXPECT_EQ(std::get<tokenCreateOptions>(*named).name, "backup job");

    auto listed = parsed<parseToken>({"list", "--db=e.db"});
    ASSERT_TRUE(listed.has_value());
    EXPECT_EQ(std::get<tokenListOptions>(*listed).db, "e.db");

    auto revoked = parsed<parseToken>({"revoke", "0123456789ab"});
    ASSERT_TRUE(revoked.has_value());
    EXPECT_EQ(std::get<tokenRevokeOptions>(*revoked).tokenID, "0123456789ab");

    // After "--" a word is a login even when it looks like an option.
    auto dashed = parsed<parseToken>({"create", "--", "a-b"});
    ASSERT_TRUE(dashed.has_value());
    EXPECT_EQ(std::get<tokenCreateOptions>(*dashed).login, "a-b");
}

TEST(Args, UserCommands) {
    auto added = parsed<parseUser>({"add", "alice", "--db", "a.db"});
    ASSERT_TRUE(added.has_value()) << added.error().text;
    EXPECT_EQ(std::get<userAddOptions>(*added).login, "alice");
    EXPECT_EQ(std::get<userAddOptions>(*added).db, "a.db");
    auto passwd = parsed<parseUser>({"passwd", "bob"});
    ASSERT_TRUE(passwd.has_value());
    EXPECT_EQ(std::get<userPasswdOptions>(*passwd).login, "bob");
    auto listed = parsed<parseUser>({"list", "--db=l.db"});
    ASSERT_TRUE(listed.has_value());
    EXPECT_EQ(std::get<userListOptions>(*listed).db, "l.db");
    auto removed = parsed<parseUser>({"remove", "carol"});
    ASSERT_TRUE(removed.has_value());
    EXPECT_FALSE(std::get<userRemoveOptions>(*removed).yes);
    // --yes takes no value either, so the word after it is still the command.
    auto forced = parsed<parseUser>({"--yes", "remove", "carol"});
    ASSERT_TRUE(forced.has_value());
    EXPECT_TRUE(std::get<userRemoveOptions>(*forced).yes);
    EXPECT_EQ(std::get<userRemoveOptions>(*forced).login, "carol");
}

// A request for help wins over a bad value: serve --listen bad -h prints the usage, although bad
// alone would be refused. Subcommands have no page of their own, so token create --help gives the
// whole token page, and help for an unknown name falls back to the main text.
TEST(Args, HelpInEveryPlace) {
    struct Case {
        std::vector<std::string> args;
        std::string startsWith;
    } cases[] = {
        {{"--help"}, "quibd — the notes service"},
        {{"-h"}, "quibd — the notes service"},
        {{"help"}, "quibd — the notes service"},
        {{"help", "serve"}, "Usage: quibd serve"},
        {{"serve", "--help"}, "Usage: quibd serve"},
        {{"serve", "--listen", "bad", "-h"}, "Usage: quibd serve"},
        {{"token", "--help"}, "Usage:\n  quibd token create"},
        {{"token", "create", "--help"}, "Usage:\n  quibd token create"},
        {{"token", "help"}, "Usage:\n  quibd token create"},
        {{"help", "token"}, "Usage:\n  quibd token create"},
        {{"user", "--help"}, "Usage:\n  quibd user add"},
        {{"user", "remove", "x", "-h"}, "Usage:\n  quibd user add"},
        {{"help", "user"}, "Usage:\n  quibd user add"},
        {{"backup", "--help"}, "Usage: quibd backup --to FILE"},
        {{"help", "backup"}, "Usage: quibd backup --to FILE"},
        {{"migrate", "-h"}, "Usage: quibd migrate --from PATH"},
        {{"help", "migrate"}, "Usage: quibd migrate --from PATH"},
        {{"help", "nonsense"}, "quibd — the notes service"},
    };
    for (const auto& c : cases) {
        auto got = parse(c.args);
        ASSERT_TRUE(got.has_value()) << c.args.front() << ": " << got.error().text;
        // A parsed command line holds either text or a run, and an empty run marks text to be
        // printed.
        ASSERT_FALSE(got->run) << "runs instead of printing";
        EXPECT_TRUE(got->text.starts_with(c.startsWith)) << got->text;
    }
}

TEST(Args, MainHelpListsEveryRowsUsage) {
    const std::string help = parse({"--help"}).value().text;
    // Written out in full, so a new command or a changed option has to be entered here as well,
    // line breaks and indentation included.
    const std::string usage = R"(Usage:
  quibd serve [--listen HOST:PORT] [--db PATH] [--base-path PATH] [--list-limit N]
              [--tls-cert FILE --tls-key FILE] [--public-url URL]
              [--trusted-proxy CIDR]...
  quibd token create LOGIN [--name NAME] [--db PATH]
  quibd token list [--db PATH]
  quibd token revoke TOKEN-ID|ID-START|TOKEN [--db PATH]
  quibd user add LOGIN [--db PATH]
  quibd user passwd LOGIN [--db PATH]
  quibd user list [--db PATH]
  quibd user remove LOGIN [--yes] [--db PATH]
  quibd user unlock LOGIN [--db PATH]
  quibd backup --to FILE [--db PATH] [--force]
  quibd restore --from FILE [--db PATH]
  quibd export --user LOGIN --to FILE [--db PATH]
  quibd import --user LOGIN --from FILE [--db PATH]
  quibd migrate --from PATH --to URI
  quibd --version | version

--db takes)";
    // The words before and after the block pin down both its ends: a row slipped in above serve or
    // below the version line would break the match.
    EXPECT_NE(help.find("quib\n\n" + usage), std::string::npos) << help;
}

TEST(Args, EachRowsHelpInBothPlaces) {
    // Has to be a reference: commandNamed is expected to return the table's own row, and the
    // address of a copy would differ.
    for (const commandRow& row : commandTable()) {
        const std::string name(row.name);
        SCOPED_TRACE(name);
        // The first list spells out its type because the element type is deduced from it; the bare
        // braces after it give nothing to deduce from.
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"help", name}, {name, "--help"}, {"-h", name}}) {
            auto got = parse(args);
            ASSERT_TRUE(got.has_value()) << got.error().text;
            EXPECT_FALSE(got->run);
            EXPECT_EQ(got->text, row.help());
        }
        EXPECT_EQ(commandNamed(name), &row);
    }
    // The parser answers these two words without a table row, and a name with no row gives a null
    // pointer.
    EXPECT_EQ(commandNamed("help"), nullptr);
    EXPECT_EQ(commandNamed("version"), nullptr);
}

// Each of these lines is enough for its command to parse. The run is checked for but not called,
// because calling it would carry the command out.
TEST(Args, EachCommandParsesToItsRun) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"serve"},
             {"token", "list"},
             {"user", "list"},
             {"backup", "--to", "copy.db"},
             {"restore", "--from", "copy.db"},
             {"export", "--user", "alice", "--to", "notes.zip"},
             {"import", "--user", "alice", "--from", "notes.zip"},
             {"migrate", "--from", "a.db", "--to", "postgres://db.example/quib"},
         }) {
        auto got = parse(args);
        ASSERT_TRUE(got.has_value()) << args.front() << ": " << got.error().text;
        EXPECT_TRUE(got->run) << args.front();
        EXPECT_EQ(got->text, "") << args.front();
    }
    // serve's row runs what the top handed in, with the options parsed.
    auto served = parse({"serve", "--listen", "[::1]:9000"});
    ASSERT_TRUE(served.has_value()) << served.error().text;
    // This run can be called, since noServe answers in place of a server. [::1]:9000 comes back as
    // host ::1 and port 9000, which shows that the parsed options travel with the run.
    ASSERT_TRUE(served->run);
    EXPECT_EQ(served->run().error().text, "would serve on ::1 port 9000");
}

// This and the next are distinct types because bound picks the runner by the type of the options
// it finds.
struct firstOptions {
    int n = 0;
};
struct secondOptions {
    std::string word;
};
// Fails on purpose, with a text that names the runner and the value it got, so that one comparison
// shows both which runner was called and with what.
quib::status runFirst(const firstOptions& options) {
    return quib::fail("first " + std::to_string(options.n));
}
quib::status runSecond(const secondOptions& options) {
    return quib::fail("second " + options.word);
}

TEST(Args, BoundRunsTheRunnerOfTheOptionsParsed) {
    using words = quib::result<parsedWords<firstOptions, secondOptions>>;
    // Holds the second type first, to show that the runner is chosen by what was parsed and not by
    // its place: secondOptions with "two" has to end in "second two".
    auto second = bound(words(secondOptions{"two"}), runFirst, runSecond);
    ASSERT_TRUE(second.has_value());
    ASSERT_TRUE(second->run);
    EXPECT_EQ(second->run().error().text, "second two");
    auto first = bound(words(firstOptions{1}), runFirst, runSecond);
    ASSERT_TRUE(first.has_value());
    ASSERT_TRUE(first->run);
    EXPECT_EQ(first->run().error().text, "first 1");

    // A request to print needs no runner: its text is carried over and run stays empty.
    auto text = bound(words(printRequest{"help text"}), runFirst, runSecond);
    ASSERT_TRUE(text.has_value());
    EXPECT_FALSE(text->run);
    EXPECT_EQ(text->text, "help text");
    // A refusal passes through with its text unchanged, and neither runner comes into it.
    auto refused = bound(words(quib::fail("bad words")), runFirst, runSecond);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().text, "bad words");
}

TEST(Args, VersionInBothForms) {
    for (const std::string word : {"--version", "version"}) {
        auto got = parse({word});
        ASSERT_TRUE(got.has_value()) << word << ": " << got.error().text;
        ASSERT_FALSE(got->run) << word;
        // QUIB_VERSION has to be a string literal, since it is joined to its neighbours at compile
        // time.
        EXPECT_EQ(got->text, "quibd " QUIB_VERSION "\n") << word;
    }
}

// Messages are compared whole, so a change of wording in the parser has to be made here too.
TEST(Args, UsageErrorsSayWhatIsWrong) {
    // Some rows sit close to a boundary. The -1 after --head-timeout is taken as its value and
    // refused for its range, while -x where a login belongs is an unknown option. --yes is unknown
    // to token, but user knows it and ties it to remove. An equals sign with nothing after it
    // gives an empty value, which is told apart from a missing one. Unlike the commands, version
    // does not take -h.
    struct Case {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{}, "missing command (run `quibd --help`)"},
        {{"serv"}, "unknown command serv (run `quibd --help`)"},
        {{"--version", "serve"}, "--version takes no arguments, got serve"},
        {{"version", "-h"}, "version takes no arguments, got -h"},
        {{"serve", "--port", "1"}, "unknown option --port"},
        {{"serve", "--db"}, "--db needs a value"},
        {{"serve", "--max-connections="}, "--max-connections needs a value, not an empty one"},
        {{"serve", "--db", ""}, "--db needs a value, not an empty one"},
        {{"token", "create", "a", "--name="}, "--name needs a value, not an empty one"},
        {{"serve", "extra"}, "serve takes no arguments, got extra"},
        {{"serve", "--list-limit", "0"}, "--list-limit takes a whole number from 1 to 1000000"},
        {{"serve", "--list-limit", "10x"}, "--list-limit takes a whole number from 1 to 1000000"},
        {{"serve", "--max-connections", "0"},
         "--max-connections takes a whole number from 1 to 1000000"},
        {{"serve", "--head-timeout", "-1"}, "--head-timeout takes a whole number from 1 to 3600"},
        {{"serve", "--max-buffered-mib", "lots"},
         "--max-buffered-mib takes a whole number from 1 to 1048576"},
        {{"serve", "--tls-cert", "c.pem"}, "--tls-cert and --tls-key go together"},
        {{"serve", "--listen", "8787"},
         "--listen takes HOST:PORT, such as 127.0.0.1:8787 or [::1]:8787, not 8787"},
        {{"token"}, "token needs a command: create, list or revoke"},
        {{"token", "make", "x"}, "unknown token command make (use create, list or revoke)"},
        {{"token", "create"}, "usage: quibd token create LOGIN [--name NAME] [--db PATH]"},
        {{"token", "create", "a", "b"},
         "usage: quibd token create LOGIN [--name NAME] [--db PATH]"},
        {{"token", "list", "--yes"}, "unknown option --yes"},
        {{"user"}, "user needs a command: add, passwd, list, remove or unlock"},
        {{"user", "rm", "a"}, "unknown user command rm (use add, passwd, list, remove or unlock)"},
        {{"user", "add"}, "usage: quibd user add LOGIN [--db PATH]"},
        {{"user", "remove", "a", "b"}, "usage: quibd user remove LOGIN [--yes] [--db PATH]"},
        {{"user", "list", "x"}, "usage: quibd user list [--db PATH]"},
        {{"user", "add", "a", "--yes"}, "--yes goes with user remove only"},
        {{"user", "remove", "a", "--yes=no"}, "--yes takes no value"},
        {{"user", "passwd", "-x"}, "unknown option -x"},
        {{"user", "add", "a b"},
         "invalid login: use 1 to 64 of A-Z a-z 0-9 . _ @ + -, not starting with -"},
        {{"token", "list", "x"}, "usage: quibd token list [--db PATH]"},
        {{"token", "revoke"}, "usage: quibd token revoke TOKEN-ID|ID-START|TOKEN [--db PATH]"},
        {{"token", "create", "bad login"},
         "invalid login: use 1 to 64 of A-Z a-z 0-9 . _ @ + -, not starting with -"},
    };
    for (const auto& c : cases) {
        auto got = parse(c.args);
        // The first case has no words, and front() on an empty vector is undefined, so emptiness
        // is tested before it.
        ASSERT_FALSE(got.has_value()) << (c.args.empty() ? "" : c.args.front());
        EXPECT_EQ(got.error().text, c.error);
    }
}

// An IPv6 host needs brackets, because in ::1:80 the colon before the port cannot be told from the
// others. Ports run from 0 to 65535 and come out without leading zeros, so 08 becomes 8.
TEST(Args, ListenAddresses) {
    struct Case {
        std::string in;
        bool ok;
        std::string host, port;
    } cases[] = {
        {"127.0.0.1:8787", true, "127.0.0.1", "8787"},
        {"0.0.0.0:0", true, "0.0.0.0", "0"},
        {"localhost:65535", true, "localhost", "65535"},
        {"[::1]:80", true, "::1", "80"},
        {"[::]:08", true, "::", "8"},
        {"::1:80", false, "", ""},
        {"[::1]80", false, "", ""},
        {"[::1]:", false, "", ""},
        {":80", false, "", ""},
        {"host:", false, "", ""},
        {"host:65536", false, "", ""},
        {"host:-1", false, "", ""},
        {"host:80x", false, "", ""},
        {"host", false, "", ""},
    };
    for (const auto& c : cases) {
        auto got = parseListen(c.in);
        ASSERT_EQ(got.has_value(), c.ok) << c.in;
        // A refused address has no host or port to compare.
        if (!c.ok) continue;
        EXPECT_EQ(got->host, c.host) << c.in;
        EXPECT_EQ(got->port, c.port) << c.in;
    }
}

// Slashes at the end are dropped, so / and /// both give an empty base, to which a path can be
// added without doubling the slash. Inside the path an empty segment is refused, as in /a//b, and
// so are the segments . and .., though a dot within a name such as b.c is accepted. Percent
// escapes are refused here, while --public-url takes them.
TEST(Args, BasePaths) {
    struct Case {
        std::string in;
        bool ok;
        std::string want;
    } cases[] = {
        {"/quib", true, "/quib"},
        {"/quib/", true, "/quib"},
        {"/", true, ""},
        {"///", true, ""},
        {"/a/b.c/~d_e-f", true, "/a/b.c/~d_e-f"},
        {"quib", false, ""},
        {"", false, ""},
        {"/a//b", false, ""},
        {"/a/../b", false, ""},
        {"/./b", false, ""},
        {"/a b", false, ""},
        {"/a%2Fb", false, ""},
        {"/a?b", false, ""},
        {"/caf\xc3\xa9", false, ""},
    };
    for (const auto& c : cases) {
        auto got = parseBasePath(c.in);
        ASSERT_EQ(got.has_value(), c.ok) << c.in;
        if (c.ok) {
            EXPECT_EQ(*got, c.want) << c.in;
        }
    }
}

// A file is looked for among the credentials only if its name has no slash and is not . or .., and
// only if the credentials directory is an absolute path; otherwise the name stays as given. So
// ./tls.key still means the working directory when credentials are set. A slash at the end of the
// directory is not doubled.
TEST(Args, TLSFilesAreCredentialsOnlyByBareNameAndUnderSystemd) {
    struct Case {
        std::string file, credentials, want;
    } cases[] = {
        {"tls.key", "/run/credentials/quibd.service", "/run/credentials/quibd.service/tls.key"},
        {"tls.key", "/run/credentials/quibd.service/", "/run/credentials/quibd.service/tls.key"},
        {"tls.key", "", "tls.key"},
        {"tls.key", "relative/dir", "tls.key"},
        {"./tls.key", "/run/credentials/quibd.service", "./tls.key"},
        {"/etc/ssl/private/q.key", "/run/credentials/quibd.service", "/etc/ssl/private/q.key"},
        {"keys/q.key", "/run/credentials/quibd.service", "keys/q.key"},
        {"..", "/run/credentials/quibd.service", ".."},
        {".", "/run/credentials/quibd.service", "."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tlsFilePath(c.file, c.credentials), c.want) << c.file << " in " << c.credentials;
}

// The port comes from the third argument and not from the listen address: port 0 asks the system
// to pick one, here 4242, and the URL has to show that one. An IPv6 host gets its brackets back, a
// scheme's default port such as 443 is still written out, and an empty base path adds no slash.
TEST(Args, PublicURL) {
    EXPECT_EQ(publicURL(false, {"127.0.0.1", "0"}, 4242, "/quib"), "http://127.0.0.1:4242/quib");
    EXPECT_EQ(publicURL(true, {"::1", "443"}, 443, ""), "https://[::1]:443");
    EXPECT_EQ(publicURL(false, {"localhost", "80"}, 80, "/a/b"), "http://localhost:80/a/b");
}

} // namespace
