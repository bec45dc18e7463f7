/*
 * Checks how command words and two environment values settle into a base URL, a token, a help flag
 * and positional words. Each table row goes through parseOptions, and the result is compared
 * member by member. Options are read only up to the first word that is not one; that word and the
 * rest stay as they are. A second test covers an option that ends the words without its value.
 */
#include "quib/options.hpp"

#include <gtest/gtest.h>

using namespace quib;

namespace {

using words = std::vector<std::string>;

struct Case {
    const char* name;
    words args;
    std::string envURL, envToken;
    std::string wantURL, wantToken;
    bool wantHelp;
    words wantPositional;
};

} // namespace

TEST(Options, WalkSettlesURLTokenHelpAndPositionalWords) {
    const Case cases[] = {
        {"nothing", {}, "https://h/quib", "", "https://h/quib", "", false, {}},
        {"url option wins", {"--url", "http://x/"}, "https://h", "", "http://x", "", false, {}},
        {"later url wins", {"--url", "a", "--url", "b"}, "e", "", "b", "", false, {}},
        {"empty url", {"--url", ""}, "https://h", "", "", "", false, {}},
        {"all trailing slashes", {"--url", "http://x///"}, "", "", "http://x", "", false, {}},
        {"only slashes", {"--url", "///"}, "", "", "", "", false, {}},
        {"slash then space kept", {"--url", "http://x/ "}, "", "", "http://x/ ", "", false, {}},
        {"token option", {"--token", "t1"}, "u", "env", "u", "t1", false, {}},
        {"empty token option", {"--token", ""}, "u", "env", "u", "", false, {}},
        {"token takes option-looking value",
         {"--token", "--url"},
         "u",
         "",
         "u",
         "--url",
         false,
         {}},
        {"url takes -h", {"--url", "-h"}, "u", "", "-h", "", false, {}},
        {"help after options", {"--token", "t", "-h", "--bogus"}, "u", "", "", "", true, {}},
        {"help words", {"--help"}, "u", "", "", "", true, {}},
        {"help word", {"help"}, "u", "", "", "", true, {}},
        {"help after positional is a word", {"x", "help"}, "u", "", "u", "", false, {"x", "help"}},
        {"options after positional are words",
         {"ls", "--url", "z"},
         "u",
         "",
         "u",
         "",
         false,
         {"ls", "--url", "z"}},
        {"equals form is a word", {"--url=x"}, "u", "", "u", "", false, {"--url=x"}},
        {"double dash is a word", {"--", "x"}, "u", "", "u", "", false, {"--", "x"}},
        {"lone dash", {"-"}, "u", "", "u", "", false, {"-"}},
        {"empty word", {""}, "u", "", "u", "", false, {""}},
        {"spaces token kept", {}, "u", "   ", "u", "   ", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = parseOptions(c.args, c.envURL, c.envToken);
        ASSERT_TRUE(got.has_value()) << got.error().text;
        EXPECT_EQ(got->help, c.wantHelp);
        // The other columns of a help row are fillers: "help after options" has read the token
        // "t", yet its row says "".
        if (c.wantHelp) continue;
        EXPECT_EQ(got->baseURL, c.wantURL);
        EXPECT_EQ(got->token, c.wantToken);
        EXPECT_EQ(got->positional, c.wantPositional);
    }
}

TEST(Options, OptionWithoutValueFails) {
    EXPECT_EQ(parseOptions(words{"--url"}, "u", "").error().text, "--url needs a value");
    // An earlier complete --token does not excuse a later one without a value.
    EXPECT_EQ(parseOptions(words{"--token", "t", "--token"}, "u", "").error().text,
              "--token needs a value");
    // Help ends the walk, so an option after it is never looked at.
    EXPECT_TRUE(parseOptions(words{"-h", "--url"}, "u", "")->help);
}
