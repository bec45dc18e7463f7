/*
 * Runs the quib program end to end through its login, status, whoami and logout commands, and
 * checks which token a note is sent with. A test creates an `account`, which puts the fake
 * service's URL and the sandbox's environment into the options of a run, then compares exit code,
 * output, received requests and the token file. Where a login should start a browser opener, a
 * script records how it was started, and the fixture's destructor waits for that record. Tests
 * that loop over cases build a new `account` per case, so no file or request carries over.
 */
#include "fake_service.hpp"
#include "run_quib.hpp"

#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <thread>

using namespace quibtest;
namespace fs = std::filesystem;

namespace {

// A fake service that accepts every token as alice's, a sandbox, and quib
// pointed at both with no token of its own.
struct account {
    fakeService service;
    sandbox box;
    // Built from `box`, so it must stay declared after it: members are initialised in declaration
    // order.
    fs::path tokenFile = box.home / ".config" / "quib" / "token";
    fs::path openerLog = box.root / "xdg-open.log";

    // Set by installOpener to tell the destructor that a record is due. Without it, tests that
    // start no opener would sit through the whole wait in openerRecord.
    bool openerInstalled = false;

    account() { service.reply({200, R"({"login":"alice"})"}); }
    // The opener is not waited for by quib; let it finish before the sandbox goes.
    ~account() {
        // The destructor body runs before the members are destroyed, so the sandbox still exists
        // while the script finishes writing.
        if (openerInstalled) openerRecord();
    }

    runOptions options(std::vector<std::string> args, stdinKind mode = stdinKind::devnull,
                       std::string input = {}) const {
        runOptions o;
        o.args = std::move(args);
        o.env = box.env;
        // Set after the sandbox's environment is copied, so this address replaces any QUIB_URL in
        // it.
        o.env["QUIB_URL"] = service.url();
        o.stdinMode = mode;
        o.input = std::move(input);
        return o;
    }
    runResult login(std::string input) const {
        return runQuib(options({"login"}, stdinKind::pipe, std::move(input)));
    }

    // An xdg-open that writes down how it was started: argument count, the
    // arguments, where its three standard streams lead and its ignored
    // signals; then it runs `then`.
    // Install it only where a login runs: the sandbox waits for its record.
    void installOpener(const std::string& then = "") {
        openerInstalled = true;
        // The script reads /proc/$$ because $$ stays the script's own process id inside $(...),
        // where standard output is a pipe to the shell. That id is also the first line of the
        // record. The record is written under a ".part" name and then moved, so once the final
        // name exists the content is complete.
        box.script("xdg-open",
                   "in=$(readlink /proc/$$/fd/0)\n"
                   "out=$(readlink /proc/$$/fd/1)\n"
                   "err=$(readlink /proc/$$/fd/2)\n"
                   "ign=$(sed -n 's/^SigIgn:[[:space:]]*//p' /proc/$$/status)\n"
                   "printf '%s\\n' $$ \"$#\" \"$@\" \"$in\" \"$out\" \"$err\" \"$ign\" > '" +
                       openerLog.string() + ".part'\n" + "mv '" + openerLog.string() + ".part' '" +
                       openerLog.string() + "'\n" + then);
    }

