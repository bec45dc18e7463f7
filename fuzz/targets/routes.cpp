// quibd's handling of whole requests, on a small in-memory store: the method
// (the first byte), then path, Authorization, Cookie and body separated by
// NUL bytes. Every token and every session is alice's, so the signed-in
// routes are reached too; signing in is left out, as each attempt hashes a
// password for real.

#include "quibd/api/notes_api.hpp"
#include "quibd/router.hpp"

#include <cstdint>
#include <sodium.h>
#include <string>
#include <vector>

using namespace quib::quibd;
using namespace quib::quibd::http;
using namespace quib::quibd::service;
using namespace quib::quibd::store;
using quib::result;
using quib::status;

namespace {

// Drives handleRequest with requests built from the input, against a store kept in plain vectors.
// LLVMFuzzerTestOneInput splits the input into a request, sends it twice through one memoryStore,
// and adds a note and a token after each round. It traps on a status outside 200 to 599, and on a
// reply under /quib/cli/ that is neither JSON nor a 204. The store ignores account numbers, as
// alice's is the only account, and many of its calls just return a fixed answer.
struct memoryStore final : quib::quibd::store::store {
    std::vector<storedNote> notes;
    std::vector<deletedNote> trash;
    std::vector<std::pair<std::string, noteVersion>> versions; // by note ID
    std::vector<tokenRecord> tokens;

