// What an operator meets first: which database serve and the admin commands
// take, what serve leaves behind when it cannot start, the files it
// refuses (another program's, a damaged one, one in a directory it cannot
// write), and the listings, revoking and passwords of the admin commands.

#include "notes_http.hpp"
#include "quibd_process.hpp"
#include "run_quib.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <httplib.h>
#include <regex>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace quibtest;
namespace fs = std::filesystem;

namespace {

runResult quibd(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    runOptions options;
    options.args = std::move(args);
    options.env = std::move(env);
    return runQuibd(options);
}

// Pages overwritten, as a failing disk or a stray write would leave them:
// from `firstPage` (1 is the header's, 2 the next) for `pages` pages, or to
// the end.
void damagePages(const fs::path& db, std::size_t firstPage, std::size_t pages = SIZE_MAX) {
    std::fstream file(db, std::ios::in | std::ios::out | std::ios::binary);
    std::string header(18, '\0');
    file.read(header.data(), 18);
    const auto pageSize = static_cast<std::size_t>(static_cast<unsigned char>(header[16]) << 8 |
                                                   static_cast<unsigned char>(header[17]));
    const auto size = static_cast<std::size_t>(fs::file_size(db));
    const std::size_t from = (firstPage - 1) * pageSize;
    ASSERT_LT(from, size) << "too small to damage";
    const std::size_t length = std::min(size - from, pages == SIZE_MAX ? size : pages * pageSize);
    file.seekp(static_cast<std::streamoff>(from));
    const std::string garbage(length, '\xff');
    file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
    ASSERT_TRUE(file.good());
}

void damagePagesAfterTheFirst(const fs::path& db) {
    damagePages(db, 2);
}

// The number of pages in the file.
std::size_t pagesOf(const fs::path& db) {
    return static_cast<std::size_t>(fs::file_size(db)) / 4096;
}

// Runs a shell script as root in a mount namespace of its own, where
// /etc/default holds only the test's `quibd` options file: what the
// packaged service's operator has, without touching the machine's.
runResult asPackagedRoot(const sandbox& box, const std::string& optionsFile,
                         const std::string& script) {
    writeFile(box.root / "options", optionsFile);
    runOptions options;
    options.args = {"-m",
                    "--propagation",
                    "private",
                    "sh",
                    "-ec",
                    "mount -t tmpfs tmpfs /etc/default\n"
                    "cp \"$BOX/options\" /etc/default/quibd\n" +
                        script};
    options.env = box.env;
    options.env["BOX"] = box.root.string();
    options.env["QUIBD"] = QUIBD_BINARY;
    return runProgram("/usr/bin/unshare", options);
}

// As root, serve takes its database from --db, QUIBD_DB or the data home:
// never from the packaged options file, which is for the admin commands.
// Those still take it, and point at the service when it is not there yet.
TEST(OperatorCommands, ServeNeverTakesThePackagedServicesDatabase) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace";
    sandbox box;
    const fs::path packaged = box.root / "service" / "quibd.db";
    const fs::path own = box.root / "xdg" / "quibd" / "quibd.db";
    const runResult r = asPackagedRoot(box, "QUIBD_DB=" + packaged.string() + "\n", R"sh(
export XDG_DATA_HOME="$BOX/xdg"
"$QUIBD" user list 2> "$BOX/before-service" || true
"$QUIBD" serve --listen 127.0.0.1:0 > "$BOX/served" 2>&1 &
pid=$!
tries=0
until grep -q serving "$BOX/served"; do
    tries=$((tries + 1)); [ "$tries" -lt 600 ] || break
    sleep 0.05
done
kill "$pid"; wait "$pid" || true
mkdir -p "$BOX/service"
"$QUIBD" serve --listen 127.0.0.1:0 --db "$BOX/service/quibd.db" > "$BOX/made" 2>&1 &
pid=$!
until grep -q serving "$BOX/made"; do sleep 0.05; done
kill "$pid"; wait "$pid" || true
"$QUIBD" user list
)sh");
    if (r.err.find("unshare failed") != std::string::npos ||
        r.err.find("mount: ") != std::string::npos)
        GTEST_SKIP() << "no mount namespace here: " << r.err;
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(readFile(box.root / "before-service"),
              "quibd: no database at " + packaged.string() +
                  "; the service creates it when it first starts (`systemctl start quibd`)\n");
    EXPECT_NE(readFile(box.root / "served").find("quibd: serving http://127.0.0.1:"),
              std::string::npos)
        << readFile(box.root / "served");
    EXPECT_TRUE(fs::exists(own));
    // The one serve made the packaged database only when told to by --db;
    // the admin command then found it through the options file.
    EXPECT_EQ(r.out, "LOGIN  CREATED               PASSWORD     TOKENS  NOTES\n(no users)\n");
}