    // The opener's record, one entry a line; empty if it never ran.
    std::vector<std::string> openerRecord() const {
        // Polls for at most 1000 times 10 ms, about ten seconds, then goes on and reads whatever
        // is there.
        for (int i = 0; i < 1000 && !fs::exists(openerLog); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::vector<std::string> lines;
        std::istringstream in(readFile(openerLog));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    std::string openingNotice() const {
        return "Opening " + service.url() + "/tokens — sign in, generate a token, and copy it.\n";
    }
};

// Does not follow links, so for a linked token file the target's path has to be passed to learn
// the target's mode.
fs::perms modeOf(const fs::path& path) {
    return fs::symlink_status(path).permissions();
}

// Lets a test compare a directory's whole content, which exposes a temporary file left behind by a
// save.
std::set<std::string> namesIn(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.insert(entry.path().filename());
    return names;
}

// Creates missing parent directories first. The mode is set after writing, so the result does not
// depend on the umask.
void saveFile(const fs::path& path, const std::string& content, fs::perms mode) {
    fs::create_directories(path.parent_path());
    writeFile(path, content);
    fs::permissions(path, mode);
}

TEST(Login, OpensTokenPageChecksAndSavesTheToken) {
    account a;
    // The opener outlives quib: quib must neither wait for it nor share its output pipes.
    a.installOpener("exec sleep 60\n");
    // The blanks and the carriage return around the token must be gone from both the request and
    // the saved file.
    runOptions o = a.options({"login"}, stdinKind::pipe, "  tok-new \r\n");
    // Shorter than the opener's 60 seconds of sleep, so a quib that waited for the opener, or an
    // opener holding the output pipes open, shows up as a timeout.
    o.timeout = std::chrono::seconds(30);
    const runResult r = runQuib(o);

    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, a.openingNotice() + "Paste token: ");
    EXPECT_EQ(r.out, "Logged in as alice. Token saved to " + a.tokenFile.string() + "\n");
    const auto seen = a.service.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].target, "/cli/whoami");
    EXPECT_EQ(seen[0].header("Authorization"), "Bearer tok-new");

    // The token is saved without a line end, and the file and both new directories are open to
    // their owner only.
    EXPECT_EQ(readFile(a.tokenFile), "tok-new");
    EXPECT_EQ(modeOf(a.tokenFile), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(modeOf(a.box.home / ".config"), fs::perms::owner_all);
    EXPECT_EQ(modeOf(a.tokenFile.parent_path()), fs::perms::owner_all);
    EXPECT_EQ(namesIn(a.tokenFile.parent_path()), std::set<std::string>{"token"});

    const auto record = a.openerRecord();
    // The seven lines are process id, argument count, the one argument, three stream targets and
    // the signal mask. The assertion guards the indexing below. Since the script ends in `exec
    // sleep`, the sleep keeps the recorded id and can be killed by it.
    ASSERT_EQ(record.size(), 7u);
    ::kill(std::stoi(record[0]), SIGKILL);
    EXPECT_EQ(record[1], "1");
    EXPECT_EQ(record[2], a.service.url() + "/tokens");
    EXPECT_EQ(record[3], "/dev/null");
    EXPECT_EQ(record[4], "/dev/null");
    EXPECT_EQ(record[5], "/dev/null");
    // SigIgn is a hexadecimal mask in which signal n is bit n - 1, so SIGPIPE, 13 on Linux, is
    // 0x1000. Ignored signals stay ignored across exec, so quib has to restore the default before
    // it starts the opener.
    const unsigned long long ignored = std::stoull(record[6], nullptr, 16);
    EXPECT_EQ(ignored & (1ULL << (SIGPIPE - 1)), 0u) << "SIGPIPE still ignored in the opener";
}

// A missing or unusable opener must change neither the exit code nor the output: the notice
// already shows the address to open by hand.
TEST(Login, WorksTheSameWhenNoOpenerCanBeStarted) {
    struct Case {
        const char* name;
        bool present; // an xdg-open that cannot be executed
    } cases[] = {{"absent", false}, {"not executable", true}};
    for (const auto& c : cases) {
        // installOpener is not used here, so the destructor does not wait for a record that
        // nothing would write.
        account a;
        if (c.present) writeFile(a.box.bin / "xdg-open", "#!/bin/sh\n");
        runOptions o = a.options({"login"}, stdinKind::pipe, "tok\n");
        o.env["PATH"] = a.box.bin.string(); // no system opener either
        const runResult r = runQuib(o);
        EXPECT_EQ(r.exitCode, 0) << c.name;
        EXPECT_EQ(r.err, a.openingNotice() + "Paste token: ") << c.name;
        EXPECT_EQ(r.out, "Logged in as alice. Token saved to " + a.tokenFile.string() + "\n")
            << c.name;
        EXPECT_EQ(readFile(a.tokenFile), "tok") << c.name;
    }
}

// Only the ends of the line are trimmed: "tok c" keeps its inner space, while the no-break space
// U+00A0 and the ideographic space U+3000 go like ordinary blanks.
TEST(Login, TakesTheFirstLineTrimmed) {
    struct Case {
        stdinKind mode;
        std::string input, want;
    } cases[] = {
        {stdinKind::pipe, "  tok-a \r\n", "tok-a"},
        {stdinKind::pipe, "tok-b", "tok-b"}, // no newline before the end
        {stdinKind::file, "tok c\nsecond line\n", "tok c"},
        {stdinKind::pipe, "\u00A0tok-d\u3000\n", "tok-d"},
    };
    for (const auto& c : cases) {
        account a;
        a.installOpener();
        const runResult r = runQuib(a.options({"login"}, c.mode, c.input));
        EXPECT_EQ(r.exitCode, 0) << c.input;
        const auto seen = a.service.requests();
        ASSERT_EQ(seen.size(), 1u) << c.input;
        EXPECT_EQ(seen[0].header("Authorization"), "Bearer " + c.want) << c.input;
        EXPECT_EQ(readFile(a.tokenFile), c.want) << c.input;
    }
}

// An empty or blank first line ends the login before any request is sent and before any directory
// is created. The notice and the prompt still appear, because they precede the reading.
TEST(Login, NothingPastedAsksNothingAndSavesNothing) {
    struct Case {
        stdinKind mode;
        std::string input;
    } cases[] = {
        {stdinKind::devnull, ""},     {stdinKind::pipe, ""},        {stdinKind::pipe, "\n"},
        {stdinKind::pipe, " \t\r\n"}, {stdinKind::pipe, "\ntok\n"}, // only the first line counts
    };
    for (const auto& c : cases) {
        account a;
        a.installOpener();
        const runResult r = runQuib(a.options({"login"}, c.mode, c.input));
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, a.openingNotice() + "Paste token: quib: no token entered\n");
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(a.service.requests().empty());
        EXPECT_FALSE(fs::exists(a.box.home / ".config"));
    }
}