    bool writesShareCommits() const override { return false; }
    bool inNextCommit(batchedWork) override { return false; }
    void limitAccountBytes(std::int64_t) override {}
    bool countsWrites() const override { return false; }
    // Goes with countsWrites answering false: no count is kept here, so a call is an error and not
    // a made-up state.
    result<bucketState> takeWrite(std::int64_t, const writeBucket&, std::int64_t) override {
        return quib::fail("counted in the process");
    }
    status roomFor(std::int64_t, std::int64_t) override { return {}; }
    status dropStaleImports() override { return {}; }
    void keepChanges(const keptChanges&) override {}
    result<std::optional<account>> accountForToken(std::string_view, std::int64_t) override {
        return std::optional(account{1, "alice"});
    }
    result<storedNote> createNote(std::int64_t, std::string_view id, std::string_view body,
                                  std::int64_t now) override {
        // Created and updated times start out equal, and the ID is taken as given, without a check
        // for a duplicate.
        notes.push_back({std::string(id), std::string(body), now, now});
        return notes.back();
    }
    result<storedNote> createNoteForForm(std::int64_t account, std::string_view id,
                                         std::string_view body, std::string_view,
                                         std::int64_t now) override {
        // The fourth argument is ignored, so repeating a call with the same one adds another note.
        return createNote(account, id, body, now);
    }
    status listNotes(std::int64_t, std::int64_t limit, std::int64_t,
                     const noteVisitor& visit) override {
        // The index is cast to signed, not the limit to unsigned, so a negative limit visits
        // nothing instead of becoming a huge bound.
        for (std::size_t i = 0; i < notes.size() && static_cast<std::int64_t>(i) < limit; ++i)
            if (!visit(viewOf(notes[i]))) break;
        return {};
    }
    result<std::optional<storedNote>> updateNote(std::int64_t, std::string_view id,
                                                 std::string_view body, std::int64_t now,
                                                 std::string_view author) override {
        for (storedNote& n : notes)
            if (n.id == id) {
                // The old body must be saved before it is overwritten below. Saving identical text
                // adds no version but still moves updatedMicros. Numbers run across all notes:
                // with two versions held, whichever notes they belong to, the next is 3.
                if (n.body != body)
                    versions.push_back({n.id,
                                        {static_cast<std::int64_t>(versions.size()) + 1, n.body,
                                         now, std::string(author)}});
                n.body = body;
                n.updatedMicros = now;
                return std::optional(n);
            }
        // An unknown ID is a success holding an empty optional, not an error; the other lookups by
        // ID answer the same way.
        return std::optional<storedNote>();
    }
    result<bool> deleteNote(std::int64_t, std::string_view id, std::int64_t now) override {
        // The copy has to reach the trash before the erase below destroys the note. Its versions
        // stay, so they are there again after a restore.
        for (const storedNote& n : notes)
            if (n.id == id) trash.push_back({n, now});
        return std::erase_if(notes, [&](const storedNote& n) { return n.id == id; }) > 0;
    }
    status trashOf(std::int64_t, std::int64_t limit, std::int64_t previewBytes,
                   const trashVisitor& visit) override {
        for (std::size_t i = 0; i < trash.size() && static_cast<std::int64_t>(i) < limit; ++i) {
            const storedNote& n = trash[i].note;
            // A view, so that cutting the preview copies nothing. substr stops at the end of the
            // text: with previewBytes 4, a body of 10 bytes gives 4 and a body of 3 gives all 3,
            // while the size passed beside it is that of the whole body.
            const std::string_view body = n.body;
            if (!visit({n.id, body.substr(0, static_cast<std::size_t>(previewBytes)),
                        static_cast<std::int64_t>(body.size()), n.createdMicros, n.updatedMicros,
                        trash[i].deletedMicros}))
                break;
        }
        return {};
    }
    result<std::optional<deletedNote>> trashedNoteOf(std::int64_t, std::string_view id) override {
        for (const deletedNote& d : trash)
            if (d.note.id == id) return std::optional(d);
        return std::optional<deletedNote>();
    }
    result<bool> restoreNote(std::int64_t, std::string_view id) override {
        // The note returns with the times it had before, at the end of the list. It is copied out
        // before the trash entry is erased.
        for (const deletedNote& d : trash)
            if (d.note.id == id) notes.push_back(d.note);
        return std::erase_if(trash, [&](const deletedNote& d) { return d.note.id == id; }) > 0;
    }
    result<bool> purgeNote(std::int64_t, std::string_view id) override {
        // deleteNote kept the versions for a possible restore; after a purge there is none to wait
        // for.
        std::erase_if(versions, [&](const auto& v) { return v.first == id; });
        return std::erase_if(trash, [&](const deletedNote& d) { return d.note.id == id; }) > 0;
    }
    result<std::int64_t> emptyTrash(std::int64_t) override {
        // Counted first, since clear leaves a size of zero.
        const auto emptied = static_cast<std::int64_t>(trash.size());
        trash.clear();
        return emptied;
    }
    result<std::int64_t> purgeBefore(std::int64_t, std::int64_t) override { return 0; }
    result<std::vector<versionSummary>> versionsOf(std::int64_t, std::string_view id) override {
        std::vector<versionSummary> found;
        // Oldest first, in the order they were replaced. Only the size of each body is given;
        // versionOf returns the text. An unknown ID yields an empty list.
        for (const auto& [note, v] : versions)
            if (note == id)
                found.push_back({v.number, v.replacedMicros, v.author,
                                 static_cast<std::int64_t>(v.body.size())});
        return found;
    }
    result<std::optional<noteVersion>> versionOf(std::int64_t, std::string_view id,
                                                 std::int64_t number) override {
        for (const auto& [note, v] : versions)
            if (note == id && v.number == number) return std::optional(v);
        return std::optional<noteVersion>();
    }
    status exportNotes(std::int64_t, const noteVisitor& visit) override {
        for (const storedNote& n : notes)
            if (!visit(viewOf(n))) break;
        return {};
    }
    result<importOutcome> importNotes(std::int64_t, const importSource& next,
                                      const std::function<std::string()>& freshID) override {
        importOutcome outcome;
        // Notes gather here and join the store only once the source has ended, so an import is all
        // or nothing: an error after two good notes leaves the store as it was.
        std::vector<storedNote> added;
        for (;;) {
            auto note = next();
            // next has three answers: an error, which abandons the import; an empty optional,
            // which ends it; or a note, which gets a fresh ID but keeps its own times.
            if (!note) return std::unexpected(note.error());
            if (!*note) break;
            added.push_back(
                {freshID(), (*note)->body, (*note)->createdMicros, (*note)->updatedMicros});
            ++outcome.added;
        }
        notes.insert(notes.end(), added.begin(), added.end());
        return outcome;
    }
    result<std::optional<storedNote>> noteOf(std::int64_t, std::string_view id) override {
        for (const storedNote& n : notes)
            if (n.id == id) return std::optional(n);
        return std::optional<storedNote>();
    }
    result<std::optional<storedNote>> updateUnchangedNote(std::int64_t account, std::string_view id,
                                                          std::string_view body, std::int64_t seen,
                                                          std::int64_t now,
                                                          std::string_view author) override {
        // If seen is 5 and the note now says 7, it was changed in between and is left alone. The
        // empty optional is also what updateNote gives for an unknown ID, so the result alone does
        // not tell the two cases apart.
        for (const storedNote& n : notes)
            if (n.id == id && n.updatedMicros != seen) return std::optional<storedNote>();
        return updateNote(account, id, body, now, author);
    }
    status listNotesFrom(std::int64_t, const std::optional<notePlace>&, listSide,
                         std::int64_t limit, const placedNoteVisitor& visit) override {
        // The place and the side asked for are ignored: each call starts at the first note. The
        // last number of a place is the note's position counted from 1.
        for (std::size_t i = 0; i < notes.size() && static_cast<std::int64_t>(i) < limit; ++i)
            if (!visit({viewOf(notes[i]),
                        {notes[i].updatedMicros, notes[i].createdMicros,
                         static_cast<std::int64_t>(i) + 1}}))
                break;
        return {};
    }
    status searchNotes(std::int64_t, std::string_view typed, std::int64_t limit,
                       const searchVisitor& visit) override {
        // Every note matches whatever was typed; the snippet repeats it marked.
        const std::string snippet = "\x02" + std::string(typed) + "\x03";
        for (std::size_t i = 0; i < notes.size() && static_cast<std::int64_t>(i) < limit; ++i)
            if (!visit({notes[i].id, snippet, notes[i].updatedMicros})) break;
        return {};
    }
    // Stores nothing, unlike addTokenForForm, which is how a request can add to tokens.
    result<newTokenOutcome> addToken(std::string_view, const tokenEntry&, std::int64_t) override {
        return newTokenOutcome{};
    }
    result<bool> addTokenForForm(std::int64_t, const tokenEntry& t, std::string_view,
                                 std::int64_t now) override {
        tokens.push_back({std::string(t.id), "alice", std::string(t.name), now, std::nullopt});
        return true;
    }
    result<std::vector<tokenRecord>> listTokens() override { return tokens; }
    // Each stored token is alice's, so the list for one account is the whole list.
    result<std::vector<tokenRecord>> tokensOf(std::int64_t) override { return tokens; }
    result<bool> revokeToken(std::string_view id) override {
        return std::erase_if(tokens, [&](const tokenRecord& t) { return t.id == id; }) > 0;
    }
    result<bool> revokeTokenOf(std::int64_t, std::string_view id) override {
        return revokeToken(id);
    }
    result<bool> createAccount(std::string_view, std::string_view, std::int64_t) override {
        return false;
    }
    result<bool> setPassword(std::string_view, std::string_view) override { return false; }
    result<std::optional<credentials>> credentialsFor(std::string_view) override {
        return std::optional<credentials>();
    }
    result<std::vector<accountSummary>> listAccounts() override {
        return std::vector<accountSummary>();
    }
    result<bool> removeAccount(std::string_view) override { return false; }
    status startSession(std::string_view, std::int64_t, std::int64_t, std::int64_t) override {
        return {};
    }
    result<std::optional<account>> sessionAccount(std::string_view, std::int64_t) override {
        return std::optional(account{1, "alice"});
    }
    status endSession(std::string_view) override { return {}; }
    result<std::optional<failureWindow>> beginSignIn(const signInAttempt&, std::int64_t,
                                                     std::int64_t, std::int64_t) override {
        return std::optional<failureWindow>();
    }
    status signInSucceeded(const signInAttempt&) override { return {}; }
    result<std::int64_t> forgetSignInFailures(std::string_view) override { return 0; }
    status ping() override { return {}; }
    result<bool> checkIntegrity(std::chrono::steady_clock::duration) override { return true; }
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // sodium_init returns 1 when the library is already set up, so only a negative value is a
    // failure. It has to run before other libsodium functions are used.
    return sodium_init() < 0 ? 1 : 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The first byte picks the method, so there must be one.
    if (size == 0) return 0;
    static constexpr const char* methods[] = {"GET", "POST", "PUT", "DELETE", "HEAD", "PATCH"};
    // One empty part to begin with, so that back() is valid from the first byte on.
    std::vector<std::string> parts(1);
    for (std::size_t i = 1; i < size; ++i) {
        // Only the first three NULs separate; later ones belong to the body, which can therefore
        // hold any bytes. Byte 1, then "/notes", NUL, "Bearer x", NUL, NUL and "a" make a POST to
        // /quib/notes with that Authorization, an empty Cookie and the body "a".
        if (data[i] == 0 && parts.size() < 4)
            parts.emplace_back();
        else
            parts.back() += static_cast<char>(data[i]);
    }
    // A short input leaves parts out; they become empty strings, so the indexes up to 3 below are
    // valid.
    parts.resize(4);
    // The method byte wraps round, so 8 gives PUT. The prefix is the basePath set below, which
    // spares the input from having to spell it. Mind the order: part 2 is the cookie and part 3
    // the body.
    const httpRequest request{.method = methods[data[0] % 6],
                              .path = "/quib" + parts[0],
                              .authorization = parts[1],
                              .body = parts[3],
                              .cookie = parts[2],
                              .clientAddress = "192.0.2.1"};
    // Matches the word anywhere in the path, so longer paths that contain it are dropped too.
    if (request.path.find("sign-in") != std::string::npos) return 0;

