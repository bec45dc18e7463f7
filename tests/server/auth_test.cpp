/*
 * Checks the helpers that make and judge the server's credentials: random tokens and IDs, token
 * hashes and the parsing of an Authorization header. The generators run many times, and their
 * results go through the matching shape check and into a set, which a duplicate would leave short.
 * Damaged values then show what the shape checks refuse. The tests that draw random values set up
 * libsodium first.
 */
#include "server/auth.hpp"
#include "store_fixture.hpp"

#include <gtest/gtest.h>
#include <set>

using namespace quib::server;

namespace {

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
    // After the two fragments come lengths 47 and 49, an upper-case prefix, and three strings that
    // swap the character at index 20, so their length stays 48 and only the alphabet can fail
    // them.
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

TEST(Auth, BearerHeader) {
    // The scheme matches in any letter case but must be followed by a space, so a tab there fails.
    // Blanks after the token are dropped, inner ones are kept.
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
        // Presence was compared above, so a mismatch is reported without dereferencing an empty
        // optional.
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
    for (const std::string& bad :
         {std::string(), std::string("0123456789ABCDEF0123456789abcdef"), std::string(31, 'a'),
          std::string(33, 'a'), std::string(32, 'g')})
        EXPECT_FALSE(wellFormedNoteID(bad)) << bad;
    // One character short of twelve, then the right length with an upper-case letter.
    EXPECT_FALSE(wellFormedTokenID("0123456789a"));
    EXPECT_FALSE(wellFormedTokenID("0123456789aB"));
}

} // namespace
