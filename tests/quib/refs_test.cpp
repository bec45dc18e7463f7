/*
 * Checks how a typed reference is turned into one note's full ID. Each row builds notes from a
 * list of IDs, hands them with the reference to resolveID, and expects either an ID or the exact
 * error text. An ID equal to the reference wins; otherwise a single ID that starts with it does.
 * Comparison is by bytes, so case, white space and cut UTF-8 sequences all count.
 */
#include "common/text.hpp"
#include "quib/refs.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace quib;

namespace {

// Keeps the order and the duplicates of the given IDs, since both matter to the rows: "abc1" twice
// must give two candidates.
std::vector<note> notesWithIDs(const std::vector<std::string>& ids) {
    std::vector<note> notes;
    for (const auto& id : ids) {
        note n;
        n.ID = id;
        n.Body = "body of " + id;
        notes.push_back(std::move(n));
    }
    return notes;
}

TEST(ResolveID, ResolvesOrExplainsWhyNot) {
    // An empty reference is a prefix of every ID, so one note resolves, three are ambiguous and an
    // empty list has no match. With "abc123", "abc456", "abc" and "abc789", the reference "abc"
    // fits four IDs but equals the third, which is the answer.
    struct Case {
        const char* name;
        std::vector<std::string> ids;
        std::string reference;
        std::string wantID;    // set when the reference resolves
        std::string wantError; // set when it does not
    } cases[] = {
        {"full ID", {"0a1b2c3d4e", "ffee0011"}, "ffee0011", "ffee0011", ""},
        {"unique prefix", {"0a1b2c3d4e", "0b99", "ffee0011"}, "0a", "0a1b2c3d4e", ""},
        {"exact beats earlier prefix candidates",
         {"abc123", "abc456", "abc", "abc789"},
         "abc",
         "abc",
         ""},
        {"exact beats later prefix candidates", {"abc", "abcd"}, "abc", "abc", ""},
        {"ambiguity counts every candidate",
         {"ab1", "zz", "ab2", "ab3"},
         "ab",
         "",
         "\"ab\" is ambiguous (3 matches) — use more characters"},
        {"duplicate IDs behind a prefix count twice",
         {"abc1", "abc1"},
         "abc",
         "",
         "\"abc\" is ambiguous (2 matches) — use more characters"},
        {"case matters", {"abcdef"}, "ABC", "", "no note matching \"ABC\""},
        {"case matters for exact IDs too", {"abcdef", "ABCDEF0"}, "ABCDEF", "ABCDEF0", ""},
        {"reference longer than every ID", {"abc", "ab"}, "abcd", "", "no note matching \"abcd\""},
        {"prefix must start at the first byte", {"xabc"}, "abc", "", "no note matching \"abc\""},
        {"white space is part of the reference", {"abc"}, " abc", "", "no note matching \" abc\""},
        {"bytes, not characters: half a UTF-8 sequence",
         {"\xC3\xA9t\xC3\xA9"},
         "\xC3",
         "\xC3\xA9t\xC3\xA9",
         ""},
        {"empty reference, one note", {"only1"}, "", "only1", ""},
        {"empty reference, several notes",
         {"a", "b", "c"},
         "",
         "",
         "\"\" is ambiguous (3 matches) — use more characters"},
        {"empty reference, empty list", {}, "", "", "no note matching \"\""},
        {"empty list", {}, "abc", "", "no note matching \"abc\""},
        {"option-looking reference", {"abc"}, "--url", "", "no note matching \"--url\""},
        {"quotes and backslashes escaped",
         {"abc"},
         "a\"b\\c",
         "",
         "no note matching \"a\\\"b\\\\c\""},
        {"control bytes escaped",
         {"abc"},
         "a\tb\nc\x01",
         "",
         "no note matching \"a\\tb\\nc\\x01\""},
        {"invalid UTF-8 escaped", {"abc"}, "x\xFF", "", "no note matching \"x\\xff\""},
        {"ambiguous odd reference quoted",
         {"\"q1", "\"q2"},
         "\"",
         "",
         "\"\\\"\" is ambiguous (2 matches) — use more characters"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<note> notes = notesWithIDs(c.ids);
        const auto got = resolveID(notes, c.reference);
        // An empty wantError marks a row that must resolve, so a failing row has to spell out its
        // message.
        if (c.wantError.empty()) {
            ASSERT_TRUE(got.has_value()) << got.error().text;
            EXPECT_EQ(*got, c.wantID);
        } else {
            // The streamed text is evaluated only when the assertion fails, that is when got holds
            // an ID, so reading *got here is valid.
            ASSERT_FALSE(got.has_value()) << "resolved to " << quote(*got);
            EXPECT_EQ(got.error().text, c.wantError);
            // The failure starts here and wraps no earlier error.
            EXPECT_EQ(got.error().cause, nullptr);
        }
    }
}

} // namespace
