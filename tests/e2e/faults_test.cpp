// quib against a failing service: every fault ends in one "quib: …" line and
// exit status 1, with no temporary file left and the token file unchanged.

#include "fake_service.hpp"
#include "run_quib.hpp"

#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <utility>

using namespace quibtest;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string noteID = "0123456789abcdef0123456789abcdef";
const std::string listReply =
    R"([{"id":")" + noteID + R"(","body":"text","updated_at":"2026-12-15T08:00:00Z"}])";

struct fault {
    std::string name;
    fakeReply reply;
    std::string error; // what the line after "quib: " starts with
    // The same for saving an edit, when it differs: a redirected PUT is sent
    // again without its body, which the fake service answers with 400.
    std::optional<std::string> editError;
};

std::vector<fault> faults() {
    fakeReply dropped{200, listReply};
    dropped.dropAfter = 20;
    fakeReply tooLong{200, "[" + std::string(4'194'304, ' ') + "]"};
    fakeReply loop{302};
    loop.headers = {{"Location", "/again"}};
    return {
        {"connection closed mid-body", dropped, "transfer closed", {}},
        {"truncated JSON", {200, listReply.substr(0, 30)}, "invalid reply: ", {}},
        {"a reply of 4194304 + 1 bytes", tooLong, "invalid reply: ", {}},
        {"a redirect loop", loop, "Maximum (10) redirects followed", "HTTP 400"},
        {"an error without text", {502, "<html>bad gateway</html>"}, "HTTP 502", {}},
    };
}

struct Faults : ::testing::Test {
    sandbox box;
    fs::path tokenFile = box.home / ".config/quib/token";

    Faults() {
        fs::create_directories(tokenFile.parent_path());
        writeFile(tokenFile, "the-old-token");
        box.script("stub-editor", "printf 'changed' > \"$1\"\n");
        box.script("xdg-open", "true\n");
    }

    runResult quib(const std::string& url, std::vector<std::string> args,
                   stdinKind mode = stdinKind::devnull, std::string input = {}) {
        runOptions options;
        options.args = {"--url", url};
        options.args.insert(options.args.end(), args.begin(), args.end());
        options.env = box.env;
        options.env["EDITOR"] = "stub-editor";
        options.stdinMode = mode;
        options.input = std::move(input);
        options.timeout = 60s;
        return runQuib(options);
    }

    // A self-signed certificate for 127.0.0.1 (PEM files: certificate, key).
    std::pair<std::string, std::string> makeCertificate() const {
        const fs::path dir = box.root / "tls";
        fs::create_directories(dir);
        const std::string cert = (dir / "cert.pem").string(), key = (dir / "key.pem").string();
        const int made =
            std::system(("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1"
                         " -addext subjectAltName=IP:127.0.0.1 -keyout " +
                         key + " -out " + cert + " >/dev/null 2>&1")
                            .c_str());
        EXPECT_EQ(made, 0) << "openssl could not make a certificate";
        return {cert, key};
    }

    // One failed run: one error line (after login's prompt), status 1,
    // nothing left behind.
    void expectCleanFailure(const runResult& r, const std::string& error) {
        EXPECT_EQ(r.exitCode, 1) << r.err;
        const std::size_t at = r.err.find("quib: ");
        ASSERT_NE(at, std::string::npos) << r.err;
        const std::string line = r.err.substr(at);
        EXPECT_TRUE(line.starts_with("quib: " + error)) << line;
        EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
        EXPECT_TRUE(box.tmpFiles().empty());
        EXPECT_EQ(readFile(tokenFile), "the-old-token");
    }

    // The fault on every kind of request: listing, checking a token at login,
    // and saving an edited note (after a good list).
    void expectEveryCommandFailsCleanly(const std::function<void(fakeService&)>& setUp,
                                        const std::string& error, const std::string& editError) {
        {
            SCOPED_TRACE("ls");
            fakeService service;
            setUp(service);
            expectCleanFailure(quib(service.url(), {"ls"}), error);
        }
        {
            SCOPED_TRACE("login");
            fakeService service;
            setUp(service);
            expectCleanFailure(quib(service.url(), {"login"}, stdinKind::pipe, "new-token\n"),
                               "token rejected: " + error);
        }
        {
            SCOPED_TRACE("edit");
            fakeService service;
            setUp(service);
            service.on("GET", "/cli/notes", {200, listReply});
            expectCleanFailure(quib(service.url(), {"--token", "t", "edit", "0123"}), editError);
        }
    }
};

TEST_F(Faults, BrokenRepliesEndInOneLine) {
    for (const fault& f : faults()) {
        SCOPED_TRACE(f.name);
        expectEveryCommandFailsCleanly([&](fakeService& s) { s.reply(f.reply); }, f.error,
                                       f.editError.value_or(f.error));
    }
}

TEST_F(Faults, AnUntrustedCertificateIsRefused) {
    const auto [cert, key] = makeCertificate();
    fakeService secure(cert, key);
    secure.reply({200, R"({"login":"mallory"})"});
    expectCleanFailure(quib(secure.url(), {"ls"}), "SSL certificate problem");
    expectCleanFailure(quib(secure.url(), {"login"}, stdinKind::pipe, "new-token\n"),
                       "token rejected: SSL certificate problem");
    EXPECT_TRUE(secure.requests().empty()); // nothing, the token included, was sent
}

// A service over HTTPS that sends a note on elsewhere with 307: to plain HTTP
// on its own port, to other ports. The note must go nowhere else, and the
// error says where the service pointed. A redirect within the origin is
// still followed, note, token and all.
TEST_F(Faults, RedirectsAwayFromTheServiceSendNothingThere) {
    const auto [cert, key] = makeCertificate();
    fakeService secure(cert, key);
    fakeService otherSecure(cert, key);
    fakeService plain;
    const std::string port = std::to_string(secure.port());
    const std::string sameOriginCreated = R"({"id":"fedcba9876543210"})";
    secure.on("POST", "/v2/quib/cli/notes", {201, sameOriginCreated});
    struct Case {
        std::string name, location;
        std::string wantError; // empty: followed
    } cases[] = {
        {"plain HTTP on the same port", "http://127.0.0.1:" + port + "/quib/cli/notes",
         "the service redirected to http://127.0.0.1:" + port +
             "/quib/cli/notes, which is not HTTPS"},
        {"plain HTTP on another port", plain.url() + "/quib/cli/notes",
         "the service redirected to " + plain.url() + "/quib/cli/notes, which is not HTTPS"},
        {"HTTPS on another port", otherSecure.url() + "/quib/cli/notes",
         "the service redirected to " + otherSecure.url() + "/quib/cli/notes; use " +
             otherSecure.url() + "/quib as the URL"},
        {"within the service", "/v2/quib/cli/notes", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fakeReply moved{307};
        moved.headers = {{"Location", c.location}};
        secure.on("POST", "/quib/cli/notes", moved);
        const std::size_t before = secure.requests().size();

        runOptions options;
        options.args = {"--url", secure.url() + "/quib", "--token", "tok", "the secret note"};
        options.env = box.env;
        options.env["SSL_CERT_FILE"] = cert;
        const runResult r = runQuib(options);

        const auto seen = secure.requests();
        if (c.wantError.empty()) {
            EXPECT_EQ(r.exitCode, 0) << r.err;
            EXPECT_EQ(r.out, "fedcba98\n");
            ASSERT_EQ(seen.size(), before + 2);
            EXPECT_EQ(seen.back().target, "/v2/quib/cli/notes");
            EXPECT_EQ(seen.back().body, R"({"body":"the secret note"})");
            EXPECT_EQ(seen.back().header("Authorization"), "Bearer tok");
        } else {
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, "quib: " + c.wantError + "\n");
            EXPECT_EQ(seen.size(), before + 1);
        }
    }
    EXPECT_TRUE(plain.requests().empty());
    EXPECT_TRUE(otherSecure.requests().empty());
}

// An http:// base URL that the service moves to HTTPS: the user learns which
// URL to use, where the token dropped on the way used to bring "unauthorized".
TEST_F(Faults, AMoveToHTTPSNamesTheURLToUse) {
    const auto [cert, key] = makeCertificate();
    fakeService secure(cert, key);
    secure.reply({401}); // what the tokenless request followed there would get
    fakeService plain;
    fakeReply moved{301};
    moved.headers = {{"Location", secure.url() + "/quib/cli/notes"}};
    plain.reply(moved);

    runOptions options;
    options.args = {"--url", plain.url() + "/quib", "--token", "tok", "ls"};
    options.env = box.env;
    options.env["SSL_CERT_FILE"] = cert;
    const runResult r = runQuib(options);

    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "quib: the service redirected to " + secure.url() + "/quib/cli/notes; use " +
                         secure.url() + "/quib as the URL\n");
    EXPECT_TRUE(secure.requests().empty());
}

// The one slow test: a reply that trickles in forever ends at the 20-second limit.
TEST_F(Faults, ADrippingReplyEndsAtTheTimeLimit) {
    fakeService service;
    fakeReply drip{200, listReply};
    drip.drip = 500ms;
    service.reply(drip);
    const auto start = std::chrono::steady_clock::now();
    expectCleanFailure(quib(service.url(), {"--token", "t", "ls"}), "Operation timed out after 20");
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 19s);
    EXPECT_LT(took, 30s);
}

} // namespace
