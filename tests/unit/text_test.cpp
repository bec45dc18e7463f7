#include <gtest/gtest.h>

#include "core/text.hpp"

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
    };
    for (const auto& c : cases) EXPECT_EQ(trim(c.in), c.want) << quote(c.in);
}
