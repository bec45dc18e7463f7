// quib against a real quibd: every command end to end, over HTTP and over
// HTTPS with a self-signed certificate given to quib through SSL_CERT_FILE.

#include "postgres_cluster.hpp"
#include "quibd_process.hpp"
#include "run_quib.hpp"

#include <gtest/gtest.h>
#include <regex>

using namespace quibtest;
namespace fs = std::filesystem;

namespace {

// How quib reaches the service, and where the service keeps its data.
struct setup {
    // Also becomes the suffix of the test's name, so it must be unique among the setups and hold
    // only letters, digits and underscores.
    std::string name;
    bool https = false;
    bool postgres = false;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as
// setup. Without it, a failure would show the parameter as raw bytes.
void PrintTo(const setup& s, std::ostream* out) {
    *out << s.name;
}

// Each test gets a new fixture, so no login or note carries over between tests. Members are built
// in the order declared: the sandbox first, then the database inside it or in PostgreSQL, then a
// token in that database. The server is declared last and so is destroyed first, while the sandbox
// still exists.
struct RealService : ::testing::TestWithParam<setup> {
    sandbox box;
    // GoogleTest sets the parameter before it constructs the fixture, so GetParam() already works
    // in this initializer. The PostgreSQL value is wrapped in a path only to give both branches
    // one type.
    fs::path db = GetParam().postgres ? fs::path(freshPostgresDatabase()) : box.root / "quibd.db";
    std::string token = createToken(db, "alice");
    std::unique_ptr<quibdProcess> server;

    void SetUp() override {
        std::vector<std::string> extra;
        if (GetParam().https) {
            const certificatePair pair = makeCertificate(box.root);
            extra = {"--tls-cert", pair.cert.string(), "--tls-key", pair.key.string()};
            // Set in the sandbox's environment, which quib() copies into every run, so each
            // command sees the certificate.
            box.env["SSL_CERT_FILE"] = pair.cert.string();
        }
        // Port 0 lets the system choose a free port, so the address is known only after the start
        // and tests must take it from server->url().
        server = std::make_unique<quibdProcess>(quibdOptions{db, extra, "127.0.0.1:0", {}});
        // The browser opener only records that it was asked.
        box.script("xdg-open", "echo \"$1\" > " + (box.root / "opened").string() + "\n");
    }

