// Running quibd for others: health and the base path over HTTP, sign-ins
// behind a proxy (a burst held to the limit, the log a watcher reads,
// unlocking), and backups of a database that is being written.

#include "notes_http.hpp"
#include "postgres_cluster.hpp"
#include "quibd_process.hpp"
#include "run_quib.hpp"
#include "sqlite_check.hpp"

#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <httplib.h>
#include <mutex>
#include <regex>
#include <set>
#include <sqlite3.h>
#include <sys/stat.h>
#include <thread>

using namespace quibtest;
namespace fs = std::filesystem;

namespace {

const std::string password = "correct horse battery";

runResult quibd(std::vector<std::string> args, std::map<std::string, std::string> env = {},
                std::string input = {}) {
    runOptions options;
    options.args = std::move(args);
    options.env = std::move(env);
    if (!input.empty()) {
        options.stdinMode = stdinKind::pipe;
        options.input = std::move(input);
    }
    return runQuibd(options);
}

// A browser's sign-in form: its cookie and form token.
struct signInForm {
    std::string cookie, csrf;
};

// Throws instead of using ASSERT, which needs a function returning void; the exception fails the
// test that called it.
signInForm openForm(httplib::Client& c) {
    auto page = c.Get("/quib/tokens");
    if (!page || page->status != 200) throw std::runtime_error("no sign-in page");
    std::smatch m;
    const std::string cookie = page->get_header_value("Set-Cookie");
    // Kept as a named string because the match refers into it, and `m` is read after the search.
    const std::string body = page->body;
    // The `re` delimiter is needed since the pattern itself contains `)"`, which would end a plain
    // raw string.
    if (!std::regex_search(body, m, std::regex(R"re(name="csrf" value="([^"]+)")re")))
        throw std::runtime_error("no form token");
    // Only the name and value go back to the server, so `s=1; Path=/quib` would become `s=1`.
    return {cookie.substr(0, cookie.find(';')), m[1].str()};
}

// Posts the sign-in form as the client the proxy header names; the status.
int signIn(httplib::Client& c, const signInForm& form, const std::string& login,
           const std::string& pass, const std::string& client) {
    httplib::Headers headers{{"Cookie", form.cookie}, {"X-Forwarded-For", client}};
    // The encoding covers spaces alone: `correct horse battery` is sent as
    // `correct+horse+battery`. A test password must not contain `&`, `%` or `+`.
    std::string encoded = pass;
    std::replace(encoded.begin(), encoded.end(), ' ', '+');
    const std::string body = "csrf=" + form.csrf + "&login=" + login + "&password=" + encoded;
    auto r = c.Post("/quib/tokens/sign-in", headers, body, "application/x-www-form-urlencoded");
    // No reply at all gives -1, which equals no HTTP status.
    return r ? r->status : -1;
}

// Matches the end of a line, so whatever the log puts before the message does not matter, and an
// address ending in .1 is not confused with one ending in .10.
int countLines(const std::string& text, const std::string& line) {
    int n = 0;
    std::istringstream lines(text);
    for (std::string l; std::getline(lines, l);)
        if (l.ends_with(line)) ++n;
    return n;
}

TEST(Operations, HealthAndTheBasePathOverHTTP) {
    sandbox box;
    const fs::path db = box.root / "quibd.db";
    createDatabase(db);
    quibdProcess server({db, {}, "127.0.0.1:0", {}});
    auto c = clientFor(server);
    auto health = c.Get("/quib/healthz");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
    EXPECT_EQ(health->body, R"({"status":"ok"})");
    for (const std::string path : {"/quib", "/quib/"}) {
        auto top = c.Get(path);
        ASSERT_TRUE(top);
        EXPECT_EQ(top->status, 303) << path;
        EXPECT_EQ(top->get_header_value("Location"), "/quib/tokens");
    }

    // quib with a wrong URL says which one to use.
    runOptions options;
    options.args = {"--url", server.origin() + "/notes", "--token",
                    "quib_AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", "ls"};
    options.env = box.env;
    const runResult r = runQuib(options);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "quib: not found: this service's paths begin with /quib; give quib a URL "
                     "that ends in /quib\n");
}

// `db` holds what `--db` takes: a file in the sandbox for SQLite, otherwise the value from
// freshPostgresDatabase, which is not called for SQLite.
struct Throttle : ::testing::TestWithParam<std::string> {
    sandbox box;
    std::string db =
        GetParam() == "SQLite" ? (box.root / "quibd.db").string() : freshPostgresDatabase();
};

// 32 wrong passwords at once for one login from one client: no more than
// the limit are checked (and logged); the right password from there is then
// refused too, and from another client it signs in.
TEST_P(Throttle, ABurstIsHeldToTheLimitAndUnlockingEndsIt) {
    std::unique_ptr<quibdProcess> server;
    if (GetParam() == "SQLite") createDatabase(db);
    server = std::make_unique<quibdProcess>(
        quibdOptions{{}, {"--db", db, "--trusted-proxy", "127.0.0.1"}, "127.0.0.1:0", {}});
    ASSERT_EQ(quibd({"user", "add", "alice", "--db", db}, {}, password + "\n").exitCode, 0);

    constexpr int burst = 32;
    std::vector<signInForm> forms;
    {
        auto c = clientFor(*server);
        // Forms 0 to 31 are for the threads, 32 and 33 for the two sign-ins after them. Fetching
        // them first leaves the threads nothing but the sign-in to send, which keeps the burst
        // tight.
        for (int i = 0; i < burst + 2; ++i)
            forms.push_back(openForm(c));
    }
    // Sized in advance so that each thread writes its own element; no lock is needed, and the
    // values are read only after the joins.
    std::vector<int> statuses(burst);
    std::vector<std::thread> threads;
    for (int i = 0; i < burst; ++i)
        threads.emplace_back([&, i] {
            auto c = clientFor(*server, 60);
            statuses[static_cast<std::size_t>(i)] =
                signIn(c, forms[static_cast<std::size_t>(i)], "alice", "wrong!", "198.51.100.1");
        });
    for (std::thread& t : threads)
        t.join();
    // The limit is five checked attempts: 5 answers of 403 and 32 - 5 = 27 of 429, however the
    // threads interleave.
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 403), 5);
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 429), burst - 5);

