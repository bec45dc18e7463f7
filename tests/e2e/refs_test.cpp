/*
 * Runs the quib program against a fake notes service and checks how rm and edit turn the
 * references on the command line into notes. Each run builds a world: the service is given its
 * replies, the scripted editor its behaviour, then quib is started and its exit code, its output,
 * the requests received and the editor's record files are compared with what is wanted. Replies
 * and editor settings must be in place before quib starts. Most failure cases also pin down the
 * requests sent, since an error must leave later notes untouched.
 */
#include "fake_service.hpp"
#include "run_quib.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using namespace quibtest;

namespace {

// The stored notes every test starts from, in the service's order. Two IDs
// share the prefix "3f9a"; one holds a slash, which must travel encoded.
const std::string idA = "3f9a0c11d2e4b7a8";
// Parts from idA at the fifth character, so "3f9a" matches two notes while "3f9a0" and "3f9a7"
// match one each.
const std::string idB = "3f9a77e0c5b1d2f3";
const std::string idC = "b8c2e91a40f7d6c5";
// Nine characters long, so the eight-character short form is "team/004", with the slash kept; in a
// request path the slash becomes %2F.
const std::string idSlash = "team/0042";

// The update time carries an offset on purpose: 10:30 at +02:00 is 08:30 UTC, the instant the edit
// tests expect back in a header. Both strings go through jsonString, so bodies may hold newlines
// and tabs.
std::string noteJSON(const std::string& id, const std::string& body) {
    return "{\"id\":" + jsonString(id) + ",\"body\":" + jsonString(body) +
           R"(,"created_at":"2024-03-01T09:00:00Z","updated_at":"2024-03-02T10:30:00+02:00"})";
}

// Gives "[]" for no notes and keeps the order of its argument.
std::string listJSON(const std::vector<std::pair<std::string, std::string>>& notes) {
    std::string out = "[";
    for (const auto& [id, body] : notes) {
        // The opening bracket makes the size 1, so a larger size means a note has been written and
        // a comma is due.
        if (out.size() > 1) out += ',';
        out += noteJSON(id, body);
    }
    return out + "]";
}

// The standard notes, with the body of note `id` replaced when one is given.
std::string standardList(const std::string& id = {}, const std::string& body = {}) {
    // Built anew on each call, so replacing a body below changes this copy and not the notes of
    // other tests.
    std::vector<std::pair<std::string, std::string>> notes{
        {idA, "buy milk"}, {idB, "call mum"}, {idC, "read later"}, {idSlash, "team"}};
    // The pairs are bound by reference; with a copy the new body would be lost before listJSON
    // reads it.
    for (auto& [noteID, noteBody] : notes)
        if (noteID == id) noteBody = body;
    return listJSON(notes);
}

// "METHOD target" of every request the service saw, in order.
std::vector<std::string> requestLines(const fakeService& service) {
    // Targets are kept as the service recorded them, still percent-encoded, so a slash in an ID
    // shows as %2F in the comparisons.
    std::vector<std::string> lines;
    for (const auto& r : service.requests())
        lines.push_back(r.method + " " + r.target);
    return lines;
}

// One isolated run: a fresh service and sandbox, so tables of cases share nothing.
struct world {
    // Constructed before the sandbox and torn down after it, as members are destroyed in reverse
    // order.
    fakeService service;
    sandbox box;