// The new token is checked with the service before anything is written, so a refusal must leave
// content, mode and directory as they were.
TEST(Login, RejectedTokenLeavesTheSavedFileUntouched) {
    struct Case {
        fakeReply reply;
        std::string want;
    } cases[] = {
        {{401, R"({"error":"bad token"})"}, "token rejected: unauthorized (run `quib auth login`)"},
        {{500, R"({"error":"service down"})"}, "token rejected: service down"},
        {{503, ""}, "token rejected: HTTP 503"},
    };
    // 0640 differs from the 0600 a save produces, so even a rewrite with the same content would be
    // noticed.
    const auto oldMode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
    for (const auto& c : cases) {
        account a;
        a.installOpener();
        a.service.reply(c.reply);
        saveFile(a.tokenFile, "old-token\n", oldMode);
        const runResult r = a.login("new-token\n");
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, a.openingNotice() + "Paste token: quib: " + c.want + "\n");
        EXPECT_EQ(r.out, "");
        ASSERT_EQ(a.service.requests().size(), 1u);
        EXPECT_EQ(a.service.requests()[0].header("Authorization"), "Bearer new-token");
        EXPECT_EQ(readFile(a.tokenFile), "old-token\n");
        EXPECT_EQ(modeOf(a.tokenFile), oldMode);
        EXPECT_EQ(namesIn(a.tokenFile.parent_path()), std::set<std::string>{"token"});
    }
}

// However a saved token was left readable, the new one is for its owner only,
// behind a link as well.
TEST(Login, ReplacesASavedTokenWithAPrivateFile) {
    for (const auto oldMode : {fs::perms(0644), fs::perms(0666)}) {
        SCOPED_TRACE(static_cast<unsigned>(oldMode));
        account a;
        a.installOpener();
        // Longer than the new token, so writing over it without truncation would leave a tail
        // behind.
        saveFile(a.tokenFile, "a much longer old token\n", oldMode);
        const runResult r = a.login("new\n");
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(readFile(a.tokenFile), "new");
        EXPECT_EQ(modeOf(a.tokenFile), fs::perms(0600));
        EXPECT_EQ(namesIn(a.tokenFile.parent_path()), std::set<std::string>{"token"});
    }
}

