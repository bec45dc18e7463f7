// Request heads that two readers could frame differently: a proxy in front
// of quibd might see one request where quibd would see two, so each is
// refused before anything of it is acted on, and the connection closed.

#include "notes_http.hpp"
#include "quibd_process.hpp"
#include "raw_connection.hpp"
#include "run_quib.hpp"

#include <gtest/gtest.h>

using namespace quibtest;
using namespace std::chrono_literals;
using namespace std::string_literals;
namespace fs = std::filesystem;

namespace {

// Counts overlapping matches too, since each search resumes one character past the last hit: "aa"
// is found twice in "aaa".
std::size_t countOf(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

TEST(Framing, AmbiguousOrMalformedHeadsAreRefusedAndNothingHiddenRuns) {
    sandbox box;
    const fs::path db = box.root / "data" / "quibd.db";
    // The token is valid, so a refusal comes from the framing of the head and not from a failed
    // sign-in. It is written to the same database file the server is then started on.
    const std::string token = createToken(db, "alice");
    quibdOptions options;
    options.db = db;
    quibdProcess server(options);

    const std::string auth = "Authorization: Bearer " + token + "\r\n";
    // A complete, authorised request that would store a note if it were ever read as one. Its
    // Content-Length of 20 is the 19 characters of JSON plus the newline, so nothing in it gives
    // quibd a reason of its own to refuse it.
    const std::string hidden = "POST /quib/cli/notes HTTP/1.1\r\nHost: x\r\n" + auth +
                               "Content-Type: application/json\r\nContent-Length: 20\r\n\r\n"
                               "{\"body\":\"smuggled\"}\n";
    // The size of the whole hidden request. A reader that goes by this length takes all of it as a
    // body, while one that goes by a length of 0 finds a second request there.
    const std::string hiddenLength = std::to_string(hidden.size());
    struct Case {
        std::string name;
        std::string bytes;
        std::string status;
    } cases[] = {
        {"two lengths, the first 0",
         "GET /quib/cli/whoami HTTP/1.1\r\nHost: x\r\n" + auth +
             "Content-Length: 0\r\nContent-Length: " + hiddenLength + "\r\n\r\n" + hidden,
         "400"},
        {"two equal lengths",
         "POST /quib/cli/notes HTTP/1.1\r\nHost: x\r\n" + auth + "Content-Length: " + hiddenLength +
             "\r\nContent-Length: " + hiddenLength + "\r\n\r\n" + hidden,
         "400"},
        {"a length given as a list",
         "POST /quib/cli/notes HTTP/1.1\r\nHost: x\r\n" + auth + "Content-Length: " + hiddenLength +
             ", " + hiddenLength + "\r\n\r\n" + hidden,
         "400"},
        {"a length and chunked",
         "POST /quib/cli/notes HTTP/1.1\r\nHost: x\r\n" + auth +
             "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + hidden,
         "400"},
        {"HTTP/1.1 without Host", "GET /quib/cli/whoami HTTP/1.1\r\n" + auth + "\r\n", "400"},
        {"CR in a header value",
         "GET /quib/cli/whoami HTTP/1.1\r\nHost: x\r\nX-Note: a\rb\r\n" + auth + "\r\n", "400"},
        // Cut at the NUL, the rest of the head would read as something else.
        {"NUL in a header value",
         "GET /quib/cli/whoami HTTP/1.1\r\nHost: x\r\nX-Note: a"s + '\0' + "b\r\n" + auth + "\r\n",
         "400"},
        {"NUL in the path",
         "GET /quib/cli/who"s + '\0' + "ami HTTP/1.1\r\nHost: x\r\n" + auth + "\r\n", "400"},
        {"LF alone ending a header line",
         "GET /quib/cli/whoami HTTP/1.1\r\nHost: x\nX-Note: a\r\n" + auth + "\r\n", "400"},
        // Unfolded, "Content-Length:" with "16" on the next line reads as a
        // length; a reader that does not unfold sees none.
        {"a length continued on the next line (obs-fold)",
         "POST /quib/cli/notes HTTP/1.1\r\nHost: x\r\n" + auth + "Content-Length:\r\n " +
             hiddenLength + "\r\n\r\n" + hidden,
         "400"},
        {"a header continued with a tab",
         "GET /quib/cli/whoami HTTP/1.1\r\nHost: x\r\nX-Note: a\r\n\tb\r\n" + auth + "\r\n", "400"},
        {"a chunk line that never ends",
         "POST /quib/cli/notes HTTP/1.1\r\nHost: x\r\n" + auth +
             "Transfer-Encoding: chunked\r\n\r\n1;" + std::string(200 * 1024, 'a'),
         "400"},
        {"a transfer coding other than chunked",
         "POST /quib/cli/notes HTTP/1.1\r\nHost: x\r\n" + auth + "Transfer-Encoding: gzip\r\n\r\n" +
             hidden,
         "501"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a connection of its own because the server closes it after refusing. The
        // server and its database are shared, so the one listing at the end covers every case.
        rawConnection raw(server.hostPort());
        // The unending chunk line is over 200 KiB and may be refused before all of it is sent, so
        // the reply decides the case, not the result of the send.
        raw.send(c.bytes);
        const auto reply = raw.readUntilClosed(5s);
        EXPECT_TRUE(reply.closed);
        EXPECT_TRUE(reply.bytes.starts_with("HTTP/1.1 " + c.status + " ")) << reply.bytes;
        EXPECT_NE(reply.bytes.find("Connection: close\r\n"), std::string::npos) << reply.bytes;
        // Exactly one status line: a second would mean the hidden bytes were answered as a request
        // of their own.
        EXPECT_EQ(countOf(reply.bytes, "HTTP/1.1 "), 1u) << reply.bytes;
    }

    // A sound head on the same service is answered and keeps its connection.
    rawConnection sound(server.hostPort());
    // Without "Connection: close", HTTP/1.1 keeps the connection open, so the read stops at the
    // login name in the reply instead of waiting for an end.
    sound.send("GET /quib/cli/whoami HTTP/1.1\r\nHost: x\r\n" + auth + "\r\n");
    const auto answered = sound.readUntil("alice", 5s);
    EXPECT_TRUE(answered.bytes.starts_with("HTTP/1.1 200 ")) << answered.bytes;
    EXPECT_FALSE(answered.closed);

    auto client = clientFor(server);
    auto listed = client.Get("/quib/cli/notes", bearer(token));
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->status, 200);
    // Catches a hidden request that ran without its reply being seen: it carried alice's token, so
    // its note would be in her list.
    EXPECT_EQ(listed->body.find("smuggled"), std::string::npos) << listed->body;
}

} // namespace
