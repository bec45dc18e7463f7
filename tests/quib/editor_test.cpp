// Choosing the editor and handing a text through it, in this process: the
// environment is set per case and restored, editors are small scripts.

#include "common/text.hpp"
#include "quib/editor.hpp"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace quib;
namespace fs = std::filesystem;

namespace {

// Reads in binary so that CR, NUL and invalid UTF-8 can be compared exactly. A file that cannot be
// opened gives an empty string, just like an empty one.
std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// The stream is a temporary, closed at the end of the statement, so the content is in the file
// before the caller goes on.
void spit(const fs::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// A scratch directory, removed afterwards.
struct scratchDir {
    fs::path path;
    scratchDir() {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array. If it
        // fails, path stays empty.
        char pattern[] = "/tmp/quib-unit-XXXXXX";
        if (::mkdtemp(pattern) != nullptr) path = pattern;
    }
    ~scratchDir() {
        // The overload taking an error code reports a failure through it, so that a failed removal
        // does not throw out of the destructor.
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

// Sets variables for one test and puts the old values back afterwards.
struct envGuard {
    // Holds the value each variable had before the first set(); nullopt means it was not set at
    // all. Later calls for the same name leave the entry alone, otherwise a loop over cases would
    // end up restoring the previous case's value.
    std::map<std::string, std::optional<std::string>> saved;
    void set(const std::string& name, const std::optional<std::string>& value) {
        if (!saved.contains(name)) {
            const char* old = std::getenv(name.c_str());
            saved[name] = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
    ~envGuard() {
        for (const auto& [name, value] : saved) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }
};

// The mode is applied after writing and replaces whatever the umask produced. Calling it again for
// the same path overwrites the file, which works as long as the earlier mode lets the owner write.
fs::path makeFile(const fs::path& path, const std::string& body, fs::perms mode) {
    spit(path, body);
    fs::permissions(path, mode);
    return path;
}

fs::path makeScript(const fs::path& path, const std::string& body) {
    return makeFile(path, "#!/bin/sh\n" + body, fs::perms::owner_all);
}

// VISUAL is used if it holds at least one word, then EDITOR, and blank counts the same as unset.
// Such a value is split at white space and taken as it is, without quoting, expansion or lookup.
// Only when both are blank is PATH searched, name by name: with vim in the first directory and vi
// in the second, vi wins.
TEST(PickEditor, FromVisualThenEditorThenPath) {
    // onPath entries are "<dir index>:<name>", with a suffix "-" for a file that
    // is not executable and "/" for a directory. "@N" in want is directory N.
    struct Case {
        std::string name;
        std::optional<std::string> visual, editor;
        std::vector<std::string> onPath;
        std::vector<std::string> want;
    } cases[] = {
        {"visual with an option", "code --wait", "nano", {"0:vi"}, {"code", "--wait"}},
        {"blank visual falls through to editor", "  \t ", "nano", {"0:vi"}, {"nano"}},
        {"unset visual", std::nullopt, "  emacs   -nw \n", {}, {"emacs", "-nw"}},
        {"quotes are ordinary", "\"my editor\"", std::nullopt, {}, {"\"my", "editor\""}},
        {"no shell expansion",
         "$HOME/ed ~/x a\\ b",
         std::nullopt,
         {},
         {"$HOME/ed", "~/x", "a\\", "b"}},
        {"Unicode white space separates",
         "\u00A0vim\u3000-u\u2003NONE\u2028",
         std::nullopt,
         {},
         {"vim", "-u", "NONE"}},
        {"visual taken without lookup", "nosuch", "nano", {"0:vi"}, {"nosuch"}},
        {"nano before vim", std::nullopt, std::nullopt, {"0:vim", "0:nano", "0:nvim"}, {"@0/nano"}},
        {"name order before directory order", "", "", {"0:vim", "1:vi"}, {"@1/vi"}},
        {"first directory holding the name", " ", "\n", {"0:nano", "1:nano"}, {"@0/nano"}},
        {"nvim last", std::nullopt, std::nullopt, {"1:nvim"}, {"@1/nvim"}},
        {"not executable or a directory is skipped",
         std::nullopt,
         std::nullopt,
         {"0:vi-", "0:nano/", "1:vim"},
         {"@1/vim"}},
        {"nothing found", " ", std::nullopt, {"0:emacs", "1:vi-"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scratchDir dirs[2];
        for (const std::string& entry : c.onPath) {
            const fs::path dir = dirs[entry[0] - '0'].path;
            // For "0:vi-" the index is 0 and the name "vi-"; removing the suffix leaves a file vi
            // with read and write permission only.
            std::string name = entry.substr(2);
            if (name.ends_with('/')) {
                name.pop_back();
                fs::create_directory(dir / name);
                // The directory gets its execute bits, so a check of the permissions alone would
                // accept it as an editor.
                fs::permissions(dir / name, fs::perms::owner_all);
            } else if (name.ends_with('-')) {
                name.pop_back();
                makeFile(dir / name, "", fs::perms::owner_read | fs::perms::owner_write);
            } else {
                makeScript(dir / name, "");
            }
        }
        envGuard env;
        env.set("VISUAL", c.visual);
        env.set("EDITOR", c.editor);
        // PATH holds just the two scratch directories, so editors installed on the machine cannot
        // affect the result.
        env.set("PATH", dirs[0].path.string() + ":" + dirs[1].path.string());

        std::vector<std::string> want;
        for (std::string field : c.want) {
            // "@1/vi" becomes the path of the second directory followed by "/vi". The names are
            // only known at run time, so the table cannot contain them.
            if (field.starts_with('@'))
                field = dirs[field[1] - '0'].path.string() + field.substr(2);
            want.push_back(field);
        }
        EXPECT_EQ(pickEditor(), want);
    }
}

// editorNote with a script for an editor that copies the file it was given to
// `seen` and then, when `save` exists, saves its content over the file.
struct EditorNote : ::testing::Test {
    // The paths below are built from scratch, so it has to stay the first member. Being first, it
    // is also destroyed last, after env has put the variables back.
    scratchDir scratch;
    fs::path tmp = scratch.path / "tmp";
    fs::path seen = scratch.path / "seen";
    fs::path save = scratch.path / "save";
    envGuard env;

    // TMPDIR points at a directory of the test's own, so anything editorNote leaves behind shows
    // up in tmpIsEmpty(). EDITOR is cleared so that only VISUAL, set by editor(), decides what
    // runs.
    void SetUp() override {
        fs::create_directory(tmp);
        env.set("TMPDIR", tmp.string());
        env.set("EDITOR", std::nullopt);
    }

    // The empty loop leaves the last argument, the file to edit, in f. The text in then runs after
    // the save and so decides the exit status when it is given. VISUAL is split at white space, so
    // the script's path must contain none.
    fs::path editor(const std::string& then = {}) {
        const auto script =
            makeScript(scratch.path / "editor", "for f; do :; done\n"
                                                "cat \"$f\" > '" +
                                                    seen.string() +
                                                    "'\n"
                                                    "if [ -f '" +
                                                    save.string() + "' ]; then cat '" +
                                                    save.string() + "' > \"$f\"; fi\n" + then);
        env.set("VISUAL", script.string());
        return script;
    }

    bool tmpIsEmpty() const { return fs::is_empty(tmp); }
};

TEST_F(EditorNote, HandsOverInitialTextAndReturnsWhatWasSaved) {
    // All trailing LFs go and nothing else does: "hello\r\n" keeps its CR, because stripping stops
    // at the first byte that is not an LF. The strings with a NUL are given a length, since the
    // constructor would otherwise stop at the NUL.
    struct Case {
        std::string name, initial;
        std::optional<std::string> saved; // none: the editor leaves the file alone
        std::string want;
    } cases[] = {
        {"empty file, saved with one LF", "", "hello\n", "hello"},
        {"three LFs removed", "", "hello\n\n\n", "hello"},
        {"CR kept", "", "hello\r\n", "hello\r"},
        {"outer spaces kept", "", " hello \n", " hello "},
        {"inner newlines kept", "x", "one\n\ntwo\n", "one\n\ntwo"},
        {"editor adds a final LF to an unchanged text", "body", "body\n", "body"},
        {"untouched text loses its trailing LFs", "a\nb\n\n", std::nullopt, "a\nb"},
        {"untouched empty text", "", std::nullopt, ""},
        {"bytes pass through", std::string("x\0\xff\r\n", 5), std::nullopt,
         std::string("x\0\xff\r", 4)},
    };
    editor();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the text saved by the previous case would still be there, and the script
        // would write it over a file that is meant to stay untouched.
        fs::remove(save);
        if (c.saved) spit(save, *c.saved);

        const auto got = editorNote(c.initial);

        ASSERT_TRUE(got.has_value()) << got.error().text;
        EXPECT_EQ(*got, c.want);
        EXPECT_EQ(slurp(seen), c.initial); // byte for byte, nothing added
        EXPECT_TRUE(tmpIsEmpty());
    }
}

TEST_F(EditorNote, FileIsNewPrivateAndInTheTemporaryDirectory) {
    struct Case {
        std::string name;
        std::optional<std::string> tmpdir;
        std::string wantDir;
    } cases[] = {
        {"TMPDIR", tmp.string(), tmp.string()},
        {"TMPDIR with a trailing slash", tmp.string() + "/", tmp.string()},
        {"empty TMPDIR", "", "/tmp"},
        {"unset TMPDIR", std::nullopt, "/tmp"},
    };
    // The script reports three lines here: the number of arguments, the file's path and its octal
    // mode. They have to be taken while the editor runs, since the file is gone once editorNote
    // returns.
    const fs::path where = scratch.path / "where";
    editor("printf '%s\\n%s\\n%s\\n' \"$#\" \"$f\" \"$(stat -c %a \"$f\")\" > '" + where.string() +
           "'\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        env.set("TMPDIR", c.tmpdir);

        const auto got = editorNote("text");

        ASSERT_TRUE(got.has_value()) << got.error().text;
        std::istringstream lines(slurp(where));
        std::string argc, path, mode;
        std::getline(lines, argc);
        std::getline(lines, path);
        std::getline(lines, mode);
        EXPECT_EQ(argc, "1");
        // The pattern checks the name, the parent directory checks the place. A trailing slash in
        // TMPDIR must not end up doubled, and an empty TMPDIR counts as unset.
        EXPECT_TRUE(std::regex_match(path, std::regex("(.*)/quib-[0-9]+\\.md")) &&
                    fs::path(path).parent_path() == c.wantDir)
            << path;
        EXPECT_EQ(mode, "600");
        // Checked by path and not with tmpIsEmpty(), because two of the cases put the file in
        // /tmp.
        EXPECT_FALSE(fs::exists(path));
    }
}

TEST_F(EditorNote, NamesDifferBetweenCalls) {
    const fs::path names = scratch.path / "names";
    // Appends, so that the names of all three runs collect in one file. Each file is removed
    // before the next call, so a fixed name would not collide on disk; only this comparison would
    // notice it.
    editor("printf '%s\\n' \"$f\" >> '" + names.string() + "'\n");
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(editorNote("x").has_value());
    std::istringstream lines(slurp(names));
    std::vector<std::string> seenNames;
    for (std::string line; std::getline(lines, line);)
        seenNames.push_back(line);
    ASSERT_EQ(seenNames.size(), 3u);
    EXPECT_NE(seenNames[0], seenNames[1]);
    EXPECT_NE(seenNames[1], seenNames[2]);
    EXPECT_NE(seenNames[0], seenNames[2]);
}

TEST_F(EditorNote, NoEditorCreatesNoFile) {
    // A blank VISUAL counts as unset and SetUp has cleared EDITOR, so the search goes on to PATH.
    env.set("VISUAL", " ");
    env.set("PATH", scratch.path.string()); // holds no vi, nano, vim or nvim
    const auto got = editorNote("text");
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().text,
              "no editor found — set $EDITOR, or use `quib \"a note\"` / pipe stdin");
    EXPECT_TRUE(tmpIsEmpty());
}

// The outer text is "editor exited: " followed by the cause's text, and the cause stays reachable
// as an error of its own. In the second case $$ is the script's own shell, so the editor itself
// dies of the signal. The temporary file has to go in both cases.
TEST_F(EditorNote, RunFailureWrapsItsCause) {
    struct Case {
        std::string name, then, wantCause;
    } cases[] = {
        {"non-zero exit", "exit 3\n", "exit status 3"},
        {"killed", "kill -TERM $$\n", "killed by signal 15 (Terminated)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        editor(c.then);
        const auto got = editorNote("text");
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error().text, "editor exited: " + c.wantCause);
        ASSERT_NE(got.error().cause, nullptr);
        EXPECT_EQ(got.error().cause->text, c.wantCause);
        EXPECT_TRUE(tmpIsEmpty());
    }
}

// Written from a signal handler, so it needs this type; an ordinary variable gives no guarantee
// there.
volatile std::sig_atomic_t caught = 0;
void noteSignal(int sig) {
    caught = sig;
}

// Installs a recording handler for SIGINT and SIGQUIT; puts the old ones back.
struct recordingHandlers {
    // The handling found at construction. The destructor installs it again, so the handlers do not
    // outlast the test.
    struct sigaction oldInt {
    }, oldQuit{};
    recordingHandlers() {
        struct sigaction handler {};
        handler.sa_handler = noteSignal;
        sigemptyset(&handler.sa_mask);
        ::sigaction(SIGINT, &handler, &oldInt);
        ::sigaction(SIGQUIT, &handler, &oldQuit);
        caught = 0;
    }
    ~recordingHandlers() {
        ::sigaction(SIGINT, &oldInt, nullptr);
        ::sigaction(SIGQUIT, &oldQuit, nullptr);
    }
};

// A null new action makes sigaction report the current handling without changing it.
bool handlerInstalled(int sig) {
    struct sigaction now {};
    ::sigaction(sig, nullptr, &now);
    return now.sa_handler == noteSignal;
}

// The caller must not see a Ctrl-C meant for the editor, and gets its own
// handling back however the run ended.
TEST_F(EditorNote, InterruptsIgnoredWhileEditorRunsThenRestored) {
    struct Case {
        std::string name, then;
        bool succeeds;
    } cases[] = {
        {"editor goes on after the signals", "", true},
        {"editor fails afterwards", "exit 1\n", false},
    };
    const recordingHandlers handlers;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // $PPID is the process that started the script, so the signals go to the caller, as a
        // Ctrl-C in a shared terminal would.
        editor("kill -INT $PPID\nkill -QUIT $PPID\n" + c.then);
        spit(save, "after the signals\n");
        caught = 0;

        const auto got = editorNote("");

        EXPECT_EQ(got.has_value(), c.succeeds);
        if (got) {
            EXPECT_EQ(*got, "after the signals");
        }
        // Also rules out signals that were merely blocked during the run: those would be delivered
        // on unblocking and set caught, while ignored ones are dropped.
        EXPECT_EQ(caught, 0) << "signal reached the caller";
        EXPECT_TRUE(handlerInstalled(SIGINT));
        EXPECT_TRUE(handlerInstalled(SIGQUIT));
        EXPECT_TRUE(tmpIsEmpty());
    }
    {
        // Here no editor ever runs, so the handling has to be restored on the path where starting
        // it fails as well.
        SCOPED_TRACE("editor cannot start");
        env.set("VISUAL", (scratch.path / "missing").string());
        EXPECT_FALSE(editorNote("").has_value());
        EXPECT_TRUE(handlerInstalled(SIGINT));
        EXPECT_TRUE(handlerInstalled(SIGQUIT));
    }
}

// A real editor, run non-interactively in its Ex mode.
TEST_F(EditorNote, RealVimEditsTheText) {
    std::string vim;
    for (const char* path : {"/usr/bin/vim.tiny", "/usr/bin/vim", "/bin/vim.tiny", "/bin/vim"})
        if (vim.empty() && fs::exists(path)) vim = path;
    if (vim.empty()) GTEST_SKIP() << "vim is not installed";
    // VISUAL is split at white space, so every argument has to be free of spaces. -u NONE keeps
    // the user's vim configuration out of the test. The final LF that vim adds on saving is
    // stripped again by editorNote.
    env.set("VISUAL", vim + " -u NONE -es -c %s/old/new/ -c wq");

    const auto got = editorNote("old one\nkeep\nold two");

    ASSERT_TRUE(got.has_value()) << got.error().text;
    EXPECT_EQ(*got, "new one\nkeep\nnew two");
    EXPECT_TRUE(tmpIsEmpty());
}

} // namespace
