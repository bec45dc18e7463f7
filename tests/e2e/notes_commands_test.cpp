// An operator's export and import of one account's notes, as processes,
// while the service runs: what a deleted note becomes for quib, the
// archive's file, and an import that is refused whole.

#include "notes_http.hpp"
#include "quibd_process.hpp"
#include "run_quib.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace quibtest;
namespace fs = std::filesystem;

namespace {

runResult quibd(std::vector<std::string> args) {
    runOptions options;
    options.args = std::move(args);
    return runQuibd(options);
}

// Member order matters: both tokens are written to the database file before the server opens it,
// and the client needs the running server. Destruction runs the other way, so the server ends
// before the sandbox goes.
struct NotesCommands : ::testing::Test {
    sandbox box;
    fs::path db = box.root / "quibd.db";
    std::string alice = createToken(db, "alice");
    std::string bob = createToken(db, "bob");
    quibdProcess server{quibdOptions{db, {}, "127.0.0.1:0", {}}};
    httplib::Client client = clientFor(server);

    // The opening `{"id":"` is seven characters long, which is where the 7 in substr comes from. A
    // failed request is reported without ending the test, so the return statement has to check
    // `made` again.
    std::string add(const std::string& token, const std::string& body) {
        auto made = client.Post("/quib/cli/notes", bearer(token), body, "application/json");
        EXPECT_TRUE(made && made->status == 201);
        // The reply begins {"id":"<32 hex digits>"
        return made ? made->body.substr(7, 32) : "";
    }
};

TEST_F(NotesCommands, AnExportImportsIntoAnotherAccountAndADeletedNoteStaysBehind) {
    const std::string kept = add(alice, R"({"body":"# Plans\n\nfirst line"})");
    const std::string gone = add(alice, R"({"body":"deleted, so not exported"})");
    // quib rm: the API answers as it always has, and the note leaves the listing.
    auto removed = client.Delete("/quib/cli/notes/" + gone, bearer(alice));
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->status, 204);
    // A second delete finds nothing, so the first really took the note away as far as the API
    // shows.
    auto again = client.Delete("/quib/cli/notes/" + gone, bearer(alice));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 404);
    EXPECT_EQ(listedIDs(client, alice), std::set<std::string>{kept});

    const fs::path archive = box.root / "alice.zip";
    const runResult exported =
        quibd({"export", "--user", "alice", "--to", archive.string(), "--db", db.string()});
    ASSERT_EQ(exported.exitCode, 0) << exported.err;
    EXPECT_EQ(exported.out, "exported 1 note of alice to " + archive.string() + "\n");
    struct stat made {};
    ASSERT_EQ(::stat(archive.c_str(), &made), 0);
    // The mask keeps the permission bits: readable and writable by the owner alone.
    EXPECT_EQ(made.st_mode & 0777, 0600u);
    // Never over a file that is there.
    const runResult over =
        quibd({"export", "--user", "alice", "--to", archive.string(), "--db", db.string()});
    EXPECT_EQ(over.exitCode, 1);
    EXPECT_EQ(over.err, "quibd: " + archive.string() + " exists; choose another name\n");
    // Counts the entries now in the sandbox's root, the archive included, as the baseline for the
    // leftover check after the refused import.
    const std::size_t scratch = static_cast<std::size_t>(
        std::distance(fs::directory_iterator(box.root), fs::directory_iterator()));

    const runResult imported =
        quibd({"import", "--user", "bob", "--from", archive.string(), "--db", db.string()});
    ASSERT_EQ(imported.exitCode, 0) << imported.err;
    // Both accounts live in one database, where the note's ID is already alice's, so bob's copy
    // gets another.
    EXPECT_EQ(imported.out,
              "Imported 1 note (1 with a new ID: theirs belonged to another note).\n");
    const std::set<std::string> bobs = listedIDs(client, bob);
    ASSERT_EQ(bobs.size(), 1u);
    auto listed = client.Get("/quib/cli/notes", bearer(bob));
    ASSERT_TRUE(listed);
    // In the raw string `\n` is a backslash and an n, which is how JSON writes a newline.
    EXPECT_NE(listed->body.find(R"("body":"# Plans\n\nfirst line")"), std::string::npos)
        << listed->body;
    // Twice: nothing more.
    const runResult twice =
        quibd({"import", "--user", "bob", "--from", archive.string(), "--db", db.string()});
    // The second run recognises the note although bob holds it under a different ID from the
    // archive's.
    EXPECT_EQ(twice.out, "Imported 0 notes; 1 note was here already, unchanged.\n");
    EXPECT_EQ(listedIDs(client, bob), bobs);

    // Refused whole, the file named, nothing written, no scratch file left.
    const fs::path cut = box.root / "cut.zip";
    const std::string whole = readFile(archive);
    writeFile(cut, whole.substr(0, whole.size() / 2));
    const runResult refused =
        quibd({"import", "--user", "bob", "--from", cut.string(), "--db", db.string()});
    EXPECT_EQ(refused.exitCode, 1);
    // Only the start and the end of the message are fixed; the detail between them may vary.
    EXPECT_TRUE(
        refused.err.starts_with("quibd: " + cut.string() + ": the archive is damaged or cut short"))
        << refused.err;
    EXPECT_TRUE(refused.err.ends_with("; nothing was imported\n")) << refused.err;
    EXPECT_EQ(listedIDs(client, bob), bobs);
    // The one extra entry is cut.zip, written by the test itself.
    EXPECT_EQ(static_cast<std::size_t>(
                  std::distance(fs::directory_iterator(box.root), fs::directory_iterator())),
              scratch + 1);
    const runResult nobody =
        quibd({"import", "--user", "carol", "--from", archive.string(), "--db", db.string()});
    EXPECT_EQ(nobody.err, "quibd: no user carol\n");
}

} // namespace