TEST(OperatorCommands, AnEmptyQUIBD_DBIsRefusedNotPassedOver) {
    sandbox box;
    auto env = box.env;
    env["QUIBD_DB"] = "";
    const std::string refusal =
        "quibd: QUIBD_DB is set but empty: give it the database's path or URI, or unset it\n";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"serve", "--listen", "127.0.0.1:0"},
          std::vector<std::string>{"token", "list"},
          std::vector<std::string>{"backup", "--to", "/dev/null"}}) {
        SCOPED_TRACE(args[0]);
        const runResult r = quibd(args, env);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, refusal);
    }
    EXPECT_FALSE(fs::exists(box.home / ".local"));
}

// serve that cannot listen leaves no database, new or changed, behind.
TEST(OperatorCommands, APortInUseLeavesNoDatabaseBehind) {
    sandbox box;
    const fs::path served = box.root / "served.db";
    createDatabase(served);
    quibdProcess server({served, {}, "127.0.0.1:0", {}});
    const fs::path fresh = box.root / "new" / "quibd.db";
    const runResult r =
        quibd({"serve", "--listen", server.hostPort(), "--db", fresh.string()}, box.env);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("Address already in use"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(fresh.parent_path()));
}

TEST(OperatorCommands, ADamagedDatabaseIsRefusedAtStart) {
    sandbox box;
    const fs::path sound = box.root / "sound.db";
    {
        const std::string token = createToken(sound, "alice");
        quibdProcess server({sound, {}, "127.0.0.1:0", {}});
        auto c = clientFor(server);
        const std::string body(2000, 'n');
        for (int i = 0; i < 60; ++i)
            ASSERT_EQ(c.Post("/quib/cli/notes", bearer(token), R"({"body":")" + body + R"("})",
                             "application/json")
                          ->status,
                      201);
    } // stopped: the log is in the file
    ASSERT_EQ(pagesOf(sound) * 4096, fs::file_size(sound));
    struct Case {
        const char* name;
        std::size_t firstPage, pages;
        const char* found; // what the refusal says found the damage
    } cases[] = {
        // The schema itself is read first, before any other page.
        {"every page after the first", 2, SIZE_MAX, "read the schema: "},
        // The notes written last, which only a look at every page finds.
        {"the last pages", pagesOf(sound) - 3, 3, "quick_check: "},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const fs::path db = box.root / "damaged.db";
        fs::copy_file(sound, db, fs::copy_options::overwrite_existing);
        damagePages(db, k.firstPage, k.pages);
        const runResult r =
            quibd({"serve", "--listen", "127.0.0.1:0", "--db", db.string()}, box.env);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(
            r.err.starts_with("quibd: " + db.string() + ": the database is damaged (" + k.found))
            << r.err;
        EXPECT_TRUE(r.err.ends_with("); restore a backup with `quibd restore`\n")) << r.err;
    }
}