    auto c = clientFor(*server, 60);
    EXPECT_EQ(signIn(c, forms[burst], "alice", password, "198.51.100.1"), 429);
    EXPECT_EQ(signIn(c, forms[burst + 1], "alice", password, "198.51.100.2"), 303);
    const std::string failed = "sign-in failed: login alice, address 198.51.100.1";
    EXPECT_EQ(countLines(server->log(), failed), 5) << server->log();
    // Each turned away is logged too (the burst's, and the right password's).
    EXPECT_EQ(countLines(server->log(), "sign-in throttled: login alice, address 198.51.100.1"),
              burst - 5 + 1);

    // Works on the database while the server runs, and the sign-in below shows that the server
    // notices without a restart. It reports 5, not 32, since attempts that were turned away do not
    // count as failures.
    const runResult unlocked = quibd({"user", "unlock", "alice", "--db", db});
    EXPECT_EQ(unlocked.exitCode, 0) << unlocked.err;
    EXPECT_EQ(unlocked.out, "unlocked alice: forgot 5 failed sign-ins\n");
    EXPECT_EQ(signIn(c, openForm(c), "alice", password, "198.51.100.1"), 303);
}

// The parameter doubles as the test's name, so it may hold only letters, digits and underscores,
// and `SQLite` must match the comparisons above.
INSTANTIATE_TEST_SUITE_P(Stores, Throttle, ::testing::Values("SQLite", "PostgreSQL"),
                         [](const auto& info) { return info.param; });