    // A stand-in editor: records its arguments and the file it was given, then
    // replaces the file with editor-writes when that exists, and exits with
    // editor-exit when that exists.
    world() {
        // Pasted into the script between single quotes, so the path may hold spaces but no single
        // quote.
        const std::string root = box.root.string();
        // The order of the script's steps matters. The empty loop leaves the last argument, the
        // file to edit, in "last"; that file is copied to editor-saw before editor-writes
        // overwrites it, and the exit code comes last, so a failing editor can still have changed
        // the text. $$ is the shell's own process, so editor-fds lists what it inherited from
        // quib.
        box.script("fakeedit", "ls -l /proc/$$/fd > '" + root +
                                   "/editor-fds'\n"
                                   "printf '%s\\n' \"$@\" > '" +
                                   root +
                                   "/editor-args'\n"
                                   "for last; do :; done\n"
                                   "cp \"$last\" '" +
                                   root +
                                   "/editor-saw'\n"
                                   "if [ -f '" +
                                   root + "/editor-writes' ]; then cp '" + root +
                                   "/editor-writes' \"$last\"; fi\n"
                                   "if [ -f '" +
                                   root + "/editor-exit' ]; then exit $(cat '" + root +
                                   "/editor-exit'); fi\n"
                                   "exit 0\n");
    }

    // Call before quib. An empty text still counts as a write and empties the note, which differs
    // from not calling this at all, when the file stays as quib made it.
    void editorWrites(const std::string& text) { writeFile(box.root / "editor-writes", text); }
    // The script reads the number back with cat and hands it to exit; without this call it exits
    // with 0.
    void editorExits(int code) { writeFile(box.root / "editor-exit", std::to_string(code)); }
    // The script writes editor-args on each run, so the file's existence shows that the editor was
    // started.
    bool editorRan() const { return std::filesystem::exists(box.root / "editor-args"); }
    // What the file held when the editor opened it, not what was saved afterwards.
    std::string editorSaw() const { return readFile(box.root / "editor-saw"); }
    // One argument per line, each ended by a newline, options first and the file last.
    std::string editorArgs() const { return readFile(box.root / "editor-args"); }