// Saving must go through the link: the target gets the new content and mode 0600, while the link
// remains a link with its relative text.
TEST(Login, ALinkedTokenFileKeepsItsLinkAndTheTargetGetsTheToken) {
    account a;
    a.installOpener();
    const fs::path elsewhere = a.box.root / "dotfiles";
    saveFile(elsewhere / "quib-token", "old", fs::perms(0644));
    fs::create_directories(a.tokenFile.parent_path());
    // A relative link is resolved from the directory that holds it, so three steps up from
    // .config/quib lead to the sandbox root, the parent of the home directory.
    fs::create_symlink("../../../dotfiles/quib-token", a.tokenFile);

    const runResult r = a.login("new\n");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    ASSERT_TRUE(fs::is_symlink(a.tokenFile));
    EXPECT_EQ(fs::read_symlink(a.tokenFile), "../../../dotfiles/quib-token");
    EXPECT_EQ(readFile(elsewhere / "quib-token"), "new");
    EXPECT_EQ(modeOf(elsewhere / "quib-token"), fs::perms(0600));
    // Neither the target's directory nor the link's may keep a temporary file.
    EXPECT_EQ(namesIn(elsewhere), std::set<std::string>{"quib-token"});
    EXPECT_EQ(namesIn(a.tokenFile.parent_path()), std::set<std::string>{"token"});
}

TEST(Login, WriteFailuresNameTheOperationAndPathAndLeaveNoTemporaryFile) {
    {
        // A file where the home directory should be.
        account a;
        a.installOpener();
        const fs::path home = a.box.root / "not-a-dir";
        writeFile(home, "");
        runOptions o = a.options({"login"}, stdinKind::pipe, "tok\n");
        o.env["HOME"] = home.string();
        const runResult r = runQuib(o);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, a.openingNotice() + "Paste token: quib: mkdir " + home.string() +
                             ": Not a directory\n");
        EXPECT_EQ(r.out, "");
        // The token was checked before the save was tried, so one request arrives although the
        // login fails.
        EXPECT_EQ(a.service.requests().size(), 1u);
    }
    {
        // A directory where the token file should be: the rename fails.
        account a;
        a.installOpener();
        // The temporary file can be created beside this directory, so the failure comes at the
        // last step, when a file is renamed onto a directory.
        fs::create_directories(a.tokenFile / "sub");
        const runResult r = a.login("tok\n");
        EXPECT_EQ(r.exitCode, 1);
        // The temporary name continues after ".token-" with a part the test cannot predict, so
        // only the two ends of the message are compared.
        const std::string head = a.openingNotice() + "Paste token: quib: rename " +
                                 a.tokenFile.parent_path().string() + "/.token-";
        const std::string tail = " to " + a.tokenFile.string() + ": Is a directory\n";
        EXPECT_TRUE(r.err.starts_with(head) && r.err.ends_with(tail)) << r.err;
        // The temporary file is removed after the failed rename; only the directory made above is
        // left.
        EXPECT_EQ(namesIn(a.tokenFile.parent_path()), std::set<std::string>{"token"});
    }
}

