// quibd when its disk fills up, when its database cannot be written, and
// when clients go away mid-request: a JSON error or a clean close, no
// acknowledged note lost, and the service goes on serving.

#include "notes_http.hpp"
#include "quibd_process.hpp"
#include "raw_connection.hpp"
#include "run_quib.hpp"
#include "sqlite_check.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <optional>
#include <set>
#include <sys/mount.h>
#include <unistd.h>

using namespace quibtest;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A small file system of the test's own (a tmpfs), unmounted at the end.
// Mounting needs root; without it the test is skipped.
struct smallDisk {
    fs::path dir;
    bool mounted = false;
    smallDisk(const fs::path& where, const std::string& options) : dir(where) {
        fs::create_directories(dir);
        mounted = ::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~smallDisk() {
        if (mounted) ::umount2(dir.c_str(), MNT_DETACH);
    }
};

TEST(QuibdFaults, AFullDiskRefusesWritesAndLosesNothing) {
    sandbox box;
    const smallDisk disk(box.root / "disk", "size=3m,mode=0700");
    if (!disk.mounted) GTEST_SKIP() << "cannot mount a small file system here (not root)";
    const fs::path db = disk.dir / "quibd.db";
    const std::string token = createToken(db, "alice");
    // Room to give back once the disk is full.
    writeFile(disk.dir / "filler", std::string(512 * 1024, 'f'));

    auto server = std::make_unique<quibdProcess>(
        quibdOptions{db, {"--list-limit", "100000"}, "127.0.0.1:0", {}});
    httplib::Client c(server->origin());
    const httplib::Headers auth = bearer(token);
    const std::string body = R"({"body":")" + std::string(60 * 1024, 'n') + R"("})";
    std::set<std::string> acknowledged;
    std::optional<httplib::Response> refused;
    for (int i = 0; i < 200 && !refused; ++i) {
        auto r = c.Post("/quib/cli/notes", auth, body, "application/json");
        ASSERT_TRUE(r);
        if (r->status == 201)
            acknowledged.insert(r->body.substr(7, 32));
        else
            refused = *r;
    }
    ASSERT_TRUE(refused) << "the disk never filled";
    EXPECT_EQ(refused->status, 507);
    EXPECT_EQ(refused->body, R"({"error":"the service's disk is full; nothing was saved"})");
    EXPECT_GT(acknowledged.size(), 5u);

    // Reading goes on while the disk is full, and shows every acknowledged note.
    EXPECT_EQ(listedIDs(c, token), acknowledged);

    // Once there is room again, writing works again, without a restart.
    fs::remove(disk.dir / "filler");
    auto after = c.Post("/quib/cli/notes", auth, R"({"body":"small"})", "application/json");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 201);
    acknowledged.insert(after->body.substr(7, 32));

    EXPECT_EQ(server->stop(SIGTERM), 0);
    EXPECT_EQ(integrityCheck(db), "ok");
    server = std::make_unique<quibdProcess>(
        quibdOptions{db, {"--list-limit", "100000"}, "127.0.0.1:0", {}});
    httplib::Client again(server->origin());
    EXPECT_EQ(listedIDs(again, token), acknowledged);
}

TEST(QuibdFaults, AReadOnlyDatabaseIsRefusedAtStart) {
    sandbox box;
    const fs::path writable = box.root / "rw";
    fs::create_directories(writable);
    createToken(writable / "quibd.db", "alice");
    const smallDisk view(box.root / "ro", "size=1m");
    if (!view.mounted) GTEST_SKIP() << "cannot mount here (not root)";
    // The same directory, seen through a read-only bind mount.
    ASSERT_EQ(::mount(writable.c_str(), view.dir.c_str(), nullptr, MS_BIND, nullptr), 0);
    ASSERT_EQ(
        ::mount(nullptr, view.dir.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr), 0);
    const std::string before = readFile(writable / "quibd.db");

    runOptions options;
    options.args = {"serve", "--listen", "127.0.0.1:0", "--db", (view.dir / "quibd.db").string()};
    const runResult r = runQuibd(options);
    ::umount2(view.dir.c_str(), MNT_DETACH); // the bind mount; the tmpfs below goes at the end
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "quibd: open " + (view.dir / "quibd.db").string() + ": Read-only file system\n");
    EXPECT_EQ(readFile(writable / "quibd.db"), before);
}

TEST(QuibdFaults, ClientsThatGoAwayMidRequestChangeNothing) {
    sandbox box;
    const fs::path db = box.root / "quibd.db";
    const std::string token = createToken(db, "alice");
    quibdProcess server(quibdOptions{db, {}, "127.0.0.1:0", {}});
    const std::string headers =
        "POST /quib/cli/notes HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token +
        "\r\nContent-Type: application/json\r\n";
    {
        // Half a body, then gone.
        rawConnection gone(server.hostPort());
        ASSERT_TRUE(gone.send(headers + "Content-Length: 40\r\n\r\n{\"body\":\"half"));
    }
    {
        // Half the headers, then gone.
        rawConnection gone(server.hostPort());
        ASSERT_TRUE(gone.send("POST /quib/cli/no"));
    }
    {
        // A whole request whose reply nobody reads.
        rawConnection gone(server.hostPort());
        ASSERT_TRUE(gone.send(headers + "Content-Length: 17\r\n\r\n{\"body\":\"whole\"}"));
    }
    std::this_thread::sleep_for(300ms);

    httplib::Client c(server.origin());
    const httplib::Headers auth = bearer(token);
    auto listed = c.Get("/quib/cli/notes", auth);
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->status, 200);
    EXPECT_EQ(listed->body.find("half"), std::string::npos);
    // The whole request was a request: it may have been saved, and only once.
    const std::size_t saved = listed->body.find("whole");
    if (saved != std::string::npos) {
        EXPECT_EQ(listed->body.find("whole", saved + 1), std::string::npos);
    }
    auto created =
        c.Post("/quib/cli/notes", auth, R"({"body":"still serving"})", "application/json");
    ASSERT_TRUE(created);
    EXPECT_EQ(created->status, 201);
    // The abandoned requests end, at the latest when their connections time
    // out, and the stop waits for them.
    EXPECT_EQ(server.stop(SIGTERM), 0);
    EXPECT_NE(server.log().find("POST /quib/cli/notes - 0 "), std::string::npos) << server.log();
    EXPECT_NE(server.log().find(" aborted"), std::string::npos) << server.log();
}

} // namespace
