// Composing a note in an editor: stub editors on a controlled PATH record what
// they were given and then save, fail or signal as each test needs.

#include "fake_service.hpp"
#include "run_quib.hpp"

#include <csignal>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

using namespace quibtest;
namespace fs = std::filesystem;

namespace {

// Text, not a pattern: it holds characters such as "$", "?" and "|" that mean something in a
// regular expression, so it goes through regexEscape before matching.
constexpr const char* noEditorLine =
    "quib: no editor found — set $EDITOR, or use `quib \"a note\"` / pipe stdin\n";

// Makes a stub record its arguments, the file it was handed (directory, name,
// mode, size), its working directory, one environment variable and the
// signals it ignores; then it saves the content file of the test, if any.
std::string recorder(const fs::path& root) {
    // Both paths end up between single quotes in the script, so the sandbox's path must not
    // contain one.
    const std::string record = (root / "record").string();
    const std::string content = (root / "content").string();
    // PATH is reset first because some tests run quib with nothing but the sandbox's bin on it,
    // and the stub needs stat, sed and cat. The empty loop leaves the last argument in $f, which
    // is the note file, since quib puts it after the editor's own options; code added after this
    // script can use $f too. The record is written before the content is copied, so size and mode
    // describe the file as quib handed it over. The ignored signals come from /proc, which ties
    // the stub to Linux.
    return "PATH=/usr/bin:/bin\n"
           "for f; do :; done\n"
           "{\n"
           "  printf 'self=%s\\n' \"$0\"\n"
           "  printf 'argc=%s\\n' \"$#\"\n"
           "  for a; do printf 'arg=%s\\n' \"$a\"; done\n"
           "  printf 'dir=%s\\n' \"$(dirname \"$f\")\"\n"
           "  printf 'name=%s\\n' \"$(basename \"$f\")\"\n"
           "  printf 'mode=%s\\n' \"$(stat -c %a \"$f\")\"\n"
           "  printf 'size=%s\\n' \"$(stat -c %s \"$f\")\"\n"
           "  printf 'cwd=%s\\n' \"$(pwd)\"\n"
           "  printf 'mark=%s\\n' \"$QUIB_TEST_MARK\"\n"
           "  printf 'sigign=%s\\n' \"$(sed -n 's/^SigIgn:[[:space:]]*//p' /proc/$$/status)\"\n"
           "} > '" +
           record +
           "'\n"
           "if [ -f '" +
           content + "' ]; then cat '" + content + "' > \"$f\"; fi\n";
}

// The stub's record: each key with its values in order.
std::map<std::string, std::vector<std::string>> readRecord(const fs::path& path) {
    std::map<std::string, std::vector<std::string>> fields;
    std::istringstream lines(readFile(path));
    for (std::string line; std::getline(lines, line);) {
        // Splits at the first "=" only, so values may contain more of them. A repeated key adds to
        // its list, which is how several "arg" lines keep their order, and a line without "=" is
        // skipped.
        const auto eq = line.find('=');
        if (eq != std::string::npos) fields[line.substr(0, eq)].push_back(line.substr(eq + 1));
    }
    return fields;
}

std::string regexEscape(const std::string& text) {
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    // In the replacement "$&" stands for the matched character, so each special one gets a
    // backslash in front: "a.b" becomes "a\.b".
    return std::regex_replace(text, special, R"(\$&)");
}

// One run's surroundings: a fake service, a sandbox, and the stub editor files.
struct world {
    fakeService service;
    sandbox box;
    // This path and the next must match the names recorder() uses. They are initialised from box,
    // so box has to be declared before them.
    fs::path record = box.root / "record";
    fs::path content = box.root / "content";

    // A stub editor in bin/ that records and saves, then runs `then`.
    fs::path editor(const std::string& name, const std::string& then = {}) const {
        // The added code runs after the record and the save, so an exit or a signal in it strikes
        // when the note is already in the file.
        return box.script(name, recorder(box.root) + then);
    }