TEST(Login, WithoutHomeTheTokenIsCheckedButNotSaved) {
    const std::optional<std::string> homes[] = {std::nullopt, ""}; // unset, empty
    for (const auto& home : homes) {
        account a;
        a.installOpener();
        auto withHome = [&](runOptions o) {
            if (home)
                o.env["HOME"] = *home;
            else
                o.env.erase("HOME");
            // Running in the sandbox root means that a path built from an empty home, such as a
            // relative .config, would land where the checks below look for it.
            o.workingDirectory = a.box.root;
            return o;
        };
        const runResult login = runQuib(withHome(a.options({"login"}, stdinKind::pipe, "tok\n")));
        EXPECT_EQ(login.exitCode, 1);
        EXPECT_EQ(login.err,
                  a.openingNotice() + "Paste token: quib: cannot resolve home directory\n");
        EXPECT_EQ(a.service.requests().size(), 1u); // accepted before the save failed

        // A token given as an option needs no home directory, so status succeeds and prints an
        // empty path.
        const runResult status = runQuib(withHome(a.options({"--token", "tok", "status"})));
        EXPECT_EQ(status.exitCode, 0);
        EXPECT_EQ(status.out, "Logged in as alice (token: )\n");

        // With no path to remove, logout still counts as done.
        const runResult logout = runQuib(withHome(a.options({"logout"})));
        EXPECT_EQ(logout.exitCode, 0);
        EXPECT_EQ(logout.out, "Logged out.\n");
        EXPECT_FALSE(fs::exists(a.box.root / ".config"));
        EXPECT_FALSE(fs::exists(a.box.home / ".config"));
    }
}

// The path is tidied as text, without consulting the file system: "{}/./sub/.." works although the
// test never creates `sub`. A relative HOME stays relative in the message.
TEST(Login, TokenPathIsCleanedLexically) {
    struct Case {
        std::string home;  // "{}" stands for the sandbox's home directory
        std::string shown; // the path printed; relative to the sandbox root when relative
    } cases[] = {
        {"{}//", "{}/.config/quib/token"},
        {"{}/./sub/..", "{}/.config/quib/token"},
        {"home", "home/.config/quib/token"},
        {"./home/", "home/.config/quib/token"},
    };
    for (const auto& c : cases) {
        account a;
        a.installOpener();
        auto expand = [&](std::string text) {
            if (text.starts_with("{}")) text.replace(0, 2, a.box.home.string());
            return text;
        };
        runOptions o = a.options({"login"}, stdinKind::pipe, "tok\n");
        o.env["HOME"] = expand(c.home);
        // Makes the relative homes "home" and "./home/" lead to the sandbox's home directory, so
        // one check of a.tokenFile serves all four cases.
        o.workingDirectory = a.box.root;
        const runResult r = runQuib(o);
        EXPECT_EQ(r.exitCode, 0) << c.home << r.err;
        EXPECT_EQ(r.out, "Logged in as alice. Token saved to " + expand(c.shown) + "\n") << c.home;
        EXPECT_EQ(readFile(a.tokenFile), "tok") << c.home;
    }
}

TEST(Login, EmptyBaseURLStillOpensTheTokenPage) {
    account a;
    a.installOpener();
    // The empty option overrides the QUIB_URL set by options(), leaving "/tokens" as the page
    // address. The token check then fails, and only the start of its message is compared.
    runOptions o = a.options({"--url", "", "login"}, stdinKind::pipe, "tok\n");
    const runResult r = runQuib(o);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.starts_with("Opening /tokens — sign in, generate a token, and copy it.\n"
                                  "Paste token: quib: token rejected: "))
        << r.err;
    const auto record = a.openerRecord();
    // Just the first three lines are used here: process id, argument count and argument.
    ASSERT_GE(record.size(), 3u);
    EXPECT_EQ(record[1], "1");
    EXPECT_EQ(record[2], "/tokens");
    EXPECT_FALSE(fs::exists(a.tokenFile));
}

TEST(Login, PastedTokenIsNotEchoedOnATerminal) {
    account a;
    runOptions o = a.options({"login"}, stdinKind::tty, "tok-secret\n");
    // Typing has to follow the prompt, since input arriving before quib turns echo off would be
    // echoed by the terminal.
    o.typeAfter = "Paste token: ";
    o.env["PATH"] = a.box.bin.string();
    const runResult r = runQuib(o);
    EXPECT_EQ(r.exitCode, 0);
    // The extra line end is quib's own: with echo off, the Enter key does not move the cursor to a
    // new line.
    EXPECT_EQ(r.err, a.openingNotice() + "Paste token: \n");
    EXPECT_EQ(r.terminal.find("tok-secret"), std::string::npos) << r.terminal;
    EXPECT_TRUE(r.terminalEcho) << "echo left off";
    EXPECT_EQ(readFile(a.tokenFile), "tok-secret");
}

