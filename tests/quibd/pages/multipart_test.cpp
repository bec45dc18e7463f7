// Reading a form that sends a file: the parts as browsers and tools send
// them, and bodies that are not such a form.

#include "quibd/pages/multipart.hpp"

#include <gtest/gtest.h>

using namespace quib::quibd;
using namespace quib::quibd::pages;
using namespace std::string_literals;

namespace {

TEST(Multipart, ReadsFieldsAndFilesAsBrowsersSendThem) {
    // The s suffix belongs to the whole joined literal, so the string keeps its NUL and what
    // follows it. The file's bytes also hold "--Xy" at the start of a line, which begins like the
    // delimiter "--XyZ" but must stay data. The second part writes its header name in lowercase.
    const std::string body = "--XyZ\r\n"
                             "Content-Disposition: form-data; name=\"csrf\"\r\n\r\n"
                             "token-123\r\n"
                             "--XyZ\r\n"
                             "content-disposition: form-data; name=\"archive\"; "
                             "filename=\"my; notes.zip\"\r\n"
                             "Content-Type: application/zip\r\n\r\n"
                             "PK\x03\x04\r\n--Xy\0bytes\r\n"
                             "--XyZ--\r\n"s;
    const auto parts = parseMultipart("multipart/form-data; boundary=XyZ", body);
    ASSERT_TRUE(parts.has_value()) << parts.error().text;
    ASSERT_EQ(parts->size(), 2u);
    const formPart* csrf = partNamed(*parts, "csrf");
    ASSERT_NE(csrf, nullptr);
    EXPECT_EQ(csrf->bytes, "token-123");
    EXPECT_FALSE(csrf->fileName.has_value());
    const formPart* archive = partNamed(*parts, "archive");
    ASSERT_NE(archive, nullptr);
    // The semicolon stands inside the quotes, so it must not end the parameter.
    EXPECT_EQ(archive->fileName, "my; notes.zip");
    // The length is given because a plain literal would stop at the NUL: 4 bytes up to \x04, 2 for
    // the line end, 4 for "--Xy", 1 NUL and 5 for "bytes" make 16.
    EXPECT_EQ(archive->bytes, std::string_view("PK\x03\x04\r\n--Xy\0bytes", 16));
    EXPECT_EQ(partNamed(*parts, "other"), nullptr);
    // A quoted boundary, as some tools send it.
    const auto quoted = parseMultipart("Multipart/Form-Data; boundary=\"XyZ\"", body);
    ASSERT_TRUE(quoted.has_value());
    EXPECT_EQ(quoted->size(), 2u);
}

TEST(Multipart, RefusesWhatIsNotAWellFormedForm) {
    // It ends with its own line end, so a case can put the next delimiter straight after it.
    const std::string part = "Content-Disposition: form-data; name=\"a\"\r\n\r\nv\r\n";
    struct testCase {
        std::string contentType;
        std::string body;
    };
    // The last boundary has 71 characters, one more than the 70 MIME allows.
    const std::vector<testCase> cases{
        {"application/x-www-form-urlencoded", "a=b"},
        {"multipart/form-data", "--X\r\n" + part + "--X--"},          // no boundary
        {"multipart/form-data; boundary=", "--\r\n" + part + "----"}, // an empty one
        {"multipart/form-data; boundary=X", "--Y\r\n" + part + "--Y--"},
        {"multipart/form-data; boundary=X", "--X\r\n" + part},          // never closed
        {"multipart/form-data; boundary=X", "--X\r\nno head\r\n--X--"}, // no blank line
        {"multipart/form-data; boundary=X",
         "--X\r\nContent-Type: text/plain\r\n\r\nv\r\n--X--"}, // no name
        {"multipart/form-data; boundary=" + std::string(71, 'b'), ""},
    };
    for (const testCase& c : cases)
        EXPECT_FALSE(parseMultipart(c.contentType, c.body).has_value()) << c.body;
    // More parts than a form of ours sends.
    std::string many;
    // Nine parts; the closing delimiter is added below, so the body is not refused as unclosed.
    for (int i = 0; i < 9; ++i)
        many += "--X\r\n" + part;
    EXPECT_FALSE(parseMultipart("multipart/form-data; boundary=X", many + "--X--").has_value());
}

} // namespace
