/*
 * Drives the quib client against a fake service on the local machine and checks both ends of the
 * exchange. A test sets the service's reply, calls an operation on the client, then inspects the
 * returned value or error text and the requests the service recorded. A reply set with reply()
 * stays in force for later calls until it is replaced, so it has to be set before the call it is
 * meant for; on() ties one to a single method and path. The TLS test at the end starts its own
 * service, because trust is decided by environment variables set around each client.
 */
#include "fake_service.hpp"
#include "quib/client.hpp"
#include "run_quib.hpp"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

using namespace quib;
using quibtest::fakeReply;
using quibtest::fakeService;

namespace {

// Declaration order matters: c takes its URL from service, so service has to be constructed first,
// and it is also destroyed last, after the client that talks to it.
struct Client : ::testing::Test {
    fakeService service;
    client c{service.url(), "tok", {}};
};

// Builds a one-note list that is exactly size bytes long. The JSON around the body takes 21 + 3 =
// 24 bytes, so the body gets size - 24 characters; size must be at least 24, or the unsigned
// subtraction wraps.
std::string notesOfSize(std::size_t size) {
    const std::string head = R"([{"id":"big","body":")";
    const std::string tail = R"("}])";
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

} // namespace

TEST_F(Client, WithoutTokenNothingIsSent) {
    c.token.clear();
    const std::string want = "not logged in — run `quib auth login`";
    EXPECT_EQ(c.create("x").error().text, want);
    EXPECT_EQ(c.list().error().text, want);
    EXPECT_EQ(c.update("id", "x").error().text, want);
    EXPECT_EQ(c.del("id").error().text, want);
    EXPECT_EQ(c.whoami().error().text, want);
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(Client, EachOperationSendsItsMethodPathHeadersAndBody) {
    // This reply serves both create and update, and the "[]" below serves both list and del. The
    // list call needs an array, which is why the reply changes in between.
    service.reply({200, R"({"id":"n1","body":"b","login":"ada"})"});
    ASSERT_TRUE(c.create("new text"));
    ASSERT_TRUE(c.update("n1", "changed"));
    service.reply({200, "[]"});
    ASSERT_TRUE(c.list());
    ASSERT_TRUE(c.del("n1"));
    service.reply({200, R"({"login":"ada"})"});
    EXPECT_EQ(c.whoami().value(), "ada");

    // The rows stand in the order of the calls above, since the loop pairs request i with row i.
    // The size assertion has to come before the loop because seen[i] indexes into want.
    struct Want {
        const char* method;
        const char* target;
        const char* body;
    } const want[] = {
        {"POST", "/cli/notes", R"({"body":"new text"})"},
        {"PUT", "/cli/notes/n1", R"({"body":"changed"})"},
        {"GET", "/cli/notes", ""},
        {"DELETE", "/cli/notes/n1", ""},
        {"GET", "/cli/whoami", ""},
    };
    const auto seen = service.requests();
    ASSERT_EQ(seen.size(), std::size(want));
    for (std::size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(want[i].method);
        EXPECT_EQ(seen[i].method, want[i].method);
        EXPECT_EQ(seen[i].target, want[i].target);
        EXPECT_EQ(seen[i].body, want[i].body);
        EXPECT_EQ(seen[i].header("Authorization"), "Bearer tok");
        const bool hasBody = *want[i].body != '\0';
        EXPECT_EQ(seen[i].hasHeader("Content-Type"), hasBody);
        if (hasBody) {
            EXPECT_EQ(seen[i].header("Content-Type"), "application/json");
        }
    }
}

// An ID must stay a single path segment. A slash becomes %2F, so "../whoami" no longer climbs and
// its dots may stay. A bare ".." is a dot segment by itself, which would turn /cli/notes/.. into
// /cli/, so there the dots are encoded too.
TEST_F(Client, IDsCannotChangeThePathRequested) {
    ASSERT_TRUE(c.del("../whoami"));
    ASSERT_TRUE(c.del(".."));
    ASSERT_TRUE(c.update("a b/c", "x"));
    const auto seen = service.requests();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].target, "/cli/notes/..%2Fwhoami");
    EXPECT_EQ(seen[1].target, "/cli/notes/%2E%2E");
    EXPECT_EQ(seen[2].target, "/cli/notes/a%20b%2Fc");
}