// The IDs of the notes in a SQLite file.
std::set<std::string> noteIDsInFile(const fs::path& file) {
    // A file that does not open or a failed query gives an empty set instead of an error; the
    // caller notices by the IDs it misses.
    std::set<std::string> ids;
    sqlite3* raw = nullptr;
    if (sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        // SQLite usually hands out a connection even when opening fails, and that one has to be
        // closed too.
        sqlite3_close(raw);
        return ids;
    }
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(raw, "SELECT id FROM notes", -1, &statement, nullptr) == SQLITE_OK)
        while (sqlite3_step(statement) == SQLITE_ROW)
            ids.emplace(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
    // The statement goes first, as a connection with open statements refuses to close. Finalizing
    // a null statement does nothing, which covers a failed prepare.
    sqlite3_finalize(statement);
    sqlite3_close(raw);
    return ids;
}

// Four threads keep posting notes while the backup runs. Notes acknowledged before it started must
// be in the copy; those made during it may or may not be, so they are not checked one by one.
TEST(Operations, ABackupOfADatabaseBeingWrittenIsWholeAndPrivate) {
    sandbox box;
    const fs::path db = box.root / "data" / "quibd.db";
    const std::string token = createToken(db, "alice");
    // One account writing as fast as it can, unthrottled.
    quibdProcess server({db, {"--account-writes-per-minute", "0"}, "127.0.0.1:0", {}});

    std::mutex mutex;
    std::set<std::string> acknowledged;
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::vector<std::thread> writers;
    // `w` is captured by value because the loop changes it while the threads run; everything else
    // is shared by reference and outlives the joins.
    for (int w = 0; w < 4; ++w)
        writers.emplace_back([&, w] {
            auto c = clientFor(server);
            for (int i = 0; !stop.load(); ++i) {
                auto r = c.Post("/quib/cli/notes", bearer(token),
                                R"({"body":"note )" + std::to_string(w) + "-" + std::to_string(i) +
                                    R"("})",
                                "application/json");
                if (!r || r->status != 201) {
                    ++failures;
                    continue;
                }
                const std::lock_guard lock(mutex);
                acknowledged.insert(r->body.substr(7, 32));
            }
        });
    // Takes the mutex itself, so it must not be called with the lock held: std::mutex is not
    // recursive.
    auto count = [&] {
        const std::lock_guard lock(mutex);
        return acknowledged.size();
    };
    while (count() < 300)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    const fs::path copy = box.root / "backups" / "quibd.db";
    fs::create_directories(copy.parent_path());
    std::set<std::string> before;
    {
        // The snapshot is taken before the command starts; taken later, it could hold notes the
        // backup was never bound to include.
        const std::lock_guard lock(mutex);
        before = acknowledged;
    }
    const runResult backup = quibd({"backup", "--to", copy.string(), "--db", db.string()});
    // Read before the writers are told to stop, so growth past the snapshot comes from the time
    // around the backup and not from a later flood.
    const std::size_t after = count();
    // Writers are stopped and joined before the next ASSERT, since leaving the function with a
    // joinable std::thread would terminate the whole process.
    stop = true;
    for (std::thread& t : writers)
        t.join();

    ASSERT_EQ(backup.exitCode, 0) << backup.err;
    EXPECT_TRUE(std::regex_match(backup.out, std::regex("backed up " + db.string() + " to " +
                                                        copy.string() + R"( \(\d+ bytes\)\n)")))
        << backup.out;
    EXPECT_EQ(failures.load(), 0);
    EXPECT_GT(after, before.size()) << "the writes did not go on during the backup";
    EXPECT_EQ(integrityCheck(copy), "ok");
    const std::set<std::string> copied = noteIDsInFile(copy);
    for (const std::string& id : before)
        EXPECT_TRUE(copied.contains(id)) << id;
    struct stat mode {};
    ASSERT_EQ(::stat(copy.c_str(), &mode), 0);
    EXPECT_EQ(mode.st_mode & 0777, 0600u);
    // Nothing else is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(copy.parent_path()), fs::directory_iterator()),
              1);

    // The copy serves: a quibd on it lists what it held.
    EXPECT_EQ(server.stop(), 0);
    // The old token works on the copy too, so accounts and tokens came along with the notes.
    // Comparing counts is enough because alice wrote all of them.
    quibdProcess restored({copy, {}, "127.0.0.1:0", {}});
    auto c = clientFor(restored);
    EXPECT_EQ(listedIDs(c, token).size(), copied.size());
}