    runOptions options(const std::map<std::string, std::string>& extra = {}) const {
        runOptions o;
        o.env = box.env;
        o.env["QUIB_URL"] = service.url();
        o.env["QUIB_TOKEN"] = "tok-123";
        // Applied last, so a test can replace the address, the token or any sandbox variable.
        for (const auto& [name, value] : extra)
            o.env[name] = value;
        return o;
    }

    // The temporary files quib left in TMPDIR.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> names;
        for (const auto& path : box.tmpFiles())
            names.push_back(path.filename().string());
        return names;
    }

    // The pattern of a temporary note file's full path.
    std::string tempPathPattern() const {
        // The directory is escaped because its name may hold characters special to a regular
        // expression; the number in the file name differs from run to run.
        return regexEscape(box.tmp.string()) + "/quib-[0-9]+\\.md";
    }
};

TEST(Compose, SavesWhatTheEditorWroteLessTrailingNewlines) {
    struct Case {
        // saved holds real control characters, while wantBody is a raw string whose \n is the
        // two-character JSON escape expected on the wire.
        std::string name, saved, wantBody;
    } cases[] = {
        {"one LF", "hello\n", R"({"body":"hello"})"},
        {"three LFs", "hello\n\n\n", R"({"body":"hello"})"},
        {"CR kept", "hello\r\n", R"({"body":"hello\r"})"},
        {"outer spaces kept", " hello \n", R"({"body":" hello "})"},
        {"no final LF", "two\n\nlines\t", R"({"body":"two\n\nlines\t"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new world for each case gives it an empty request list, no old record and a clean
        // TMPDIR.
        world w;
        w.editor("stub");
        writeFile(w.content, c.saved);
        w.service.reply({201, R"({"id":"abcdef0123456789","body":"x"})"});

        const runResult r = runQuib(w.options({{"VISUAL", "stub"}}));

        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out, "abcdef01\n");
        EXPECT_EQ(r.err, "");
        const auto seen = w.service.requests();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].method, "POST");
        EXPECT_EQ(seen[0].target, "/cli/notes");
        EXPECT_EQ(seen[0].body, c.wantBody);

        // The editor got one argument: a new, empty, private file in TMPDIR.
        auto rec = readRecord(w.record);
        EXPECT_EQ(rec["argc"], std::vector<std::string>{"1"});
        EXPECT_EQ(rec["dir"], std::vector<std::string>{w.box.tmp.string()});
        ASSERT_EQ(rec["name"].size(), 1u);
        EXPECT_TRUE(std::regex_match(rec["name"][0], std::regex("quib-[0-9]+\\.md")))
            << rec["name"][0];
        EXPECT_EQ(rec["mode"], std::vector<std::string>{"600"});
        // Taken before the stub saved, so zero means that quib handed over an empty file.
        EXPECT_EQ(rec["size"], std::vector<std::string>{"0"});
        // The temporary file must be gone once the note is sent.
        EXPECT_EQ(w.leftovers(), std::vector<std::string>{});
    }
}

// Leaving the editor without text is not treated as a failure: the exit code is 0 and the message
// has no "quib: " prefix, whereas blank text from stdin ends with 1.
TEST(Compose, BlankNoteIsNotSent) {
    struct Case {
        std::string name;
        // When false, no content file exists and the stub leaves the note file empty, as an editor
        // does when one quits without saving.
        bool saves;
        std::string saved;
    } cases[] = {
        {"quit without saving", false, ""},
        {"only newlines", true, "\n\n"},
        {"ASCII white space", true, "  \t\r\n \n"},
        {"Unicode white space", true, "\u00A0\u3000\u2003\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        world w;
        w.editor("stub");
        if (c.saves) writeFile(w.content, c.saved);

        const runResult r = runQuib(w.options({{"EDITOR", "stub"}}));

        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "nothing to save\n");
        EXPECT_TRUE(w.service.requests().empty());
        // Without this check, a run that gave up before starting the editor could pass for a blank
        // note.
        EXPECT_TRUE(fs::exists(w.record)) << "the editor did not run";
        EXPECT_EQ(w.leftovers(), std::vector<std::string>{});
    }
}