// A success needs a 2xx status and a body that is JSON or exactly empty; a single space already
// counts as invalid. A 401 has a fixed text whatever the service says. Other failures show the
// service's error member, whose name matches in either case ("Error" gives "boom"), and fall back
// to "HTTP <status>" when it is absent, empty or no string.
TEST_F(Client, StatusAndBodyDecideTheOutcome) {
    struct Case {
        int status;
        std::string body;
        std::string wantError; // empty: success
    } cases[] = {
        {200, "", ""},
        {201, "null", ""},
        {204, "", ""},
        {200, " ", "invalid reply"},
        {200, "{not json", "invalid reply"},
        {401, R"({"error":"token expired"})", "unauthorized (run `quib auth login`)"},
        {401, "", "unauthorized (run `quib auth login`)"},
        {403, R"({"error":"note belongs to someone else"})", "note belongs to someone else"},
        {404, "<html>not found</html>", "HTTP 404"},
        {404, R"({"error":""})", "HTTP 404"},
        {404, R"({"error":42})", "HTTP 404"},
        {500, R"({"Error":"boom"})", "boom"},
        {302, "", "HTTP 302"}, // no Location: nothing to follow
        {300, "", "HTTP 300"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::to_string(k.status) + " " + k.body);
        service.reply({k.status, k.body});
        auto created = c.create("x");
        if (k.wantError.empty()) {
            ASSERT_TRUE(created.has_value()) << created.error().text;
            // An empty body or null leaves a default note, so success alone does not mean that the
            // ID is filled in.
            EXPECT_EQ(created->ID, "");
        } else {
            ASSERT_FALSE(created.has_value());
            // Only the start is compared, because what follows it varies with the body that failed
            // to parse.
            if (k.wantError == "invalid reply")
                EXPECT_TRUE(created.error().text.starts_with("invalid reply"))
                    << created.error().text;
            else
                EXPECT_EQ(created.error().text, k.wantError);
        }
    }
}

TEST_F(Client, EmptyRepliesDecodeToNothing) {
    service.reply({200, ""});
    EXPECT_TRUE(c.list()->empty());
    EXPECT_EQ(c.whoami().value(), "");
    service.reply({200, "null"});
    EXPECT_TRUE(c.list()->empty());
    EXPECT_EQ(c.whoami().value(), "");
    EXPECT_EQ(c.update("a", "b")->ID, "");
    service.reply({200, "{}"});
    EXPECT_EQ(c.whoami().value(), "");
    service.reply({200, "not even json"});
    EXPECT_TRUE(c.del("a")); // a deletion's reply is never read as JSON
}

TEST_F(Client, RepliesAreReadUpToFourMiB) {
    service.reply({200, notesOfSize(replyLimit)});
    auto exact = c.list();
    ASSERT_TRUE(exact.has_value()) << exact.error().text;
    ASSERT_EQ(exact->size(), 1u);
    EXPECT_EQ(exact->front().Body.size(), replyLimit - 24);

    // One byte over the limit loses the closing bracket, so the cut shows up as broken JSON and
    // not as a shorter list. In the 500 reply below, the padding pushes the error member past the
    // limit, which leaves only the status to report.
    service.reply({200, notesOfSize(replyLimit + 1)});
    auto over = c.list();
    ASSERT_FALSE(over.has_value());
    EXPECT_TRUE(over.error().text.starts_with("invalid reply")) << over.error().text;

    // An error reply past the limit is cut the same way; its message is lost.
    service.reply({500, R"({"pad":")" + std::string(replyLimit, 'x') + R"(","error":"late"})"});
    EXPECT_EQ(c.list().error().text, "HTTP 500");
}

// A success reply that breaks off is the transport's failure, never a
// success with what happened to arrive; an error reply that breaks off is
// still that error.
TEST_F(Client, BrokenBodyOfASuccessIsTheTransportsError) {
    // The first 12 bytes end right after the comma behind the first note. The error must not start
    // with "invalid reply", which would mean that the fragment had been handed to the JSON parser.
    fakeReply cut{200, R"([{"id":"a"},{"id":"b"}])"};
    cut.dropAfter = 12;
    service.reply(cut);
    auto got = c.list();
    ASSERT_FALSE(got.has_value());
    EXPECT_FALSE(got.error().text.starts_with("invalid reply")) << got.error().text;
    EXPECT_FALSE(got.error().text.empty());

    // With no bytes received, this differs from a complete empty 200 only in how the connection
    // ended. The complete one is an empty list, so the client has to look at the transport's
    // result before it looks at the body.
    fakeReply nothing{200, ""};
    nothing.dropAfter = 0;
    service.reply(nothing);
    EXPECT_FALSE(c.list().has_value());

    fakeReply cutError{503, R"({"error":"maintenance"})"};
    cutError.dropAfter = 5;
    service.reply(cutError);
    EXPECT_EQ(c.list().error().text, "HTTP 503");
}

