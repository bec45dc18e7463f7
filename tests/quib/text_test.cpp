/*
 * Checks the small text helpers: trimming, splitting, newline stripping, short IDs, quoting and
 * joining words. Each test feeds literal strings to one helper and compares the result byte for
 * byte. Failure messages pass the input through quote where white space or broken UTF-8 would not
 * show.
 */
#include "common/text.hpp"
#include "quib/capture.hpp"

#include <gtest/gtest.h>

using namespace quib;

TEST(Text, TrimRemovesUnicodeWhiteSpaceOnly) {
    struct Case {
        std::string in, want;
    } cases[] = {
        {"", ""},
        {"  a b  ", "a b"},
        {"\t\r\n\v\fx\n", "x"},
        {"\u00A0\u3000x\u2003\u0085", "x"},
        {"\u200Bx", "\u200Bx"}, // zero-width space is not white space
        {"\xFF x \xFF", "\xFF x \xFF"},
        {"x \xE3\x80", "x \xE3\x80"}, // a cut sequence is no white space
        {"x\xC2", "x\xC2"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(trim(c.in), c.want) << quote(c.in);
}

TEST(Text, SplitFieldsAtRunsOfWhiteSpace) {
    using fields = std::vector<std::string>;
    // Quotation marks do not group words: "my editor" in quotes is still split at its space, and
    // the marks stay on the pieces.
    struct Case {
        std::string in;
        fields want;
    } cases[] = {
        {"", {}},
        {"   \t ", {}},
        {"code --wait", {"code", "--wait"}},
        {"  vim\t-u  NONE \n", {"vim", "-u", "NONE"}},
        {"\"my editor\" -x", {"\"my", "editor\"", "-x"}},
        {"a\u00A0b", {"a", "b"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(splitFields(c.in), c.want) << quote(c.in);
}

TEST(Text, StripTrailingNewlinesKeepsEverythingElse) {
    EXPECT_EQ(stripTrailingNewlines("hello\n\n\n"), "hello");
    EXPECT_EQ(stripTrailingNewlines("hello\r\n"), "hello\r");
    // Stripping stops at the first byte that is not a newline, here the space, so the newline
    // before it stays.
    EXPECT_EQ(stripTrailingNewlines(" a\n \n"), " a\n ");
    EXPECT_EQ(stripTrailingNewlines("\n\n"), "");
}

TEST(Text, ShortIDIsFirstEightBytes) {
    EXPECT_EQ(shortID("0123456789"), "01234567");
    EXPECT_EQ(shortID("abc"), "abc");
    EXPECT_EQ(shortID(""), "");
    // Each é takes two bytes, so five make ten and the first eight hold four.
    EXPECT_EQ(shortID("\u00e9\u00e9\u00e9\u00e9\u00e9"),
              "\u00e9\u00e9\u00e9\u00e9"); // bytes, not characters
}

TEST(Text, QuoteEscapesWhatDoesNotPrint) {
    struct Case {
        std::string in, want;
    } cases[] = {
        {"", R"("")"},
        {"abc", R"("abc")"},
        {R"(a"b\c)", R"("a\"b\\c")"},
        {"tab\there\n", R"("tab\there\n")"},
        {"\x1b[2J", R"("\x1b[2J")"},
        {"\x7f", R"("\x7f")"},
        {"caf\u00e9 \u2014", "\"caf\u00e9 \u2014\""},
        {"\xff", R"("\xff")"},
        {"\u00a0\u200b\u0085", R"("\u00a0\u200b\u0085")"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(quote(c.in), c.want);
}

TEST(Capture, JoinWordsKeepsInnerSpacingAndTrimsTheEnds) {
    using words = std::vector<std::string>;
    // One space goes between neighbours, then the whole is trimmed. "buy " and "milk" therefore
    // keep two spaces, and an empty word between "a" and "b" also leaves two.
    struct Case {
        words in;
        std::string want;
    } cases[] = {
        {{"buy", "milk"}, "buy milk"},
        {{"  buy", "milk  "}, "buy milk"},
        {{"buy ", "milk"}, "buy  milk"},
        {{"a", "", "b"}, "a  b"},
        {{}, ""},
        {{"", ""}, ""},
        {{" ", "\t"}, ""},
        {{" - "}, "-"},
        {{"", "-"}, "-"},
        {{"-", "x"}, "- x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(joinWords(c.in), c.want);
}