// The service accepted the note, so a reply without an id still counts as success and only the
// printed id is empty.
TEST(Compose, ReplyWithoutIDPrintsEmptyLine) {
    world w;
    w.editor("stub");
    writeFile(w.content, "text\n");
    w.service.reply({201, R"({"body":"text"})"});
    const runResult r = runQuib(w.options({{"VISUAL", "stub"}}));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "\n");
    EXPECT_EQ(w.service.requests().size(), 1u);
}

TEST(Compose, ServiceErrorIsReportedAsCaptureReportsIt) {
    world w;
    w.editor("stub");
    writeFile(w.content, "text\n");
    w.service.reply({500, R"({"error":"store is down"})"});

    const runResult composed = runQuib(w.options({{"VISUAL", "stub"}}));
    // Sends the same text as a one-liner to the same service, which gives the expected wording of
    // the error without spelling it out here.
    runOptions captureRun = w.options();
    captureRun.args = {"text"};
    const runResult captured = runQuib(captureRun);

    EXPECT_EQ(composed.exitCode, 1);
    EXPECT_EQ(composed.out, "");
    // The same error, and where the text written in the editor is kept: a
    // one-liner is still in the shell's history, an editor's text nowhere.
    const auto drafts = w.box.drafts();
    // Exactly one draft after two failed runs: the composed text is kept, the one-liner is not.
    ASSERT_EQ(drafts.size(), 1u);
    // The last character of the captured error is its newline; it is cut so that the place of the
    // draft can follow on the same line.
    EXPECT_EQ(composed.err, captured.err.substr(0, captured.err.size() - 1) +
                                "; your text is kept in " + drafts[0].string() + "\n");
    EXPECT_NE(composed.err.find("store is down"), std::string::npos) << composed.err;
    // The draft holds the text as it was posted, without the final newline the editor wrote.
    EXPECT_EQ(readFile(drafts[0]), "text");
    const auto seen = w.service.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].body, R"({"body":"text"})");
    EXPECT_EQ(w.leftovers(), std::vector<std::string>{});
}