TEST_F(Client, AStalledSuccessIsATimeOutNotAnEmptyList) {
    c.httpClient.timeoutMilliseconds = 500;
    fakeReply stalled{200, "[]"};
    // The 2000 ms drip is well beyond the 500 ms limit set above, so the limit has to apply while
    // the body is still arriving.
    stalled.drip = std::chrono::milliseconds(2000);
    service.reply(stalled);
    auto got = c.list();
    ASSERT_FALSE(got.has_value());
    EXPECT_NE(got.error().text.find("timed out"), std::string::npos) << got.error().text;
}

TEST_F(Client, SlowRepliesWithinTheTimeLimitArrive) {
    fakeReply slow{200, R"([{"id":"late"}])"};
    // Runs with the client's default limit, which therefore has to stay above 2.5 seconds for this
    // test to pass.
    slow.delay = std::chrono::milliseconds(2500);
    service.reply(slow);
    auto got = c.list();
    ASSERT_TRUE(got.has_value()) << got.error().text;
    EXPECT_EQ(got->at(0).ID, "late");
}

TEST_F(Client, OverallTimeLimitEndsTheRequest) {
    c.httpClient.timeoutMilliseconds = 200;
    fakeReply slow{200, "[]"};
    slow.delay = std::chrono::milliseconds(1500);
    service.reply(slow);
    auto got = c.list();
    ASSERT_FALSE(got.has_value());
    EXPECT_NE(got.error().text.find("timed out"), std::string::npos) << got.error().text;
}

TEST_F(Client, TransportFailuresAreThePlatformsWords) {
    // Assumes that nothing listens on port 1, so that the connection is refused; the message must
    // then name the address. The base URLs below fail for other reasons: no URL, a foreign scheme,
    // a space in the host and an unclosed bracket.
    c.baseURL = "http://127.0.0.1:1";
    auto refused = c.list();
    ASSERT_FALSE(refused.has_value());
    EXPECT_NE(refused.error().text.find("127.0.0.1"), std::string::npos) << refused.error().text;

    for (const char* bad : {"", "ftp://127.0.0.1", "http://exa mple.com", "http://[::1"}) {
        c.baseURL = bad;
        auto got = c.list();
        ASSERT_FALSE(got.has_value()) << bad;
        EXPECT_FALSE(got.error().text.empty());
    }
}

TEST_F(Client, TokenThatWouldBreakTheHeaderIsRefused) {
    // A CR LF inside the token would end the Authorization header and start a second one. The
    // refusal has to come before anything is sent, hence the check for zero requests. Spaces and
    // tabs, tried below, cannot end a header and are accepted.
    c.token = "secret\r\nX-Injected: 1";
    auto got = c.list();
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().text.find("secret"), std::string::npos); // the token is not echoed
    EXPECT_TRUE(service.requests().empty());

    c.token = "  spaced\ttoken ";
    EXPECT_TRUE(c.list());
}

TEST_F(Client, RequestsShareOneConnection) {
    service.reply({200, "[]"});
    ASSERT_TRUE(c.list());
    ASSERT_TRUE(c.del("x"));
    ASSERT_TRUE(c.list());
    const auto seen = service.requests();
    ASSERT_EQ(seen.size(), 3u);
    // The remote port identifies the client's end of the connection, so equal ports mean that the
    // connection was reused across different methods.
    EXPECT_EQ(seen[0].remotePort, seen[1].remotePort);
    EXPECT_EQ(seen[1].remotePort, seen[2].remotePort);
}

