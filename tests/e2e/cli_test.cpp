/*
 * Checks how quib reads its command line and environment: help, options, the choice of service
 * address and token, and which words are commands instead of note text. Each test runs the real
 * program through the fixture's quib(), which lays the test's variables over the sandbox's, and
 * then looks at the output and at the requests the fake service recorded. Many checks rest on the
 * absence of a request, so the tests take counts before a run or expect an empty list. The
 * expected usage text is built from the same build setting that names the default address.
 */
#include "fake_service.hpp"
#include "run_quib.hpp"

#include <gtest/gtest.h>

using namespace quibtest;

namespace {

// The built-in service address is a build setting; the usage text follows it.
const std::string defaultURL = QUIB_DEFAULT_URL;
const std::string defaultHost = defaultURL.substr(defaultURL.find("://") + 3);

// Compared byte for byte with the program's output, so the dash and the ellipsis are spelled as
// UTF-8 bytes. A hex escape takes in every hex digit that follows it; when editing, keep such a
// digit from coming directly after one.
const std::string usageText =
    "quib \xE2\x80\x94 terminal companion for " + defaultHost +
    "\n"
    "\n"
    "  quib                 compose a note in $EDITOR\n"
    "  quib \"a thought\xE2\x80\xA6\"    capture a one-liner   (also: echo \xE2\x80\xA6 | quib)\n"
    "  quib ls [-n N]       list recent notes\n"
    "  quib edit <id>       re-open a note in $EDITOR\n"
    "  quib rm <id>         delete a note\n"
    "  quib login / logout / status\n"
    "\n"
    "  --url URL     Quib base URL (default $QUIB_URL or " +
    defaultURL +
    ")\n"
    "  --token TOK   bearer token (default $QUIB_TOKEN or ~/.config/quib/token)\n";

struct Cli : ::testing::Test {
    fakeService service;
    sandbox box;

    // The first eight characters of this id, "n-000001", are what a successful capture prints.
    Cli() { service.reply({201, R"({"id":"n-000001-x"})"}); }

