/*
 * Tests the rules for credentials: what tokens, IDs, browser secrets, passwords and logins look
 * like, and what is refused. Generated values go to the matching well-formedness check, and
 * altered or fixed bad ones show how strict the check is. Tests that draw random values or hash
 * passwords call setUpSodium first and stop if it fails; the others work on fixed strings.
 */
#include "quibd/auth/credentials.hpp"
#include "store_fixture.hpp"

#include <gtest/gtest.h>
#include <set>

using namespace quib::quibd;
using namespace quib::quibd::auth;

namespace {

// A token is quib_ and 43 characters more, 48 in all. The set drops duplicates, so its size at the
// end shows that none of the 200 repeats.
TEST(Auth, TokensAreRandomAndOfOneShape) {
    ASSERT_TRUE(quibtest::setUpSodium());
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string token = newToken();
        EXPECT_EQ(token.size(), 48u) << token;
        EXPECT_TRUE(token.starts_with("quib_")) << token;
        EXPECT_TRUE(wellFormedToken(token)) << token;
        seen.insert(token);
    }
    EXPECT_EQ(seen.size(), 200u);

    const std::string good = newToken();
    // After the first two, these are a valid token with one thing wrong: a length of 47 or 49, a
    // prefix in capitals, or a character outside the alphabet at position 20, with the length kept
    // at 48.
    for (const std::string& bad :
         {std::string(), std::string("quib_"), good.substr(0, 47), good + "A",
          "QUIB_" + good.substr(5), good.substr(0, 20) + "=" + good.substr(21),
          good.substr(0, 20) + "/" + good.substr(21), good.substr(0, 20) + "+" + good.substr(21)})
        EXPECT_FALSE(wellFormedToken(bad)) << bad;
}

