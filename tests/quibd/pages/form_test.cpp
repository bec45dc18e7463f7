/*
 * Checks how an urlencoded body becomes an ordered list of name and value pairs, how one value is
 * looked up in it, and how a cookie is found in its header. Each test walks a table of inputs and
 * shares no state with the others.
 */
#include "quibd/auth/session.hpp"
#include "quibd/pages/form.hpp"

#include <gtest/gtest.h>

using namespace quib::quibd;
using namespace quib::quibd::auth;
using namespace quib::quibd::pages;

namespace {

// A piece without "=" gets an empty value, empty pieces between "&" are dropped, and only the
// first "=" splits, so "a=1=2" gives "1=2".
TEST(Form, DecodesPairsEscapesAndPluses) {
    struct Case {
        std::string body;
        formFields want;
    } cases[] = {
        {"", {}},
        {"a=1", {{"a", "1"}}},
        {"a=1&b=two+words&c=%26%3D%2B%25", {{"a", "1"}, {"b", "two words"}, {"c", "&=+%"}}},
        {"name=caf%C3%A9+%E2%80%94", {{"name", "caf\xc3\xa9 \xe2\x80\x94"}}},
        {"flag&empty=&=nameless", {{"flag", ""}, {"empty", ""}, {"", "nameless"}}},
        {"&&a=1&&", {{"a", "1"}}},
        {"a=1=2", {{"a", "1=2"}}},
        {"a=%00b", {{"a", std::string("\0b", 2)}}},
        {"a=1&a=2", {{"a", "1"}, {"a", "2"}}},
    };
    for (const auto& c : cases) {
        auto got = parseForm(c.body);
        ASSERT_TRUE(got.has_value()) << c.body << ": " << got.error().text;
        EXPECT_EQ(*got, c.want) << c.body;
    }
    // parseForm keeps both pairs named "a", and formValue answers with the earlier one.
    const auto fields = parseForm("a=1&a=2&b=3").value();
    EXPECT_EQ(formValue(fields, "a"), "1");
    EXPECT_EQ(formValue(fields, "b"), "3");
    EXPECT_EQ(formValue(fields, "c"), std::nullopt);
}

// The first five fail as escapes, being cut short or not hex, in a name as well as a value. The
// rest decode to bytes that are not UTF-8: a stray FF, a lone lead byte and a surrogate.
TEST(Form, RefusesBadEscapesAndInvalidText) {
    for (const char* body :
         {"a=%", "a=%4", "a=%zz", "a=%4g", "%=1", "a=%ff", "a=%C3", "a=%ED%A0%80"})
        EXPECT_FALSE(parseForm(body).has_value()) << body;
    EXPECT_FALSE(parseForm("a=\xff").has_value());
}

TEST(Form, Cookies) {
    struct Case {
        std::string header, name;
        std::optional<std::string> want;
    } cases[] = {
        {"quib_session=abc", "quib_session", "abc"},
        {"a=1; quib_session=abc; b=2", "quib_session", "abc"},
        {"a=1;quib_session=abc", "quib_session", "abc"},
        {"quib_session=", "quib_session", ""},
        {"quib_session_x=1; xquib_session=2", "quib_session", std::nullopt},
        {"quib_session", "quib_session", std::nullopt},
        {"", "quib_session", std::nullopt},
        {"quib_session=first; quib_session=second", "quib_session", "first"},
    };
    for (const auto& c : cases) {
        const auto got = cookieValue(c.header, c.name);
        EXPECT_EQ(got.has_value(), c.want.has_value()) << c.header;
        // Compared only when both are present, since reading an empty optional is undefined.
        if (got && c.want) {
            EXPECT_EQ(*got, *c.want) << c.header;
        }
    }
}

} // namespace
