// The notes pages in process, on every store engine: what a signed-in
// browser sees and may change, what a hostile note can do (nothing), and
// saves that would overwrite a newer version.

#include "archive_builder.hpp"
#include "common/text.hpp"
#include "quibd/api/notes_api.hpp"
#include "quibd/auth/credentials.hpp"
#include "quibd/pages/notes_page.hpp"
#include "quibd/pages/shown_time.hpp"
#include "quibd/router.hpp"
#include "quibd/settings/budgets.hpp"
#include "reply.hpp"
#include "service_fixture.hpp"
#include "store_fixture.hpp"

#include <gtest/gtest.h>
#include <regex>
#include <unistd.h>

using namespace quib::quibd;
using namespace quib::quibd::store;
using namespace quib::quibd::auth;
using namespace quib::quibd::http;
using namespace quib::quibd::pages;
using namespace quib::quibd::service;
using namespace quib::quibd::settings;
using quibtest::reply;
using quibtest::scratchDir;
using quibtest::storeEngine;
using quibtest::t0;

using namespace std::string_literals;

namespace {

// Text as a query string or a form carries it.
std::string encoded(std::string_view text) {
    // Letters and digits stay as they are, and the rest, such as a space, & or +, is escaped. The
    // parameter is an unsigned char because std::isalnum is undefined for the negative values that
    // bytes of UTF-8 text can have as plain char.
    return quib::percentEncode(text, [](unsigned char c) { return std::isalnum(c) != 0; });
}

// Every test gets a new fixture, with the account alice and one session of hers. Requests go
// straight to handleRequest, with no socket between, while add and bodyOf go past the pages to the
// store, so a test can set up and check what a page did without trusting another page.
class NotesPage : public quibtest::serviceTest {
  protected:
    std::int64_t owner = service.accountFor("alice");
    // Members are initialized in the order they are declared, so owner has to stay above this
    // line.
    std::string secret = service.sessionFor(owner);

