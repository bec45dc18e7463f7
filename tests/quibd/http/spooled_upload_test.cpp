// The import's upload over HTTP, served in this process: it goes to a file
// as it arrives, so one larger than a client's share of the memory budget
// reaches the import, and the disk for such files is bounded in its turn.

#include "archive_builder.hpp"
#include "quibd/auth/credentials.hpp"
#include "quibd/http/listen.hpp"
#include "quibd/http/server.hpp"
#include "quibd/router.hpp"
#include "raw_connection.hpp"
#include "service_fixture.hpp"
#include "store_fixture.hpp"

#include <gtest/gtest.h>

using namespace quib;
using namespace quib::quibd;
using namespace quibtest;
using namespace std::chrono_literals;

namespace {

class SpooledUpload : public serviceTest {
  protected:
    std::int64_t owner = service.accountFor("alice");
    std::string secret = service.sessionFor(owner);

    // A server on a free loopback port: a client's share of the memory for
    // bodies is 1 MiB; the disk for spooled ones as given.
    std::unique_ptr<http::httpServer> serve(std::size_t spooled, int& port) {
        auto socket = http::listenOn({"127.0.0.1", "0"});
        EXPECT_TRUE(socket.has_value());
        port = socket->port;
        http::serverSettings settings;
        settings.busy.status = 503;
        settings.busy.contentType = "text/plain";
        settings.busy.body = "busy\n";
        settings.busy.headers.emplace_back("Retry-After", "1");
        settings.maxBufferedBytes = std::size_t{1} << 20;
        settings.maxSpooledBytes = spooled;
        settings.threads = 2;
        auto server = http::httpServer::start(
            std::move(settings), std::move(*socket),
            [this](const http::httpRequest& request) { return routeHead(context, request); });
        EXPECT_TRUE(server.has_value());
        return std::move(*server);
    }
    std::string upload(int port, const std::string& archive) {
        const multipartForm form =
            multipartBody({{"csrf", auth::csrfToken(secret)}}, "archive", "notes.zip", archive);
        rawConnection c("127.0.0.1:" + std::to_string(port));
        c.send("POST /quib/notes/import HTTP/1.1\r\nHost: x\r\nCookie: " + sessionCookie(secret) +
               "\r\nContent-Type: " + form.contentType +
               "\r\nConnection: close\r\nContent-Length: " + std::to_string(form.body.size()) +
               "\r\n\r\n" + form.body);
        return c.readUntilClosed(60s).bytes;
    }
};

// Three notes of 1,000,000 bytes each, stored: an upload of about 3 MB.
std::string threeMegabytes() {
    std::vector<toolEntry> entries;
    for (int i = 0; i < 3; ++i)
        entries.emplace_back("n" + std::to_string(i) + ".md",
                             std::string(1'000'000, char('a' + i)));
    return buildArchive(format::storedZip, entries);
}

} // namespace

TEST_P(SpooledUpload, AnUploadLargerThanTheMemoryShareReachesTheImport) {
    int port = 0;
    auto server = serve(settings::spooledUploadsLimit, port);
    const std::string reply = upload(port, threeMegabytes());
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 200")) << reply.substr(0, 400);
    EXPECT_NE(reply.find("Imported 3 notes."), std::string::npos) << reply.substr(0, 400);
    EXPECT_EQ(listedCount(owner), 3);
    server->drain(1s);
}

TEST_P(SpooledUpload, PastTheDiskForSpooledBodiesItIsTurnedAway) {
    int port = 0;
    auto server = serve(std::size_t{2} << 20, port); // 2 MiB in all
    const std::string reply = upload(port, threeMegabytes());
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 503")) << reply.substr(0, 400);
    EXPECT_NE(reply.find("Retry-After: 1"), std::string::npos) << reply.substr(0, 400);
    EXPECT_EQ(listedCount(owner), 0);
    // The disk is given back: a small upload right after is taken.
    const std::string small = upload(
        port, buildArchive(format::storedZip, {toolEntry("a.md", std::string(100'000, 'a'))}));
    EXPECT_TRUE(small.starts_with("HTTP/1.1 200")) << small.substr(0, 400);
    EXPECT_EQ(listedCount(owner), 1);
    server->drain(1s);
}

INSTANTIATE_TEST_SUITE_P(Stores, SpooledUpload, ::testing::ValuesIn(storeEngines()),
                         [](const auto& info) { return info.param.name; });