// Damage that comes while serving: the request that meets it fails, and
// from then on the health check says so, for the monitor to see.
TEST(OperatorCommands, DamageARequestMeetsTurnsTheHealthCheckTo503) {
    sandbox box;
    const fs::path db = box.root / "quibd.db";
    const std::string token = createToken(db, "alice");
    quibdProcess server({db, {}, "127.0.0.1:0", {}});
    auto c = clientFor(server);
    auto healthy = c.Get("/quib/healthz");
    ASSERT_TRUE(healthy);
    EXPECT_EQ(healthy->status, 200);

    damagePagesAfterTheFirst(db);
    auto failed = c.Get("/quib/cli/notes", bearer(token));
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->status, 500) << failed->body;
    for (int i = 0; i < 2; ++i) { // and it stays so
        auto health = c.Get("/quib/healthz");
        ASSERT_TRUE(health);
        EXPECT_EQ(health->status, 503);
        EXPECT_EQ(health->body, R"({"status":"damaged"})");
    }
    EXPECT_NE(server.log().find("the database is damaged"), std::string::npos) << server.log();
}

// SQLite makes the write-ahead log beside the database: a directory that
// cannot take it is named, with the file.
TEST(OperatorCommands, AReadOnlyDirectoryIsNamedWithTheFileItCouldNotMake) {
    sandbox box;
    const unprivilegedUser who = unprivileged();
    const fs::path dir = box.root / "kept";
    const fs::path db = dir / "quibd.db";
    createDatabase(db);
    fs::path binary = QUIBD_BINARY;
    if (who.needed) {
        // The user passes through the sandbox to its own file, in a
        // directory root keeps.
        fs::permissions(box.root, fs::perms::others_exec, fs::perm_options::add);
        fs::permissions(dir, fs::perms::others_exec, fs::perm_options::add);
        ASSERT_EQ(::chown(db.c_str(), who.user, who.group), 0);
        binary = box.root / "quibd";
        fs::copy_file(QUIBD_BINARY, binary);
        fs::permissions(binary,
                        fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    } else {
        fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
    }
    quibdOptions options{db, {}, "127.0.0.1:0", {}, binary, who.user, who.group};
    std::string failure;
    try {
        quibdProcess server(options);
    } catch (const std::runtime_error& e) {
        failure = e.what();
    }
    fs::permissions(dir, fs::perms::owner_all);
    EXPECT_NE(failure.find("quibd: cannot create " + db.string() + "-wal: the directory " +
                           dir.string() + " is not writable by this user"),
              std::string::npos)
        << failure;
}

TEST(OperatorCommands, EmptyListingsHaveTheirHeadAndSaySo) {
    sandbox box;
    const fs::path db = box.root / "quibd.db";
    createDatabase(db);
    const runResult tokens = quibd({"token", "list", "--db", db.string()}, box.env);
    EXPECT_EQ(tokens.exitCode, 0) << tokens.err;
    EXPECT_EQ(tokens.out,
              "ID            LOGIN  CREATED               LAST USED  NAME\n(no tokens)\n");
    const runResult users = quibd({"user", "list", "--db", db.string()}, box.env);
    EXPECT_EQ(users.exitCode, 0) << users.err;
    EXPECT_EQ(users.out, "LOGIN  CREATED               PASSWORD     TOKENS  NOTES\n(no users)\n");
}

// The IDs of the tokens `token list` shows, by login.
std::map<std::string, std::vector<std::string>> tokenIDs(const fs::path& db) {
    std::map<std::string, std::vector<std::string>> ids;
    const runResult listed = quibd({"token", "list", "--db", db.string()});
    std::istringstream lines(listed.out);
    const std::regex row(R"(([0-9a-f]{12})  (\S+) .*)");
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_match(line, m, row)) ids[m[2]].push_back(m[1]);
    }
    return ids;
}

// Two tokens of the first account with IDs that share their start, put in
// as the store would keep them (a hash of a token nobody holds).
void addTokensSharingAStart(const fs::path& db, const std::vector<std::string>& ids) {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &raw), SQLITE_OK);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const std::string hash(63, 'a');
        const std::string sql = "INSERT INTO tokens (id, account_id, hash, created_at) VALUES ('" +
                                ids[i] + "', 1, '" + hash + std::to_string(i) + "', 1)";
        EXPECT_EQ(sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
            << sqlite3_errmsg(raw);
    }
    sqlite3_close(raw);
}