TEST(Login, InterruptAtThePromptRestoresEcho) {
    account a;
    // The terminal turns this byte into SIGINT for quib. The test expects death by that signal,
    // not a plain exit, with echo switched back on first.
    runOptions o = a.options({"login"}, stdinKind::tty, "\x03"); // Ctrl-C
    o.typeAfter = "Paste token: ";
    o.env["PATH"] = a.box.bin.string();
    const runResult r = runQuib(o);
    EXPECT_EQ(r.signal, SIGINT);
    EXPECT_TRUE(r.terminalEcho) << "echo left off";
    EXPECT_TRUE(a.service.requests().empty());
    EXPECT_FALSE(fs::exists(a.tokenFile));
}

// status checks the token with the service and names its owner. The path shown is that of the
// token file even when the token came from --token, and a refused option is reported as a saved
// token too.
TEST(Status, ReportsWhoseTokenIsInUse) {
    struct Case {
        const char* name;
        std::optional<std::string> file; // token file content
        std::vector<std::string> args;
        fakeReply reply;
        int exitCode;
        std::string out, err; // "{path}" stands for the token file path
        std::string bearer;   // the token sent; empty when no request is expected
    } cases[] = {
        {"nothing saved",
         {},
         {"status"},
         {200, "{}"},
         0,
         "Not logged in. Run `quib login`.\n",
         "",
         ""},
        {"blank file",
         " \n\t",
         {"status"},
         {200, "{}"},
         0,
         "Not logged in. Run `quib login`.\n",
         "",
         ""},
        {"saved",
         "  saved-tok\n",
         {"status"},
         {200, R"({"login":"alice"})"},
         0,
         "Logged in as alice (token: {path})\n",
         "",
         "saved-tok"},
        {"option wins",
         "saved-tok",
         {"--token", "opt-tok", "whoami"},
         {200, R"({"login":"bob"})"},
         0,
         "Logged in as bob (token: {path})\n",
         "",
         "opt-tok"},
        {"no login name",
         {},
         {"--token", "t", "status"},
         {200, "{}"},
         0,
         "Logged in as  (token: {path})\n",
         "",
         "t"},
        {"refused",
         "saved-tok",
         {"status"},
         {401, ""},
         1,
         "",
         "quib: saved token is not valid: unauthorized (run `quib auth login`)\n",
         "saved-tok"},
        {"refused given token",
         {},
         {"--token", "t", "status"},
         {500, R"({"error":"down"})"},
         1,
         "",
         "quib: saved token is not valid: down\n",
         "t"},
    };
    for (const auto& c : cases) {
        account a;
        a.service.reply(c.reply);
        if (c.file) saveFile(a.tokenFile, *c.file, fs::perms::owner_read | fs::perms::owner_write);
        const runResult r = runQuib(a.options(c.args));
        auto expand = [&](std::string text) {
            // Replaces the first "{path}" only, which is enough because no case has two; 6 is the
            // placeholder's length.
            if (auto at = text.find("{path}"); at != std::string::npos)
                text.replace(at, 6, a.tokenFile.string());
            return text;
        };
        EXPECT_EQ(r.exitCode, c.exitCode) << c.name;
        EXPECT_EQ(r.out, expand(c.out)) << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
        const auto seen = a.service.requests();
        // Without a token no request may be sent; a blank file counts as no token.
        if (c.bearer.empty()) {
            EXPECT_TRUE(seen.empty()) << c.name;
        } else {
            ASSERT_EQ(seen.size(), 1u) << c.name;
            EXPECT_EQ(seen[0].target, "/cli/whoami") << c.name;
            EXPECT_EQ(seen[0].header("Authorization"), "Bearer " + c.bearer) << c.name;
        }
    }
}