TEST(Auth, TokenHashIsSHA256InHex) {
    EXPECT_EQ(tokenHash("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(tokenHash(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// The scheme matches in any case but must start the header, with at least one space after it; a
// tab there does not separate. Spaces and tabs at the end are cut off, and if nothing is left
// there is no token.
TEST(Auth, BearerHeader) {
    struct Case {
        std::string header;
        std::optional<std::string> token;
    } cases[] = {
        {"Bearer abc", "abc"},         {"bearer abc", "abc"},
        {"BEARER   abc  ", "abc"},     {"Bearer abc\t", "abc"},
        {"Bearer a b", "a b"}, // not a token's shape: refused later
        {"Bearer", std::nullopt},      {"Bearer ", std::nullopt},
        {"Bearer    ", std::nullopt},  {"Bearerabc", std::nullopt},
        {"Bearer\tabc", std::nullopt}, {"Basic abc", std::nullopt},
        {" Bearer abc", std::nullopt}, {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = bearerToken(c.header);
        EXPECT_EQ(got.has_value(), c.token.has_value()) << c.header;
        // The expectation above does not stop the loop, so both sides are checked before either is
        // read.
        if (got && c.token) {
            EXPECT_EQ(*got, *c.token) << c.header;
        }
    }
}

TEST(Auth, NoteAndTokenIDs) {
    ASSERT_TRUE(quibtest::setUpSodium());
    std::set<std::string> notes, tokens;
    for (int i = 0; i < 200; ++i) {
        const std::string note = newNoteID(), token = newTokenID();
        EXPECT_TRUE(wellFormedNoteID(note)) << note;
        EXPECT_TRUE(wellFormedTokenID(token)) << token;
        notes.insert(note);
        tokens.insert(token);
    }
    EXPECT_EQ(notes.size(), 200u);
    EXPECT_EQ(tokens.size(), 200u);
    // A note ID is 32 lower-case hex digits, so a capital, a length of 31 or 33 and the letter g
    // are all refused.
    for (const std::string& bad :
         {std::string(), std::string("0123456789ABCDEF0123456789abcdef"), std::string(31, 'a'),
          std::string(33, 'a'), std::string(32, 'g')})
        EXPECT_FALSE(wellFormedNoteID(bad)) << bad;
    // Eleven digits, then twelve with a capital: a token ID has twelve, in lower case.
    EXPECT_FALSE(wellFormedTokenID("0123456789a"));
    EXPECT_FALSE(wellFormedTokenID("0123456789aB"));
}

TEST(Auth, PasswordsAreArgon2idHashes) {
    ASSERT_TRUE(quibtest::setUpSodium());
    const auto hash = hashPassword("correct horse battery");
    ASSERT_TRUE(hash.has_value());
    EXPECT_TRUE(hash->starts_with("$argon2id$")) << *hash;
    EXPECT_NE(hashPassword("correct horse battery").value(), *hash); // salted
    EXPECT_TRUE(passwordMatches(*hash, "correct horse battery"));
    EXPECT_FALSE(passwordMatches(*hash, "correct horse batterY"));
    EXPECT_FALSE(passwordMatches(*hash, ""));
    // A stored hash that is empty, malformed or overlong counts as no match.
    EXPECT_FALSE(passwordMatches("", "correct horse battery"));
    EXPECT_FALSE(passwordMatches("not a hash", "correct horse battery"));
    EXPECT_FALSE(passwordMatches(std::string(200, '$'), "correct horse battery"));
}

// The minimum is counted in characters but the maximum in bytes, and 10 and 1024 are themselves
// allowed.
TEST(Auth, PasswordRules) {
    EXPECT_EQ(passwordProblem("123456789"), "a password needs at least 10 characters");
    EXPECT_EQ(passwordProblem("\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"),
              "a password needs at least 10 characters"); // 18 bytes, 9 characters
    EXPECT_EQ(passwordProblem("1234567890"), std::nullopt);
    EXPECT_EQ(passwordProblem(std::string(1024, 'x')), std::nullopt);
    EXPECT_EQ(passwordProblem(std::string(1025, 'x')), "a password may have at most 1024 bytes");
}

TEST(Auth, BrowserSecretsAndTheirFormTokens) {
    ASSERT_TRUE(quibtest::setUpSodium());
    const std::string secret = newBrowserSecret(), other = newBrowserSecret();
    EXPECT_TRUE(wellFormedBrowserSecret(secret)) << secret;
    EXPECT_NE(secret, other);
    // One character short, one too many, then the right length with a character outside the
    // alphabet.
    EXPECT_FALSE(wellFormedBrowserSecret(secret.substr(1)));
    EXPECT_FALSE(wellFormedBrowserSecret(secret + "a"));
    EXPECT_FALSE(wellFormedBrowserSecret("=" + secret.substr(1)));

    const std::string csrf = csrfToken(secret);
    EXPECT_EQ(csrfToken(secret), csrf); // derived, not stored
    EXPECT_NE(csrfToken(other), csrf);
    // The form token must not give away the secret it is derived from.
    EXPECT_EQ(csrf.find(secret), std::string::npos);
    EXPECT_TRUE(csrfMatches(secret, csrf));
    EXPECT_FALSE(csrfMatches(other, csrf));
    EXPECT_FALSE(csrfMatches(secret, ""));
    EXPECT_FALSE(csrfMatches(secret, csrf.substr(1)));
    EXPECT_FALSE(csrfMatches(secret, csrf + "x"));
}

// A login has 1 to 64 characters from a small ASCII set, and a hyphen may stand anywhere but at
// the start.
TEST(Auth, Logins) {
    for (const char* good : {"a", "alice", "Alice.Smith+notes@example.org", "a-b_c", "0"})
        EXPECT_TRUE(validLogin(good)) << good;
    EXPECT_TRUE(validLogin(std::string(64, 'a')));
    for (const char* bad : {"", "-alice", "a b", "a/b", "a:b", "caf\xc3\xa9", "a\nb", "<a>"})
        EXPECT_FALSE(validLogin(bad)) << bad;
    EXPECT_FALSE(validLogin(std::string(65, 'a')));
}

} // namespace