// Whatever makes the save fail, the text written survives it: in a private
// file under XDG_STATE_HOME (or ~/.local/state), or, when even that cannot
// be written, the error says so.
TEST(Compose, TextWrittenSurvivesAFailedSave) {
    // The first four cases vary the reason for the failure and the last two the place for the
    // draft. Members left out of a case keep their defaults, so those four run without
    // XDG_STATE_HOME being set by the test.
    struct Case {
        std::string name;
        std::optional<fakeReply> reply; // none: nothing listens
        bool stateHome = false;         // XDG_STATE_HOME set to a directory of the test's
        bool stateUnwritable = false;   // XDG_STATE_HOME names a file
    } cases[] = {
        {"the service answers 500", fakeReply{500, R"({"error":"store is down"})"}},
        {"the token is refused", fakeReply{401, R"({"error":"invalid token"})"}},
        {"the account is full", fakeReply{507, R"({"error":"limit reached"})"}},
        {"nothing listens", std::nullopt},
        {"XDG_STATE_HOME is used", fakeReply{503, R"({"error":"busy"})"}, true},
        {"the drafts cannot be written", fakeReply{500, R"({"error":"down"})"}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        world w;
        w.editor("stub");
        writeFile(w.content, "a long thought\n\nworth keeping\n");
        if (c.reply) w.service.reply(*c.reply);
        std::map<std::string, std::string> env{{"VISUAL", "stub"}};
        // Only named, not created: quib has to make this directory and the ones below it.
        const fs::path state = w.box.root / "state";
        if (c.stateHome) env["XDG_STATE_HOME"] = state.string();
        if (c.stateUnwritable) {
            // No directory can be created beneath a regular file, not even by root, so this fails
            // reliably where removed permissions might not.
            writeFile(w.box.root / "a-file", "");
            env["XDG_STATE_HOME"] = (w.box.root / "a-file").string();
        }
        runOptions o = w.options(env);
        // Has to come after options(), which fills in the address of the fake service. Port 1 on
        // the loopback address stands for a service that is down.
        if (!c.reply) o.env["QUIB_URL"] = "http://127.0.0.1:1/quib";
        const runResult r = runQuib(o);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(w.leftovers(), std::vector<std::string>{});
        if (c.stateUnwritable) {
            EXPECT_NE(r.err.find("; your text could not be kept either ("), std::string::npos)
                << r.err;
            // There is no draft to inspect in this case; the message about it was the point.
            continue;
        }
        // Without XDG_STATE_HOME the drafts go below the sandbox's home directory.
        const fs::path dir = c.stateHome ? state / "quib" / "drafts"
                                         : w.box.home / ".local" / "state" / "quib" / "drafts";
        std::vector<fs::path> kept;
        for (const auto& entry : fs::directory_iterator(dir))
            kept.push_back(entry.path());
        // Needed before kept[0] is used, and it also shows that one failure leaves one draft and
        // no partial files beside it.
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_TRUE(r.err.ends_with("; your text is kept in " + kept[0].string() + "\n")) << r.err;
        EXPECT_TRUE(std::regex_match(kept[0].filename().string(),
                                     std::regex(R"(\d{4}-\d\d-\d\dT\d\d-\d\d-\d\dZ-\d+\.md)")))
            << kept[0];
        // Inner blank lines survive; only the newline at the end is gone.
        EXPECT_EQ(readFile(kept[0]), "a long thought\n\nworth keeping");
        // The mask keeps the nine permission bits and drops set-group-ID and the like, which a new
        // directory can inherit from its parent. What must remain is 0600 for the file and 0700
        // for its directory.
        EXPECT_EQ(fs::status(kept[0]).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);
    }
}

TEST(Compose, EditorCommandLineComesFromTheEnvironmentOrPath) {
    // The command is split at white space and nothing else is interpreted: a quoted "stub x"
    // becomes two words with their quote marks, and $HOME reaches the editor unexpanded. A blank
    // VISUAL counts as unset, so EDITOR is used. With neither set, PATH is searched by quib's own
    // preference, which puts vi before nano and nano before vim and nvim, whatever order the stubs
    // were made in.
    struct Case {
        std::string name;
        std::map<std::string, std::string> env; // "@BIN" stands for the sandbox's bin/
        std::vector<std::string> stubs;         // recording stubs to place in bin/
        std::string wantSelf;                   // the path the stub was run by
        std::vector<std::string> wantArgsBeforeFile;
    } cases[] = {
        {"visual with an option",
         {{"VISUAL", "stub --wait"}, {"EDITOR", "other"}},
         {"stub"},
         "@BIN/stub",
         {"--wait"}},
        {"blank visual, editor used",
         {{"VISUAL", "  \t "}, {"EDITOR", " stub  -f "}},
         {"stub"},
         "@BIN/stub",
         {"-f"}},
        {"quotes are ordinary characters",
         {{"VISUAL", "\"stub x\""}},
         {"\"stub"},
         "@BIN/\"stub",
         {"x\""}},
        {"path with a slash", {{"VISUAL", "@BIN/stub $HOME"}}, {"stub"}, "@BIN/stub", {"$HOME"}},
        {"nano found before vim", {{"PATH", "@BIN"}}, {"vim", "nano", "nvim"}, "@BIN/nano", {}},
        {"vi found first", {{"PATH", "@BIN"}}, {"nvim", "vim", "nano", "vi"}, "@BIN/vi", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        world w;
        for (const auto& stub : c.stubs)
            w.editor(stub);
        auto expand = [&](std::string text) {
            // Starts again from the beginning after each replacement, so it ends only as long as
            // the inserted path does not contain "@BIN" itself.
            for (std::size_t at; (at = text.find("@BIN")) != std::string::npos;)
                text.replace(at, 4, w.box.bin.string());
            return text;
        };
        std::map<std::string, std::string> env;
        for (const auto& [name, value] : c.env)
            env[name] = expand(value);
        w.service.reply({201, R"({"id":"0123456789"})"});
        writeFile(w.content, "x");

        const runResult r = runQuib(w.options(env));

        EXPECT_EQ(r.exitCode, 0) << r.err;
        auto rec = readRecord(w.record);
        // For a script, $0 is the path it was started by, so this shows which file a bare name
        // such as "stub" was resolved to.
        EXPECT_EQ(rec["self"], std::vector<std::string>{expand(c.wantSelf)});
        std::vector<std::string> wantArgs = c.wantArgsBeforeFile;
        ASSERT_EQ(rec["dir"].size(), 1u);
        ASSERT_EQ(rec["name"].size(), 1u);
        // The file's number cannot be known beforehand, so the expected path is put together from
        // the record. Being appended last, it also checks that the file follows the editor's own
        // options.
        wantArgs.push_back(rec["dir"][0] + "/" + rec["name"][0]);
        EXPECT_EQ(rec["arg"], wantArgs);
        EXPECT_EQ(w.leftovers(), std::vector<std::string>{});
    }
}

// Every way editorNote can fail, as compose reports it.
TEST(Compose, FailuresAreReportedAndLeaveNoFile) {
    // The first case has neither an editor nor a usable TMPDIR and expects the editor's message,
    // so the search for an editor must come before the file is created. An editor that was named
    // but cannot be run is an error, with no fallback to EDITOR. In the last case the directory
    // put in the file's place is still there afterwards.
    struct Case {
        std::string name;
        std::map<std::string, std::string> env; // "@ROOT": sandbox root, "@BIN": its bin/
        std::string stubThen;                   // what the "stub" editor does after recording
        std::string wantErr;                    // a pattern; "@FILE" is the temporary file
        bool editorRuns;
        std::vector<std::string> wantLeft; // patterns of what stays in TMPDIR
    } cases[] = {
        {"no editor anywhere",
         {{"PATH", "@BIN"}, {"TMPDIR", "@ROOT/missing"}},
         "",
         regexEscape(noEditorLine),
         false,
         {}},
        {"temporary file cannot be created",
         {{"VISUAL", "stub"}, {"TMPDIR", "@ROOT/missing"}},
         "",
         "quib: open " + regexEscape("@ROOT") +
             "/missing/quib-[0-9]+\\.md: No such file or directory\n",
         false,
         {}},
        {"editor exits 1",
         {{"VISUAL", "stub"}},
         "exit 1\n",
         "quib: editor exited: exit status 1\n",
         true,
         {}},
        {"editor exits 42 after saving",
         {{"VISUAL", "stub"}},
         "exit 42\n",
         "quib: editor exited: exit status 42\n",
         true,
         {}},
        {"editor is not on PATH; EDITOR not tried",
         {{"VISUAL", "nosuch-editor"}, {"EDITOR", "stub"}},
         "",
         "quib: editor exited: cannot run \"nosuch-editor\": No such file or directory\n",
         false,
         {}},
        {"editor is not executable",
         {{"VISUAL", "@ROOT/content"}},
         "",
         "quib: editor exited: cannot run \"" + regexEscape("@ROOT") +
             "/content\": Permission denied\n",
         false,
         {}},
        {"editor killed",
         {{"VISUAL", "stub"}},
         "kill -KILL $$\n",
         "quib: editor exited: killed by signal 9 \\(Killed\\)\n",
         true,
         {}},
        {"editor deletes the file",
         {{"VISUAL", "stub"}},
         "rm \"$f\"\n",
         "quib: open @FILE: No such file or directory\n",
         true,
         {}},
        {"editor leaves a directory in the file's place",
         {{"VISUAL", "stub"}},
         "rm \"$f\" && mkdir \"$f\"\n",
         "quib: read @FILE: Is a directory\n",
         true,
         {"quib-[0-9]+\\.md"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        world w;
        // The stub exists in every case, even where the environment does not name it, so a wrong
        // fallback to it would show up as a record.
        w.editor("stub", c.stubThen);
        // There is always text to save, so the empty request list below means that a note from a
        // failed editor is held back, not that there was none.
        writeFile(w.content, "saved\n");
        w.service.reply({201, R"({"id":"0123456789"})"});
        auto expand = [&](std::string text) {
            // Serves both the environment, where plain paths are needed, and the expected
            // messages, where "@FILE" becomes a pattern. A value must not contain its own mark, or
            // the inner loop would not end.
            for (const auto& [mark, value] : {std::pair{std::string("@ROOT"), w.box.root.string()},
                                              std::pair{std::string("@BIN"), w.box.bin.string()},
                                              std::pair{std::string("@FILE"), w.tempPathPattern()}})
                for (std::size_t at; (at = text.find(mark)) != std::string::npos;)
                    text.replace(at, mark.size(), value);
            return text;
        };
        std::map<std::string, std::string> env;
        for (const auto& [name, value] : c.env)
            env[name] = expand(value);

        const runResult r = runQuib(w.options(env));

        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, "");
        // regex_match has to cover the whole error output, so an extra line before or after the
        // message fails.
        EXPECT_TRUE(std::regex_match(r.err, std::regex(expand(c.wantErr)))) << r.err;
        EXPECT_TRUE(w.service.requests().empty());
        EXPECT_EQ(fs::exists(w.record), c.editorRuns);
        const auto left = w.leftovers();
        // Stops the test before the loop below could index past the end of wantLeft.
        ASSERT_EQ(left.size(), c.wantLeft.size());
        for (std::size_t i = 0; i < left.size(); ++i)
            EXPECT_TRUE(std::regex_match(left[i], std::regex(c.wantLeft[i]))) << left[i];
    }
}

// A Ctrl-C or Ctrl-\ while the editor has the terminal belongs to the editor:
// quib waits on, and the editor runs with the default dispositions.
TEST(Compose, InterruptsWhileEditingDoNotKillQuib) {
    {
        SCOPED_TRACE("signals sent to quib only");
        world w;
        // $PPID is quib, because it starts the stub as its direct child. By now the stub has
        // saved, so the run should go on to post the note.
        w.editor("stub", "kill -INT $PPID\nkill -QUIT $PPID\n");
        writeFile(w.content, "survived\n");
        w.service.reply({201, R"({"id":"0123456789"})"});

        const runResult r = runQuib(w.options({{"VISUAL", "stub"}}));

        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, "01234567\n");
        const auto seen = w.service.requests();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].body, R"({"body":"survived"})");
        EXPECT_EQ(w.leftovers(), std::vector<std::string>{});

        // quib ignores SIGPIPE, SIGINT and SIGQUIT meanwhile; the editor must not.
        auto rec = readRecord(w.record);
        ASSERT_EQ(rec["sigign"].size(), 1u);
        // The kernel prints the set as a hexadecimal mask in which signal n is bit n - 1: SIGINT
        // (2) is 0x2, SIGQUIT (3) is 0x4 and SIGPIPE (13) is 0x1000.
        const unsigned long long ignored = std::stoull(rec["sigign"][0], nullptr, 16);
        for (const int sig : {SIGINT, SIGQUIT, SIGPIPE})
            EXPECT_EQ(ignored & (1ULL << (sig - 1)), 0u) << "signal " << sig << " ignored";
    }
    {
        SCOPED_TRACE("Ctrl-C to the whole process group ends the editor");
        world w;
        // Process 0 means the sender's own process group, so quib gets the signal along with the
        // stub. The test program must be outside that group or it would be hit as well. The sleep
        // keeps the stub from ending normally if the signal had no effect on it.
        w.editor("stub", "kill -INT 0\nsleep 5\n");
        writeFile(w.content, "never sent\n");

        const runResult r = runQuib(w.options({{"VISUAL", "stub"}}));

        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.exitCode, 1);
        // quib outlives the signal and reports how the editor ended; the text already saved is not
        // sent.
        EXPECT_EQ(r.err, "quib: editor exited: killed by signal 2 (Interrupt)\n");
        EXPECT_TRUE(w.service.requests().empty());
        EXPECT_EQ(w.leftovers(), std::vector<std::string>{});
    }
}