    // A new store for each input, so that a result depends on that input alone and can be
    // repeated.
    memoryStore db;
    // The clock stands still at 1, the time also given to the note and token added below, so no
    // reply depends on when the run takes place.
    const handlerContext api{.db = db,
                             .settings = {.basePath = "/quib",
                                          .listLimit = 1000,
                                          .publicURL = "http://127.0.0.1:8787/quib"},
                             .now = [] { return std::int64_t{1}; }};
    // Twice: the second time with a note and a token in the store.
    for (int round = 0; round < 2; ++round) {
        const httpResponse reply = handleRequest(api, request);
        if (reply.status < 200 || reply.status > 599) __builtin_trap();
        // A 204 has no body and so needs no content type. The test looks for "json" anywhere in
        // the type, so parameters after it do no harm.
        if (request.path.starts_with("/quib/cli/") &&
            reply.contentType.find("json") == std::string::npos && reply.status != 204)
            __builtin_trap();
        // Added after the checks, so the first round starts on an empty store. The IDs are fixed
        // so that an input can name them and reach, in the second round, the routes for a single
        // note or token.
        db.notes.push_back({"0123456789abcdef0123456789abcdef", "x", 1, 1});
        db.tokens.push_back({"0123456789ab", "alice", "laptop", 1, std::nullopt});
    }
    return 0;
}