    // An empty session stands for the owner's. A test that wants a signed-out browser therefore
    // passes a string that is no session, as "not-a-session" below.
    reply get(const std::string& path, const std::string& query = "",
              const std::string& session = "") {
        const httpRequest r{.method = "GET",
                            .path = "/quib" + path,
                            .cookie = quibtest::sessionCookie(session.empty() ? secret : session),
                            .clientAddress = "192.0.2.1",
                            .query = query};
        return reply::of(handleRequest(context, r));
    }
    // A form posted with the session's CSRF token (or the one given).
    reply post(const std::string& path,
               const std::vector<std::pair<std::string, std::string>>& fields,
               std::optional<std::string> csrf = std::nullopt) {
        // The optional tells a token that was not given from an empty one: with nullopt the
        // session's right token is sent, while "" goes out as an empty field and should be
        // refused.
        quibtest::formFields form{{"csrf", csrf.value_or(csrfToken(secret))}};
        form.insert(form.end(), fields.begin(), fields.end());
        const std::string body = quibtest::formBody(form);
        return reply::of(handleRequest(context, {.method = "POST",
                                                 .path = "/quib" + path,
                                                 .body = body,
                                                 .cookie = quibtest::sessionCookie(secret),
                                                 .clientAddress = "192.0.2.1"}));
    }
    std::string add(const std::string& body) {
        // The note goes directly into the store. The clock moves on by a second first, so notes
        // added one after another have different times and the order of the listing is settled.
        // The check is an EXPECT because gtest's ASSERT macros need a function that returns void.
        const std::string id = newNoteID();
        EXPECT_TRUE(db->createNote(owner, id, body, clock += 1'000'000).has_value());
        return id;
    }
    // The archive GET /notes/export sends, read from the file it is sent from.
    std::string exported() {
        const httpRequest r{.method = "GET",
                            .path = "/quib/notes/export",
                            .cookie = quibtest::sessionCookie(secret),
                            .clientAddress = "192.0.2.1"};
        const httpResponse sent = handleRequest(context, r);
        EXPECT_EQ(sent.status, 200);
        EXPECT_EQ(sent.contentType, "application/zip");
        // Without a file there is nothing to read. The empty string lets the test go on and fail
        // where the archive is used, instead of going through an empty optional here.
        if (!sent.bodyFile) return {};
        std::string bytes(sent.bodyFileBytes, '\0');
        // pread reads from offset 0 whatever the position of the descriptor, and the count must
        // match the size that the response announced.
        EXPECT_EQ(::pread(sent.bodyFile->value, bytes.data(), bytes.size(), 0),
                  static_cast<ssize_t>(bytes.size()));
        return bytes;
    }
    // An archive sent to the import page as a browser sends a file.
    static reply upload(const handlerContext& to, const std::string& session,
                        const std::string& archive, std::optional<std::string> csrf = {}) {
        // The context is a parameter so that an archive can also go to a second service. The token
        // is derived from the session given, not from the fixture's own, and form.contentType has
        // to go with form.body because it names the boundary the body was built with.
        const quibtest::multipartForm form = quibtest::multipartBody(
            {{"csrf", csrf.value_or(csrfToken(session))}}, "archive", "notes.zip", archive);
        return reply::of(handleRequest(to, {.method = "POST",
                                            .path = "/quib/notes/import",
                                            .body = form.body,
                                            .cookie = quibtest::sessionCookie(session),
                                            .clientAddress = "192.0.2.1",
                                            .contentType = form.contentType}));
    }
    std::string bodyOf(const std::string& id) {
        // An absent note gives the marker "<gone>", so one comparison covers both the text of a
        // note and its absence.
        const auto found = db->noteOf(owner, id).value();
        return found ? found->body : "<gone>";
    }
    // The note IDs a page links to, in order.
    static std::vector<std::string> linkedIDs(const reply& r) {
        std::vector<std::string> ids;
        // The closing quote right after the 32 hex digits leaves out links that go on, such as
        // /edit or /delete, and those under /notes/trash/. What remains is the link to the note
        // itself.
        const std::regex link("href=\"/quib/notes/([0-9a-f]{32})\"");
        for (auto m = std::sregex_iterator(r.body.begin(), r.body.end(), link);
             m != std::sregex_iterator(); ++m)
            ids.push_back((*m)[1].str());
        return ids;
    }
    // Gives the query of the "next" or "prev" link in the form that get takes, so a test can
    // follow it. An empty string means that the page has no such link.
    static std::string link(const reply& r, const std::string& rel) {
        std::smatch m;
        return std::regex_search(r.body, m,
                                 std::regex("rel=\"" + rel + "\" href=\"/quib/notes\\?([^\"]*)\""))
                   ? m[1].str()
                   : "";
    }
};

TEST_P(NotesPage, TheTrashRestoresAsItWasAndDeletesForGoodOnlyWhenAsked) {
    const std::string kept = add("kept");
    const std::string id = add("Shopping list\nmilk");
    // Kept for comparison: a restore must bring back the time of the last change as well as the
    // text.
    const storedNote before = db->noteOf(owner, id).value().value();
    EXPECT_TRUE(get("/notes/" + id + "/delete").shows("It goes to the trash"));
    ASSERT_EQ(post("/notes/" + id + "/delete", {}).status, 303);
    // The deleted note has left the listing, and the other one has not moved.
    EXPECT_EQ(linkedIDs(get("/notes")), std::vector<std::string>{kept});

    const reply trash = get("/notes/trash");
    EXPECT_EQ(trash.status, 200);
    EXPECT_TRUE(trash.shows("Shopping list")) << trash.body;
    EXPECT_TRUE(trash.shows("wait here for 30 days"));
    EXPECT_TRUE(trash.shows("href=\"/quib/notes/trash/" + id + "/delete\">Delete for good"));
    // Restoring takes the session's form token; another account's note is not found.
    EXPECT_EQ(post("/notes/trash/restore", {{"id", id}}, "forged").status, 403);
    const std::int64_t bob = service.accountFor("bob");
    const std::string bobs = newNoteID();
    ASSERT_TRUE(db->createNote(bob, bobs, "bob's", clock += 1000).has_value());
    // Bob's note is put in his own trash, so the two 404s below come from whose note it is and not
    // from its being live.
    ASSERT_TRUE(db->deleteNote(bob, bobs, clock += 1000).value());
    EXPECT_EQ(post("/notes/trash/restore", {{"id", bobs}}).status, 404);
    EXPECT_EQ(get("/notes/trash/" + bobs + "/delete").status, 404);

    const reply restored = post("/notes/trash/restore", {{"id", id}});
    EXPECT_EQ(restored.status, 303);
    EXPECT_EQ(restored.header("Location"), "/quib/notes/" + id);
    const storedNote after = db->noteOf(owner, id).value().value();
    EXPECT_EQ(after.body, before.body);
    EXPECT_EQ(after.updatedMicros, before.updatedMicros);
    // The note is live again by now and no longer in the trash, yet the second request gets the
    // same redirect, so a double click is not answered with an error.
    EXPECT_EQ(post("/notes/trash/restore", {{"id", id}}).status, 303); // sent twice

    // For good: a question first, then gone from the trash too.
    ASSERT_EQ(post("/notes/" + id + "/delete", {}).status, 303);
    EXPECT_TRUE(get("/notes/trash/" + id + "/delete").shows("Delete this note for good?"));
    EXPECT_EQ(post("/notes/trash/" + id + "/delete", {}, "forged").status, 403);
    // The forged request left the note in the trash, so it is the post below, with the right
    // token, that removes it.
    EXPECT_TRUE(db->trashedNoteOf(owner, id).value().has_value());
    const reply gone = post("/notes/trash/" + id + "/delete", {});
    EXPECT_EQ(gone.header("Location"), "/quib/notes/trash");
    EXPECT_FALSE(db->trashedNoteOf(owner, id).value().has_value());
    // A live note is never deleted for good from here.
    EXPECT_EQ(post("/notes/trash/" + kept + "/delete", {}).status, 303);
    // The redirect alone proves nothing here, since it comes back whether or not something was
    // deleted. The text in the store shows that the live note was left alone.
    EXPECT_EQ(bodyOf(kept), "kept");

    // Emptied after a question, the other account's trash untouched.
    ASSERT_EQ(post("/notes/" + kept + "/delete", {}).status, 303);
    EXPECT_TRUE(get("/notes/trash/empty").shows("Empty the trash?"));
    EXPECT_EQ(post("/notes/trash/empty", {}).header("Location"), "/quib/notes/trash");
    EXPECT_TRUE(get("/notes/trash").shows("The trash is empty."));
    // Bob's note has been in his trash since the start of the test, and emptying the owner's must
    // not reach it.
    EXPECT_TRUE(db->trashedNoteOf(bob, bobs).value().has_value());
}

TEST_P(NotesPage, HistoryShowsEachVersionAsADiffAndARestoreCanBeUndone) {
    const std::string id = add("# Plan\nline one\nline two\n");
    // The editor's form carries this field, and a save has to send it back so that the page can
    // tell whether the note changed in between.
    const std::string seen = get("/notes/" + id + "/edit").field("seen");
    ASSERT_EQ(
        post("/notes/" + id + "/edit", {{"body", "# Plan\nline one\nline 2 <b>\n"}, {"seen", seen}})
            .status,
        303);
    const reply history = get("/notes/" + id + "/history");
    EXPECT_EQ(history.status, 200);
    std::smatch m;
    // The version's number is not known beforehand, so it is taken from the link whose text begins
    // with "Replaced".
    ASSERT_TRUE(std::regex_search(history.body, m, std::regex("\\?version=([0-9]+)\">Replaced")))
        << history.body;
    const std::string version = m[1].str();
    // A save made through the page is recorded under the name "browser".
    EXPECT_TRUE(history.shows(" by <bdi>browser</bdi>")) << history.body;

    const reply shown = get("/notes/" + id + "/history", "version=" + version);
    EXPECT_EQ(shown.status, 200);
    EXPECT_TRUE(shown.shows("<span>  line one</span>")) << shown.body;
    EXPECT_TRUE(shown.shows("<del>- line two</del>\n<ins>+ line 2 &lt;b&gt;</ins>")) << shown.body;
    EXPECT_TRUE(shown.shows("<h1>Plan</h1>")); // rendered as it read
    // Another note's version, or none, is not found.
    const std::string other = add("other");
    // The number belongs to a real version, but of the first note, so looking it up by number
    // alone would wrongly find it.
    EXPECT_EQ(get("/notes/" + other + "/history", "version=" + version).status, 404);
    EXPECT_EQ(get("/notes/" + id + "/history", "version=x").status, 404);

    ASSERT_EQ(post("/notes/" + id + "/history", {{"version", version}}).status, 303);
    // The restored text has its last line end again, which a save from the editor would have
    // dropped. A restore writes the version as it was stored.
    EXPECT_EQ(bodyOf(id), "# Plan\nline one\nline two\n");
    // The restore is a change of its own: the text it replaced is a version.
    const auto versions = db->versionsOf(owner, id).value();
    // The edit turned the first text into a version and the restore did the same to the edited
    // text, which makes two. The newest comes first, so versions[0] is the one that the restore
    // replaced.
    ASSERT_EQ(versions.size(), 2u);
    // The line end that was typed after the last line is gone, because the save through the form
    // removed it.
    EXPECT_EQ(db->versionOf(owner, id, versions[0].number).value()->body,
              "# Plan\nline one\nline 2 <b>");
    EXPECT_EQ(post("/notes/" + other + "/history", {{"version", version}}).status, 404);
    EXPECT_EQ(bodyOf(other), "other");
}

// An import is written in slices off the committing thread, and counts
// against its account's write rate all the same: one a burst, then 429.
TEST_P(NotesPage, AnImportCountsAgainstTheWriteRate) {
    quib::quibd::service::writeRate rate(4); // a burst of one write
    // The context holds a pointer to the local rate, so rate must live as long as requests are
    // made with it.
    context.writes = &rate;
    // This goes straight to the store and uses up nothing of the burst, so the first upload still
    // finds it whole.
    add("a note to export");
    const std::string archive = exported();
    // The note in the archive is already in the account, so this import changes nothing, and it
    // still spends the one write.
    EXPECT_EQ(upload(context, secret, archive).status, 200);
    const reply refused = upload(context, secret, archive);
    EXPECT_EQ(refused.status, 429) << refused.body;
    // Four writes a minute are one in 60 / 4 = 15 seconds, which is how long the client has to
    // wait for the next.
    EXPECT_EQ(refused.header("Retry-After"), "15");
}

TEST_P(NotesPage, AVersionPageShowsABoundedDiffAndLinksToTheWholeVersionAsText) {
    // Every one of 30,000 lines changed: 60,000 lines of diff, some 2.5 MB
    // of HTML in full.
    std::string before, after;
    // The two texts have no line in common, so the diff has 30,000 removed and 30,000 added lines.
    // The angle brackets make the added lines longer as HTML than as text, which a bound on the
    // HTML has to count.
    for (int i = 0; i < 30'000; ++i) {
        before += "line " + std::to_string(i) + " as first written\n";
        after += "line " + std::to_string(i) + " <as> changed\n";
    }
    const std::string id = add(before);
    // One update leaves one version behind, holding the text from before it.
    ASSERT_TRUE(db->updateNote(owner, id, after, clock += 1'000'000, "test").value().has_value());
    const auto versions = db->versionsOf(owner, id).value();
    ASSERT_EQ(versions.size(), 1u);
    const std::string version = std::to_string(versions[0].number);

    const reply shown = get("/notes/" + id + "/history", "version=" + version);
    ASSERT_EQ(shown.status, 200);
    const auto diffStart = shown.body.find("<pre class=\"diff\">");
    // If the opening tag is not found, diffStart is npos and the search from there gives npos too,
    // so the one check below covers both ends.
    const auto diffEnd = shown.body.find("</pre>", diffStart);
    ASSERT_NE(diffEnd, std::string::npos) << shown.body.substr(0, 2000);
    EXPECT_LE(diffEnd - diffStart, versionDiffHTMLBytes);
    // A changed line takes well under 200 bytes here, so a diff that stops further below the bound
    // than that was cut although more lines would have fitted.
    EXPECT_GT(diffEnd - diffStart, versionDiffHTMLBytes - 200); // filled, not cut early
    // What was shown and what was left out add up to every changed line.
    const std::string diff = shown.body.substr(diffStart, diffEnd - diffStart);
    // A changed line has one mark at its start. The text of a note cannot add to the count,
    // because its angle brackets are escaped in the page.
    std::size_t shownChanges = 0;
    for (const std::string_view mark : {"<del>- ", "<ins>+ "})
        for (auto at = diff.find(mark); at != std::string::npos; at = diff.find(mark, at + 1))
            ++shownChanges;
    // With the count between these two bounds, the unsigned subtraction below cannot wrap round,
    // and there is something left out for the page to report.
    ASSERT_GT(shownChanges, 0u);
    ASSERT_LT(shownChanges, 60'000u);
    const std::string textPath = "/quib/notes/" + id + "/history.txt?version=" + version;
    // The number in the hint has to be the rest: with 500 changes shown it would read 59500.
    EXPECT_TRUE(shown.shows("<p class=\"hint\">" + std::to_string(60'000 - shownChanges) +
                            " more changed lines are not shown: <a href=\"" + textPath +
                            "\">the whole version as plain text</a>.</p>"))
        << shown.body.substr(diffEnd, 500);

    // The link gives the version whole, byte for byte, as text.
    const reply text = get("/notes/" + id + "/history.txt", "version=" + version);
    ASSERT_EQ(text.status, 200);
    EXPECT_EQ(text.body, before);
    EXPECT_EQ(text.contentType, "text/plain; charset=utf-8");
    EXPECT_EQ(text.header("Content-Disposition"), "inline");
    // With nosniff a browser keeps to text/plain, so markup in the note is not read as HTML
    // although the page is shown inline.
    EXPECT_EQ(text.header("X-Content-Type-Options"), "nosniff");
    // A small change is shown whole, with no such line.
    const std::string small = add("one\ntwo\n");
    ASSERT_TRUE(db->updateNote(owner, small, "one\n2\n", clock += 1'000'000, "test").value());
    const auto smallVersion = std::to_string(db->versionsOf(owner, small).value()[0].number);
    const reply whole = get("/notes/" + small + "/history", "version=" + smallVersion);
    // The end tag straight after the last change shows that the diff was not cut.
    EXPECT_TRUE(whole.shows("<del>- two</del>\n<ins>+ 2</ins>\n</pre>")) << whole.body;
    EXPECT_FALSE(whole.shows("not shown"));

    // Only the session's own notes' versions, and only versions there are.
    const std::int64_t bob = service.accountFor("bob");
    const std::string bobs = newNoteID();
    ASSERT_TRUE(db->createNote(bob, bobs, "bob's", clock += 1000).has_value());
    ASSERT_TRUE(db->updateNote(bob, bobs, "bob's, changed", clock += 1000, "test").value());
    const auto bobsVersion = std::to_string(db->versionsOf(bob, bobs).value()[0].number);
    EXPECT_EQ(get("/notes/" + bobs + "/history.txt", "version=" + bobsVersion).status, 404);
    // The note is the session's own this time, but the number is far from that of the version it
    // has.
    EXPECT_EQ(get("/notes/" + small + "/history.txt",
                  "version=" + std::to_string(versions[0].number + 1000))
                  .status,
              404);
    // No parameter, an empty one, one that is not a number and zero get the same 404 as an unknown
    // version, not a page of their own.
    for (const std::string query : {"", "version=", "version=x", "version=0"})
        EXPECT_EQ(get("/notes/" + id + "/history.txt", query).status, 404) << query;
}

TEST_P(NotesPage, AnExportImportsIntoAFreshAccountByteForByte) {
    // Texts that are easily changed on the way: one of just a space, which the editor would refuse
    // but the store takes, a NUL, right-to-left text, a header like the one the export may write
    // itself, Windows line ends, and a body of exactly 1 MiB.
    const std::vector<std::string> bodies{
        " ",
        "with\0NUL and \x01 controls"s,
        "שלום — مرحبا بالعالم",
        "---\nid: " + std::string(32, 'f') +
            "\ncreated: 2026-01-01T00:00:00.000000Z\n"
            "updated: 2026-01-01T00:00:00.000000Z\n---\nlooks like ours",
        "windows\r\nline ends\r\n",
        std::string(1 << 20, 'm'),
    };
    for (const std::string& body : bodies)
        add(body);
    add("in the trash, so not exported");
    // The listing has the newest note first, so the front is the one just added.
    const std::string trashed = linkedIDs(get("/notes")).front();
    ASSERT_EQ(post("/notes/" + trashed + "/delete", {}).status, 303);

    const std::string archive = exported();
    // Into another database's fresh account: IDs and times come back too.
    scratchDir elsewhere;
    // GetParam opens a second store of the same engine. Locals are destroyed in reverse order, so
    // the service goes before the store it refers to, and the store before its directory.
    std::unique_ptr<quib::quibd::store::store> other = GetParam().open(elsewhere.path);
    quibtest::inProcess elsewhereService{*other, context.settings};
    elsewhereService.clock = clock;
    const std::int64_t fresh = elsewhereService.accountFor("alice");
    const std::string otherSecret = elsewhereService.sessionFor(fresh);
    const reply imported = upload(elsewhereService.context, otherSecret, archive);
    EXPECT_EQ(imported.status, 200) << imported.body;
    // Seven notes were added, and the one in the trash was not exported.
    EXPECT_TRUE(imported.shows("Imported 6 notes.")) << imported.body;

    std::vector<storedNote> mine, theirs;
    auto collect = [](quib::quibd::store::store& from, std::int64_t account,
                      std::vector<storedNote>& into) {
        // The assertion needs a lambda that returns void, and a failure leaves just the lambda,
        // not the test. The size check after the two calls is what stops the test if the second
        // list is short.
        ASSERT_TRUE(from.exportNotes(account, [&](const quib::noteView& n) {
            // The ID and the body are copied into strings of their own, so the lists do not depend
            // on what the store passes to the callback.
            into.push_back(
                {std::string(n.id), std::string(n.body), n.createdMicros, n.updatedMicros});
            return true;
        }));
    };
    collect(*db, owner, mine);
    collect(*other, fresh, theirs);
    ASSERT_EQ(theirs.size(), bodies.size());
    // Both lists come from exportNotes, so the same place must hold the same note. This compares
    // the order as well as the contents.
    for (std::size_t i = 0; i < mine.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(theirs[i].id, mine[i].id);
        EXPECT_EQ(theirs[i].body, mine[i].body);
        EXPECT_EQ(theirs[i].createdMicros, mine[i].createdMicros);
        EXPECT_EQ(theirs[i].updatedMicros, mine[i].updatedMicros);
    }
    // Brought back where they came from: nothing changes.
    const reply again = upload(context, secret, archive);
    EXPECT_TRUE(again.shows("Imported 0 notes; 6 notes were here already, unchanged."))
        << again.body;
    // The deleted note has not come back, and the six others were not doubled.
    EXPECT_EQ(linkedIDs(get("/notes")).size(), bodies.size());
}

TEST_P(NotesPage, AHostileArchiveIsRefusedByNameAndChangesNothing) {
    using quibtest::buildArchive;
    using quibtest::format;
    using quibtest::toolEntry;
    // This note is the witness: after each refusal the listing must still hold it and nothing
    // else.
    const std::string kept = add("kept as it is");
    const std::string zip = buildArchive(format::zip, {{"a.md", "fine"}, {"b.md", "also fine"}});
    std::vector<toolEntry> tiny;
    // The loop includes the limit itself, so the archive holds one file more than is allowed.
    for (std::int64_t i = 0; i <= quib::quibd::settings::pageImportLimits.entries; ++i)
        tiny.emplace_back(std::to_string(i) + ".md", "x");
    toolEntry bomb("bomb.md");
    // 64 << 20 is 64 MiB, far past the 1 MiB that one file may expand to.
    bomb.declared = std::int64_t{64} << 20;
    struct testCase {
        std::string what;
        std::string archive;
        std::string says;
    };
    // Several cases put a good file before the bad one. It must not be imported either, so an
    // import that writes as it reads would fail here. The truncated zip loses its last 30 bytes,
    // and with them the end record a zip reader starts from. The byte \xe9 is é in Latin-1, but in
    // UTF-8 it opens a sequence that does not follow.
    const std::vector<testCase> cases{
        {"a name outside its folder",
         buildArchive(format::tarGz, {{"ok.md", "fine"}, {"../../etc/evil.md", "x"}}),
         "the archive holds a file outside its folder: ../../etc/evil.md"},
        {"a zip bomb", buildArchive(format::zip, {{"ok.md", "fine"}, bomb}),
         "bomb.md expands to more than 1 MiB"},
        {"a file past the limit", buildArchive(format::zip, tiny),
         "the archive holds more than " +
             std::to_string(quib::quibd::settings::pageImportLimits.entries) + " files"},
        {"a body that is not UTF-8",
         buildArchive(format::zip, {{"ok.md", "fine"}, {"latin1.md", "caf\xe9"}}),
         "latin1.md is not UTF-8 text"},
        {"a truncated archive", zip.substr(0, zip.size() - 30),
         "the archive is damaged or cut short"},
        {"no archive at all", "just some text", "this is not a zip or tar archive"},
    };
    for (const testCase& c : cases) {
        SCOPED_TRACE(c.what);
        const reply r = upload(context, secret, c.archive);
        EXPECT_EQ(r.status, 422);
        EXPECT_TRUE(r.shows("Nothing was imported: ")) << r.body;
        // The page escapes the reason before showing it, so the expected text is put through the
        // same function.
        EXPECT_TRUE(r.shows(escapeHTML(c.says))) << r.body;
        EXPECT_EQ(linkedIDs(get("/notes")), std::vector<std::string>{kept});
    }
    // The form's token is checked before anything is read.
    EXPECT_EQ(upload(context, secret, zip, "forged").status, 403);
    EXPECT_EQ(linkedIDs(get("/notes")), std::vector<std::string>{kept});
}

TEST_P(NotesPage, SignedOutBrowsersAreSentToSignIn) {
    // The last path has the form of a note's address, but there is no such note. A signed-out
    // browser gets the redirect all the same, so it does not learn whether a note exists.
    for (const std::string& path :
         std::vector<std::string>{"/notes", "/notes/new", "/notes/" + std::string(32, 'a')}) {
        const reply r = get(path, "", "not-a-session");
        EXPECT_EQ(r.status, 303) << path;
        // The address to return to is given without the /quib prefix.
        EXPECT_EQ(r.header("Location"), "/quib/tokens?next=" + path) << path;
    }
    // This request has the owner's session, so it gets past the sign-in and fails on the path.
    EXPECT_EQ(get("/notes/x/bogus").status, 404);
    // The request has no cookie and gets 405 instead of the redirect, so the method is judged
    // before the session.
    EXPECT_EQ(reply::of(handleRequest(context, {.method = "PUT", .path = "/quib/notes"})).status,
              405);
}

TEST_P(NotesPage, AnEmptyAccountIsToldHowToCaptureFromTheTerminal) {
    const reply r = get("/notes");
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(r.shows("No notes yet.")) << r.body;
    EXPECT_TRUE(r.shows("<code>quib \"buy milk\"</code>"));
    EXPECT_TRUE(r.shows(R"(<a href="/quib/notes">Notes</a>)"));
    EXPECT_TRUE(r.shows(R"(action="/quib/tokens/sign-out")"));
    // The policy allows styles and scripts from the service's own files but no inline ones, so
    // markup that slipped through from a note could not run a script.
    EXPECT_EQ(r.header("Content-Security-Policy"),
              "default-src 'none'; style-src 'self'; script-src 'self'; form-action 'self'; "
              "base-uri 'none'; frame-ancestors 'none'");
    // With no-store the browser keeps no copy of the notes that could be seen after signing out.
    EXPECT_EQ(r.header("Cache-Control"), "no-store");
}

TEST_P(NotesPage, ListsFiftyAPageOlderAndNewer) {
    std::vector<std::string> ids;
    // New IDs go in at the front, so ids has the newest first, like the listing, and can be cut
    // into the expected pages of 50, 50 and 20.
    for (int i = 0; i < 120; ++i)
        ids.insert(ids.begin(), add("note number " + std::to_string(i) + "\nsecond line"));
    const reply first = get("/notes");
    ASSERT_EQ(linkedIDs(first), std::vector<std::string>(ids.begin(), ids.begin() + 50));
    // The ellipsis after the first line says that the note has more lines.
    EXPECT_TRUE(first.shows("note number 119 …")); // the preview quib ls shows
    EXPECT_EQ(link(first, "prev"), "");
    const reply second = get("/notes", link(first, "next"));
    EXPECT_EQ(linkedIDs(second), std::vector<std::string>(ids.begin() + 50, ids.begin() + 100));
    const reply third = get("/notes", link(second, "next"));
    EXPECT_EQ(linkedIDs(third), std::vector<std::string>(ids.begin() + 100, ids.end()));
    EXPECT_EQ(link(third, "next"), "");
    // Going back from the last page, which has 20 notes, must give the full 50 just before it and
    // not the newest 50.
    EXPECT_EQ(linkedIDs(get("/notes", link(third, "prev"))), linkedIDs(second));
    EXPECT_EQ(linkedIDs(get("/notes", link(second, "prev"))), linkedIDs(first));
    // A place that is not one is the first page.
    for (const std::string odd : {"older=1.2", "older=a.b.c", "newer=1.2.3.4", "older="})
        EXPECT_EQ(linkedIDs(get("/notes", odd)), linkedIDs(first)) << odd;
}

// A preview is cut at 100 bytes; on a page the cut falls between
// characters, so a line of three-byte characters never leaves half of one.
TEST_P(NotesPage, PreviewsAndTitlesStayWholeCharacters) {
    std::string line;
    // The two characters take six bytes, so 40 rounds make a line well past the 100 bytes of a
    // preview.
    for (int i = 0; i < 40; ++i)
        line += "天気"; // 240 bytes
    const std::string id = add(line + "\nsecond line");
    // 100 is not a multiple of three: 33 characters take 99 bytes, and the 34th would be cut after
    // its first byte.
    const std::string shown = line.substr(0, 99) + "…"; // 33 characters
    const reply list = get("/notes");
    // The first ellipsis stands for the cut line, the second for the line after it. The titles
    // below have just the first.
    EXPECT_TRUE(list.shows(shown + " …")) << list.body;
    const reply note = get("/notes/" + id);
    EXPECT_TRUE(note.shows("<title>" + shown + " — quib</title>")) << note.body;
    const reply history = get("/notes/" + id + "/history");
    EXPECT_TRUE(history.shows("<title>History of " + shown + " — quib</title>"));
    // The question is fetched while the note is still live, since the next line deletes it.
    const reply confirm = get("/notes/" + id + "/delete");
    ASSERT_EQ(post("/notes/" + id + "/delete", {}).status, 303);
    const reply trash = get("/notes/trash");
    EXPECT_TRUE(trash.shows(shown)) << trash.body;
    // A page with half a character in it is not valid UTF-8 as a whole, so this also finds a cut
    // in a place that the checks above do not name.
    for (const reply* page : {&list, &note, &history, &confirm, &trash})
        EXPECT_TRUE(quib::validUTF8(page->body)) << page->body;
}

TEST_P(NotesPage, TimesReadAsTheViewersClock) {
    struct testCase {
        std::int64_t at, now, offset;
        std::string want;
    };
    // Times are in microseconds, while the offset of the viewer's clock is in seconds: 2 * 3600 is
    // two hours ahead of UTC.
    constexpr std::int64_t hour = 3'600'000'000;
    // t0 is 2026-12-15 05:10:23 UTC.
    const std::vector<testCase> cases{
        {t0, t0, 0, "05:10"},
        {t0 - 6 * hour, t0, 0, "Dec 14"},
        {t0 - 6 * hour, t0, 2 * 3600, "Dec 15 "},
        {t0 - 6 * hour, t0, 2 * 3600, "01:10"},
        {t0 - 300 * 24 * hour, t0, 0, "Feb 18"},
        {t0 - 400 * 24 * hour, t0, 0, "2025-11-10"},
        {t0, t0, -6 * 3600, "23:10"},
    };
    for (const testCase& c : cases) {
        if (c.want.ends_with(' ')) continue; // the same moment: shown as its clock time below
        EXPECT_EQ(viewerTime(c.at, c.now, c.offset), c.want) << c.at << " " << c.offset;
    }
    add("a note");
    // Now is December 16, 05:10:23, so a note from December 15 shows its date and not its time.
    clock = t0 + 24 * hour; // the note is from yesterday, in UTC
    EXPECT_TRUE(get("/notes").shows(">Dec 15</time>"));
}

TEST_P(NotesPage, WritesReadsEditsAndDeletesANote) {
    const reply editor = get("/notes/new");
    EXPECT_TRUE(editor.shows("<textarea id=\"body\" name=\"body\""));
    // Browsers send the line breaks of a textarea as CRLF. The check on the stored text below
    // shows them turned into single line feeds and the blank lines at the end dropped.
    const reply made =
        post("/notes/new", {{"body", "# Shopping\r\n\r\n- *milk*\r\n- bread\r\n\r\n"},
                            {"nonce", editor.field("nonce")}});
    ASSERT_EQ(made.status, 303);
    const std::string path = made.header("Location");
    // The prefix is asserted first because the ID is cut out of the path by its length.
    ASSERT_TRUE(path.starts_with("/quib/notes/"));
    const std::string id = path.substr(std::string("/quib/notes/").size());
    EXPECT_EQ(bodyOf(id), "# Shopping\n\n- *milk*\n- bread"); // line ends as quib writes them

    const reply shown = get("/notes/" + id);
    EXPECT_TRUE(shown.shows("<h1>Shopping</h1>")) << shown.body;
    EXPECT_TRUE(shown.shows("<li><em>milk</em></li>"));
    EXPECT_TRUE(shown.shows("href=\"/quib/notes/" + id + "/edit\""));

    const reply edit = get("/notes/" + id + "/edit");
    // HTML drops a line break that comes right after the textarea tag. The page writes one of its
    // own there, so a note that begins with an empty line does not lose it when it is edited.
    EXPECT_TRUE(edit.shows("\n# Shopping\n\n- *milk*\n- bread</textarea>"));
    clock += 1'000'000;
    EXPECT_EQ(
        post("/notes/" + id + "/edit", {{"body", "eggs"}, {"seen", edit.field("seen")}}).status,
        303);
    EXPECT_EQ(bodyOf(id), "eggs");
    // The s suffix keeps the NULs in these strings. Spaces, line ends and NULs, alone or mixed,
    // count as no text.
    for (const std::string& blank : {"  \r\n "s, "\0\0"s, " \0\r\n\0"s}) {
        // The seen value is out of date since "eggs" was saved, yet the answer is 400 and not 409,
        // so an empty text is refused before the versions are compared.
        EXPECT_EQ(
            post("/notes/" + id + "/edit", {{"body", blank}, {"seen", edit.field("seen")}}).status,
            400);
        // A new nonce goes with each form, so the refusal is for the text and not for an absent
        // nonce.
        EXPECT_EQ(post("/notes/new", {{"body", blank}, {"nonce", newBrowserSecret()}}).status, 400);
    }
    EXPECT_EQ(bodyOf(id), "eggs");

    const reply confirm = get("/notes/" + id + "/delete");
    EXPECT_TRUE(confirm.shows("Delete this note?"));
    EXPECT_TRUE(confirm.shows("method=\"post\" action=\"/quib/notes/" + id + "/delete\""));
    EXPECT_EQ(bodyOf(id), "eggs"); // asking changes nothing
    const reply deleted = post("/notes/" + id + "/delete", {});
    EXPECT_EQ(deleted.status, 303);
    EXPECT_EQ(deleted.header("Location"), "/quib/notes");
    EXPECT_EQ(bodyOf(id), "<gone>");
    // The note is in the trash now, but its own address no longer finds it.
    EXPECT_EQ(get("/notes/" + id).status, 404);
}

// A new note's form sent twice (a double click, a request resent after a
// lost reply) makes one note; a form without its nonce makes none, and
// comes back with its text.
TEST_P(NotesPage, ANewNoteFormSentTwiceMakesOneNote) {
    // The nonce comes with the form and is the same when that form is sent again, which is how the
    // page knows a repeat.
    const std::string nonce = get("/notes/new").field("nonce");
    ASSERT_FALSE(nonce.empty());
    const reply first = post("/notes/new", {{"body", "once"}, {"nonce", nonce}});
    const reply again = post("/notes/new", {{"body", "once"}, {"nonce", nonce}});
    ASSERT_EQ(first.status, 303);
    EXPECT_EQ(again.status, 303);
    // The repeat leads to the note that the first request made, so a browser that lost the first
    // reply still ends up in the right place.
    EXPECT_EQ(again.header("Location"), first.header("Location"));
    EXPECT_EQ(linkedIDs(get("/notes")).size(), 1u);
    // Another form is another note, even with the same text.
    EXPECT_EQ(
        post("/notes/new", {{"body", "once"}, {"nonce", get("/notes/new").field("nonce")}}).status,
        303);
    EXPECT_EQ(linkedIDs(get("/notes")).size(), 2u);

    // Without a nonce the page could not recognize a repeat, so it refuses the form and hands the
    // text back.
    const reply unnamed = post("/notes/new", {{"body", "kept text"}});
    EXPECT_EQ(unnamed.status, 400);
    EXPECT_TRUE(unnamed.shows("kept text"));
    EXPECT_FALSE(unnamed.field("nonce").empty()); // a fresh form to send it with
    EXPECT_EQ(linkedIDs(get("/notes")).size(), 2u);
}

TEST_P(NotesPage, FormsWithoutTheSessionsTokenChangeNothing) {
    const std::string id = add("keep me");
    // A valid value is sent with the edits below, so they can fail for nothing but the token.
    const std::string seen = get("/notes/" + id + "/edit").field("seen");
    for (const std::string& csrf :
         std::vector<std::string>{"", "forged", csrfToken(newBrowserSecret())}) {
        // The form has no nonce either, which alone would give 400. The 403 shows that the token
        // is checked first.
        EXPECT_EQ(post("/notes/new", {{"body", "new"}}, csrf).status, 403);
        EXPECT_EQ(
            post("/notes/" + id + "/edit", {{"body", "changed"}, {"seen", seen}}, csrf).status,
            403);
        EXPECT_EQ(post("/notes/" + id + "/delete", {}, csrf).status, 403);
    }
    EXPECT_EQ(bodyOf(id), "keep me");
    EXPECT_EQ(linkedIDs(get("/notes")), std::vector<std::string>{id});
    // Another account's note is not there for this one.
    const std::int64_t bob = service.accountFor("bob");
    const std::string bobs = newNoteID();
    ASSERT_TRUE(db->createNote(bob, bobs, "bob's", clock).has_value());
    EXPECT_EQ(get("/notes/" + bobs).status, 404);
    // Deleting a note that is not the session's own gets the same redirect as any delete, so the
    // answer gives nothing away. The store is asked below whether the note is still there.
    EXPECT_EQ(post("/notes/" + bobs + "/delete", {}).status, 303);
    EXPECT_TRUE(db->noteOf(bob, bobs).value().has_value());
}

TEST_P(NotesPage, ASaveOverANewerVersionIsRefusedWithBothShown) {
    const std::string id = add("version one");
    // This value stands for version one, and stays the same while the note is changed behind the
    // editor's back.
    const std::string seen = get("/notes/" + id + "/edit").field("seen");
    // Meanwhile another session (or quib) saves.
    clock += 1'000'000;
    ASSERT_TRUE(db->updateNote(owner, id, "version <two>", clock, "test").value());

    const reply refused = post("/notes/" + id + "/edit", {{"body", "my version"}, {"seen", seen}});
    EXPECT_EQ(refused.status, 409);
    EXPECT_EQ(bodyOf(id), "version <two>");
    EXPECT_TRUE(refused.shows("changed after you opened it")) << refused.body;
    // The text that was typed comes back in the editor, so the refusal costs the user nothing. The
    // version that won is shown beside it, escaped.
    EXPECT_TRUE(refused.shows("\nmy version</textarea>"));
    EXPECT_TRUE(refused.shows("version &lt;two&gt;"));
    // Saving again, having seen the other version, replaces it.
    EXPECT_NE(refused.field("seen"), seen);
    EXPECT_EQ(
        post("/notes/" + id + "/edit", {{"body", "my version"}, {"seen", refused.field("seen")}})
            .status,
        303);
    EXPECT_EQ(bodyOf(id), "my version");

    // Deleted meanwhile: the text comes back in a new-note form.
    ASSERT_TRUE(db->deleteNote(owner, id, clock).value());
    const reply gone = post("/notes/" + id + "/edit", {{"body", "still mine"}, {"seen", seen}});
    EXPECT_EQ(gone.status, 409);
    // The note can no longer be edited, so the form points to the page for new notes and the text
    // can be saved as one.
    EXPECT_TRUE(gone.shows("action=\"/quib/notes/new\""));
    EXPECT_TRUE(gone.shows("\nstill mine</textarea>"));
}

TEST_P(NotesPage, SearchShowsMarkedSnippetsAndEscapesWhatWasTyped) {
    const std::string milk = add("Buy milk & <b>bread</b> today");
    add("nothing to see");
    // The last word of a search may be unfinished: "mil" finds "milk".
    const reply found = get("/notes", "q=" + encoded("mil"));
    EXPECT_EQ(linkedIDs(found), std::vector<std::string>{milk});
    // PostgreSQL's snippets leave out what its parser reads as tags.
    EXPECT_TRUE(found.shows("<mark>milk</mark> &amp; ")) << found.body;
    EXPECT_FALSE(found.shows("<b>"));
    EXPECT_TRUE(found.shows("value=\"mil\""));

    // Markup, a quote that would end the value attribute, a quote that would end an SQL string,
    // the operators of a full-text query, and text without spaces between words. They are searched
    // for as plain words, so they find nothing and cause no error.
    for (const std::string typed : {"<script>alert(1)</script>", "\"><img src=x onerror=alert(1)>",
                                    "' OR 1=1 --", "NEAR(\"a\" *", "日本語"}) {
        const reply r = get("/notes", "q=" + encoded(typed));
        EXPECT_EQ(r.status, 200) << typed;
        EXPECT_TRUE(r.shows("No notes match")) << typed;
        EXPECT_FALSE(r.shows("<script>a")) << typed;
        EXPECT_FALSE(r.shows("<img")) << typed;
    }

    // Past its bounds a search is not run: the page says why.
    std::string long_;
    // Forty words are past the limit of 32, while their 270 bytes are well within 1024, so the
    // count of words is what refuses the search.
    for (int i = 0; i < 40; ++i)
        long_ += "word" + std::to_string(i) + " ";
    const reply tooLong = get("/notes", "q=" + encoded(long_));
    EXPECT_EQ(tooLong.status, 400);
    EXPECT_TRUE(tooLong.shows("Search is too long: at most 32 words and 1024 bytes."))
        << tooLong.body;
    // What was typed stays in the search box, to be shortened.
    EXPECT_TRUE(tooLong.shows("value=\"word0 ")) << tooLong.body;
}

// Past the account's storage limit the editor comes back with the text in
// it: nothing typed is lost to the refusal.
TEST_P(NotesPage, PastTheStorageLimitTheEditorKeepsTheText) {
    // The limit is 1,048,576 bytes. The first note takes 1,000,000 of them, so fewer than 49,000
    // are left for a text of more than 100,000.
    db->limitAccountBytes(1 << 20);
    add(std::string(1'000'000, 'a'));
    const std::string text = "a note that does not fit " + std::string(100'000, 'z');
    const reply refused = post("/notes/new", {{"body", text}, {"nonce", newBrowserSecret()}});
    EXPECT_EQ(refused.status, 507);
    EXPECT_TRUE(refused.shows("the service&#39;s limit per account; nothing was saved"))
        << refused.body.substr(0, 2000);
    EXPECT_TRUE(refused.shows(text));
}

// Searching and showing a note run on the heavy lane, an export on the
// transfer pool; a page of the listing is quick and stays on the loop.
TEST_P(NotesPage, SearchesAndNotesRunOnTheHeavyLane) {
    const std::string id = add("a note");
    auto laneOf = [&](const std::string& path, const std::string& query) {
        const httpRequest r{.method = "GET",
                            .path = "/quib" + path,
                            .cookie = quibtest::sessionCookie(secret),
                            .clientAddress = "192.0.2.1",
                            .query = query};
        // routeHead only decides where the request is to run. The page itself is not made here.
        const headVerdict verdict = routeHead(context, r);
        EXPECT_TRUE(std::holds_alternative<admitted>(verdict)) << path << "?" << query;
        return std::holds_alternative<admitted>(verdict) ? std::get<admitted>(verdict).where
                                                         : lane::loop;
    };
    EXPECT_EQ(laneOf("/notes", "q=note"), lane::heavy);
    EXPECT_EQ(laneOf("/notes/" + id, ""), lane::heavy);
    EXPECT_EQ(laneOf("/notes", ""), lane::loop);
    // In a query + is a space, so this search is blank and the request counts as a plain listing.
    EXPECT_EQ(laneOf("/notes", "q=+&older=x"), lane::loop);
    // The editor shows the text as it is written, with no Markdown to render, so it stays on the
    // loop.
    EXPECT_EQ(laneOf("/notes/" + id + "/edit", ""), lane::loop);
    // Moving every note takes minutes: never the heavy pool's threads.
    EXPECT_EQ(laneOf("/notes/export", ""), lane::transfer);
}

// A search that runs past the heavy lane's budget is given up, and the page
// says so instead of holding its thread.
TEST_P(NotesPage, ASearchPastItsTimeBudgetIsGivenUp) {
    for (int i = 0; i < 2000; ++i)
        add("note " + std::to_string(i) + " about the weather and other things");
    // All 2,000 notes match and a page holds 50. This first search shows that it works with the
    // usual budget, so the 503 below comes from the budget alone.
    EXPECT_EQ(linkedIDs(get("/notes", "q=weather")).size(), 50u);

    // A budget of zero is used up at once, however fast the machine is.
    context.settings.heavyWorkBudget = std::chrono::milliseconds(0);
    const reply given = get("/notes", "q=weather");
    EXPECT_EQ(given.status, 503);
    EXPECT_TRUE(given.shows("<h1>That took too long</h1>")) << given.body;
    // The budget was the request's only: the next one, given time, is whole.
    context.settings.heavyWorkBudget = std::chrono::milliseconds(2000);
    // A search that was broken off must not leave the store's connection in a state that spoils
    // the next one.
    EXPECT_EQ(linkedIDs(get("/notes", "q=weather")).size(), 50u);
}

TEST_P(NotesPage, HostileNotesRenderInert) {
    const std::vector<std::string> bodies{
        "<script>window.pwned = 1</script>",
        "<img src=x onerror=\"window.pwned = 1\">",
        "[click](javascript:window.pwned=1) [data](data:text/html;base64,PHNjcmlwdD4=)",
        "![x](data:image/png;base64,iVBORw0KGgo=) ![y](https://elsewhere.example/y.png)",
        "<div onclick=\"x()\">\n\nraw block\n\n</div>",
        "<iframe src=\"https://elsewhere.example/\"></iframe>",
        "[a](<javascript:alert(1)>) <javascript:alert(1)> [b](JaVaScRiPt:alert(1))",
        "[c](vbscript:x) [d](file:///etc/passwd) <a href=\"javascript:x\">e</a>",
        "\x1b[31m\x07\u202Egnp.exe \u200F\u0000 `code` *unclosed **bold _x",
        std::string(1 << 20, 'a'),
        // Shown as written (too large to format): escaped all the same.
        std::string(200'000, 'a') + "\n\n<script>window.pwned = 1</script><img src=x onerror=x>",
    };
    // The first part finds tags that can run or load something, and links with a scheme other than
    // a web address. The second finds a tag with an event handler or a src attribute. Both need a
    // real "<", so hostile text that was escaped does not match, even when it still reads
    // "onerror=".
    const std::regex forbidden(
        R"(<(script|iframe|img|object|embed|style|div|a href="(javascript|data|vbscript|file):))"
        R"(|<[^>]*\s(on[a-z]+|src)=)",
        std::regex::icase);
    for (const std::string& body : bodies) {
        const std::string id = add(body);
        const reply r = get("/notes/" + id);
        ASSERT_EQ(r.status, 200) << body.substr(0, 60);
        // Only the note's own part is searched, since the page around it may have elements of its
        // own that the pattern forbids.
        const std::size_t start = r.body.find("<article"), end = r.body.find("</article>");
        ASSERT_NE(start, std::string::npos);
        const std::string article = r.body.substr(start, end - start);
        EXPECT_FALSE(std::regex_search(article, forbidden)) << article.substr(0, 400);
        // The listing and the editor show the text escaped.
        EXPECT_FALSE(
            std::regex_search(get("/notes/" + id + "/edit").body, std::regex("<script>window")));
    }
    const std::string listing = get("/notes").body;
    // The listing is narrowed in the same way, to the list of notes.
    const std::size_t list = listing.find("<ol class=\"notes\">");
    ASSERT_NE(list, std::string::npos);
    EXPECT_FALSE(std::regex_search(listing.substr(list, listing.find("</ol>") - list), forbidden));
}

// Notes whose rendering could take long (cmark's work on brackets grows with
// their square, so does cmark-gfm's on a table's pipes and a word's
// autolinks) or grow far past the note (a quote per '>', a cell per column
// of each row) are shown as written, with a line that says so; the page
// stays a small multiple of the note.
TEST_P(NotesPage, NotesThatWouldRenderSlowlyOrHugeAreShownAsWritten) {
    // Adds whole pieces and stops before the limit would be passed, so the second argument counts
    // bytes, not copies: repeated("> ", 80) is a quote 40 levels deep.
    auto repeated = [](const std::string& piece, std::size_t bytes) {
        std::string out;
        while (out.size() + piece.size() <= bytes)
            out += piece;
        return out;
    };
    const std::string notice = "This note is shown as written";
    // The cases come on both sides of the limits: the same ordinary text is formatted at 100,000
    // bytes and shown as written at 300,000. "a|b\n-|-\n" has 8 bytes and two rows, so 120,000
    // bytes are 30,000 rows.
    struct testCase {
        std::string name, body;
        bool formatted;
    } cases[] = {
        {"brackets by the hundred thousand", repeated("![[]()", 600'000), false},
        {"a quote nested a million deep", std::string(1'000'000, '>'), false},
        {"quotes nested past reading", repeated("> ", 80) + "deep", false},
        {"nine thousand brackets", repeated("[", 9000), false},
        {"a very large note",
         repeated("Some *text* with a [link](https://x.example).\n\n", 300'000), false},
        {"a long note of ordinary Markdown",
         repeated("Some *text* with a [link](https://x.example).\n\n", 100'000), true},
        {"quotes nested a few deep", "> > > > three and more\n\nthen *this*", true},
        // Each row of a table as wide as its header, however it was written.
        {"a table of thirty thousand rows", repeated("a|b\n-|-\n", 120'000), false},
        {"a table of a thousand rows", "| *a* | b |\n|-|-|\n" + repeated("| 1 | 2 |\n", 10'000),
         true},
        // Splitting a row takes time with the square of its pipes.
        {"rows of ten thousand cells",
         "a|b\n-|-\n" + repeated(repeated("a|", 10'000) + "\n", 120'000), false},
        // An autolink scans its word again from each place one could start.
        {"a word of eighteen thousand www.", repeated("x_www.a", 126'000), false},
        {"a thousand addresses on a long line",
         repeated("x a@b.cd", 8000) + " " + std::string(100'000, 'y'), false},
        {"links and addresses on many lines",
         repeated("see *www.example.com/a_(b)* or ana@mail.example\n", 100'000), true},
    };
    for (const testCase& c : cases) {
        SCOPED_TRACE(c.name);
        const reply r = get("/notes/" + add(c.body));
        ASSERT_EQ(r.status, 200);
        EXPECT_EQ(r.shows(notice), !c.formatted);
        // The cases that are to be formatted contain emphasis, so an <em> in the page shows that
        // the Markdown was really rendered.
        EXPECT_EQ(r.shows("<em>"), c.formatted);
        // Escaping alone can make a text several times longer: a million '>' become four million
        // bytes of "&gt;". The factor of 8 leaves room for that, and the 64 KiB are for the page
        // around a small note.
        EXPECT_LE(r.body.size(), 8 * c.body.size() + 64 * 1024);
        EXPECT_EQ(r.shows("<pre class=\"as-written\">"), !c.formatted);
    }
}

// Runs each TEST_P above once per store engine. The engine's name becomes the end of the test's
// name, so it may hold just letters, digits and underscores and must differ from the others.
INSTANTIATE_TEST_SUITE_P(Stores, NotesPage, ::testing::ValuesIn(quibtest::storeEngines()),
                         [](const auto& info) { return info.param.name; });

// \x02 and \x03 are the marks around a match. This needs no store, so it is a plain TEST and runs
// once.
TEST(NotesPageText, SnippetsMarkMatchesAndDropControls) {
    struct testCase {
        std::string snippet, want;
    };
    // A mark left open is closed at the end, a closing one without a start is dropped, and a
    // doubled start opens one mark. A line end becomes a space. Of the escape sequence just the
    // control byte goes, so "[1m" remains as text. The literal is split before "c" because "\x07c"
    // would be read as one escape.
    const std::vector<testCase> cases{
        {"buy \x02milk\x03 now", "<bdi>buy <mark>milk</mark> now</bdi>"},
        {"\x02<b>\x03 & \"q\"", "<bdi><mark>&lt;b&gt;</mark> &amp; &quot;q&quot;</bdi>"},
        {"\x02open", "<bdi><mark>open</mark></bdi>"},
        {"stray\x03 \x02\x02x\x03", "<bdi>stray <mark>x</mark></bdi>"},
        {"a\nb\x1b[1m\x07"
         "c",
         "<bdi>a b[1mc</bdi>"},
    };
    for (const testCase& c : cases)
        EXPECT_EQ(snippetHTML(c.snippet), c.want) << c.snippet;
}

} // namespace