// A closed terminal (SIGHUP) or a shutdown (SIGTERM) while the editor runs:
// the note's file goes with quib, which then ends by that signal; the editor
// is ended too, so that it cannot save the note there again later.
TEST(Compose, HangupOrTerminationRemovesTheNoteFile) {
    for (const int sig : {SIGHUP, SIGTERM}) {
        SCOPED_TRACE(::strsignal(sig));
        world w;
        // The signal goes to quib while the stub lives on for a second and then writes to the same
        // path. If quib did not end it, that late write would bring the removed file back.
        w.editor("stub", "kill -" + std::to_string(sig) +
                             " $PPID\n"
                             "sleep 1\n"
                             "printf 'saved after quib ended' > \"$f\"\n");
        writeFile(w.content, "a private draft\n");

        const runResult r = runQuib(w.options({{"VISUAL", "stub"}}));

        // Shows that quib died of the signal itself, as a shell or supervisor expects, and did not
        // turn it into an ordinary exit code; exitCode is -1 in that case.
        EXPECT_EQ(r.signal, sig);
        EXPECT_EQ(r.exitCode, -1);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(fs::exists(w.record)); // the editor ran on the file
        EXPECT_EQ(w.leftovers(), std::vector<std::string>{});
        EXPECT_TRUE(w.service.requests().empty());
    }
}