    // Can be called once the replies are set. VISUAL holds a command with an option, so quib has
    // to split it into words to find fakeedit. With withToken false this function adds no
    // QUIB_TOKEN to the sandbox's environment.
    runResult quib(std::vector<std::string> args, bool withToken = true) {
        runOptions options;
        options.args = std::move(args);
        // A copy, so the variables added below do not leak into the sandbox's own set.
        options.env = box.env;
        options.env["QUIB_URL"] = service.url();
        options.env["VISUAL"] = "fakeedit --wait";
        if (withToken) options.env["QUIB_TOKEN"] = "tok-refs";
        return runQuib(options);
    }
};

// --- removal ---------------------------------------------------------------

TEST(Remove, DeletesEachReferenceByFullIDAfterOneListFetch) {
    // The three spellings must behave alike. Each gets its own world, so the request count below
    // starts from zero.
    for (const std::string command : {"rm", "del", "delete"}) {
        SCOPED_TRACE(command);
        world w;
        w.service.on("GET", "/cli/notes", {200, standardList()});
        // The list has its own reply above; this one answers all three DELETE requests.
        w.service.reply({204});

        // The first and last words are prefixes and the middle one is a full ID; all three must
        // end up as full IDs in the requests.
        const runResult r = w.quib({command, "3f9a0", idC, "team/"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, "deleted 3f9a0c11\ndeleted b8c2e91a\ndeleted team/004\n");
        // One list serves all three words, and the deletions follow the order of the command line
        // rather than that of the list.
        EXPECT_EQ(requestLines(w.service),
                  (std::vector<std::string>{"GET /cli/notes", "DELETE /cli/notes/" + idA,
                                            "DELETE /cli/notes/" + idC,
                                            "DELETE /cli/notes/team%2F0042"}));

        const auto seen = w.service.requests();
        // Stops the test here on a wrong count, because the loop reads seen[0].
        ASSERT_EQ(seen.size(), 4u);
        for (const auto& req : seen) {
            EXPECT_EQ(req.header("Authorization"), "Bearer tok-refs") << req.target;
            EXPECT_EQ(req.body, "") << req.target;
            EXPECT_FALSE(req.hasHeader("Content-Type")) << req.target;
            // The client keeps one connection for the whole command.
            EXPECT_EQ(req.remotePort, seen[0].remotePort) << req.target;
        }
    }
}

// Words are resolved and deleted one at a time against one list. With "3f9a0", "zzz", "b8c2" the
// first note is deleted and reported, "zzz" ends the command with exit code 1, and "b8c2" is not
// reached although it would match.
TEST(Remove, StopsAtTheFirstErrorKeepingEarlierDeletions) {
    struct Case {
        const char* name;
        std::vector<std::string> words;
        fakeReply listReply;
        std::map<std::string, fakeReply> deleteReplies; // by ID; others get 204
        std::string wantOut;
        std::string wantErr;
        std::vector<std::string> wantRequests;
    } cases[] = {
        {"second word matches nothing",
         {"3f9a0", "zzz", "b8c2"},
         {200, standardList()},
         {},
         "deleted 3f9a0c11\n",
         "quib: no note matching \"zzz\"\n",
         {"GET /cli/notes", "DELETE /cli/notes/" + idA}},
        {"second word ambiguous",
         {"b8c2", "3f9a", "3f9a0"},
         {200, standardList()},
         {},
         "deleted b8c2e91a\n",
         "quib: \"3f9a\" is ambiguous (2 matches) — use more characters\n",
         {"GET /cli/notes", "DELETE /cli/notes/" + idC}},
        {"second delete refused with the service's message",
         {"3f9a0", "3f9a7", "b8c2"},
         {200, standardList()},
         {{idB, {404, R"({"error":"note not found"})"}}},
         "deleted 3f9a0c11\n",
         "quib: note not found\n",
         {"GET /cli/notes", "DELETE /cli/notes/" + idA, "DELETE /cli/notes/" + idB}},
        {"second delete refused without a message",
         {"3f9a0", "3f9a7", "b8c2"},
         {200, standardList()},
         {{idB, {404, "404 page not found"}}},
         "deleted 3f9a0c11\n",
         "quib: HTTP 404\n",
         {"GET /cli/notes", "DELETE /cli/notes/" + idA, "DELETE /cli/notes/" + idB}},
        {"first delete fails",
         {"team/", "3f9a0"},
         {200, standardList()},
         {{"team%2F0042", {500, R"({"error":"store is read-only"})"}}},
         "",
         "quib: store is read-only\n",
         {"GET /cli/notes", "DELETE /cli/notes/team%2F0042"}},
        {"list fails", {"3f9a0"}, {503, ""}, {}, "", "quib: HTTP 503\n", {"GET /cli/notes"}},
        {"list refuses the token",
         {"3f9a0"},
         {401, R"({"error":"bad token"})"},
         {},
         "",
         "quib: unauthorized (run `quib auth login`)\n",
         {"GET /cli/notes"}},
        {"empty list",
         {"3f9a0"},
         {200, "null"},
         {},
         "",
         "quib: no note matching \"3f9a0\"\n",
         {"GET /cli/notes"}},
        {"option-looking word is a reference",
         {"--help", "3f9a0"},
         {200, standardList()},
         {},
         "",
         "quib: no note matching \"--help\"\n",
         {"GET /cli/notes"}},
        {"odd reference quoted",
         {"a\"b\\c\td"},
         {200, standardList()},
         {},
         "",
         "quib: no note matching \"a\\\"b\\\\c\\td\"\n",
         {"GET /cli/notes"}},
    };
    // The script below holds a reference to the case, which outlives the world made in each pass.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        world w;
        w.service.script([&c](const recordedRequest& req) -> fakeReply {
            if (req.method == "GET") return c.listReply;
            const std::string prefix = "/cli/notes/";
            if (req.method == "DELETE" && req.target.starts_with(prefix)) {
                // The lookup uses the text after the prefix just as it was sent, so a key in
                // deleteReplies must be written encoded: "team%2F0042" is found, "team/0042" would
                // not be and the DELETE would get 204.
                auto it = c.deleteReplies.find(req.target.substr(prefix.size()));
                if (it != c.deleteReplies.end()) return it->second;
                return {204};
            }
            // Anything but a GET or a note's DELETE is refused, so a stray request shows up in the
            // error output as well as in the request list.
            return {400, R"({"error":"unexpected request"})"};
        });
        // The command word goes first and the case's words follow unchanged, which lets "--help"
        // reach rm as a reference.
        std::vector<std::string> args{"rm"};
        args.insert(args.end(), c.words.begin(), c.words.end());

        const runResult r = w.quib(args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, c.wantOut);
        EXPECT_EQ(r.err, c.wantErr);
        EXPECT_EQ(requestLines(w.service), c.wantRequests);
    }
}

// "3f9a0" and the full ID name the same note. The list is neither fetched again nor trimmed after
// the first deletion, so the second word still resolves and a second DELETE goes out; the
// service's answer to it decides the outcome.
TEST(Remove, SameNoteTwiceIsDeletedTwiceFromTheOneList) {
    struct Case {
        const char* name;
        fakeReply secondDelete;
        std::string wantOut, wantErr;
        int wantExit;
    } cases[] = {
        {"service accepts both", {204}, "deleted 3f9a0c11\ndeleted 3f9a0c11\n", "", 0},
        {"service refuses the second",
         {404, R"({"error":"no such note"})"},
         "deleted 3f9a0c11\n",
         "quib: no such note\n",
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        world w;
        // Counts DELETE requests alone, because the GET branch returns before the increment.
        int deletes = 0;
        w.service.script([&](const recordedRequest& req) -> fakeReply {
            if (req.method == "GET") return {200, standardList()};
            // The first deletion succeeds in both cases; the second gets the reply under test.
            return ++deletes == 1 ? fakeReply{204} : c.secondDelete;
        });

        const runResult r = w.quib({"rm", "3f9a0", idA});
        EXPECT_EQ(r.exitCode, c.wantExit);
        EXPECT_EQ(r.out, c.wantOut);
        EXPECT_EQ(r.err, c.wantErr);
        EXPECT_EQ(requestLines(w.service),
                  (std::vector<std::string>{"GET /cli/notes", "DELETE /cli/notes/" + idA,
                                            "DELETE /cli/notes/" + idA}));
    }
}

// A missing reference is reported before the token is looked at, so the message is the same with
// and without one. Two cases put global options first: these are consumed with their values, and
// the command after them still counts as having no words.
TEST(RefCommands, UsageErrorsComeBeforeAnyRequest) {
    const std::string rmUsage = "quib: usage: quib rm <id> [id...]\n";
    const std::string editUsage = "quib: usage: quib edit <id>\n";
    struct Case {
        std::vector<std::string> args;
        std::string wantErr;
    } cases[] = {
        {{"rm"}, rmUsage},
        {{"del"}, rmUsage},
        {{"delete"}, rmUsage},
        {{"edit"}, editUsage},
        {{"e"}, editUsage},
        {{"--url", "", "rm"}, rmUsage},
        {{"--token", "x", "e"}, editUsage},
    };
    for (const auto& c : cases) {
        for (const bool withToken : {true, false}) {
            // The last argument is the command word in each case, which makes it a fit label.
            SCOPED_TRACE(c.args.back() + (withToken ? " with token" : " without token"));
            world w;
            // A request sent by mistake would succeed, and the empty request list below would then
            // expose it.
            w.service.reply({200, standardList()});
            const runResult r = w.quib(c.args, withToken);
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, c.wantErr);
            EXPECT_TRUE(w.service.requests().empty());
            EXPECT_FALSE(w.editorRan());
        }
    }
}

// An empty word (an unset shell variable) begins every ID: rm must not take
// it for the one note there is, nor delete anything named before it; edit
// still resolves it as it resolves any prefix.
TEST(RefCommands, AnEmptyReferenceDeletesNothing) {
    // Expected for a whole command as soon as one of its words is empty, wherever that word
    // stands.
    const std::string refused =
        "quib: refusing an empty note reference (give an ID or an ID prefix)\n";
    // With a single note stored, an empty prefix matches exactly one ID, so neither the "no match"
    // nor the "ambiguous" error could stop rm from deleting it.
    const std::string oneNote = listJSON({{idC, "the only note"}});
    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::string wantOut, wantErr;
        // Empty for the rm cases, even where a valid ID comes first: all words are checked before
        // the list is fetched, unlike a word that matches nothing, which is found out only when
        // its turn comes.
        std::vector<std::string> wantRequests;
    } cases[] = {
        {"rm with one note", {"rm", ""}, "", refused, {}},
        {"delete after a valid reference", {"delete", idC, ""}, "", refused, {}},
        {"del before a valid reference", {"del", "", idC}, "", refused, {}},
        {"edit with one note",
         {"edit", ""},
         "b8c2e91a\n",
         "",
         {"GET /cli/notes", "PUT /cli/notes/" + idC}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        world w;
        w.service.on("GET", "/cli/notes", {200, oneNote});
        // Answers the PUT of the edit case; a DELETE sent by mistake would get a success too and
        // appear in the request list.
        w.service.reply({200, noteJSON(idC, "edited")});
        // Matters to the edit case, where the text must differ from the stored body for a PUT to
        // be sent.
        w.editorWrites("edited\n");
        const runResult r = w.quib(c.args);
        // The exit code follows from the case: an expected error message means 1, none means 0.
        EXPECT_EQ(r.exitCode, c.wantErr.empty() ? 0 : 1);
        EXPECT_EQ(r.out, c.wantOut);
        EXPECT_EQ(r.err, c.wantErr);
        EXPECT_EQ(requestLines(w.service), c.wantRequests);
    }
}

// --- editing ---------------------------------------------------------------

TEST(Edit, SavesChangedTextAndPrintsTheListedShortID) {
    // The text to send is the file without its trailing newlines, and it is compared with the
    // stored body as it stands. So "line one\nline two\n\n" left untouched becomes "line one\nline
    // two", counts as changed and is sent. The short ID printed comes from the list, which is why
    // a reply with another ID, with no ID or with no body makes no difference.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string editedID;
        std::string storedBody;
        // Absent means the editor leaves the file alone.
        std::optional<std::string> editorWrites;
        fakeReply putReply;
        std::string wantPutTarget;
        std::string wantPutBody;
        std::string wantOut;
    } cases[] = {
        {"text sent untrimmed, trailing newlines dropped",
         {"edit", "3f9a0"},
         idA,
         "buy milk",
         "  buy oat milk  \n\n",
         {200, noteJSON(idA, "  buy oat milk  ")},
         "/cli/notes/" + idA,
         R"({"body":"  buy oat milk  "})",
         "3f9a0c11\n"},
        {"stored body ending in newlines, left untouched",
         {"edit", "3f9a0"},
         idA,
         "line one\nline two\n\n",
         std::nullopt,
         {200, noteJSON(idA, "line one\nline two")},
         "/cli/notes/" + idA,
         R"({"body":"line one\nline two"})",
         "3f9a0c11\n"},
        {"reply naming another note",
         {"e", idA},
         idA,
         "buy milk",
         "buy bread\n",
         {200, noteJSON("ffffffff00000000", "buy bread")},
         "/cli/notes/" + idA,
         R"({"body":"buy bread"})",
         "3f9a0c11\n"},
        {"reply without a body",
         {"edit", "3f9a0"},
         idA,
         "buy milk",
         "buy bread",
         {204},
         "/cli/notes/" + idA,
         R"({"body":"buy bread"})",
         "3f9a0c11\n"},
        {"only the first word is used",
         {"edit", "3f9a0", "zzz", "3f9a"},
         idA,
         "buy milk",
         "buy bread\n",
         {200, "{}"},
         "/cli/notes/" + idA,
         R"({"body":"buy bread"})",
         "3f9a0c11\n"},
        {"ID with a slash travels encoded",
         {"edit", "team"},
         idSlash,
         "standup notes",
         "team sync at 10\n",
         {200, noteJSON(idSlash, "team sync at 10")},
         "/cli/notes/team%2F0042",
         R"({"body":"team sync at 10"})",
         "team/004\n"},
    };
    // The words after the first would fail if they were used: "zzz" matches nothing and "3f9a"
    // matches two notes.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        world w;
        // Puts the case's stored body on the note to be edited and leaves the other three as they
        // are.
        w.service.on("GET", "/cli/notes", {200, standardList(c.editedID, c.storedBody)});
        w.service.reply(c.putReply);
        if (c.editorWrites) w.editorWrites(*c.editorWrites);