// A token path that cannot be read as a file is treated like a missing one, with exit code 0 and
// no error.
TEST(Status, ADirectoryInPlaceOfTheTokenFileMeansNoToken) {
    account a;
    fs::create_directories(a.tokenFile);
    const runResult r = runQuib(a.options({"status"}));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "Not logged in. Run `quib login`.\n");
}

// The order is option, then QUIB_TOKEN, then the saved file. An empty --token sets the
// environment's token aside as well, so the second case ends at saved-tok although env-tok is set.
TEST(SavedToken, IsUsedOnlyWhenNoOtherTokenIsGiven) {
    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> envToken;
        std::string bearer;
    } cases[] = {
        {{"buy milk"}, {}, "saved-tok"},
        {{"--token", "", "buy milk"}, "env-tok", "saved-tok"}, // an empty option clears it
        {{"buy milk"}, "env-tok", "env-tok"},
        {{"--token", "opt-tok", "buy milk"}, "env-tok", "opt-tok"},
    };
    for (const auto& c : cases) {
        account a;
        // These runs create a note instead of asking who is logged in, so the reply is a 201 with
        // the new note's id.
        a.service.reply({201, R"({"id":"0123456789"})"});
        saveFile(a.tokenFile, "saved-tok\n", fs::perms::owner_read | fs::perms::owner_write);
        runOptions o = a.options(c.args);
        if (c.envToken) o.env["QUIB_TOKEN"] = *c.envToken;
        const runResult r = runQuib(o);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        const auto seen = a.service.requests();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].header("Authorization"), "Bearer " + c.bearer);
    }
}

// Logging out is purely local, with no request to the service, and doing it twice succeeds both
// times.
TEST(Logout, RemovesTheFileAndKeepsTheDirectories) {
    account a;
    saveFile(a.tokenFile, "tok", fs::perms::owner_read | fs::perms::owner_write);
    for (int round = 0; round < 2; ++round) { // the second time there is nothing to remove
        const runResult r = runQuib(a.options({"logout"}));
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out, "Logged out.\n");
        EXPECT_EQ(r.err, "");
        // symlink_status does not follow links, so a dangling link left at this path would count
        // as existing and fail the check.
        EXPECT_FALSE(fs::exists(fs::symlink_status(a.tokenFile)));
        EXPECT_TRUE(fs::is_directory(a.tokenFile.parent_path()));
    }
    EXPECT_TRUE(a.service.requests().empty());
}

// Bare "auth" and "auth help" act as status, and surplus words after a command are ignored.
TEST(AccountCommands, EveryCommandWordReachesItsCommand) {
    struct Case {
        std::vector<std::string> args;
        std::string out; // "{path}" stands for the token file path
    } cases[] = {
        {{"status"}, "Logged in as alice (token: {path})\n"},
        {{"whoami", "extra"}, "Logged in as alice (token: {path})\n"},
        {{"auth"}, "Logged in as alice (token: {path})\n"},
        {{"auth", "help"}, "Logged in as alice (token: {path})\n"},
        {{"logout", "extra"}, "Logged out.\n"},
        {{"auth", "logout", "extra"}, "Logged out.\n"},
        {{"login", "extra"}, "Logged in as alice. Token saved to {path}\n"},
        {{"auth", "login", "extra"}, "Logged in as alice. Token saved to {path}\n"},
    };
    for (const auto& c : cases) {
        account a;
        // Only the login cases start the opener; in the others the destructor would wait about ten
        // seconds for a record that never comes.
        if (c.out.starts_with("Logged in as alice. Token saved")) a.installOpener();
        saveFile(a.tokenFile, "saved-tok", fs::perms::owner_read | fs::perms::owner_write);
        // A saved token and piped input are present in every case, so the printed text alone shows
        // which command ran.
        const runResult r = runQuib(a.options(c.args, stdinKind::pipe, "new-tok\n"));
        std::string want = c.out;
        if (auto at = want.find("{path}"); at != std::string::npos)
            want.replace(at, 6, a.tokenFile.string());
        EXPECT_EQ(r.exitCode, 0) << c.args[0];
        EXPECT_EQ(r.out, want) << c.args[0];
    }
}

} // namespace