TEST(Compose, EditorSharesTerminalEnvironmentAndDirectory) {
    world w;
    // Reads from its own stdin, so the note can hold the typed line only if quib passed the
    // terminal on. There is no content file in this test, so this line is all that gets saved.
    w.editor("stub", "IFS= read -r line\n"
                     "printf '%s\\n' \"$line\" > \"$f\"\n"
                     "echo on-stdout\n"
                     "echo on-stderr >&2\n");
    w.service.reply({201, R"({"id":"0123456789"})"});
    // The stub records QUIB_TEST_MARK, which shows that variables unrelated to quib reach the
    // editor.
    runOptions o = w.options({{"VISUAL", "stub"}, {"QUIB_TEST_MARK", "inherited"}});
    o.stdinMode = stdinKind::tty;
    o.input = "typed in the terminal\n";
    o.workingDirectory = w.box.home;

    const runResult r = runQuib(o);

    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The editor's line comes first because the id is printed only after the editor has ended and
    // the note has been posted.
    EXPECT_EQ(r.out, "on-stdout\n01234567\n");
    EXPECT_EQ(r.err, "on-stderr\n");
    const auto seen = w.service.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].body, R"({"body":"typed in the terminal"})");
    auto rec = readRecord(w.record);
    EXPECT_EQ(rec["mark"], std::vector<std::string>{"inherited"});
    EXPECT_EQ(rec["cwd"], std::vector<std::string>{w.box.home.string()});
    EXPECT_EQ(w.leftovers(), std::vector<std::string>{});
}