    // Neither the address nor the token of the service is filled in here, so a test that expects a
    // request must pass both, by variable or by option.
    runResult quib(std::vector<std::string> args, std::map<std::string, std::string> env = {},
                   stdinKind mode = stdinKind::devnull, std::string input = {}) {
        runOptions options;
        options.args = std::move(args);
        options.env = box.env;
        for (auto& [name, value] : env)
            options.env[name] = value;
        options.stdinMode = mode;
        options.input = std::move(input);
        return runQuib(options);
    }
};

TEST_F(Cli, HelpWordsPrintTheUsageTextAndNothingElse) {
    // usageText is derived from the setting, so a mistake in the derivation could go unnoticed;
    // these literals pin two lines of it when the build uses this address.
    if (defaultURL == "https://velk.example/quib") { // the shipped default, byte for byte
        EXPECT_TRUE(
            usageText.starts_with("quib \xE2\x80\x94 terminal companion for velk.example/quib\n"));
        EXPECT_NE(usageText.find("(default $QUIB_URL or https://velk.example/quib)\n"),
                  std::string::npos);
    }
    // Help is recognised after options that carry a value, and words that follow it are ignored.
    const std::vector<std::vector<std::string>> helpArgs = {
        {"-h"}, {"--help"}, {"help"}, {"--token", "t", "help", "ignored"}, {"--url", "u", "-h"},
    };
    for (const auto& args : helpArgs) {
        SCOPED_TRACE(args.front());
        const runResult r = quib(args);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out, usageText);
        EXPECT_EQ(r.err, "");
    }
    // Nothing but the environment is read first: no home, an unreadable token
    // file, or a bad URL change nothing.
    runOptions bare;
    // Built by hand instead of through the fixture's quib(), which would bring in the sandbox's
    // environment.
    bare.args = {"--help"};
    bare.env = {{"PATH", "/usr/bin:/bin"}, {"QUIB_URL", "::not a url::"}};
    const runResult r = runQuib(bare);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, usageText);
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(Cli, OptionWithoutValueIsAnErrorBeforeAnythingHappens) {
    // In the last case --url takes "u" as its value, which leaves --token as the option without
    // one.
    struct Case {
        std::vector<std::string> args;
        std::string want;
    } cases[] = {
        {{"--url"}, "quib: --url needs a value\n"},
        {{"--token"}, "quib: --token needs a value\n"},
        {{"--url", "u", "--token"}, "quib: --token needs a value\n"},
    };
    for (const auto& c : cases) {
        // A working address and token are supplied, so the missing request can only be due to the
        // bad option.
        const runResult r = quib(c.args, {{"QUIB_URL", service.url()}, {"QUIB_TOKEN", "t"}});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.want);
    }
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(Cli, BaseURLPrecedenceAndTrailingSlashes) {
    // A second live service: a run that picked the wrong address would still succeed and print an
    // id, so only the request counts of the two services tell the choices apart.
    fakeService other;
    other.reply({201, R"({"id":"other"})"});
    const std::string here = service.url(), there = other.url();
    struct Case {
        const char* name;
        std::map<std::string, std::string> env;
        std::vector<std::string> options;
        bool wantHere;
    } cases[] = {
        {"QUIB_URL", {{"QUIB_URL", here}, {"VELK_URL", there}}, {}, true},
        {"VELK_URL when QUIB_URL is blank",
         {{"QUIB_URL", " \t"}, {"VELK_URL", " " + here + "/ "}},
         {},
         true},
        {"--url beats the environment", {{"QUIB_URL", there}}, {"--url", here}, true},
        {"last --url wins", {}, {"--url", there, "--url", here + "///"}, true},
        {"environment trimmed", {{"QUIB_URL", "\n" + here + "//\n"}}, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.options;
        // The note's word comes last because options are recognised only before the first word;
        // after it they are text.
        args.push_back("hi");
        auto env = c.env;
        env["QUIB_TOKEN"] = "t";
        const std::size_t before = service.requests().size();
        const runResult r = quib(args, env);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        // Has to stop the test on failure, since the next line calls back() on the list.
        ASSERT_EQ(service.requests().size(), before + 1);
        // The exact target shows that trailing slashes were removed before the path was added,
        // even for an address ending in "///".
        EXPECT_EQ(service.requests().back().target, "/cli/notes");
    }
    EXPECT_TRUE(other.requests().empty());
}

// Option values are not trimmed the way environment values are: an address ending in "/ " works
// from VELK_URL in the table above, but the same ending given to --url fails.
TEST_F(Cli, URLEdgeCasesFailAsRequestErrors) {
    // An empty --url is used as it is: neither the environment nor the default.
    runResult r = quib({"--url", "", "hi"}, {{"QUIB_URL", service.url()}, {"QUIB_TOKEN", "t"}});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.starts_with("quib: ")) << r.err;
    // A slash followed by a space is kept, which makes the URL unusable.
    r = quib({"--url", service.url() + "/ ", "hi"}, {{"QUIB_TOKEN", "t"}});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(Cli, TokenPrecedence) {
    // An option that needs a value takes the next word whatever it looks like, so "--token --url"
    // makes "--url" the token.
    struct Case {
        const char* name;
        std::map<std::string, std::string> env;
        std::vector<std::string> options;
        std::string wantAuthorization;
    } cases[] = {
        {"QUIB_TOKEN as set", {{"QUIB_TOKEN", "env-token"}}, {}, "Bearer env-token"},
        {"--token beats QUIB_TOKEN", {{"QUIB_TOKEN", "env"}}, {"--token", "opt"}, "Bearer opt"},
        {"last --token wins", {}, {"--token", "a", "--token", "b"}, "Bearer b"},
        {"--token takes an option word", {}, {"--token", "--url"}, "Bearer --url"},
        {"inner spaces kept", {{"QUIB_TOKEN", "a b"}}, {}, "Bearer a b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The address is given as an option in every case, which leaves the environment of the
        // case to hold token settings only.
        std::vector<std::string> args = {"--url", service.url()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back("hi");
        const runResult r = quib(args, c.env);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(service.requests().back().header("Authorization"), c.wantAuthorization);
    }
}

// An empty --token still counts as given: it ends the search for a token, so QUIB_TOKEN is not
// used and the run stops before any request.
TEST_F(Cli, WithoutAnyTokenNothingIsSent) {
    const runResult r = quib({"--url", service.url(), "--token", "", "hi"},
                             {{"QUIB_TOKEN", "not consulted again"}});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "quib: not logged in \xE2\x80\x94 run `quib auth login`\n");
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(Cli, DefaultBaseURLIsTheBuiltInService) {
    // Nothing listens there from this machine's point of view; the error names the host.
    const runResult r =
        quib({"hi"}, {{"QUIB_TOKEN", "t"}, {"http_proxy", ""}, {"https_proxy", ""}});
    EXPECT_EQ(r.exitCode, 1);
    // The host ends at the first slash; without one, find returns npos and substr keeps the whole
    // text.
    const std::string host = defaultHost.substr(0, defaultHost.find('/'));
    EXPECT_NE(r.err.find(host), std::string::npos) << r.err;
}

TEST_F(Cli, NoWordsChooseByWhatStdinIs) {
    // PATH holds only the sandbox's bin, where this test puts no script, and both editor variables
    // are blank, so composing must end at the search for an editor.
    const std::map<std::string, std::string> env = {{"QUIB_URL", service.url()},
                                                    {"QUIB_TOKEN", "t"},
                                                    {"PATH", box.bin.string()},
                                                    {"VISUAL", ""},
                                                    {"EDITOR", ""}};
    // A pipe or a regular file is captured as a note.
    EXPECT_EQ(quib({}, env, stdinKind::pipe, "piped\n").out, "n-000001\n");
    // Options are not words: with only --token given, the kind of stdin still decides.
    EXPECT_EQ(quib({"--token", "t"}, env, stdinKind::file, "filed\n").out, "n-000001\n");
    const auto seen = service.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(bodyMember(seen[0].body), "piped");
    EXPECT_EQ(bodyMember(seen[1].body), "filed");
    // The null device is a character device: that means composing in an
    // editor, of which there is none here.
    const runResult composed = quib({}, env, stdinKind::devnull);
    EXPECT_EQ(composed.exitCode, 1);
    EXPECT_NE(composed.err.find("no editor found"), std::string::npos) << composed.err;
    // Still the two captured notes, so the failed attempt to compose sent nothing.
    EXPECT_EQ(service.requests().size(), 2u);
}

TEST_F(Cli, CommandWordsAreNeverCapturedAsText) {
    // With an empty list no id can match "abc", so the commands that take an id get no further
    // than looking it up.
    service.reply({200, "[]"});
    service.on("GET", "/cli/whoami", {200, R"({"login":"ada"})"});
    const std::map<std::string, std::string> env = {{"QUIB_URL", service.url()},
                                                    {"QUIB_TOKEN", "t"}};
    // The last case has --url after the command word, where it no longer selects the service: the
    // request must still arrive at the one named by QUIB_URL.
    struct Case {
        std::vector<std::string> args;
        std::string wantRequest; // the first request, "" for none
    } cases[] = {
        {{"ls"}, "GET /cli/notes"},
        {{"list", "-n", "3"}, "GET /cli/notes"},
        {{"rm", "abc"}, "GET /cli/notes"},
        {{"del", "abc"}, "GET /cli/notes"},
        {{"delete", "abc"}, "GET /cli/notes"},
        {{"edit", "abc"}, "GET /cli/notes"},
        {{"e", "abc"}, "GET /cli/notes"},
        {{"status"}, "GET /cli/whoami"},
        {{"whoami", "extra"}, "GET /cli/whoami"},
        {{"auth"}, "GET /cli/whoami"},
        {{"auth", "help"}, "GET /cli/whoami"},
        {{"auth", "status"}, "GET /cli/whoami"},
        {{"logout"}, ""},
        {{"auth", "logout", "x"}, ""},
        {{"ls", "--url", "http://127.0.0.1:1"}, "GET /cli/notes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front() + (c.args.size() > 1 ? " " + c.args[1] : ""));
        const std::size_t before = service.requests().size();
        // The result is dropped on purpose; some of these commands fail, and only the requests
        // they make matter here.
        quib(c.args, env);
        const auto seen = service.requests();
        if (c.wantRequest.empty()) {
            EXPECT_EQ(seen.size(), before);
            continue;
        }
        ASSERT_GT(seen.size(), before);
        // before is the old count and therefore the index of the first new request.
        EXPECT_EQ(seen[before].method + " " + seen[before].target, c.wantRequest);
        // A command may make further requests, but a POST would mean that its words had been saved
        // as a note.
        for (std::size_t i = before; i < seen.size(); ++i)
            EXPECT_NE(seen[i].method, "POST");
    }
}

} // namespace