TEST(Operations, BackupRefusals) {
    sandbox box;
    const runResult missing = quibd(
        {"backup", "--to", (box.root / "x.db").string(), "--db", (box.root / "none.db").string()});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.err, "quibd: no database at " + (box.root / "none.db").string() + "\n");
    const runResult postgres =
        quibd({"backup", "--to", "x.dump", "--db", "postgresql://quibd@db.internal/quib"});
    EXPECT_EQ(postgres.exitCode, 1);
    EXPECT_NE(postgres.err.find("back up PostgreSQL with pg_dump"), std::string::npos)
        << postgres.err;
    EXPECT_FALSE(fs::exists(box.root / "x.db"));

    const fs::path db = box.root / "quibd.db";
    createDatabase(db);
    // The `.` makes this path differ from the `--db` path as text, so the refusal cannot rest on
    // comparing the two as given.
    const runResult itself =
        quibd({"backup", "--to", (box.root / "." / "quibd.db").string(), "--db", db.string()});
    EXPECT_EQ(itself.exitCode, 1);
    EXPECT_EQ(itself.err,
              "quibd: --to names the database itself; give another file for the copy\n");
}

// A backup never destroys what it is given as --to: the database's write-ahead
// log (by its name or a hard link to it), a symbolic link, a device, or an
// existing file without --force. Each refused target is left as it was.
TEST(Operations, ABackupReplacesNothingItShouldNot) {
    sandbox box;
    const fs::path db = box.root / "data" / "quibd.db";
    const std::string token = createToken(db, "alice");
    quibdProcess server({db, {}, "127.0.0.1:0", {}});
    auto c = clientFor(server);
    ASSERT_EQ(
        c.Post("/quib/cli/notes", bearer(token), R"({"body":"kept"})", "application/json")->status,
        201);
    const fs::path wal = box.root / "data" / "quibd.db-wal";
    // The log must really exist for the hard link below; the running server and the note just
    // posted bring it about.
    ASSERT_TRUE(fs::exists(wal));
    const std::string walBefore = readFile(wal);
    // A hard link is the same file under an unrelated name, so it can be caught only by the file's
    // identity.
    fs::create_hard_link(wal, box.root / "linked-wal");
    writeFile(box.root / "victim", "someone else's");
    fs::create_symlink(box.root / "victim", box.root / "link");
    writeFile(box.root / "old.db", "an old copy");
    fs::create_directories(box.root / "dir");

    // `error` is the whole message after `quibd: `. Rows with `--force` show refusals that the
    // option does not lift. The journal and `old.db` rows go without it, and only the latter's
    // message offers it.
    struct Case {
        std::string name;
        fs::path to;
        std::vector<std::string> extra;
        std::string error;
    } cases[] = {
        {"the write-ahead log",
         wal,
         {"--force"},
         "--to names the database's own wal file; give another file for the copy"},
        {"the write-ahead log by another path",
         box.root / "data" / ".." / "data" / "quibd.db-shm",
         {"--force"},
         "--to names the database's own shm file; give another file for the copy"},
        {"a hard link to the write-ahead log",
         box.root / "linked-wal",
         {"--force"},
         "--to names the database's own wal file; give another file for the copy"},
        {"the journal, which does not exist yet",
         box.root / "data" / "quibd.db-journal",
         {},
         "--to names the database's own journal file; give another file for the copy"},
        {"a symbolic link",
         box.root / "link",
         {"--force"},
         (box.root / "link").string() + " is a symbolic link; give the path of the copy itself"},
        {"a device",
         "/dev/null",
         {"--force"},
         "/dev/null is not a regular file; give a file for the copy"},
        {"a directory",
         box.root / "dir",
         {"--force"},
         (box.root / "dir").string() + " is not a regular file; give a file for the copy"},
        {"an existing file",
         box.root / "old.db",
         {},
         (box.root / "old.db").string() + " exists; give --force to replace it"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<std::string> args{"backup", "--to", k.to.string(), "--db", db.string()};
        args.insert(args.end(), k.extra.begin(), k.extra.end());
        const runResult r = quibd(args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, "quibd: " + k.error + "\n");
    }
    // The link's target, the link itself, the old copy and the device must come through the
    // refused runs as they were, and no journal file may have appeared.
    EXPECT_EQ(readFile(box.root / "victim"), "someone else's");
    EXPECT_TRUE(fs::is_symlink(box.root / "link"));
    EXPECT_EQ(readFile(box.root / "old.db"), "an old copy");
    EXPECT_FALSE(fs::exists(box.root / "data" / "quibd.db-journal"));
    EXPECT_TRUE(fs::is_character_file("/dev/null"));

    // With --force, an existing regular file is replaced by a whole copy.
    const runResult forced =
        quibd({"backup", "--to", (box.root / "old.db").string(), "--db", db.string(), "--force"});
    EXPECT_EQ(forced.exitCode, 0) << forced.err;
    EXPECT_NE(readFile(box.root / "old.db"), "an old copy");
    // The service still holds every note after all of it.
    EXPECT_EQ(listedIDs(c, token).size(), 1u);
    // Opening the database in a new process shows that its files are still usable, not just the
    // state of the running one.
    server.stop();
    quibdProcess again({db, {}, "127.0.0.1:0", {}});
    auto c2 = clientFor(again);
    EXPECT_EQ(listedIDs(c2, token).size(), 1u);
}

TEST(Operations, QUIBD_DBNamesTheDatabaseAndTokenListShowsNames) {
    sandbox box;
    const fs::path db = box.root / "service.db";
    createDatabase(db);
    const std::map<std::string, std::string> env{{"QUIBD_DB", db.string()},
                                                 {"HOME", box.home.string()}};
    const runResult made = quibd({"token", "create", "alice", "--name", "work laptop"}, env);
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const runResult listed = quibd({"token", "list"}, env);
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    EXPECT_TRUE(std::regex_match(
        listed.out,
        std::regex(
            R"(ID            LOGIN  CREATED               LAST USED  NAME\n)"
            R"([0-9a-f]{12}  alice  \d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ  never      work laptop\n)")))
        << listed.out;
    // --db still wins.
    const runResult other = quibd({"token", "list", "--db", (box.root / "other.db").string()}, env);
    // other.db was never created. The file named by QUIBD_DB has just been listed without trouble,
    // so the failure shows which one was used.
    EXPECT_EQ(other.exitCode, 1);
}

} // namespace