// A real line editor, driven through the terminal as a user would type.
TEST(Compose, RealEditorThroughTheTerminal) {
    const char* candidates[] = {"/usr/bin/ed", "/bin/ed"};
    std::string ed;
    // If both paths exist the later one wins; either will do.
    for (const char* path : candidates)
        if (fs::exists(path)) ed = path;
    if (ed.empty()) GTEST_SKIP() << "ed is not installed";

    world w;
    w.service.reply({201, R"({"id":"fedcba9876543210"})"});
    // With -s, ed does not print its byte counts, which would otherwise land on stdout beside the
    // id.
    runOptions o = w.options({{"VISUAL", ed + " -s"}});
    o.stdinMode = stdinKind::tty;
    // "a" starts adding lines, a lone "." ends the text, "w" writes the file quib named and "q"
    // quits.
    o.input = "a\nwritten in ed\n  second line\n.\nw\nq\n";

    const runResult r = runQuib(o);

    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "fedcba98\n");
    const auto seen = w.service.requests();
    ASSERT_EQ(seen.size(), 1u);
    // ed ends the last line with a newline, which quib removes; the indentation of the second line
    // stays.
    EXPECT_EQ(seen[0].body, R"({"body":"written in ed\n  second line"})");
    EXPECT_EQ(w.leftovers(), std::vector<std::string>{});
}

} // namespace