    // Runs one command against this test's server. Standard input is empty unless the caller asks
    // for a pipe.
    runResult quib(std::vector<std::string> args, stdinKind mode = stdinKind::devnull,
                   std::string input = {}, std::map<std::string, std::string> env = {}) {
        runOptions options;
        options.args = {"--url", server->url()};
        options.args.insert(options.args.end(), args.begin(), args.end());
        options.env = box.env;
        // Applied after the sandbox's environment, so a caller's value wins over one of the same
        // name.
        for (auto& [name, value] : env)
            options.env[name] = value;
        options.stdinMode = mode;
        options.input = std::move(input);
        return runQuib(options);
    }
};

// The steps build on each other: the login serves all later commands, and the IDs of the two notes
// are used until the end. ASSERT stops the test where later steps would have nothing to work on.
TEST_P(RealService, EveryCommandEndToEnd) {
    EXPECT_EQ(server->url().starts_with(GetParam().https ? "https://" : "http://"), true);

    // login: the token arrives on standard input and is checked with the service.
    const runResult login = quib({"login"}, stdinKind::pipe, token + "\n");
    ASSERT_EQ(login.exitCode, 0) << login.err;
    EXPECT_EQ(login.out, "Logged in as alice. Token saved to " +
                             (box.home / ".config/quib/token").string() + "\n");
    EXPECT_EQ(readFile(box.root / "opened"), server->url() + "/tokens\n");
    // The token was piped in with a newline, but the file must hold it without one.
    EXPECT_EQ(readFile(box.home / ".config/quib/token"), token);

    const runResult status = quib({"status"});
    EXPECT_EQ(status.exitCode, 0) << status.err;
    EXPECT_TRUE(status.out.starts_with("Logged in as alice")) << status.out;

    const runResult one = quib({"buy", "milk"});
    ASSERT_EQ(one.exitCode, 0) << one.err;
    EXPECT_TRUE(std::regex_match(one.out, std::regex("[0-9a-f]{8}\n"))) << one.out;

    const runResult piped = quib({}, stdinKind::pipe, "# Plans\n\nfirst line\nsecond line\n\n");
    ASSERT_EQ(piped.exitCode, 0) << piped.err;
    ASSERT_NE(piped.out, one.out);

    const runResult listed = quib({"ls"});
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    // The output is the ID and a newline; the first 8 characters drop the newline.
    const std::string pipedID = piped.out.substr(0, 8), oneID = one.out.substr(0, 8);
    // The note saved last is listed first. Its heading loses the "# ", and the ellipsis stands for
    // the lines left out.
    EXPECT_TRUE(std::regex_match(listed.out, std::regex(pipedID + R"(  \d\d:\d\d      Plans …\n)" +
                                                        oneID + R"(  \d\d:\d\d      buy milk\n)")))
        << listed.out;

    // edit through a stub editor that rewrites the file.
    box.script("stub-editor", "printf 'buy oat milk\\n' > \"$1\"\n");
    const runResult edited =
        quib({"edit", oneID.substr(0, 4)}, stdinKind::devnull, "", {{"EDITOR", "stub-editor"}});
    ASSERT_EQ(edited.exitCode, 0) << edited.err;
    EXPECT_EQ(edited.out, oneID + "\n");
    // The edited note is the older of the two, yet it must now come first: an edit moves a note to
    // the top.
    const runResult afterEdit = quib({"ls", "-n", "1"});
    EXPECT_NE(afterEdit.out.find(oneID + "  "), std::string::npos) << afterEdit.out;
    EXPECT_NE(afterEdit.out.find("buy oat milk"), std::string::npos) << afterEdit.out;

    // An editor that leaves the text as it was sends nothing.
    box.script("idle-editor", "true\n");
    const runResult unchanged =
        quib({"e", oneID}, stdinKind::devnull, "", {{"EDITOR", "idle-editor"}});
    EXPECT_EQ(unchanged.exitCode, 0) << unchanged.err;
    EXPECT_EQ(unchanged.err, "unchanged\n");

    // Five digits are enough to pick the note, but the reply gives the full ID.
    const runResult removed = quib({"rm", pipedID.substr(0, 5)});
    ASSERT_EQ(removed.exitCode, 0) << removed.err;
    EXPECT_EQ(removed.out, "deleted " + pipedID + "\n");
    const runResult gone = quib({"rm", pipedID});
    EXPECT_EQ(gone.exitCode, 1);
    EXPECT_EQ(gone.err, "quib: no note matching \"" + pipedID + "\"\n");

    const runResult last = quib({"ls"});
    EXPECT_TRUE(last.out.starts_with(oneID + "  ")) << last.out;
    EXPECT_EQ(std::count(last.out.begin(), last.out.end(), '\n'), 1);

    const runResult logout = quib({"logout"});
    EXPECT_EQ(logout.exitCode, 0);
    EXPECT_FALSE(fs::exists(box.home / ".config/quib/token"));
    const runResult loggedOut = quib({"ls"});
    EXPECT_EQ(loggedOut.exitCode, 1);
    EXPECT_EQ(loggedOut.err, "quib: not logged in — run `quib auth login`\n");
}

TEST_P(RealService, ServiceErrorsReachTheUser) {
    const runResult rejected = quib({"login"}, stdinKind::pipe, "quib_not-a-real-token\n");
    EXPECT_EQ(rejected.exitCode, 1);
    // The prompt ends without a newline and the input is piped, so the error follows on the same
    // line.
    EXPECT_EQ(rejected.err, "Opening " + server->url() +
                                "/tokens — sign in, generate a token, and copy it.\nPaste token: "
                                "quib: token rejected: unauthorized (run `quib auth login`)\n");
    EXPECT_FALSE(fs::exists(box.home / ".config/quib/token"));

    // Gives the token through the environment, so the commands below need no login and no token
    // file.
    const std::map<std::string, std::string> withToken{{"QUIB_TOKEN", token}};
    const runResult blank = quib({"note", " "}, stdinKind::pipe, " \n", withToken);
    EXPECT_EQ(blank.exitCode, 1);
    EXPECT_EQ(blank.err, "quib: nothing to save\n");

    // A note over the service's 1 MiB limit: the service's own words.
    const runResult huge = quib({"-"}, stdinKind::pipe, std::string(1 << 20, 'x'), withToken);
    EXPECT_EQ(huge.exitCode, 1);
    EXPECT_EQ(huge.err, "quib: request body is larger than 1 MiB\n");

    // Invalid UTF-8 is replaced by quib, so the service stores valid text.
    const runResult odd = quib({"caf\xe9"}, stdinKind::devnull, "", withToken);
    ASSERT_EQ(odd.exitCode, 0) << odd.err;
    const runResult listed = quib({"ls"}, stdinKind::devnull, "", withToken);
    EXPECT_NE(listed.out.find("caf\xef\xbf\xbd"), std::string::npos) << listed.out;
}

// Runs both tests once per setup, six runs in all, with names such as
// Setups/RealService.EveryCommandEndToEnd/HTTPS.
INSTANTIATE_TEST_SUITE_P(Setups, RealService,
                         ::testing::Values(setup{"HTTP", false, false}, setup{"HTTPS", true, false},
                                           setup{"PostgreSQL", false, true}),
                         [](const auto& info) { return info.param.name; });

} // namespace