TEST(OperatorCommands, RevokeTakesThePastedTokenOrAnIDsStart) {
    sandbox box;
    const fs::path db = box.root / "quibd.db";
    const std::string pasted = createToken(db, "alice");
    const std::string aliceID = tokenIDs(db)["alice"].at(0);
    addTokensSharingAStart(db, {"abcd11111111", "abcd22222222"});

    const runResult byToken = quibd({"token", "revoke", pasted, "--db", db.string()});
    EXPECT_EQ(byToken.exitCode, 0) << byToken.err;
    EXPECT_EQ(byToken.out, "revoked " + aliceID + "\n");
    EXPECT_EQ(byToken.err, "");
    EXPECT_EQ(tokenIDs(db)["alice"], (std::vector<std::string>{"abcd11111111", "abcd22222222"}));
    const runResult again = quibd({"token", "revoke", pasted, "--db", db.string()});
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_EQ(again.err, "quibd: no such token (it may have been revoked already)\n");

    // "-": the token read from standard input, out of ps and the history.
    const std::string piped = createToken(db, "carol");
    const std::string carolID = tokenIDs(db)["carol"].at(0);
    runOptions fromInput;
    fromInput.args = {"token", "revoke", "-", "--db", db.string()};
    fromInput.stdinMode = stdinKind::pipe;
    fromInput.input = piped + "\n";
    const runResult read = runQuibd(fromInput);
    EXPECT_EQ(read.exitCode, 0) << read.err;
    EXPECT_EQ(read.out, "revoked " + carolID + "\n");
    EXPECT_EQ(read.err, "");
    EXPECT_EQ(tokenIDs(db).count("carol"), 0u);

    struct Case {
        std::string named;
        std::string err;
    } refusals[] = {
        {"abcd", "quibd: the ID prefix abcd matches 2 tokens (abcd11111111, abcd22222222); give "
                 "more of the ID\n"},
        // Short enough to be typed by mistake, and no ID's start at all.
        {"abc",
         "quibd: no token with ID abc (give a token's ID from `quibd token list`, at least 4 "
         "of its characters, or the token itself)\n"},
        {"abcd3", "quibd: no token with an ID starting abcd3\n"},
        {"ABCD1", "quibd: no token with ID ABCD1 (give a token's ID from `quibd token list`, at "
                  "least 4 of its characters, or the token itself)\n"},
    };
    for (const Case& c : refusals) {
        SCOPED_TRACE(c.named);
        const runResult r = quibd({"token", "revoke", c.named, "--db", db.string()});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, c.err);
    }
    EXPECT_EQ(tokenIDs(db)["alice"].size(), 2u);

    const runResult byPrefix = quibd({"token", "revoke", "abcd2", "--db", db.string()});
    EXPECT_EQ(byPrefix.exitCode, 0) << byPrefix.err;
    EXPECT_EQ(byPrefix.out, "revoked abcd22222222\n");
    EXPECT_EQ(tokenIDs(db)["alice"], std::vector<std::string>{"abcd11111111"});
    // The one left is now the only one that starts so.
    EXPECT_EQ(quibd({"token", "revoke", "abcd", "--db", db.string()}).out,
              "revoked abcd11111111\n");
}

// A password too short is refused as soon as it is typed, not after it is
// typed twice.
TEST(OperatorCommands, AShortPasswordIsRefusedAtTheFirstEntry) {
    sandbox box;
    const fs::path db = box.root / "quibd.db";
    createDatabase(db);
    runOptions options;
    options.args = {"user", "add", "alice", "--db", db.string()};
    options.stdinMode = stdinKind::tty;
    options.input = "short\nshort\n";
    options.typeAfter = "Password: ";
    const runResult r = runQuibd(options);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "Password: \nquibd: a password needs at least 10 characters\n");
}

} // namespace