// A redirect is followed, token and all, only within the origin asked for;
// one anywhere else ends the request with where it pointed and, when that is
// the same request under another base URL, the base URL to use.
TEST_F(Client, RedirectsAreFollowedOnlyWithinTheOrigin) {
    fakeService other;
    other.reply({200, R"({"login":"elsewhere"})"});
    service.on("GET", "/v2/cli/whoami", {200, R"({"login":"same-origin"})"});
    const std::string port = std::to_string(service.port());
    const std::string otherPort = std::to_string(other.port());
    struct Case {
        std::string name, location;
        std::string wantError; // empty: followed
    } cases[] = {
        {"a path on the same origin", "/v2/cli/whoami", ""},
        {"the same origin in capitals", "HTTP://127.0.0.1:" + port + "/v2/cli/whoami", ""},
        {"another port", other.url() + "/quib/cli/whoami",
         "the service redirected to " + other.url() + "/quib/cli/whoami; use " + other.url() +
             "/quib as the URL"},
        {"another port, scheme implied", "//127.0.0.1:" + otherPort + "/cli/whoami",
         "the service redirected to " + other.url() + "/cli/whoami; use " + other.url() +
             " as the URL"},
        {"another host name", "http://localhost:" + port + "/cli/whoami",
         "the service redirected to http://localhost:" + port +
             "/cli/whoami; use http://localhost:" + port + " as the URL"},
        {"https on the same port", "https://127.0.0.1:" + port + "/cli/whoami",
         "the service redirected to https://127.0.0.1:" + port +
             "/cli/whoami; use https://127.0.0.1:" + port + " as the URL"},
        {"another page", other.url() + "/sign-in?next=1",
         "the service redirected to " + other.url() + "/sign-in?next=1"},
        {"no URL at all", "http://[::1/cli/whoami",
         "the service redirected to \"http://[::1/cli/whoami\""},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        fakeReply moved{302};
        moved.headers = {{"Location", k.location}};
        service.on("GET", "/cli/whoami", moved);
        auto got = c.whoami();
        if (k.wantError.empty()) {
            ASSERT_TRUE(got.has_value()) << got.error().text;
            EXPECT_EQ(*got, "same-origin");
            EXPECT_EQ(service.requests().back().target, "/v2/cli/whoami");
            EXPECT_EQ(service.requests().back().header("Authorization"), "Bearer tok");
        } else {
            ASSERT_FALSE(got.has_value());
            EXPECT_EQ(got.error().text, k.wantError);
            EXPECT_EQ(service.requests().back().target, "/cli/whoami");
        }
    }
    EXPECT_TRUE(other.requests().empty());
}

TEST_F(Client, RedirectsAreBoundedAndStayOnHTTP) {
    // The redirect points back at its own path, so only a limit on the number of hops can end the
    // request.
    fakeReply loop{302};
    loop.headers = {{"Location", "/cli/notes"}};
    service.on("GET", "/cli/notes", loop);
    EXPECT_FALSE(c.list().has_value());
    EXPECT_EQ(service.requests().size(), 11u); // the first request and ten redirects

    fakeReply toFile{302};
    toFile.headers = {{"Location", "file:///etc/passwd"}};
    service.on("GET", "/cli/whoami", toFile);
    auto got = c.whoami();
    ASSERT_FALSE(got.has_value());
    EXPECT_FALSE(got.error().text.empty());
}

namespace {

// A self-signed certificate for 127.0.0.1, made with the openssl tool.
struct selfSignedCertificate {
    // Members are initialised in declaration order, and the command in made uses both paths, which
    // in turn need box. The key is left unencrypted so that openssl asks for no passphrase, and
    // the address goes into subjectAltName because that is where an IP address is matched.
    quibtest::sandbox box;
    std::string cert = (box.root / "cert.pem").string();
    std::string key = (box.root / "key.pem").string();
    bool made = std::system(("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1"
                             " -addext subjectAltName=IP:127.0.0.1 -keyout " +
                             key + " -out " + cert + " >/dev/null 2>&1")
                                .c_str()) == 0;
};

// Sets a variable until the end of the enclosing block. It is then unset, not returned to an
// earlier value.
struct scopedEnv {
    std::string name;
    scopedEnv(std::string n, const std::string& value) : name(std::move(n)) {
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    ~scopedEnv() { ::unsetenv(name.c_str()); }
};

} // namespace

// The certificate is self-signed, so the default roots do not vouch for it and the first client
// must fail. In the later blocks the variables are declared before the client, so they are set
// when it is built and stay set until it is gone.
TEST(ClientTLS, CertificateRootsComeFromSSLCertFile) {
    selfSignedCertificate certificate;
    if (!certificate.made) GTEST_SKIP() << "the openssl tool is not installed";
    fakeService secure(certificate.cert, certificate.key);
    secure.reply({200, R"({"login":"tls"})"});
    {
        client untrusting{secure.url(), "tok", {}};
        auto got = untrusting.whoami();
        ASSERT_FALSE(got.has_value());
    }
    {
        scopedEnv file("SSL_CERT_FILE", certificate.cert);
        client trusting{secure.url(), "tok", {}};
        auto got = trusting.whoami();
        ASSERT_TRUE(got.has_value()) << got.error().text;
        EXPECT_EQ(*got, "tls");
    }
    {
        scopedEnv dir("SSL_CERT_DIR", certificate.box.root.string() + "/nonexistent");
        scopedEnv file("SSL_CERT_FILE", certificate.box.root.string() + "/nonexistent.pem");
        client misdirected{secure.url(), "tok", {}};
        EXPECT_FALSE(misdirected.whoami().has_value());
    }
}