        const runResult r = w.quib(c.args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, c.wantOut);
        const auto seen = w.service.requests();
        // Exactly one list and one update; the checks below index both.
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[0].method + " " + seen[0].target, "GET /cli/notes");
        EXPECT_EQ(seen[1].method, "PUT");
        EXPECT_EQ(seen[1].target, c.wantPutTarget);
        EXPECT_EQ(seen[1].body, c.wantPutBody);
        EXPECT_EQ(seen[1].header("Content-Type"), "application/json");
        // The update time listed (10:30 at +02:00), as the instant to the
        // microsecond: only that version is replaced.
        EXPECT_EQ(seen[1].header("Quib-If-Unchanged-Since"), "2024-03-02T08:30:00.000000Z");
        // The connection opened for the list is used again for the update, although the editor ran
        // in between.
        EXPECT_EQ(seen[1].remotePort, seen[0].remotePort);
        // The editor is given the stored body byte for byte, with no final newline added.
        EXPECT_EQ(w.editorSaw(), c.storedBody);
    }
}

// Trailing newlines are dropped first, then a blank text is refused, and only then is the text
// compared with the stored body. That order shows in the last two cases: a blank body left as it
// was gives the refusal and exit code 1, not "unchanged" and 0. White space includes the
// ideographic space U+3000.
TEST(Edit, SendsNothingWhenUnchangedOrEmpty) {
    const std::string refusal = "quib: refusing to save an empty note (use `quib rm` to delete)\n";
    struct Case {
        const char* name;
        std::string storedBody;
        std::optional<std::string> editorWrites;
        std::string wantErr;
        int wantExit;
    } cases[] = {
        {"left as it was", "buy milk\nand eggs", std::nullopt, "unchanged\n", 0},
        {"saved again with a final newline", "buy milk", "buy milk\n\n", "unchanged\n", 0},
        {"emptied", "buy milk", "", refusal, 1},
        {"only white space saved", "buy milk", " \n\t \u3000\n", refusal, 1},
        {"blank stored body left as it was", " \t ", std::nullopt, refusal, 1},
        {"empty stored body left as it was", "", std::nullopt, refusal, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        world w;
        w.service.on("GET", "/cli/notes", {200, standardList(idA, c.storedBody)});
        // Ready for an update that must not come; the request list below would show it.
        w.service.reply({200, noteJSON(idA, "changed")});
        if (c.editorWrites) w.editorWrites(*c.editorWrites);

        const runResult r = w.quib({"edit", "3f9a0"});
        EXPECT_EQ(r.exitCode, c.wantExit);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.wantErr);
        // The list is fetched before the editor starts, so it is the one request expected in each
        // case.
        EXPECT_EQ(requestLines(w.service), std::vector<std::string>{"GET /cli/notes"});
        EXPECT_EQ(w.editorSaw(), c.storedBody);
    }
}