namespace {

// A note made through a running quibd.
void addNote(httplib::Client& c, const std::string& token, const std::string& body) {
    // `body` is pasted into the JSON unescaped, so it must hold no quotes or backslashes. The
    // ASSERTs end this helper only, not the test.
    auto made = c.Post("/quib/cli/notes", bearer(token), R"({"body":")" + body + R"("})",
                       "application/json");
    ASSERT_TRUE(made);
    ASSERT_EQ(made->status, 201);
}

} // namespace

// A restore puts a backup back as the service's own file, never under a
// running service, and never a file that is not a sound quibd database.
TEST(Operations, RestorePutsABackupBackAsTheServicesOwnFile) {
    sandbox box;
    const fs::path db = box.root / "data" / "quibd.db";
    const fs::path backup = box.root / "backup.db";
    const std::string token = createToken(db, "alice");
    // Held by pointer so the test can stop and start the server at chosen points; a restore needs
    // it stopped.
    auto server = std::make_unique<quibdProcess>(quibdOptions{db, {}, "127.0.0.1:0", {}});
    {
        auto c = clientFor(*server);
        addNote(c, token, "in the backup");
        ASSERT_EQ(quibd({"backup", "--to", backup.string(), "--db", db.string()}).exitCode, 0);
        // Written after the copy was made, so it must be gone once the backup is restored.
        addNote(c, token, "after the backup");
    }
    // Refused while served: the service goes on with both notes.
    const runResult served = quibd({"restore", "--from", backup.string(), "--db", db.string()});
    EXPECT_EQ(served.exitCode, 1);
    EXPECT_EQ(served.err, "quibd: a quibd serves " + db.string() +
                              " (it holds a lock on the file); stop it first, for example with "
                              "`systemctl stop quibd`\n");
    {
        auto c = clientFor(*server);
        EXPECT_EQ(listedIDs(c, token).size(), 2u);
    }
    // Ends the process and with it the lock that made the restore refuse.
    server.reset();

    // The service's file belongs to its own user, with its own mode.
    const unprivilegedUser who = unprivileged();
    if (who.needed) {
        ASSERT_EQ(::chown(db.c_str(), who.user, who.group), 0);
    }
    // Mode 0640 differs from the 0600 a backup file gets, so the check after the restore tells a
    // kept mode from one carried over from the backup.
    fs::permissions(db, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    struct stat before {};
    ASSERT_EQ(::stat(db.c_str(), &before), 0);

    const runResult restored = quibd({"restore", "--from", backup.string(), "--db", db.string()});
    ASSERT_EQ(restored.exitCode, 0) << restored.err;
    EXPECT_TRUE(restored.out.starts_with("restored " + backup.string() + " to " + db.string()))
        << restored.out;
    struct stat after {};
    ASSERT_EQ(::stat(db.c_str(), &after), 0);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    // A log left from the old database must not sit beside the restored file, where SQLite could
    // take it for its own.
    EXPECT_FALSE(fs::exists(box.root / "data" / "quibd.db-wal"));
    EXPECT_EQ(integrityCheck(db), "ok");
    for (const auto& entry : fs::directory_iterator(box.root / "data"))
        EXPECT_EQ(entry.path().filename().string().find("restoring"), std::string::npos);
    server = std::make_unique<quibdProcess>(quibdOptions{db, {}, "127.0.0.1:0", {}});
    {
        auto c = clientFor(*server);
        auto listed = c.Get("/quib/cli/notes", bearer(token));
        ASSERT_TRUE(listed);
        EXPECT_NE(listed->body.find("in the backup"), std::string::npos);
        EXPECT_EQ(listed->body.find("after the backup"), std::string::npos);
    }
    // With the server stopped, the refusals below cannot come from its lock.
    server.reset();

    // What is not a sound backup of a schema this quibd knows is refused,
    // and the database is left as it was.
    const fs::path newer = box.root / "newer.db";
    fs::copy_file(backup, newer);
    setSchemaVersion(newer, 99);
    writeFile(box.root / "not-sqlite", "just text");
    // `error` is a fragment looked for anywhere in the message, unlike the exact texts of the
    // backup cases.
    struct Case {
        std::string name;
        std::string from;
        std::string error;
    } cases[] = {
        {"a newer schema", newer.string(),
         newer.string() + ": database schema version 99 is newer than this quibd knows"},
        {"no file", (box.root / "none.db").string(),
         "no database at " + (box.root / "none.db").string()},
        {"not a database", (box.root / "not-sqlite").string(), "file is not a database"},
        {"a PostgreSQL URI", "postgresql://quibd@db.internal/quib", "pg_restore"},
    };
    // Taken after the server has stopped and compared byte for byte at the end, so any change a
    // refused restore made to the file's content would show.
    const std::string kept = readFile(db);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const runResult r = quibd({"restore", "--from", k.from, "--db", db.string()});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find(k.error), std::string::npos) << r.err;
    }
    EXPECT_EQ(readFile(db), kept);
}