// No text is set for the editor, so the run ends as "unchanged" and the test can look at how the
// editor was called and what is left behind.
TEST(Edit, RunsTheEditorOnATemporaryFileAfterTheGivenOptions) {
    world w;
    w.service.on("GET", "/cli/notes", {200, standardList()});
    const runResult r = w.quib({"edit", "3f9a0"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "unchanged\n");

    const std::string args = w.editorArgs();
    // The option from VISUAL must be on the first line and the file on the next, directly in the
    // sandbox's temporary directory.
    const std::string wantStart = "--wait\n" + w.box.tmp.string() + "/quib-";
    EXPECT_TRUE(args.starts_with(wantStart)) << args;
    EXPECT_TRUE(args.ends_with(".md\n")) << args;
    // The temporary file is gone once the command has ended.
    EXPECT_TRUE(w.box.tmpFiles().empty());
    // The connection to the service stays with quib: the editor inherits no socket.
    const std::string fds = readFile(w.box.root / "editor-fds");
    // Proves that the listing was really written; without it an empty file would pass the socket
    // check below.
    EXPECT_NE(fds.find("0 ->"), std::string::npos) << fds;
    EXPECT_EQ(fds.find("socket:"), std::string::npos) << fds;
}

TEST(Edit, FailuresEndTheCommandBeforeAnyUpdate) {
    {
        SCOPED_TRACE("reference matches nothing: the editor never starts");
        world w;
        w.service.on("GET", "/cli/notes", {200, standardList()});
        // The stored ID is in lower case, so this also shows that prefixes are matched with regard
        // to case.
        const runResult r = w.quib({"edit", "3F9A0"});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "quib: no note matching \"3F9A0\"\n");
        EXPECT_EQ(requestLines(w.service), std::vector<std::string>{"GET /cli/notes"});
        EXPECT_FALSE(w.editorRan());
    }
    {
        SCOPED_TRACE("list fails: the editor never starts");
        world w;
        w.service.on("GET", "/cli/notes", {500, R"({"error":"database unavailable"})"});
        const runResult r = w.quib({"edit", "3f9a0"});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, "quib: database unavailable\n");
        EXPECT_FALSE(w.editorRan());
    }
    {
        SCOPED_TRACE("editor fails: its error passes through, nothing is sent");
        world w;
        w.service.on("GET", "/cli/notes", {200, standardList()});
        // The editor saves a real change and then fails, so it is the exit code, not an unchanged
        // text, that holds back the update.
        w.editorWrites("buy bread\n");
        w.editorExits(3);
        const runResult r = w.quib({"edit", "3f9a0"});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "quib: editor exited: exit status 3\n");
        EXPECT_EQ(requestLines(w.service), std::vector<std::string>{"GET /cli/notes"});
    }
    {
        SCOPED_TRACE("update fails: no short ID printed");
        world w;
        w.service.on("GET", "/cli/notes", {200, standardList()});
        // Reaches the PUT, as the list has a reply of its own.
        w.service.reply({404, R"({"error":"note expired"})"});
        w.editorWrites("buy bread\n");
        const runResult r = w.quib({"edit", "3f9a0"});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, "");
        // What was written is kept, and the error says where.
        const auto drafts = w.box.drafts();
        // A wrong count ends the test here, since the lines below read drafts[0].
        ASSERT_EQ(drafts.size(), 1u);
        EXPECT_EQ(r.err, "quib: note expired; your text is kept in " + drafts[0].string() + "\n");
        // The draft holds the text as it would have been sent, without the final newline the
        // editor wrote.
        EXPECT_EQ(readFile(drafts[0]), "buy bread");
        EXPECT_EQ(requestLines(w.service),
                  (std::vector<std::string>{"GET /cli/notes", "PUT /cli/notes/" + idA}));
    }
    {
        SCOPED_TRACE("the note changed while it was being edited: refused, the text kept");
        world w;
        w.service.on("GET", "/cli/notes", {200, standardList()});
        // 412 is the HTTP status for a failed precondition, here the unchanged-since time sent
        // with the update. The service's own message is shown, followed by the place of the draft.
        w.service.reply({412, R"({"error":"the note changed since you opened it"})"});
        w.editorWrites("my version\n");
        const runResult r = w.quib({"edit", "3f9a0"});
        EXPECT_EQ(r.exitCode, 1);
        const auto drafts = w.box.drafts();
        ASSERT_EQ(drafts.size(), 1u);
        EXPECT_EQ(r.err, "quib: the note changed since you opened it; your text is kept in " +
                             drafts[0].string() + "\n");
        EXPECT_EQ(readFile(drafts[0]), "my version");
    }
}

} // namespace
